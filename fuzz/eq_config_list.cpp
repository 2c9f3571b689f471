// Feeds arbitrary bytes, read as JSON, to the equaliser configuration's key-value form (the
// form presets, scenes and sessions store). Reading fails only with standard exceptions; a
// configuration that reads writes a form that reads back to the same hash, and a copy of it into
// another configuration has that hash too.
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<ParametricEqualizerConfig> config;
  try {
    const auto value = ZqJsonParser::ParseAsZqValue(
        ZqBufferIoStream::Open(std::string(reinterpret_cast<const char*>(data), size)), -1);
    if (!value || value->GetValueType() != ZqValue::ZqValueType::KeyValueList) {
      return 0;
    }
    config = ParametricEqualizerConfig::Create(value->GetKeyValueList());
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  std::shared_ptr<ZqCryptoValue> hash;
  try {
    hash = config->GetHashValue();
    (void)config->GetDescription();
  } catch (const std::exception&) {
    return 0;  // a value the JSON writer refuses
  }
  const auto back = ParametricEqualizerConfig::Create(config->AsList());
  if (!back->GetHashValue()->IsEqualTo(hash)) __builtin_trap();
  const auto copy = ParametricEqualizerConfig::Create();
  copy->Copy(config);
  if (!copy->GetHashValue()->IsEqualTo(hash)) __builtin_trap();
  if (copy->GetPassbandFilters().size() != config->GetPassbandFilters().size()) __builtin_trap();
  return 0;
}

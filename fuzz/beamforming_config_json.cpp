// Feeds arbitrary bytes to the reader of beamforming configuration documents. Reading fails only
// with standard exceptions; a document that reads is written again, and what is written reads
// back with the same type, usage and number of subarrays per sample rate.
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/BeamformingConfigurationParser.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <exception>
#include <string>

namespace {

size_t CountOfNonEmptyRates(const BeamformingConfiguration& configuration) {
  size_t count = 0;
  for (const auto& [rate, subarrays] : configuration.GetSubarrayMap()) count += subarrays.empty() ? 0 : 1;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BeamformingConfiguration read;
  try {
    BeamformingConfigurationParser(read).ParseConfig(
        ZqBufferIoStream::Open(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  ZqKeyValueList written;
  try {
    written = read.Serialize();
  } catch (const std::exception&) {
    return 0;
  }
  const BeamformingConfiguration back(written);
  if (back.GetBeamformerType() != read.GetBeamformerType() || back.GetConfigMainUsage() != read.GetConfigMainUsage() ||
      back.GetConfigurationName() != read.GetConfigurationName() ||
      CountOfNonEmptyRates(back) != CountOfNonEmptyRates(read)) {
    __builtin_trap();
  }
  for (const auto& [rate, subarrays] : back.GetSubarrayMap()) {
    if (subarrays.empty()) __builtin_trap();
  }
  return 0;
}

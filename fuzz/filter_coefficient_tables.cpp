// Feeds arbitrary bytes to the reader of filter coefficient documents (the plain text of the
// tables the lookup filters read). Reading fails only with standard exceptions. A document that
// is also a JSON object reads to a table of the same shape from its key-value form; a table that
// reads answers lookups at its defaults, and where it has coefficients a lookup filter over it
// filters a block and gives a spectrum.
#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/audio/effects/FilterJsonParser.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace {

// The highest order a lookup filter is made for here: every sample costs order operations.
constexpr int kMostFilteredOrder = 64;

void Exercise(const std::shared_ptr<CoefficientLookupTable>& table) {
  std::map<std::string, float> defaults;
  try {
    for (int level = 0; level < table->GetParameterTypeCount(); ++level) {
      defaults[table->GetParameterTypeAtIndex(level).name] = table->GetDefaultValueAtIndex(level);
      (void)table->GetValueRangeAtIndex(level);
    }
    (void)table->GetCoefficients(defaults);
  } catch (const std::exception&) {
    return;  // a level without stored values
  }
  if (table->GetOrder() > kMostFilteredOrder || table->GetParameterTypeCount() == 0) {
    return;
  }
  try {
    CoefficientLookupFilter filter(table, 44100.0, 1);
    ZqVector<float> samples(64, 0.25f);
    filter.ProcessAudioData(samples);
    float frequencies[] = {0.01f, 0.1f, 0.4f};
    float values[] = {1.0f, 1.0f, 1.0f};
    filter.CalculateOutputSpectrum(frequencies, values, 3);
    const std::string name = table->GetParameterTypeAtIndex(0).name;
    filter.SetValueForKey(name, ZqValue(1000.0));
    (void)filter.AsList();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<CoefficientLookupTable> table;
  try {
    table = FilterJsonParser::ReadDocument(ZqBufferIoStream::Open(text), "fuzz.json");
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  // The same document as a key-value list gives a table of the same shape.
  std::shared_ptr<ZqValue> value;
  try {
    value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1);
  } catch (const std::exception&) {
  }
  if (value && value->GetValueType() == ZqValue::ZqValueType::KeyValueList) {
    std::shared_ptr<CoefficientLookupTable> fromList;
    try {
      fromList = FilterJsonParser().GetCoefficientLookupTable(value->GetKeyValueList());
    } catch (const std::exception&) {
      __builtin_trap();  // the text read, so must its list
    }
    if ((fromList == nullptr) != (table == nullptr)) __builtin_trap();
    if (table && (fromList->GetOrder() != table->GetOrder() ||
                  fromList->GetParameterTypeCount() != table->GetParameterTypeCount() ||
                  fromList->CountCoefficientSets() != table->CountCoefficientSets())) {
      __builtin_trap();
    }
  }
  if (table) {
    Exercise(table);
  }
  return 0;
}

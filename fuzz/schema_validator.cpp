// Feeds arbitrary bytes as a JSON document {"schema": <schema>, "instance": <instance>} to the
// schema validator: the schema (a key-value list) checks the instance, which may be any value,
// and the result is written as a report. A faulty schema may throw; nothing may crash or hang.
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<ZqValue> document;
  try {
    document =
        ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(data, size)), 0);
  } catch (const std::exception&) {
    return 0;
  }
  if (document->GetValueType() != ZqValue::ZqValueType::KeyValueList) return 0;
  const ZqKeyValueList& pair = document->GetKeyValueList();
  if (!pair.HasKey("schema") || !pair.HasKey("instance")) return 0;
  const ZqValue& schema = pair.Get("schema");
  if (schema.GetValueType() != ZqValue::ZqValueType::KeyValueList) return 0;
  const ZqValue& instance = pair.Get("instance");
  try {
    const Json::Schema::ValidateResult result =
        Json::Schema::ValidateElement("", instance, schema.GetKeyValueList(), schema.GetKeyValueList());
    JsonSchemaValidationReport(result);
    if (result.Passed() != (result == Json::Schema::ValidateResult{})) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    Json::Schema::GetValidTypes(schema.GetKeyValueList());
  } catch (const std::exception&) {
  }
  return 0;
}

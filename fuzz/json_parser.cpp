// Feeds arbitrary bytes to the JSON value reader. Whatever it accepts and can be written again
// must read back to an equal value.
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<ZqValue> value;
  try {
    std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateByCopyingData(data, size);
    value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(block), -1);
  } catch (const std::exception&) {
    return 0;
  }
  std::string text;
  try {
    text = value->ToJson(false);
  } catch (const std::exception&) {
    return 0;  // deeper than the writer goes, or text that is not UTF-8 once unescaped
  }
  const auto back = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1);
  if (!(*back == *value)) __builtin_trap();
  return 0;
}

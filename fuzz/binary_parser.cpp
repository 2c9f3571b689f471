// Feeds arbitrary bytes to the binary key-value reader, in memory and through a shared block.
// Whatever it accepts must survive being written and read again.
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZqValue value;
  try {
    value = ZqBinaryParser::ParseAsZqValue(data, size);
  } catch (const std::exception&) {
    return 0;
  }
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  const ZqValue windowed = ZqBinaryParser::ParseAsZqValue(block);
  if (!(windowed == value)) __builtin_trap();

  // Accepted input need not be in the writer's form (lengths may be written longer than needed),
  // but its value must come back.
  const ZqHeapDataBlock written = ZqBinaryWriter::WriteKeyValueList(value.GetKeyValueList());
  if (!(ZqBinaryParser::ParseAsZqValue(written.Data(), written.Size()) == value)) __builtin_trap();
  return 0;
}

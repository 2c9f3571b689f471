// Feeds arbitrary bytes to the encoders of the blobs kept in a USB array's flash: as a camera
// register header to the inline-block reader, and, when they parse as a JSON object, to the task
// configuration, register map and node map encoders. Whatever an encoder accepts must be a blob
// whose counts agree with its length and whose inline blocks lie inside it.
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace {

uint32_t Read16(const uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }
uint32_t Read32(const uint8_t* bytes) { return Read16(bytes) | (Read16(bytes + 2) << 16); }

std::shared_ptr<ZqDataBlock> Encoded(const std::function<std::shared_ptr<ZqDataBlock>()>& encode) {
  try {
    return encode();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An inline block: its header and items of 5 bytes, `size` bytes in all.
void CheckInlineBlock(const uint8_t* block, uint64_t size) {
  if (size < 4 || block[0] != 1 || size != 4 + 5 * uint64_t{Read16(block + 2)}) __builtin_trap();
}

void CheckHeaderFile(const std::shared_ptr<const ZqDataBlock>& input) {
  const auto block = Encoded(
      [&] { return ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(ZqBufferIoStream::Open(input)); });
  if (!block) return;
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  CheckInlineBlock(bytes, block->Size());
  if (bytes[1] != 1) __builtin_trap();
}

void CheckTaskConfig(const ZqKeyValueList& list) {
  const auto block = Encoded([&] { return ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(list); });
  if (!block) return;
  const uint64_t size = block->Size();
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  if (size < 8 || Read16(bytes) != 1) __builtin_trap();
  const uint64_t references = Read16(bytes + 2);
  const uint64_t recordsEnd = 8 + 12 * references + 8 * Read16(bytes + 4) + 6 * Read16(bytes + 6);
  if (recordsEnd > size) __builtin_trap();
  // The inline blocks follow the records one after another up to the end.
  uint64_t next = recordsEnd;
  for (uint64_t i = 0; i < references; ++i) {
    const uint8_t* record = bytes + 8 + 12 * i;
    if (record[2] != 0) __builtin_trap();
    if (!list.Get("data references").GetValueList()[i].GetKeyValueList().HasKey("data")) continue;
    const uint64_t blockSize = Read32(record + 4);
    if (Read32(record + 8) != next || next + blockSize > size) __builtin_trap();
    CheckInlineBlock(bytes + next, blockSize);
    next += blockSize;
  }
  if (next != size) __builtin_trap();
}

void CheckRegisterMap(const ZqKeyValueList& list) {
  const auto block = Encoded([&] { return ZqMorvaneProductionDevice::EncodeRegisterMapFromKvl(list); });
  if (!block) return;
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  if (block->Size() < 72 || Read16(bytes) != 72 || Read16(bytes + 2) != 0x0100) __builtin_trap();
  const uint32_t entries = Read16(bytes + 8);
  if (entries > 66 || block->Size() != 72 + 8 * uint64_t{entries}) __builtin_trap();
  if (Read32(bytes + 10) != (entries ? 72u : 0u)) __builtin_trap();
}

void CheckNodeMap(const ZqKeyValueList& list) {
  const auto block = Encoded([&] { return ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(list); });
  if (!block) return;
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  if (block->Size() < 4 || Read16(bytes) != 1 || block->Size() != 4 + 8 * uint64_t{Read16(bytes + 2)}) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::shared_ptr<const ZqDataBlock> input = ZqHeapDataBlock::CreateByCopyingData(data, size);
  CheckHeaderFile(input);
  std::shared_ptr<ZqValue> value;
  try {
    value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(input), -1);
  } catch (const std::exception&) {
    return 0;
  }
  if (value->GetValueType() != ZqValue::ZqValueType::KeyValueList) return 0;
  const ZqKeyValueList& list = value->GetKeyValueList();
  CheckTaskConfig(list);
  CheckRegisterMap(list);
  CheckNodeMap(list);
  return 0;
}

#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

using ZqMorvaneLittleEndian::ReadUint16;

namespace {

[[noreturn]] void Fail(const char* text, int32_t code) { throw ZqMorvaneDeviceException(text, code); }

}  // namespace

std::vector<MvFpgaStatusEntry> GetDecodedFpgaDeviceStatusList(const std::shared_ptr<const ZqDataBlock>& block) {
  const uint64_t size = block ? block->Size() : 0;
  if (size < 4) Fail("FPGA device status data block does not have enough bytes even for a data header.", -38);
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  if (ReadUint16(bytes) > 256) Fail("FPGA device status data block is of a newer format.", -2);
  const uint16_t entryCount = ReadUint16(bytes + 2);

  // Counted in 64 bits: a block beyond 64 KiB must not wrap round to a short one.
  uint64_t remaining = size - 4;
  uint64_t position = 4;
  uint32_t entriesRead = 0;
  std::vector<MvFpgaStatusEntry> entries;
  while (entriesRead < entryCount && remaining > 0) {
    if (remaining < 4) Fail("Remaining FPGA device status data not enough for another entry.", -38);
    const uint16_t id = ReadUint16(bytes + position);
    const uint64_t length = ReadUint16(bytes + position + 2);
    if (length + 4 > remaining) Fail("Remaining FPGA device status data not enough for another entry's data.", -38);
    if (id > MvFpgaRegisterNames::kHighestId) {
      ZqPrintWarning("Warning: Unknown FPGA register ID %u while decoding status data.", unsigned{id});
    } else {
      auto name = MvFpgaRegisterNames::FindName(id);
      if (!name) Fail("Unable to locate FPGA register that matches ID.", -38);
      entries.push_back({id, std::move(*name), ZqHeapDataBlock::CreateByCopyingData(bytes + position + 4, length)});
    }
    position += length + 4;
    remaining -= length + 4;
    ++entriesRead;
  }
  if (entriesRead != entryCount) Fail("FPGA device status data block has an entry count mismatch.", -38);
  return entries;
}

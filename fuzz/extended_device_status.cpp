// Reads arbitrary bytes as an extended device status record: as they are (refused unless they
// have a record's length) and laid into a zero-filled record of either length, as the readers
// do. An accepted record must hold FPGA data that matches its form word and lies within it,
// and encoded data goes on through the FPGA status decoder.
#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(const uint8_t* record, size_t size) {
  const bool lengthKnown =
      size == MvExtendedDeviceStatusDecoder::kRecordSizeV1 || size == MvExtendedDeviceStatusDecoder::kRecordSizeV2;
  MvExtendedDeviceStatus status;
  try {
    status = MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(record, size);
  } catch (const ZqMorvaneDeviceException&) {
    return;
  }
  if (!lengthKnown) std::abort();

  const uint16_t form = static_cast<uint16_t>(record[2] | record[3] << 8);
  size_t offset = 0;
  size_t length = 0;
  if (form == 0x0100) {
    offset = 0x100;
    length = 512;
  } else if (form == 0x0200) {
    offset = 0x200;
    length = 1024;
  }
  if (status.isDataEncoded != (form == 0x0100) || status.isDataRegisterDump != (form == 0x0200)) std::abort();
  if (length == 0) {
    if (status.fpgaStatusData) std::abort();
    return;
  }
  if (!status.fpgaStatusData || status.fpgaStatusData->Size() != length || offset + length > size) std::abort();
  if (std::memcmp(status.fpgaStatusData->Data(), record + offset, length) != 0) std::abort();
  if (status.runtimeErrorCountTotal !=
      (uint32_t{record[4]} | uint32_t{record[5]} << 8 | uint32_t{record[6]} << 16 | uint32_t{record[7]} << 24))
    std::abort();

  try {
    GetDecodedFpgaStatusEntries(status);
  } catch (const ZqMorvaneDeviceException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the record is a read past the allocation.
  auto raw = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(raw.get(), data, size);
  Check(raw.get(), size);

  for (size_t recordSize :
       {MvExtendedDeviceStatusDecoder::kRecordSizeV1, MvExtendedDeviceStatusDecoder::kRecordSizeV2}) {
    auto record = std::make_unique<uint8_t[]>(recordSize);
    std::memset(record.get(), 0, recordSize);
    std::memcpy(record.get(), data, size < recordSize ? size : recordSize);
    Check(record.get(), recordSize);
  }
  return 0;
}

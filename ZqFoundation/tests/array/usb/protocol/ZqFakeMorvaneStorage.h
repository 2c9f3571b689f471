#pragma once

#include <zqf/array/usb/protocol/ZqMorvaneStorageAccess.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

// An array's 8 MiB flash (erased, 0xFF) and 64 KiB EEPROM (zero) in memory, refusing reads and
// writes as the driver does (out of bounds, zero bytes). Records every flash read and EEPROM write.
class ZqFakeMorvaneStorage : public ZqMorvaneStorageAccess {
 public:
  struct Write {
    uint16_t offset;
    std::vector<uint8_t> bytes;
  };

  std::vector<uint8_t> flash = std::vector<uint8_t>(0x800000, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(0x10000, 0);
  std::vector<std::pair<uint32_t, uint32_t>> flashReads;
  std::vector<Write> eepromWrites;
  // Called before a write lands; may change the bytes written or throw.
  std::function<void(uint16_t offset, std::vector<uint8_t>& bytes)> beforeWrite;
  // Called before an EEPROM read returns; may change (or cut) the bytes returned.
  std::function<void(uint16_t offset, std::vector<uint8_t>& bytes)> beforeEepromReadReturns;

  // Copied with std::copy: the bytes may be none, and an empty vector's data may be null.
  void PutFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), flash.begin() + address);
  }
  void PutEeprom(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), eeprom.begin() + offset);
  }

  std::shared_ptr<ZqDataBlock> ReadFromFlash(uint32_t address, uint32_t length) override {
    flashReads.emplace_back(address, length);
    if (static_cast<uint64_t>(address) + length > flash.size()) {
      throw ZqMorvaneDeviceException("Flash read out of bounds.", -43);
    }
    if (length == 0) throw ZqMorvaneDeviceException("Reading zero bytes.", -43);
    return ZqHeapDataBlock::CreateByCopyingData(flash.data() + address, length);
  }

  std::shared_ptr<ZqDataBlock> ReadFromEeprom(uint16_t offset, uint32_t length) override {
    if (static_cast<uint64_t>(offset) + length > eeprom.size()) {
      throw ZqMorvaneDeviceException("EEPROM read out of bounds.", -43);
    }
    if (length == 0) throw ZqMorvaneDeviceException("Reading zero bytes.", -43);
    std::vector<uint8_t> bytes(eeprom.begin() + offset, eeprom.begin() + offset + length);
    if (beforeEepromReadReturns) beforeEepromReadReturns(offset, bytes);
    return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
  }

  void WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t) override {
    const auto* begin = static_cast<const uint8_t*>(data->Data());
    std::vector<uint8_t> bytes(begin, begin + data->Size());
    eepromWrites.push_back({offset, bytes});
    if (beforeWrite) beforeWrite(offset, bytes);
    if (static_cast<uint64_t>(offset) + bytes.size() > eeprom.size()) {
      throw ZqMorvaneDeviceException("EEPROM write out of bounds.", -43);
    }
    std::copy(bytes.begin(), bytes.end(), eeprom.begin() + offset);
  }
};

// Little-endian bytes of a record, written field by field.
class ZqLittleEndianBytes {
 public:
  explicit ZqLittleEndianBytes(std::size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  ZqLittleEndianBytes& U8(std::size_t at, uint8_t value) {
    bytes_.at(at) = value;
    return *this;
  }
  ZqLittleEndianBytes& U16(std::size_t at, uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  ZqLittleEndianBytes& U32(std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  operator const std::vector<uint8_t>&() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// "<code> <text>" of the ZqMorvaneDeviceException that `call` throws, or "<no exception>".
template <typename Call>
std::string MvErrorOf(Call call) {
  return ZqDescribeThrown<ZqMorvaneDeviceException>(
      call, [](const ZqMorvaneDeviceException& e) { return std::to_string(e.GetErrorCode()) + " " + e.what(); },
      kZqNoException);
}

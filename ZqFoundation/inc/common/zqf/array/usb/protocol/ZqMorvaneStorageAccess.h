#pragma once

#include <cstdint>
#include <memory>

class ZqDataBlock;

// The flash and EEPROM access of a USB array driver that the stored-data operations read and
// write through (the driver's _ReadFromFlash, _ReadFromEeprom and _WriteToEepromWithRetries).
// Failures are the driver's: MvException for refused requests, the USB exceptions for transfers.
class ZqMorvaneStorageAccess {
 public:
  virtual ~ZqMorvaneStorageAccess() = default;

  // `length` bytes of flash from `address`.
  virtual std::shared_ptr<ZqDataBlock> ReadFromFlash(uint32_t address, uint32_t length) = 0;
  // `length` bytes of EEPROM from `offset`.
  virtual std::shared_ptr<ZqDataBlock> ReadFromEeprom(uint16_t offset, uint32_t length) = 0;
  // Writes `data` at `offset`, trying up to `attempts` times while MvException is raised.
  virtual void WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t attempts) = 0;
};

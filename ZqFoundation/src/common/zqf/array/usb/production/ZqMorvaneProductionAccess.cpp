// Register, EEPROM, EEPROM ID page and I2C access.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>

#include "ZqMorvaneProductionControl.h"
#include "ZqMorvaneProductionDeviceGen1_1_0_Impl.h"

#include <zqf/memory/ZqDataSubBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

using zq_morvane_production::BytesOf;
using zq_morvane_production::Control;
using zq_morvane_production::IsDataInterfaceClaimed;
using zq_morvane_production::kIn;
using zq_morvane_production::kInternalWaitAttempts;
using zq_morvane_production::kInvalidParameter;
using zq_morvane_production::kOut;
using zq_morvane_production::kRuntimeHeaderBytes;
using zq_morvane_production::SizeOf;
using zq_morvane_production::ZeroedBlock;

namespace {

using MvException = ZqMorvaneDevice::MvException;

constexpr uint8_t kRegisterReadRequest = 0xB5;
constexpr uint8_t kRegisterWriteRequest = 0xB6;
constexpr uint8_t kIdPageWriteRequest = 0xD2;
constexpr uint8_t kIdPageReadRequest = 0xD3;
constexpr uint8_t kIdPageLockRequest = 0xD4;
constexpr uint8_t kIdPageUnlockRequest = 0xD5;
constexpr uint8_t kI2cWriteRequest = 0xD8;
constexpr uint8_t kI2cReadRequest = 0xD9;
constexpr uint8_t kI2cReadSetUpRequest = 0xDA;
constexpr uint32_t kI2cTimeoutMs = 2000;

constexpr uint16_t kRegisterRuntimeId = 12;
constexpr uint16_t kI2cReadSetUpRuntimeId = 38;
constexpr uint16_t kI2cDataRuntimeId = 40;

constexpr uint64_t kRegisterSpace = 0x1000000;
constexpr uint32_t kChunkBytes = 4096;
constexpr uint64_t kIdPageBytes = 128;
constexpr uint64_t kEepromBytes = 0x10000;
constexpr uint64_t kMaxI2cCommandBytes = 8;
constexpr uint64_t kMaxI2cTransferBytes = 4096;
constexpr uint8_t kEepromDevice = 0xA0;
constexpr uint8_t kIdPageDevice = 0xB0;
constexpr uint8_t kReadBit = 0x01;
constexpr uint8_t kIdPageEraseAttempts = 3;
constexpr uint8_t kEepromEraseAttempts = 3;

void CheckRegisterRead(uint32_t address, uint32_t length) {
  if (address + uint64_t{length} > kRegisterSpace) {
    throw MvException("Reading out-of-bounds register address.", kInvalidParameter);
  }
  if (length == 0) throw MvException("Reading zero bytes", kInvalidParameter);
}

void CheckRegisterWrite(uint32_t address, uint64_t size) {
  if (address + size > kRegisterSpace) throw MvException("Writing out-of-bounds register address.", kInvalidParameter);
}

void CheckI2cCommand(const std::shared_ptr<ZqDataBlock>& command) {
  const uint64_t size = SizeOf(command);
  if (size == 0 || size > kMaxI2cCommandBytes) throw MvException("i2c command bytes out of bounds.", kInvalidParameter);
}

// The checks of both I2C write paths, in their order; returns the command bytes then the data.
std::shared_ptr<ZqHeapDataBlock> I2cWriteBlock(const std::shared_ptr<ZqDataBlock>& command,
                                               const std::shared_ptr<ZqDataBlock>& data) {
  CheckI2cCommand(command);
  const uint64_t commandSize = command->Size();
  const uint64_t dataSize = SizeOf(data);
  if (commandSize + dataSize > kMaxI2cTransferBytes) throw MvException("Writing too much data.", kInvalidParameter);
  const uint8_t device = *BytesOf(command);
  if (device == kEepromDevice || device == kIdPageDevice) {
    throw MvException("Direct access to EEPROM i2c device is prohibited. Use dedicated API.", kInvalidParameter);
  }
  auto block = ZeroedBlock(commandSize + dataSize);
  auto* bytes = static_cast<uint8_t*>(block->Data());
  std::memcpy(bytes, BytesOf(command), commandSize);
  if (dataSize > 0) std::memcpy(bytes + commandSize, BytesOf(data), dataSize);
  return block;
}

// Byte 0 the device address, then `size` register-address bytes, most significant first (one
// byte: the low byte only). Sizes other than 1 and 2 fill the address byte alone.
std::shared_ptr<ZqHeapDataBlock> I2cRegisterCommand(uint8_t device, uint16_t reg, MvDeviceAddressSize addressSize,
                                                    uint64_t extraBytes) {
  const auto size = static_cast<uint64_t>(addressSize);
  if (size + 1 + extraBytes > kMaxI2cCommandBytes) {
    throw MvException("i2c command bytes out of bounds.", kInvalidParameter);
  }
  auto command = ZeroedBlock(size + 1 + extraBytes);
  auto* bytes = static_cast<uint8_t*>(command->Data());
  bytes[0] = device;
  if (addressSize == MvDeviceAddressSize::OneByte) {
    bytes[1] = static_cast<uint8_t>(reg);
  } else if (addressSize == MvDeviceAddressSize::TwoBytes) {
    bytes[1] = static_cast<uint8_t>(reg >> 8);
    bytes[2] = static_cast<uint8_t>(reg);
  }
  return command;
}

// Calls step(offset, bytes) for the consecutive chunks, of at most maxChunk bytes each, that
// cover `size` bytes.
template <typename Step>
void ForEachChunk(uint64_t size, uint64_t maxChunk, const Step& step) {
  for (uint64_t offset = 0; offset < size;) {
    const auto chunk = static_cast<uint32_t>(std::min(size - offset, maxChunk));
    step(offset, chunk);
    offset += chunk;
  }
}

}  // namespace

// Registers.

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadRegisterUsingControlEndpoint(
    uint32_t address, uint32_t length) const {
  CheckRegisterRead(address, length);
  const auto device = GetMorvaneDevice();
  auto block = ZeroedBlock(length);
  auto* bytes = static_cast<uint8_t*>(block->Data());
  ForEachChunk(length, kChunkBytes, [&](uint64_t done, uint32_t chunk) {
    const auto at = static_cast<uint32_t>(address + done);
    Control(*device, kIn, kRegisterReadRequest, static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16),
            bytes + done, static_cast<uint16_t>(chunk),
            "FPGA register read control request returned an unexpected number of bytes.");
  });
  return block;
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteRegisterUsingControlEndpoint(uint32_t address,
                                                                           std::shared_ptr<ZqDataBlock> data) const {
  const uint64_t size = SizeOf(data);
  CheckRegisterWrite(address, size);
  const auto device = GetMorvaneDevice();
  uint8_t* bytes = BytesOf(data);
  ForEachChunk(size, kChunkBytes, [&](uint64_t done, uint32_t chunk) {
    const auto at = static_cast<uint32_t>(address + done);
    Control(*device, kOut, kRegisterWriteRequest, static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16),
            bytes + done, static_cast<uint16_t>(chunk),
            "FPGA register write control request returned an unexpected number of bytes.");
    device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
  });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::ReadRegister(uint32_t address, uint32_t length) const {
  _PublicApiGate();
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) return _ReadRegisterUsingDataEndpoint(address, length);
  return _ReadRegisterUsingControlEndpoint(address, length);
}

void ZqMorvaneProductionDeviceGen1_1_4::WriteRegister(uint32_t address, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) {
    _WriteRegisterUsingDataEndpoint(address, std::move(data));
  } else {
    _WriteRegisterUsingControlEndpoint(address, std::move(data));
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadRegisterUsingDataEndpoint(uint32_t address,
                                                                                               uint32_t length) const {
  CheckRegisterRead(address, length);
  const auto device = GetMorvaneDevice();
  const uint32_t maxChunk = device->_GetRuntimeMaxBufferSize() - kRuntimeHeaderBytes;
  auto block = ZeroedBlock(length);
  auto* bytes = static_cast<uint8_t*>(block->Data());
  ForEachChunk(length, maxChunk, [&](uint64_t done, uint32_t chunk) {
    device->_ReadRuntimeData(kRegisterRuntimeId, static_cast<uint32_t>(address + done), bytes + done,
                             static_cast<uint16_t>(chunk));
  });
  return block;
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteRegisterUsingDataEndpoint(uint32_t address,
                                                                        std::shared_ptr<ZqDataBlock> data) const {
  const uint64_t size = SizeOf(data);
  CheckRegisterWrite(address, size);
  const auto device = GetMorvaneDevice();
  const uint32_t maxChunk = device->_GetRuntimeMaxBufferSize() - kRuntimeHeaderBytes;
  const uint8_t* bytes = BytesOf(data);
  ForEachChunk(size, maxChunk, [&](uint64_t done, uint32_t chunk) {
    device->_WriteRuntimeData(kRegisterRuntimeId, static_cast<uint32_t>(address + done), bytes + done, chunk);
  });
}

// EEPROM ID page.

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromEepromIdPage(uint16_t offset,
                                                                                      uint32_t length) const {
  if (offset + uint64_t{length} > kIdPageBytes) {
    throw MvException("EEPROM ID page read out of bounds.", kInvalidParameter);
  }
  if (length == 0) throw MvException("Reading zero bytes.", kInvalidParameter);
  auto block = ZeroedBlock(length);
  Control(*GetMorvaneDevice(), kIn, kIdPageReadRequest, offset, 0, block->Data(), static_cast<uint16_t>(length),
          "EEPROM ID page read control request returned an unexpected number of bytes.");
  return block;
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const {
  const uint64_t size = SizeOf(data);
  if (offset + size > kIdPageBytes) throw MvException("EEPROM ID page write out of bounds.", kInvalidParameter);
  const auto device = GetMorvaneDevice();
  Control(*device, kOut, kIdPageWriteRequest, offset, 0, BytesOf(data), static_cast<uint16_t>(size),
          "EEPROM ID page write control request returned an unexpected number of bytes.");
  device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data,
                                                             uint8_t attempts) const {
  for (uint8_t attempt = 1; attempt <= attempts; ++attempt) {
    try {
      _WriteToEepromIdPage(offset, data);
      return;
    } catch (const MvException&) {
      if (attempt == attempts) throw;
    }
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseEepromIdPageBytes(uint16_t offset, uint32_t count) const {
  _PublicApiGate();
  if (offset + uint64_t{count} > kIdPageBytes) {
    throw MvException("EEPROM ID page byte erase out of bounds.", kInvalidParameter);
  }
  auto erased = ZqHeapDataBlock::Create(count);
  if (count > 0) std::memset(erased->Data(), 0xFF, count);
  _WriteToEepromIdPage(offset, erased, kIdPageEraseAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::_LockEepromIdPage() const {
  Control(*GetMorvaneDevice(), kOut, kIdPageLockRequest, 0, 0, nullptr, 0,
          "Lock EEPROM ID page control request returned an unexpected number of bytes.");
}

void ZqMorvaneProductionDeviceGen1_1_0::_UnlockEepromIdPage() const {
  Control(*GetMorvaneDevice(), kOut, kIdPageUnlockRequest, 0, 0, nullptr, 0,
          "Unlock EEPROM ID page control request returned an unexpected number of bytes.");
}

// EEPROM erase.

void ZqMorvaneProductionDeviceGen1_1_0::_EraseEepromBytes(uint16_t address, uint32_t count) const {
  if (address + uint64_t{count} > kEepromBytes) {
    throw MvException("EEPROM byte erase out of bounds.", kInvalidParameter);
  }
  std::shared_ptr<ZqDataBlock> erased = ZqHeapDataBlock::Create(kChunkBytes);
  std::memset(erased->Data(), 0xFF, kChunkBytes);
  for (uint32_t done = 0; done < count;) {
    const uint32_t chunk = std::min(count - done, kChunkBytes);
    _WriteToEepromWithRetries(static_cast<uint16_t>(address + done), std::make_shared<ZqDataSubBlock>(erased, 0, chunk),
                              kEepromEraseAttempts);
    done += chunk;
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseEepromChip() const {
  _PublicApiGate();
  _EraseEepromBytes(0, static_cast<uint32_t>(kEepromBytes));
}

// I2C bus.

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToI2cBusUsingControlEndpoint(std::shared_ptr<ZqDataBlock> command,
                                                                           std::shared_ptr<ZqDataBlock> data) const {
  const auto block = I2cWriteBlock(command, data);
  const auto device = GetMorvaneDevice();
  Control(*device, kOut, kI2cWriteRequest, static_cast<uint16_t>(command->Size()), 0, block->Data(),
          static_cast<uint16_t>(block->Size()), "i2c bus write control request returned an unexpected number of bytes.",
          kI2cTimeoutMs);
  device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_8::_WriteToI2cBusUsingDataEndpoint(std::shared_ptr<ZqDataBlock> command,
                                                                        std::shared_ptr<ZqDataBlock> data) const {
  const auto block = I2cWriteBlock(command, data);
  GetMorvaneDevice()->_WriteRuntimeData(kI2cDataRuntimeId, static_cast<uint32_t>(command->Size()), block);
}

void ZqMorvaneProductionDeviceGen1_1_8::_WriteToI2cBus(std::shared_ptr<ZqDataBlock> command,
                                                       std::shared_ptr<ZqDataBlock> data) const {
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) {
    _WriteToI2cBusUsingDataEndpoint(std::move(command), std::move(data));
  } else {
    _WriteToI2cBusUsingControlEndpoint(std::move(command), std::move(data));
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::ReadFromI2cBus(std::shared_ptr<ZqDataBlock> command,
                                                                               uint8_t writeLength,
                                                                               uint32_t length) const {
  _PublicApiGate();
  CheckI2cCommand(command);
  if (length == 0) throw MvException("Reading zero bytes.", kInvalidParameter);
  const uint16_t transaction = ++GetGen1PrivatePart().i2cTransaction;
  return _ReadFromI2cBus(transaction, std::move(command), writeLength, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromI2cBusUsingControlEndpoint(
    uint16_t transaction, std::shared_ptr<ZqDataBlock> command, uint8_t writeLength, uint32_t length) const {
  if (length > kMaxI2cTransferBytes) throw MvException("Reading too much data.", kInvalidParameter);
  const auto device = GetMorvaneDevice();
  Control(*device, kOut, kI2cReadSetUpRequest, transaction, writeLength, BytesOf(command),
          static_cast<uint16_t>(SizeOf(command)),
          "Setup i2c bus read control request returned an unexpected number of bytes.");
  device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
  auto block = ZeroedBlock(length);
  Control(*device, kIn, kI2cReadRequest, transaction, 0, block->Data(), static_cast<uint16_t>(length),
          "i2c bus read control request returned an unexpected number of bytes.", kI2cTimeoutMs);
  return block;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_8::_ReadFromI2cBusUsingDataEndpoint(
    uint16_t transaction, std::shared_ptr<ZqDataBlock> command, uint8_t writeLength, uint32_t length) const {
  const auto device = GetMorvaneDevice();
  if (length > device->_GetRuntimeMaxBufferSize()) throw MvException("Reading too much data.", kInvalidParameter);
  device->_WriteRuntimeData(kI2cReadSetUpRuntimeId, (static_cast<uint32_t>(transaction) << 16) | writeLength, command);
  return device->_ReadRuntimeData(kI2cDataRuntimeId, transaction, static_cast<uint16_t>(length));
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_8::_ReadFromI2cBus(uint16_t transaction,
                                                                                std::shared_ptr<ZqDataBlock> command,
                                                                                uint8_t writeLength,
                                                                                uint32_t length) const {
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) {
    return _ReadFromI2cBusUsingDataEndpoint(transaction, std::move(command), writeLength, length);
  }
  return _ReadFromI2cBusUsingControlEndpoint(transaction, std::move(command), writeLength, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFromI2cBus2(uint8_t deviceAddress,
                                                                                 uint16_t registerAddress,
                                                                                 MvDeviceAddressSize addressSize,
                                                                                 uint16_t length) {
  if ((deviceAddress & kReadBit) == 0) throw MvException("i2c address is missing read-bit.", kInvalidParameter);
  // The write-form address and the register address, then the read-form address.
  auto command = I2cRegisterCommand(static_cast<uint8_t>(deviceAddress & ~kReadBit), registerAddress, addressSize, 1);
  static_cast<uint8_t*>(command->Data())[command->Size() - 1] = deviceAddress;
  const uint16_t transaction = ++GetGen1PrivatePart().i2cTransaction;
  const auto writeLength = static_cast<uint8_t>(static_cast<uint8_t>(addressSize) + 1);
  return _ReadFromI2cBus(transaction, command, writeLength, length);
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                                        MvDeviceAddressSize addressSize,
                                                        std::shared_ptr<ZqDataBlock> data) const {
  if (deviceAddress & kReadBit) throw MvException("i2c address has read-bit set.", kInvalidParameter);
  _WriteToI2cBus(I2cRegisterCommand(deviceAddress, registerAddress, addressSize, 0), std::move(data));
}

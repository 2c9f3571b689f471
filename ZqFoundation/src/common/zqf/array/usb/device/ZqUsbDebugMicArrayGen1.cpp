#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqValue.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "ZqUsbDebugCommands.h"

namespace {

using Memory = ZqDebugMicrophoneArray::Memory;
using MemoryKind = ZqDebugMicrophoneArray::MemoryKind;

const std::array<Memory, 5> kDebugMemories = {{
    {"FlashMain", MemoryKind::Flash, 0, 0x800000},
    {"FlashSerial", MemoryKind::Flash, 0, 2048},
    {"EepromMain", MemoryKind::Eeprom, 0, 0x10000},
    {"EepromSerial", MemoryKind::Eeprom, 0, 128},
    {"RegisterMain", MemoryKind::Registers, 1, 1024},
}};

constexpr uint32_t kFlashSectorBytes = 4096;
constexpr unsigned char kFlashProtectionPattern[18] = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The listed memory of that name, or null.
const Memory* FindDebugMemory(const std::string& name) {
  for (const Memory& memory : kDebugMemories) {
    if (memory.name == name) return &memory;
  }
  return nullptr;
}

// Refuses an access that does not lie wholly inside the memory, before the array is asked.
void CheckDebugMemoryRange(const Memory& memory, uint64_t offset, uint64_t length) {
  if (offset > memory.sizeBytes || length > memory.sizeBytes - offset) {
    throw std::out_of_range("Access of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                            " lies outside memory '" + memory.name + "' of " + std::to_string(memory.sizeBytes) +
                            " bytes");
  }
}

// Looks interface 0 up (without claiming it): the device's "Interface not found" when absent.
void CheckDataInterface(const ZqMorvaneDevice& device) { device.GetUsbDevice()->GetInterface(0); }

// A writable copy of the caller's bytes for the device operations.
std::shared_ptr<ZqDataBlock> WritableCopy(const std::shared_ptr<const ZqDataBlock>& data) {
  if (!data) throw std::invalid_argument("WriteMemory needs a data block");
  return ZqHeapDataBlock::CreateByCopyingData(data->Data(), data->Size());
}

// Runs `write`; when it fails, runs `restore` (whose own failure is dropped) and reports the
// write's failure.
template <typename Write, typename Restore>
void WriteThenRestore(Write&& write, Restore&& restore) {
  try {
    write();
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
}

}  // namespace

ZqUsbDebugMicArrayGen1::ZqUsbDebugMicArrayGen1(ZqUsbMicrophoneArrayGen1* array) : mArray(array) {
  const bool fpgaImageToRam = ZqUsbDebugCommands::MakeProductionDevice(*mArray)->SupportsWritingFpgaImageToRam();
  ZqUsbDebugCommands::AddDeviceCommands(mCommands, mArray, fpgaImageToRam);
  ZqUsbDebugCommands::AddConfigurationCommands(mCommands, mArray);
  ZqUsbDebugCommands::AddCameraCommands(mCommands, mArray);
}

std::vector<ZqDebugMicrophoneArray::Memory> ZqUsbDebugMicArrayGen1::ListAvailableMemories() const {
  return {kDebugMemories.begin(), kDebugMemories.end()};
}

std::shared_ptr<ZqDataBlock> ZqUsbDebugMicArrayGen1::ReadMemory(Memory memory, uint64_t offset, uint64_t length) const {
  const Memory* known = FindDebugMemory(memory.name);
  if (!known) throw std::runtime_error("Unsupported read access");
  CheckDebugMemoryRange(*known, offset, length);
  const auto address = static_cast<uint32_t>(offset);
  const auto size = static_cast<uint32_t>(length);
  const std::shared_ptr<ZqMorvaneDevice> device = GetMorvaneDevice();
  if (known->name == "FlashMain" || known->name == "RegisterMain") CheckDataInterface(*device);
  const auto production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device);
  if (known->name == "FlashMain") return production->ReadFromFlash(address, size);
  if (known->name == "FlashSerial") return production->ReadFromFlashSecId(static_cast<uint16_t>(address), size);
  if (known->name == "EepromMain") return production->ReadFromEeprom(static_cast<uint16_t>(address), size);
  if (known->name == "EepromSerial") return production->ReadFromEepromIdPage(static_cast<uint16_t>(address), size);
  return production->ReadRegister(address, size);
}

void ZqUsbDebugMicArrayGen1::WriteMemory(Memory memory, uint64_t offset, std::shared_ptr<const ZqDataBlock> data) {
  const Memory* known = FindDebugMemory(memory.name);
  if (!known) throw std::runtime_error("Unsupported write access");
  const std::shared_ptr<ZqDataBlock> bytes = WritableCopy(data);
  CheckDebugMemoryRange(*known, offset, bytes->Size());
  const auto address = static_cast<uint32_t>(offset);
  const std::shared_ptr<ZqMorvaneDevice> device = GetMorvaneDevice();
  if (known->name == "FlashMain" || known->name == "RegisterMain") CheckDataInterface(*device);
  const auto production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device);
  if (known->name == "FlashMain") {
    production->ClearFlashProtection();
    WriteThenRestore(
        [&] {
          const auto first = static_cast<uint16_t>(address / kFlashSectorBytes);
          const auto count = static_cast<uint16_t>(
              (address % kFlashSectorBytes + bytes->Size() + kFlashSectorBytes - 1) / kFlashSectorBytes);
          for (uint16_t i = 0; i < count; ++i) production->EraseFlashSector(static_cast<uint16_t>(first + i));
          production->WriteToFlash(address, bytes);
        },
        [&] { production->AddFlashProtection(&kFlashProtectionPattern); });
  } else if (known->name == "FlashSerial") {
    production->WriteToFlashSecId(address, bytes);
  } else if (known->name == "EepromMain") {
    production->WriteToEeprom(static_cast<uint16_t>(address), bytes);
  } else if (known->name == "EepromSerial") {
    production->UnlockEepromIdPage();
    WriteThenRestore([&] { production->WriteToEepromIdPage(static_cast<uint16_t>(address), bytes); },
                     [&] { production->LockEepromIdPage(); });
  } else {
    production->WriteRegister(address, bytes);
  }
}

std::shared_ptr<ZqMorvaneDevice> ZqUsbDebugMicArrayGen1::GetMorvaneDevice() const { return mArray->GetMorvaneDevice(); }

std::map<std::string, std::string> ZqUsbDebugMicArrayGen1::ListCommands() const {
  std::map<std::string, std::string> listed;
  for (const auto& [name, command] : mCommands) listed.emplace(name, command.description);
  return listed;
}

ZqKeyValueList ZqUsbDebugMicArrayGen1::ExecuteCommand(std::string name, ZqKeyValueList arguments) {
  const auto found = mCommands.find(name);
  if (found == mCommands.end()) {
    throw std::runtime_error("Unsupported command: '" + name + "', please use ListCommands to see the valid commands.");
  }
  return found->second.handler(std::move(arguments));
}

namespace ZqUsbDebugCommands {

std::shared_ptr<ZqMorvaneProductionDevice> MakeProductionDevice(const ZqUsbMicrophoneArrayGen1& array) {
  return ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(array.GetMorvaneDevice());
}

ZqKeyValueList Success() { return ZqKeyValueList{{"success", true}}; }

void RequireReadableFile(const std::string& key, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0) {
    throw std::runtime_error("'" + key + "' is not a readable file: " + path);
  }
}

std::string ReadableFilePath(const ZqKeyValueList& parameters, const std::string& key) {
  std::string path = parameters.Get(key).GetString();
  RequireReadableFile(key, path);
  return path;
}

}  // namespace ZqUsbDebugCommands

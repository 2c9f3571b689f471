#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqMorvaneDevice;

// The debug view of one array: engineers read and write the array's memories and run named
// debug commands. An array hands it out with ZqMicrophoneArray::GetDebugMicrophoneArray; the view
// keeps a plain reference to its array and must not outlive it. The base lists no memory and no
// command; the memory operations are pure. The interface holds no state.
class ZqDebugMicrophoneArray {
 public:
  enum class MemoryKind : int32_t { Flash = 0, Eeprom = 1, Registers = 2 };

  // One memory of the array as the driver names it. The USB debug array lists "FlashMain"
  // (flash, 8 MiB), "FlashSerial" (flash, 2048 bytes), "EepromMain" (EEPROM, 64 KiB),
  // "EepromSerial" (EEPROM, 128 bytes) and "RegisterMain" (registers, 1024 bytes, attribute 1).
  struct Memory {
    std::string name;
    MemoryKind kind = MemoryKind::Flash;
    // The driver's; 1 for a register memory, 0 otherwise.
    int32_t attribute = 0;
    uint64_t sizeBytes = 0;

    bool operator==(const Memory&) const = default;
  };

  virtual ~ZqDebugMicrophoneArray() = default;

  // Base: an empty list.
  virtual std::vector<Memory> ListAvailableMemories() const;
  // Base: false.
  virtual bool SupportsRuntimeMemoryAccess() const;
  // The `length` bytes of the memory from `offset`.
  virtual std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t offset, uint64_t length) const = 0;
  // Writes all bytes of `data` to the memory from `offset`.
  virtual void WriteMemory(Memory memory, uint64_t offset, std::shared_ptr<const ZqDataBlock> data) = 0;
  // The USB protocol driver object behind a USB array. Base: std::runtime_error "Unnsuported
  // function GetMorvaneDevice" (the system's text, spelt so).
  virtual std::shared_ptr<ZqMorvaneDevice> GetMorvaneDevice() const;
  // Command name to description. Base: an empty map.
  virtual std::map<std::string, std::string> ListCommands() const;
  // Runs the named command with its arguments and returns its reply. Base: std::runtime_error
  // "Unsupported command '<name>'".
  virtual ZqKeyValueList ExecuteCommand(std::string name, ZqKeyValueList arguments);
};

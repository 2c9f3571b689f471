#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqUsbMicrophoneArrayGen1;

// The debug view of a generation-1 USB array: five memories ("FlashMain", "FlashSerial",
// "EepromMain", "EepromSerial", "RegisterMain") and a table of maintenance commands (USB speed,
// boot and logging switches in the EEPROM, firmware and FPGA images, firmware and static
// configuration, debug status and logs, register map, endpoint statistics and camera sensor
// modes). Every command and memory access makes its own production device for the length of
// the call; the view keeps no device state. "writeFPGAImageToRAM" is offered only when the
// array's device API supports it (1.4 and later), as found when the view is built.
//
// Memory accesses beyond a memory's size are refused with std::out_of_range naming the memory
// before the array is asked. A failed flash write sets the flash protection again and a failed
// identification page write locks the page again; the write's own failure is the one reported.
//
// Keeps a plain pointer to its array and must not outlive it. No locks, no threads; commands run
// on the caller's thread and their failures reach the caller unchanged.
class ZqUsbDebugMicArrayGen1 : public ZqDebugMicrophoneArray {
 public:
  using Handler = std::function<ZqKeyValueList(ZqKeyValueList)>;
  struct DebugCommand {
    Handler handler;
    std::string description;
  };
  using CommandTable = std::map<std::string, DebugCommand>;

  // Builds the command table; asks the array's production device once whether the FPGA image
  // can be written to RAM. Its creation errors pass ("Found no matching API for the given device").
  explicit ZqUsbDebugMicArrayGen1(ZqUsbMicrophoneArrayGen1* array);

  std::vector<Memory> ListAvailableMemories() const override;
  // The memory is chosen by name alone. Unknown names: std::runtime_error "Unsupported read
  // access" / "Unsupported write access".
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t offset, uint64_t length) const override;
  void WriteMemory(Memory memory, uint64_t offset, std::shared_ptr<const ZqDataBlock> data) override;
  // The array's protocol driver.
  std::shared_ptr<ZqMorvaneDevice> GetMorvaneDevice() const override;
  std::map<std::string, std::string> ListCommands() const override;
  // Unknown names: std::runtime_error "Unsupported command: '<name>', please use ListCommands to
  // see the valid commands.".
  ZqKeyValueList ExecuteCommand(std::string name, ZqKeyValueList arguments) override;

  ZqUsbMicrophoneArrayGen1& GetArray() const { return *mArray; }

 private:
  ZqUsbMicrophoneArrayGen1* const mArray;
  CommandTable mCommands;
};

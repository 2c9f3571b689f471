#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZqNetMicrophoneArrayGen2;

// The debug view of a generation-2 network array: the memories "Flash" (listed with the data
// bytes of hashed blocks, block size less 4 each; read in whole blocks) and "Register" (256
// bytes; read and written within the register image of one block). Reads of other kinds and
// writes to anything but the registers throw ZqException "Unsupported"; ZqNetArrayDebugMemory
// tells the range errors. Holds a plain pointer to its array, which must outlive the view.
// Caller's thread; no lock of its own.
class ZqNetDebugMicrophoneArrayGen2 : public ZqDebugMicrophoneArray {
 public:
  explicit ZqNetDebugMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array);
  ~ZqNetDebugMicrophoneArrayGen2() override;

  std::vector<Memory> ListAvailableMemories() const override;
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t address, uint64_t length) const override;
  void WriteMemory(Memory memory, uint64_t address, std::shared_ptr<const ZqDataBlock> data) override;

 private:
  ZqNetMicrophoneArrayGen2* mArray;
};

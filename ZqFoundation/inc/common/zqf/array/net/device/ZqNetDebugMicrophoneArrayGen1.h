#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZqNetMicrophoneArrayGen1;

// The debug view of a generation-1 network array: read access to its flash as the memory "On
// board flash" (listed with the data bytes of hashed blocks, block size less 4 each; none when
// that is 0), addressed in whole blocks. Every read goes to the flash whatever memory it names
// (ZqNetArrayDebugMemory::ReadFlash tells the errors); every write throws ZqException "No memory
// with write access". Holds a plain pointer to its array, which must outlive the view. Caller's
// thread; no lock of its own.
class ZqNetDebugMicrophoneArrayGen1 : public ZqDebugMicrophoneArray {
 public:
  explicit ZqNetDebugMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array);
  ~ZqNetDebugMicrophoneArrayGen1() override;

  std::vector<Memory> ListAvailableMemories() const override;
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t address, uint64_t length) const override;
  void WriteMemory(Memory memory, uint64_t address, std::shared_ptr<const ZqDataBlock> data) override;

 private:
  ZqNetMicrophoneArrayGen1* mArray;
};

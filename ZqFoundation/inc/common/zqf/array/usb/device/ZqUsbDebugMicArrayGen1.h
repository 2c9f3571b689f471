#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>

#include <cstdint>
#include <memory>

class ZqUsbMicrophoneArrayGen1;

// The debug view of a generation-1 USB array: its protocol driver for engineers' tools. The
// command table and the memory access are not built yet: ReadMemory and WriteMemory throw
// ZqMicrophoneArray::APINotSupportedException "'ReadMemory' is not supported" and "'WriteMemory'
// is not supported". Keeps a plain pointer to its array and must not outlive it.
class ZqUsbDebugMicArrayGen1 : public ZqDebugMicrophoneArray {
 public:
  explicit ZqUsbDebugMicArrayGen1(ZqUsbMicrophoneArrayGen1* array);

  std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t offset, uint64_t length) const override;
  void WriteMemory(Memory memory, uint64_t offset, std::shared_ptr<const ZqDataBlock> data) override;
  // The array's protocol driver.
  std::shared_ptr<ZqMorvaneDevice> GetMorvaneDevice() const override;

  ZqUsbMicrophoneArrayGen1& GetArray() const { return *mArray; }

 private:
  ZqUsbMicrophoneArrayGen1* const mArray;
};

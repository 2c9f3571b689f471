#pragma once

#include <zqf/input/array/ZqDebugMicrophoneArray.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZqNetMicrophoneArrayGen1;

// The debug view of a generation-1 network array: its flash (and registers) as memories. Holds a
// plain pointer to its array, which must outlive the view.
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

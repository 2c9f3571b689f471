#pragma once

#include <zqf/input/array/ZqDebugMicrophoneArray.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZqNetMicrophoneArrayGen2;

// The debug view of a generation-2 network array: its flash (and registers) as memories. Holds a
// plain pointer to its array, which must outlive the view.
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

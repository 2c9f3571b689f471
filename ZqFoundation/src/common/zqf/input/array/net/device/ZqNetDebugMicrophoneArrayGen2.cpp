#include <zqf/input/array/net/device/ZqNetDebugMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <stdexcept>

ZqNetDebugMicrophoneArrayGen2::ZqNetDebugMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array) : mArray(array) {}
ZqNetDebugMicrophoneArrayGen2::~ZqNetDebugMicrophoneArrayGen2() = default;
std::vector<ZqDebugMicrophoneArray::Memory> ZqNetDebugMicrophoneArrayGen2::ListAvailableMemories() const { return {}; }
std::shared_ptr<ZqDataBlock> ZqNetDebugMicrophoneArrayGen2::ReadMemory(Memory, uint64_t, uint64_t) const {
  throw std::logic_error("debug view: not yet built");
}
void ZqNetDebugMicrophoneArrayGen2::WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("debug view: not yet built");
}

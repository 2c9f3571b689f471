#include <zqf/input/array/net/device/ZqNetDebugMicrophoneArrayGen1.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen1.h>

#include <stdexcept>

ZqNetDebugMicrophoneArrayGen1::ZqNetDebugMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array) : mArray(array) {}
ZqNetDebugMicrophoneArrayGen1::~ZqNetDebugMicrophoneArrayGen1() = default;
std::vector<ZqDebugMicrophoneArray::Memory> ZqNetDebugMicrophoneArrayGen1::ListAvailableMemories() const { return {}; }
std::shared_ptr<ZqDataBlock> ZqNetDebugMicrophoneArrayGen1::ReadMemory(Memory, uint64_t, uint64_t) const {
  throw std::logic_error("debug view: not yet built");
}
void ZqNetDebugMicrophoneArrayGen1::WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("debug view: not yet built");
}

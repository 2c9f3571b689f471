#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen1.h>

#include "zqf/array/net/device/ZqNetArrayDebugMemory.h"

#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>

ZqNetDebugMicrophoneArrayGen1::ZqNetDebugMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array) : mArray(array) {}

ZqNetDebugMicrophoneArrayGen1::~ZqNetDebugMicrophoneArrayGen1() = default;

std::vector<ZqDebugMicrophoneArray::Memory> ZqNetDebugMicrophoneArrayGen1::ListAvailableMemories() const {
  const ZqNetMicrophoneArrayGen1_Impl& record = *mArray->Impl();
  if (record.HashedPayloadSize() <= 0) {
    return {};
  }
  Memory flash;
  flash.name = "On board flash";
  flash.kind = MemoryKind::Flash;
  flash.attribute = 0;
  flash.sizeBytes = static_cast<uint64_t>(record.HashedPayloadSize()) *
                    static_cast<uint64_t>(std::max(record.BlocksPerSector(), 0)) *
                    static_cast<uint64_t>(std::max(record.SectorCount(), 0));
  return {flash};
}

std::shared_ptr<ZqDataBlock> ZqNetDebugMicrophoneArrayGen1::ReadMemory(Memory, uint64_t address,
                                                                       uint64_t length) const {
  // The only memory: every description reads the flash.
  return ZqNetArrayDebugMemory::ReadFlash(*mArray->Impl(), address, length);
}

void ZqNetDebugMicrophoneArrayGen1::WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) {
  throw ZqException(ZqErrorKind::Unsupported, "No memory with write access");
}

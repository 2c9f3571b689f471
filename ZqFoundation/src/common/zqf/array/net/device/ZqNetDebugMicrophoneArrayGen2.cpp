#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen2.h>

#include "zqf/array/net/device/ZqNetArrayDebugMemory.h"

#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>

namespace {

constexpr uint64_t kRegisterMemoryBytes = 256;

}  // namespace

ZqNetDebugMicrophoneArrayGen2::ZqNetDebugMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array) : mArray(array) {}

ZqNetDebugMicrophoneArrayGen2::~ZqNetDebugMicrophoneArrayGen2() = default;

std::vector<ZqDebugMicrophoneArray::Memory> ZqNetDebugMicrophoneArrayGen2::ListAvailableMemories() const {
  const ZqNetMicrophoneArrayGen2_Impl& record = *mArray->Impl();
  Memory flash;
  flash.name = "Flash";
  flash.kind = MemoryKind::Flash;
  flash.attribute = 0;
  flash.sizeBytes = static_cast<uint64_t>(std::max(record.HashedPayloadSize(), 0)) *
                    static_cast<uint64_t>(std::max(record.BlocksPerSector(), 0)) *
                    static_cast<uint64_t>(std::max(record.SectorCount(), 0));
  Memory registers;
  registers.name = "Register";
  registers.kind = MemoryKind::Registers;
  registers.attribute = 1;
  registers.sizeBytes = kRegisterMemoryBytes;
  return {flash, registers};
}

std::shared_ptr<ZqDataBlock> ZqNetDebugMicrophoneArrayGen2::ReadMemory(Memory memory, uint64_t address,
                                                                       uint64_t length) const {
  switch (memory.kind) {
    case MemoryKind::Flash:
      return ZqNetArrayDebugMemory::ReadFlash(*mArray->Impl(), address, length);
    case MemoryKind::Registers:
      return ZqNetArrayDebugMemory::ReadRegisters(*mArray->Impl(), address, length);
    default:
      throw ZqException(ZqErrorKind::Unsupported, "Unsupported");
  }
}

void ZqNetDebugMicrophoneArrayGen2::WriteMemory(Memory memory, uint64_t address,
                                                std::shared_ptr<const ZqDataBlock> data) {
  if (memory.kind != MemoryKind::Registers) {
    throw ZqException(ZqErrorKind::Unsupported, "Unsupported");
  }
  ZqNetArrayDebugMemory::WriteRegisters(*mArray->Impl(), address, data);
}

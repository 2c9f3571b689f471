#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/memory/ZqDataBlock.h>

ZqUsbDebugMicArrayGen1::ZqUsbDebugMicArrayGen1(ZqUsbMicrophoneArrayGen1* array) : mArray(array) {}

std::shared_ptr<ZqDataBlock> ZqUsbDebugMicArrayGen1::ReadMemory(Memory, uint64_t, uint64_t) const {
  throw ZqMicrophoneArray::APINotSupportedException("'ReadMemory' is not supported");
}

void ZqUsbDebugMicArrayGen1::WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) {
  throw ZqMicrophoneArray::APINotSupportedException("'WriteMemory' is not supported");
}

std::shared_ptr<ZqMorvaneDevice> ZqUsbDebugMicArrayGen1::GetMorvaneDevice() const { return mArray->GetMorvaneDevice(); }

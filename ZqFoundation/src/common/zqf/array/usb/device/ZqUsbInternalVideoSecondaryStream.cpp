#include <zqf/array/usb/device/ZqUsbInternalVideoSecondaryStream.h>

#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>

#include <stdexcept>
#include <utility>

ZqUsbInternalVideoSecondaryStream::ZqUsbInternalVideoSecondaryStream(
    std::shared_ptr<ZqUsbInternalVideoStreamGen1> primary, int32_t index)
    : mPrimary(std::move(primary)), mIndex(index) {}

void ZqUsbInternalVideoSecondaryStream::SetupStream() {}

void ZqUsbInternalVideoSecondaryStream::TeardownStream() {}

bool ZqUsbInternalVideoSecondaryStream::ReadNextVideoFrame() {
  throw VideoStreamAPINotSupportedException("ReadNextVideoFrame() should not be called on secondary streams.");
}

BlockSourceFormat::FormatType ZqUsbInternalVideoSecondaryStream::GetVideoFormat() const {
  return mPrimary->GetVideoFormat();
}

bool ZqUsbInternalVideoSecondaryStream::HasPreciseTimeInformation() const {
  return mPrimary->HasPreciseTimeInformation();
}

ZqConnection ZqUsbInternalVideoSecondaryStream::ConnectToVideoFrameReady(FrameReadyFunction consumer) {
  return mPrimary->ConnectToSubstreamVideoFrameReady(static_cast<unsigned int>(mIndex), std::move(consumer));
}

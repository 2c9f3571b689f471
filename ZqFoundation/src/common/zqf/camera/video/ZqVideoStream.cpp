/*
 * Supplies the fallback behaviour of a video stream and its frame signal. Setup, teardown, format
 * and reading throw VideoStreamAPINotSupportedException, while the two yes-or-no queries answer
 * false. Consumers connect to the signal, and PublishVideoFrame() passes frames to them.
 */
#include <zqf/camera/video/ZqVideoStream.h>

#include <zqf/signal/ZqSignal.h>

#include <string>
#include <utility>

struct ZqVideoStream::Signal {
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> frameReady;
};

// Creates the signal up front, because connecting and publishing use mFrameReady without a null
// check.
ZqVideoStream::ZqVideoStream() : mFrameReady(std::make_unique<Signal>()) {}

ZqVideoStream::~ZqVideoStream() = default;

namespace {

[[noreturn]] void StreamOperationNotImplemented(const char* operation) {
  throw VideoStreamAPINotSupportedException(std::string("'") + operation + "' not implemented");
}

}  // namespace

bool ZqVideoStream::IsSecondaryStream() const { return false; }

BlockSourceFormat::FormatType ZqVideoStream::GetVideoFormat() const { StreamOperationNotImplemented("GetVideoFormat"); }

bool ZqVideoStream::HasPreciseTimeInformation() const { return false; }

void ZqVideoStream::SetupStream() { StreamOperationNotImplemented("SetupStream"); }

void ZqVideoStream::TeardownStream() { StreamOperationNotImplemented("TeardownStream"); }

bool ZqVideoStream::ReadNextVideoFrame() { StreamOperationNotImplemented("ReadNextVideoFrame"); }

ZqConnection ZqVideoStream::ConnectToVideoFrameReady(FrameReadyFunction consumer) {
  return mFrameReady->frameReady.connect(std::move(consumer));
}

void ZqVideoStream::PublishVideoFrame(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
  mFrameReady->frameReady(timestamp, frame);
  // Gives up this function's reference as soon as the signal returns; a consumer that needs the
  // frame longer must hold its own.
  frame.reset();
}

#include <zqf/camera/video/ZqVideoStream.h>

#include <zqf/signal/ZqSignal.h>

#include <utility>

struct ZqVideoStream::Signal {
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> frameReady;
};

ZqVideoStream::ZqVideoStream() : mFrameReady(std::make_unique<Signal>()) {}

ZqVideoStream::~ZqVideoStream() = default;

bool ZqVideoStream::HasPreciseTimeInformation() const { return false; }

bool ZqVideoStream::ReadNextVideoFrame() {
  throw VideoStreamAPINotSupportedException("'ReadNextVideoFrame' not implemented");
}

ZqConnection ZqVideoStream::ConnectToVideoFrameReady(FrameReadyFunction consumer) {
  return mFrameReady->frameReady.connect(std::move(consumer));
}

void ZqVideoStream::PublishVideoFrame(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
  mFrameReady->frameReady(timestamp, frame);
  frame.reset();
}

#include <shell/panels/ZQLTimelineViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

void ZQLTimelineViewController::setSession(std::shared_ptr<Session>, ZqEngine*) {}

void ZQLTimelineViewController::clearSession() {}

void ZQLTimelineViewController::setSelectedCameraId(uint64_t groupIndex, uint64_t streamIndex) {
  const StreamIdentifier stream{groupIndex, streamIndex};
  if (stream == StreamIdentifier{} || stream == selectedVideoStream()) {
    return;
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([this, stream] {
    std::lock_guard<std::mutex> lock(mMutex);
    mSelectedVideoStream = stream;
  });
}

StreamIdentifier ZQLTimelineViewController::selectedVideoStream() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSelectedVideoStream;
}

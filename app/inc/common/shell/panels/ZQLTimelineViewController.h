#pragma once

#include <shell/glue/ZQLSubController.h>

#include <core/stream/block/StreamIdentifier.h>

#include <mutex>

// The timeline under the main view. This form keeps the camera whose recording it would show
// and nothing more.
class ZQLTimelineViewController : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;

  // The camera of the main picture (group index, stream index): a pair that differs from the
  // current one and is not zero for both numbers becomes the timeline's video stream, on the
  // main thread. Any thread.
  void setSelectedCameraId(uint64_t groupIndex, uint64_t streamIndex);
  StreamIdentifier selectedVideoStream() const;

 private:
  mutable std::mutex mMutex;
  StreamIdentifier mSelectedVideoStream;
};

#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>
#include <mutex>

class CameraLens;
class ZqBeam;

// The listening stack beside the camera picture: beam list, beam settings, equaliser, spectrum.
// This form keeps the selected beam and the camera's lens and announces a beam chosen in it.
// Any thread.
class ZQLAudioStackController {
 public:
  void setSelectedBeam(std::shared_ptr<ZqBeam> beam);
  std::shared_ptr<ZqBeam> selectedBeam() const;
  // The slot hears each beam the user chooses in the stack.
  ZqScopedConnection connectToBeamSelectedChanged(std::function<void(std::shared_ptr<ZqBeam>)> slot);
  void setCameraLens(std::shared_ptr<const CameraLens> lens);
  std::shared_ptr<const CameraLens> cameraLens() const;

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<ZqBeam> mSelectedBeam;
  std::shared_ptr<const CameraLens> mLens;
  ZqSignal<void(std::shared_ptr<ZqBeam>)> mBeamSelected;
};

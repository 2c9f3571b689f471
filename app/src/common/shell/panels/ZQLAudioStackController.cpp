/*
 * Keeps the selected beam and the camera lens behind one mutex and returns shared pointers, so a
 * value already read stays valid when it is replaced.
 */
#include <shell/panels/ZQLAudioStackController.h>

#include <utility>

void ZQLAudioStackController::setSelectedBeam(std::shared_ptr<ZqBeam> beam) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSelectedBeam = std::move(beam);
}

std::shared_ptr<ZqBeam> ZQLAudioStackController::selectedBeam() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSelectedBeam;
}

// setSelectedBeam stores the beam without emitting mBeamSelected, so slots connected here are not
// called by it.
ZqScopedConnection ZQLAudioStackController::connectToBeamSelectedChanged(
    std::function<void(std::shared_ptr<ZqBeam>)> slot) {
  return ZqScopedConnection::Create(mBeamSelected.connect(std::move(slot)));
}

void ZQLAudioStackController::setCameraLens(std::shared_ptr<const CameraLens> lens) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLens = std::move(lens);
}

std::shared_ptr<const CameraLens> ZQLAudioStackController::cameraLens() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLens;
}

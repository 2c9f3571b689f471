/*
 * Keeps the sound visualization in step with the selected source. A selection change, whether it
 * comes from the signal path's signal or through SourceSelectionChanged, ends in FollowSelection,
 * which builds a visualization if the main source has a microphone array. Selection changes and
 * session hooks share the mutex of one guard.
 */
#include <core/session/PlottingResource.h>

#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/value/ZqKeyValueList.h>

#include <mutex>
#include <utility>

// Serialises set-ups and tear-downs, and tells a selection slot on another thread whether the
// resource is still there.
struct PlottingResource::Guard {
  std::mutex mutex;
  bool alive = true;
};

PlottingResource::PlottingResource(AudioEndpoint* endpoint)
    : mGuard(std::make_shared<Guard>()),
      mVisualization(std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic)),
      mEndpoint(endpoint) {}

PlottingResource::~PlottingResource() {
  // Waits for a slot that is already running; a later one finds the flag false and leaves the
  // members alone.
  std::lock_guard<std::mutex> lock(mGuard->mutex);
  mGuard->alive = false;
}

void PlottingResource::SetupForSession(Session& session) {
  std::shared_ptr<SignalPathSessionResource> signalPath = session.GetSessionResource<SignalPathSessionResource>();
  std::lock_guard<std::mutex> lock(mGuard->mutex);
  mSignalPath = std::move(signalPath);
  if (!mSignalPath) {
    mSelectionConnection = ZqScopedConnection();
    return;
  }
  const std::shared_ptr<Guard> guard = mGuard;
  // The slot owns a reference to the guard, so the mutex outlives the resource. The mutex is not
  // recursive: connecting must not fire the slot on this thread.
  mSelectionConnection = mSignalPath->ConnectToSelectedSourceChangedSignal([this, guard](ZqKeyValueList) {
    std::lock_guard<std::mutex> alive(guard->mutex);
    if (guard->alive) {
      FollowSelection();
    }
  });
}

void PlottingResource::SourceSelectionChanged(ZqKeyValueList) {
  std::lock_guard<std::mutex> lock(mGuard->mutex);
  FollowSelection();
}

// With the guard's mutex held.
void PlottingResource::FollowSelection() {
  // Tearing down comes first and without a condition, so a source without an array leaves no old
  // visualization running.
  mVisualization->TeardownSoundVisualization();
  const std::shared_ptr<StreamGroupSource> main = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
  if (main && mEndpoint != nullptr && main->HasInputStreamGroupOfType("MicrophoneArray")) {
    mVisualization->SetupSoundVisualization(main, *mEndpoint, main->GetArrayGroup());
  }
}

void PlottingResource::SessionWillTerminate() {
  std::lock_guard<std::mutex> lock(mGuard->mutex);
  mVisualization->TeardownSoundVisualization();
  mSelectionConnection = ZqScopedConnection();
}

void PlottingResource::SessionDidTerminate() {
  std::lock_guard<std::mutex> lock(mGuard->mutex);
  mSignalPath.reset();
}

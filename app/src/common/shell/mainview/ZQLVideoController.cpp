/*
 * Binds a session's camera streams to the views of the video layout. The front record of
 * mVideoConnections belongs to the main view and is made by setSession;
 * connectAuxillaryVideoGroups appends one record per further group, and disconnectVideoGroups
 * takes those off again from the back. A group of type "OmniAudio" gets a GPS view instead of a
 * camera picture. The main camera's state signal carries a changed camera selection on to the
 * timeline.
 */
#include <shell/mainview/ZQLVideoController.h>

#include <shell/mainview/VideoSourceView.h>
#include <shell/panels/ZQLGPSViewController.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <core/stream/block/InputStreamGroup.h>
#include <core/view/camera/CameraView.h>
#include <core/view/plot/PlottingControllerLayer.h>

ZQLVideoController::ZQLVideoController() = default;

ZQLVideoController::~ZQLVideoController() = default;

void ZQLVideoController::setSession(std::shared_ptr<Session>, ZqEngine*) {
  if (videoLayoutView == nullptr) {
    return;
  }
  // Expects an empty list, as clearSession() leaves it: the record then becomes the front element,
  // which mainView() and the signal connection below take as the main view.
  mVideoConnections.push_back(VideoSourceView::Make(videoLayoutView->mainVideoOpenGlView()));
  const std::weak_ptr<ZQLVideoController> weak = weak_from_this();
  mCameraStateChangedConnection = ZqScopedConnection::Create(
      mVideoConnections.front()->GetCameraView()->stateChangedSignal.connect([weak](std::string) {
        if (const auto self = weak.lock()) self->CameraStateChanged();
      }));
}

void ZQLVideoController::CameraStateChanged() {
  if (mVideoConnections.empty()) {
    return;
  }
  const StreamIdentifier selected = mVideoConnections.front()->GetCameraView()->GetSelectedCameraStreamIdentifier();
  // Compares with the last id passed on, so a state change that leaves the selection alone does
  // not reach the timeline.
  if (selected == mSelectedCameraId) {
    return;
  }
  mSelectedCameraId = selected;
  if (timelineViewController) {
    timelineViewController->setSelectedCameraId(selected.groupIndex, selected.streamIndex);
  }
}

void ZQLVideoController::clearSession() {
  // The connection goes before the records, because it is attached to a signal of the front
  // record's camera view.
  mCameraStateChangedConnection = ZqScopedConnection();
  while (!mVideoConnections.empty()) {
    mVideoConnections.pop_front();
  }
}

std::shared_ptr<VideoSourceView> ZQLVideoController::mainView() const {
  return mVideoConnections.empty() ? nullptr : mVideoConnections.front();
}

void ZQLVideoController::resetUi() {
  if (const auto main = mainView()) {
    CameraView* camera = main->GetCameraView();
    camera->ConnectTo(nullptr, "");
    camera->ResetUI();
    camera->SetImageFreeze(false);
  }
  if (mGpsView) {
    // The layout was given a reference to the GPS controller, so it lets go of the view before the
    // controller is destroyed.
    if (videoLayoutView != nullptr) videoLayoutView->removeGpsView();
    mGpsView.reset();
  }
}

void ZQLVideoController::connectMainVideoGroup(std::shared_ptr<InputStreamGroup> group,
                                               const std::string& uniqueIdentifier) {
  // The GPS view takes the group and the method returns early, so the main camera view keeps the
  // stream it had.
  if (group && group->GetType() == "OmniAudio") {
    mGpsView = std::make_unique<ZQLGPSViewController>();
    if (videoLayoutView != nullptr) {
      videoLayoutView->showGpsView(*mGpsView);
      videoLayoutView->setNeedsLayout();
    }
    mGpsView->connectToGPS(group);
    return;
  }
  if (const auto main = mainView()) {
    main->GetCameraView()->ConnectTo(group, uniqueIdentifier);
  }
  if (videoLayoutView != nullptr) videoLayoutView->setNeedsLayout();
}

void ZQLVideoController::connectAuxillaryVideoGroups(
    const std::map<std::string, std::shared_ptr<InputStreamGroup>>& groups) {
  if (videoLayoutView == nullptr) {
    return;
  }
  // The map is walked in order of its keys, so "a" gets its view before "b", whichever was
  // inserted first.
  for (const auto& [identifier, group] : groups) {
    auto record = VideoSourceView::Make(videoLayoutView->addAuxiliaryOpenGlView());
    record->GetCameraView()->ConnectTo(group, identifier);
    mVideoConnections.push_back(std::move(record));
  }
  videoLayoutView->setNeedsLayout();
}

void ZQLVideoController::disconnectVideoGroups() {
  // Stops at one record, so the main view stays connected: of three records the two at the back
  // go. An empty list is left as it is.
  while (mVideoConnections.size() > 1) {
    mVideoConnections.back()->GetCameraView()->ConnectTo(nullptr, "");
    mVideoConnections.pop_back();
  }
  if (videoLayoutView != nullptr) {
    videoLayoutView->removeSubviewsOtherThanMainVideoView();
  }
  mGpsView.reset();
  if (videoLayoutView != nullptr) videoLayoutView->setNeedsLayout();
}

void ZQLVideoController::setPlaybackPaused(bool paused) {
  const std::shared_ptr<VideoSourceView> main = mainView();
  if (const std::shared_ptr<PlottingControllerLayer> layer = main ? main->GetPlottingControllerLayer() : nullptr) {
    layer->SetPaused(paused);
  }
}

void ZQLVideoController::setDisableEvents(bool disable) {
  mDisableEvents = disable;
  if (videoLayoutView != nullptr) {
    videoLayoutView->setMainVideoViewDisableEvents(disable);
  }
}

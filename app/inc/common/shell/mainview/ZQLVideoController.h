#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <list>
#include <map>
#include <memory>
#include <string>

class InputStreamGroup;
class OpenGlView;
class Session;
class VideoSourceView;
class ZQLGPSViewController;
class ZQLTimelineViewController;
class ZqEngine;

// What the video controller needs of the video area's views (the window implements it): the
// main OpenGL view, further OpenGL views for thumbnails, the GPS map in place of the picture.
class ZQLVideoLayoutViewHost {
 public:
  virtual ~ZQLVideoLayoutViewHost() = default;
  // The main OpenGL view (the area's first subview).
  virtual OpenGlView& mainVideoOpenGlView() = 0;
  // A new OpenGL view, added as the area's last subview.
  virtual OpenGlView& addAuxiliaryOpenGlView() = 0;
  // Removes every subview but the main OpenGL view (thumbnails and the GPS map).
  virtual void removeSubviewsOtherThanMainVideoView() = 0;
  // Covers the whole area with the map.
  virtual void showGpsView(ZQLGPSViewController& controller) = 0;
  virtual void removeGpsView() = 0;
  virtual void setNeedsLayout() = 0;
  // Input to the main OpenGL view ignored while set.
  virtual void setMainVideoViewDisableEvents(bool disable) = 0;
};

// The video area of the main window: one view record per shown video group (the first is the
// main picture, with the sound-map and beam layers), the GPS map in place of the picture for a
// recorder without camera, and the camera of the main picture told to the timeline. Main thread;
// resetUi, connectMainVideoGroup, setPlaybackPaused and mainView need a session set.
class ZQLVideoController : public std::enable_shared_from_this<ZQLVideoController> {
 public:
  ZQLVideoController();
  ~ZQLVideoController();

  // Makes the main record on the main OpenGL view and follows its camera view's state.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Destroys every record, the main one first.
  void clearSession();
  std::shared_ptr<VideoSourceView> mainView() const;
  // Disconnects the main picture, clears it and removes the GPS map.
  void resetUi();
  // An "OmniAudio" group gets the GPS map (the main picture stays as it was); any other is
  // shown in the main picture.
  void connectMainVideoGroup(std::shared_ptr<InputStreamGroup> group, const std::string& uniqueIdentifier);
  // One thumbnail per entry, in key order, each shown under its key.
  void connectAuxillaryVideoGroups(const std::map<std::string, std::shared_ptr<InputStreamGroup>>& groups);
  // Removes the thumbnails and the GPS map; the main picture keeps its group.
  void disconnectVideoGroups();
  // Whether the played recording is paused, for the main record's sound map (which then shows
  // the progress of the paused position's post-processing); nothing before a sound
  // visualisation is set.
  void setPlaybackPaused(bool paused);
  void setDisableEvents(bool disable);
  bool disableEvents() const { return mDisableEvents; }

  size_t recordCount() const { return mVideoConnections.size(); }
  ZQLGPSViewController* gpsView() const { return mGpsView.get(); }

  // Outlets.
  ZQLVideoLayoutViewHost* videoLayoutView = nullptr;
  std::shared_ptr<ZQLTimelineViewController> timelineViewController;

 private:
  void CameraStateChanged();

  std::list<std::shared_ptr<VideoSourceView>> mVideoConnections;
  std::unique_ptr<ZQLGPSViewController> mGpsView;
  ZqScopedConnection mCameraStateChangedConnection;
  StreamIdentifier mSelectedCameraId;
  bool mDisableEvents = false;
};

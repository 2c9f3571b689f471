#pragma once

#include <shell/glue/ZQLSubController.h>
#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class FileSessionResource;
class QAction;
class QHBoxLayout;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;
class SeekableStreamGroupSource;
class Session;
class SignalPathSessionResource;
class ZQLPlaceholderView;
class ZQLScroller;
class ZQLTimeRuler;
class ZQLTimelineContentView;
class ZqKeyValueList;

// The timeline strip of the main window. It follows the session's selected source: for a played
// recording it shows the time ruler, one track per kind of stream, the zoom and the play-head,
// which it moves sixty times a second and keeps in view while lock-follow is on; for a live
// source or none it hides the timeline. The marker area (the looped stretch) and clicks in the
// top strip become "SetLooping" and "SetFilePosition" for the session's file resource; every
// new marker area is announced through the marker-area signal. Views are made on the first
// setSession (or view()), which needs the application; everything here runs on the main thread
// except where a comment says otherwise.
class ZQLTimelineViewController : public QObject,
                                  public ZQLSubController,
                                  public ZQLTimelineOverlayDelegate,
                                  public ZQLTouchInProgressDelegate,
                                  public TileProviderUpdateListener {
  Q_OBJECT

 public:
  enum SourceKind : int { kNoSource = 0, kLiveSource = 1, kFileSource = 2 };

  ZQLTimelineViewController();
  ~ZQLTimelineViewController() override;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;

  // The timeline's view (made on first use).
  QWidget* view();
  // Puts a control of another panel into the timeline's row of controls, after lock-follow.
  void addControl(QWidget* control);

  // The selected-source notification: "selectedsource" and "streamGroupSourceIdentifier". Any
  // thread.
  void selectedSourceChanged(const ZqKeyValueList& selection);
  // The array whose sensor stream gets the RPM track; reloads. Any thread.
  void sensorArraySelected(const std::string& arraySerial);
  // The camera of the main picture (group index, stream index): a pair that differs from the
  // current one and is not zero for both numbers reloads the timeline with it. Any thread.
  void setSelectedCameraId(uint64_t groupIndex, uint64_t streamIndex);
  StreamIdentifier selectedVideoStream() const;

  // Shows a played recording (kind 2) or hides the timeline (0, 1). Throws ZqException NotFound
  // "no source" when no seekable synchronised source matches the identifier ("*" for the
  // first); the kind, identifier and video stream are stored by then, the views untouched.
  void setSource(int kind, const std::string& identifier, StreamIdentifier videoStream, bool forceReload);
  void addTrackViewsFromSource(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier videoStream);

  void markerAreaSelected(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) override;
  // Sends the playback "SetFilePosition". A time outside a marker area narrower than the
  // recording is not reached (the loop holds the playback): the tip kOutsideTheLoop says so at
  // the pointer.
  void jumpHitPressed(const ZQLStreamTimestamp& time) override;
  static constexpr const char* kOutsideTheLoop =
      "The loop holds the play-head: it does not jump outside the marked range. Clear the range to jump there.";
  // The tip of the last jump outside the loop, while it shows; empty otherwise.
  QString loopNotice() const;
  void updateTimeline(ZqTimestamp start, ZqTimestamp end);
  // Fires on the main thread with the marker area's start and end.
  ZqSignal<void(ZqTimestamp, ZqTimestamp)>& getMarkerAreaSelectionChangedSignal() { return mMarkerAreaSignal; }
  void clearSelection();

  void zoomSliderChanged();
  void zoomInMenuClick();
  void zoomOutMenuClick();
  void zoomToSelection();
  // Only the scroller's reports count.
  void selectionChanged(QObject* sender, double start, double end);
  void setZoomingEnabled(bool enabled);

  void setLockFollowEnabled(bool enabled);
  void lockFollowClick();
  void lockFollowChanged();
  void touchStarted(QObject* sender) override;
  void touchEnded(QObject* sender) override;
  void setTimerActive(bool active);
  void overlayUpdateTimer();
  // From a tile provider, any thread: the tracks are laid out again.
  void updateIsRequired() override;

  // The state and views, for the window and tests.
  int source() const { return mSource; }
  const std::string& uniqueIdentifier() const { return mUniqueIdentifier; }
  bool lockFollowUserState() const { return mLockFollowUserState; }
  double selectionStart() const { return mSelectionStart; }
  double selectionEnd() const { return mSelectionEnd; }
  double zoomSliderMinimum() const { return mSliderMinimum; }
  double zoomSliderMaximum() const { return mSliderMaximum; }
  double zoomSliderValue() const { return mSliderValue; }
  void setZoomSliderValue(double value);
  bool isTimerActive() const;
  ZQLTimeRuler* timeRuler() const { return mTimeRuler; }
  ZQLTimelineContentView* contentView() const;
  ZQLTimelineOverlayView* overlayView() const { return mOverlayView; }
  ZQLScroller* horizontalScroller() const { return mScroller; }
  QToolButton* lockFollowControl() const { return mLockFollowControl; }
  QAction* lockFollowMenuItem() const { return mLockFollowMenuItem; }
  QSlider* zoomSlider() const { return mZoomSlider; }
  QAction* zoomInMenuItem() const { return mZoomInMenuItem; }
  QAction* zoomOutMenuItem() const { return mZoomOutMenuItem; }

 private:
  void loadView();
  void awakeFromNib();
  void reloadOnMainThread(int kind, std::string identifier, StreamIdentifier videoStream, bool force);
  double visibleFraction() const;
  void showSliderValue();
  void setLockFollowSegment(bool on);
  void changeSelectionToStartAt(double start);
  // The tracks ask for the room they take; where the window has less, they scroll.
  void fitBodyToTracks();

  // Lets closures on other threads find out whether the controller is still there.
  std::shared_ptr<ZQLTimelineViewController*> mSelf;
  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<FileSessionResource> mFileResource;
  std::list<ZqScopedConnection> mSignalConnections;
  int mSource = kNoSource;
  std::string mUniqueIdentifier = "*";
  mutable std::mutex mVideoStreamMutex;
  StreamIdentifier mSelectedVideoStream;
  std::string mArraySerial;
  ZqSignal<void(ZqTimestamp, ZqTimestamp)> mMarkerAreaSignal;
  bool mSliderIsFlipped = false;
  bool mLockFollowUserState = true;
  bool mLockFollowWasEnabled = false;
  double mSelectionStart = 0;
  double mSelectionEnd = 1;
  double mSliderMinimum = -4;
  double mSliderMaximum = 0;
  double mSliderValue = 0;
  bool mInitialized = false;

  QWidget* mToolFrame = nullptr;
  // The views may go with the window before the controller does.
  QPointer<ZQLPlaceholderView> mPlaceholderView;
  ZQLTimeRuler* mTimeRuler = nullptr;
  ZQLScroller* mScroller = nullptr;
  QPointer<ZQLTimelineContentView> mContentView;
  ZQLTimelineOverlayView* mOverlayView = nullptr;
  QToolButton* mLockFollowControl = nullptr;
  QAction* mLockFollowMenuItem = nullptr;
  QSlider* mZoomSlider = nullptr;
  QAction* mZoomInMenuItem = nullptr;
  QToolButton* mZoomInButton = nullptr;
  QAction* mZoomOutMenuItem = nullptr;
  QToolButton* mZoomOutButton = nullptr;
  QHBoxLayout* mControlsLayout = nullptr;
  QWidget* mBody = nullptr;
  // The last press jumped outside the loop: its release shows kOutsideTheLoop.
  bool mLoopNoticePending = false;
  QTimer* mOverlayUpdateTimer = nullptr;
};

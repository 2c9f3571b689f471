#pragma once

#include <shell/glue/ZQLControlViews.h>
#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileSessionResource;
class LiveSessionResource;
class ParametricEqualizerConfig;
class PlottingResource;
class SignalPath;
class SignalPathSessionResource;
class ZqBeam;
class ZqKeyValueList;

// The time display of the bar: the running source's start, stop and current time. The timeline
// implements it.
class ZQLTimeDisplay {
 public:
  virtual ~ZQLTimeDisplay() = default;
  virtual void setTimeStart(ZqTimestamp start, ZqTimestamp stop, ZqTimestamp current) = 0;
  virtual void setTimeShowing(bool showing) = 0;
  virtual void setRecording(bool recording) = 0;
  // The observer gets the new mode on every change of the display's time mode (0 UTC, 1 local
  // time, 2 elapsed, 3 remaining, 4 total).
  virtual void addModeObserver(std::function<void(int)> /*observer*/) {}
};

// The timeline as the bar uses it: the range the user marks on it, its zoom, its lock-follow
// and its ruler. The timeline implements it.
class ZQLTimelineSelection {
 public:
  virtual ~ZQLTimelineSelection() = default;
  virtual ZqScopedConnection connectToMarkerAreaSelectionChanged(
      std::function<void(ZqTimestamp, ZqTimestamp)> slot) = 0;
  // Marker area back to the whole recording.
  virtual void clearSelection() {}
  virtual void zoomToSelection() {}
  // Re-reads the timeline's own lock-follow toggle.
  virtual void lockFollowChanged() {}
  // The ruler's labels: 0 UTC, 1 local time, 2 elapsed time.
  virtual void setTimeRulerPresentation(int /*presentation*/) {}
  virtual ZqTimestamp selectedAreaStart() const { return ZqTimestamp(); }
  virtual ZqTimestamp selectedAreaEnd() const { return ZqTimestamp(); }
  // Comes back through the marker-area signal.
  virtual void setSelectedArea(ZqTimestamp /*start*/, ZqTimestamp /*end*/) {}
};

// The selection range editor of the bar's popover.
class ZQLSelectionEditor {
 public:
  virtual ~ZQLSelectionEditor() = default;
  virtual void setTotalRange(ZqTimestamp start, ZqTimestamp end) = 0;
  virtual void setActiveRange(ZqTimestamp start, ZqTimestamp end) = 0;
  virtual void setShowTimeInUTC(bool utc) = 0;
  virtual void setAllowEdit(bool allow) = 0;
};

// The popover that holds the selection editor, shown under the selection controls' edit segment.
class ZQLSelectionPopover {
 public:
  virtual ~ZQLSelectionPopover() = default;
  virtual bool isShown() const = 0;
  virtual void show() = 0;
  virtual void close() = 0;
};

// A menu item with a submenu of checkable items.
class ZQLSubmenuView {
 public:
  virtual ~ZQLSubmenuView() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // Replaces the items by one per title, in order; the one whose title equals checked is ticked.
  virtual void setItems(const std::vector<std::string>& titles, const std::string& checked) = 0;
};

// The bar under the camera view: the time of the running source and the level of the first
// listening beam; playback of a recording (rewind, step back, play/pause, step forward, speed),
// the time selection on the timeline (clear, zoom to it, edit it, set its start or end), the time
// weighting of the sound map, band filtering and volume of the listening path, and the privacy
// restriction of a live source. Clicks become commands on the session's resources; engine
// signals (any thread) come back to the controls on the main thread. A command that the engine
// refuses puts its control back to the setting in force and logs why. Main thread unless said
// otherwise.
class ZQLMainButtonBarController : public ZQLSubController,
                                   public std::enable_shared_from_this<ZQLMainButtonBarController> {
 public:
  // Source kinds and playback states.
  enum Source : int32_t { SourceNone = 0, SourceLive = 1, SourceRecording = 2 };
  static constexpr double kStepSeconds = 0.125;

  ZQLMainButtonBarController();
  ~ZQLMainButtonBarController() override;

  void awakeFromNib();
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;

  void setSource(int32_t source);
  int32_t source() const { return mSource; }
  // Any thread: stored at once, shown on the main thread.
  void setPlaybackState(int32_t state);
  int32_t playbackState() const { return mPlaybackState; }
  void setRecordingActive(bool active);
  void setTimerActive(bool active);
  bool timerActive() const { return mTimerActive; }
  // The range marked on the timeline: stored and handed on.
  void markerAreaSelected(ZqTimestamp start, ZqTimestamp end);
  // The editor's accepted range, handed to the timeline's marker area.
  void selectionRangeChanged(ZqTimestamp start, ZqTimestamp end);
  // The time display's new mode: the ruler's presentation and the editor's time zone follow.
  void modeChanged(int mode);
  void setSelectionEditEnabled(bool enabled);
  bool selectionEditEnabled() const { return mSelectionEditEnabled; }
  ZqTimestamp selectionStartTime() const { return mSelectionStart; }
  ZqTimestamp selectionEndTime() const { return mSelectionEnd; }
  double speedupFactor() const { return mSpeedupFactor; }
  double forwardStepDuration() const { return mForwardStepDuration; }

  // The live source's limitation polygons in the privacy submenu, when it has more than one.
  void fillPrivacyRestrictionsMenu();
  void privacyRestrictionsMenuItemClicked(const std::string& title);
  // A sheet begins or ends on the window: while playbackControlsEnabled is set, the rewind, step
  // and pause menu items are disabled while it shows and get back the states they had before.
  void windowWillBeginSheet();
  void windowDidEndSheet();
  bool playbackControlsEnabled = false;
  // Adds an observer of the window's sheets (true as one begins, false as it ends) and returns
  // its registration; awakeFromNib adds the bar's, willClearSession removes it.
  std::function<ZqScopedConnection(std::function<void(bool begins)>)> observeSheets;

  // Actions.
  void playbackControlsClick();
  void rewindClick();
  void stepBackClick();
  void pauseClick();
  void stepForwardClick();
  // Segment 0 clears the marker area, 1 zooms to it, 2 opens or closes the editor's popover.
  void selectionControlsClick();
  // The menu items of the selection controls: the segment as their tag.
  void selectionMenuClick(int tag);
  // The playback position becomes the marker area's start (true) or end (false).
  void startEndOfSelectionSet(bool start);
  void closeSelectionEditPopover();
  void speedPlaybackControlsClick();
  void timeWeightingControlsClick();
  void impulseClick();
  void fastClick();
  void slowClick();
  void sumClick();
  void bandFilteringControlsClick();
  void bandFilterClick();
  void volumeSliderChanged();
  // The time-view timer's tick (60 Hz while a source is selected).
  void updateTimeView();

  // Engine signals (their firing thread).
  void selectedSourceChanged(const ZqKeyValueList& selection);
  void playbackStateChanged(const std::string& state);
  void plotAveragingChanged(int average);
  void speedupChanged(double factor);
  // Called with the graph's lock held (the graph's beam signals): the graph is the one the signal
  // came from, never asked of the signal path, whose lock comes before the graph's.
  void beamformerAdded(const std::shared_ptr<ZqBeam>& beam, const std::shared_ptr<SignalPath>& graph);
  void beamformerRemoved(const std::shared_ptr<ZqBeam>& beam, const std::shared_ptr<SignalPath>& graph);
  void beamformerVolumeChanged(float volumeDb);
  void parametricEqConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config);

  // Outlets.
  ZQLSegmentedControlView* playbackControls = nullptr;  // 0 rewind, 1 step back, 2 play/pause, 3 step forward
  ZQLMenuItemView* rewindMenuItem = nullptr;
  ZQLMenuItemView* stepBackMenuItem = nullptr;
  ZQLMenuItemView* pauseMenuItem = nullptr;
  ZQLMenuItemView* stepForwardMenuItem = nullptr;
  ZQLSegmentedControlView* speedPlaybackControls = nullptr;  // 0 normal, 1 quarter, 2 tenth
  ZQLSegmentedControlView* timeWeightingControls = nullptr;  // 0 impulse, 1 fast, 2 slow, 3 sum
  ZQLMenuItemView* impulseMenuItem = nullptr;
  ZQLMenuItemView* fastMenuItem = nullptr;
  ZQLMenuItemView* slowMenuItem = nullptr;
  ZQLMenuItemView* sumMenuItem = nullptr;
  ZQLSegmentedControlView* bandFilteringControls = nullptr;  // segment 0 is the band-filter toggle
  ZQLMenuItemView* bandFilteringMenuItem = nullptr;
  ZQLSliderView* volumeSlider = nullptr;  // dB
  ZQLLevelIndicatorView* levelIndicator = nullptr;
  ZQLTimeDisplay* timeView = nullptr;
  ZQLTimelineSelection* timelineViewController = nullptr;
  ZQLSegmentedControlView* selectionControls = nullptr;  // 0 clear, 1 zoom to, 2 edit the selection
  ZQLMenuItemView* clearSelectionMenuItem = nullptr;
  ZQLMenuItemView* zoomToSelectionMenuItem = nullptr;
  ZQLMenuItemView* setStartOfSelectionMenuItem = nullptr;
  ZQLMenuItemView* setEndOfSelectionMenuItem = nullptr;
  ZQLSelectionPopover* selectionEditPopover = nullptr;
  ZQLSelectionEditor* selectionEditController = nullptr;
  ZQLSubmenuView* privacyRestrictionsMenuItem = nullptr;
  // Receives the marked range (the main view's post-processing).
  std::function<void(ZqTimestamp, ZqTimestamp)> selectedAreaChanged;
  // Starts (true) or stops the repeating 60 Hz timer that calls updateTimeView.
  std::function<void(bool)> timeUpdateTimer;

 private:
  void SelectionAction(int segment);
  void SendFileCommand(const std::string& command, const ZqKeyValueList& arguments);
  void Step(double seconds);
  void ShowPlaybackState();
  bool ReadFileTimes();
  void ShowBandFilter(bool enabled);
  std::shared_ptr<ZqBeam> FirstBeam() const;

  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<FileSessionResource> mFileResource;
  std::shared_ptr<LiveSessionResource> mLiveResource;
  std::shared_ptr<PlottingResource> mPlottingResource;
  ZqEngine* mZqEngine = nullptr;
  std::list<ZqScopedConnection> mSignalConnections;
  std::atomic<int32_t> mSource{SourceNone};
  std::atomic<int32_t> mPlaybackState{0};
  bool mRecordingActive = false;
  bool mTimerActive = false;
  bool mSelectionEditEnabled = false;
  ZQLTimeDisplay* mObservedTimeView = nullptr;
  ZqTimestamp mStorageStartTimestamp;
  ZqTimestamp mFileStart;
  ZqTimestamp mFileStop;
  ZqTimestamp mFileCurrent;
  float mLevel = -120.0f;
  int64_t mLevelUpdateCounter = 0;
  ZqTimestamp mSelectionStart;
  ZqTimestamp mSelectionEnd;
  std::mutex mBeamMutex;  // the three beam connections
  ZqScopedConnection mBeamformerVolumeChangedSignalConnection;
  ZqScopedConnection mParametricEqConfigChangedSignalConnection;
  std::weak_ptr<ZqBeam> mFollowedBeam;
  std::atomic<double> mForwardStepDuration{0.0};
  std::atomic<double> mBackwardStepDuration{0.0};
  std::atomic<double> mSpeedupFactor{1.0};
  ZqScopedConnection mSheetObservers;
  // The playback menu items' enabled states when the sheet began; none while no sheet shows.
  std::vector<std::pair<ZQLMenuItemView*, bool>> mItemsBeforeSheet;
};

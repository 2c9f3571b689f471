/*
 * Ties a bar of buttons, menu items, sliders and displays to a listening session. Clicks become
 * commands or calls on the session's resources and signal path; signals come back through handlers
 * that hold the controller weakly and set the views to the state in force. The selected source
 * decides which controls can be used. Connections to the first beam are shared under mBeamMutex
 * and are blocked while the bar sends its own change. setSession wires a session, and
 * willClearSession has to cut the signals before clearSession lets the resources go.
 */
#include <shell/panels/ZQLMainButtonBarController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace {

constexpr float kNoLevelDb = -120.0f;

void Enable(ZQLMenuItemView* item, bool enabled) {
  if (item != nullptr) item->setEnabled(enabled);
}

void Tick(ZQLMenuItemView* item, bool on) {
  if (item != nullptr) item->setState(on);
}

// The session's resource, none when the session has none of that kind.
template <typename Resource>
std::shared_ptr<Resource> Find(Session& session) {
  // A std::exception from the lookup becomes null, so that setSession can try four kinds in a row
  // and leave out the wiring for those that are absent.
  try {
    return session.GetSessionResource<Resource>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

ZQLMainButtonBarController::ZQLMainButtonBarController() = default;

ZQLMainButtonBarController::~ZQLMainButtonBarController() = default;

// May run more than once: the sheet observer is installed while none is connected, the mode
// observer once for a given time view. willClearSession drops the sheet observer, and a later call
// here installs it again.
void ZQLMainButtonBarController::awakeFromNib() {
  setSource(SourceNone);
  setPlaybackState(0);
  if (observeSheets && !mSheetObservers.Connected()) {
    // The weak pointer keeps a connection from holding the controller alive. weak_from_this needs
    // a shared_ptr that owns the controller; without one the pointer is empty and the handlers do
    // nothing.
    const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
    mSheetObservers = observeSheets([weak](bool begins) {
      const auto self = weak.lock();
      if (!self) return;
      if (begins) {
        self->windowWillBeginSheet();
      } else {
        self->windowDidEndSheet();
      }
    });
  }
  // No connection is kept for the mode observer, so the view itself is remembered; a second pass
  // over it would otherwise add a second observer.
  if (timeView != nullptr && timeView != mObservedTimeView) {
    mObservedTimeView = timeView;
    const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
    timeView->addModeObserver([weak](int mode) {
      if (const auto self = weak.lock()) self->modeChanged(mode);
    });
  }
}

// The session must not be null, as it is dereferenced at once. Connections are appended, so
// willClearSession has to run before another session is set, or signals of the former one would
// still arrive.
void ZQLMainButtonBarController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mZqEngine = engine;
  mSpeedupFactor = 1.0;
  mSignalPath = Find<SignalPathSessionResource>(*mSession);
  mFileResource = Find<FileSessionResource>(*mSession);
  mLiveResource = Find<LiveSessionResource>(*mSession);
  mPlottingResource = Find<PlottingResource>(*mSession);
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  if (mSignalPath) {
    mSignalConnections.push_back(mSignalPath->ConnectToSelectedSourceChangedSignal([weak](ZqKeyValueList selection) {
      if (const auto self = weak.lock()) self->selectedSourceChanged(selection);
    }));
  }
  if (mFileResource) {
    mSignalConnections.push_back(ZqScopedConnection::Create(
        mFileResource->GetPlaybackStateChangedSignal().connect([weak](const std::string& state) {
          if (const auto self = weak.lock()) self->playbackStateChanged(state);
        })));
  }
  if (mPlottingResource && mPlottingResource->GetSoundVisualization()) {
    // The controls start at the map's averaging.
    const int average = mPlottingResource->GetSoundVisualization()->GetSoundPowerAverage();
    // The averaging value is both the segment number and the index into the menu items: 2 selects
    // the third segment and ticks slowMenuItem. A value outside 0 to 3 leaves the controls alone.
    if (timeWeightingControls != nullptr && average >= 0 && average <= 3) {
      timeWeightingControls->setSelected(true, average);
      ZQLMenuItemView* items[4] = {impulseMenuItem, fastMenuItem, slowMenuItem, sumMenuItem};
      Tick(items[average], true);
    }
    mSignalConnections.push_back(mPlottingResource->GetSoundVisualization()->ConnectToSoundPowerAverageChanged(
        [weak](const ZqWeightings::SoundPowerAverage& average) {
          if (const auto self = weak.lock()) self->plotAveragingChanged(average);
        }));
  }
  if (mZqEngine != nullptr && ZqEngine::GetMainModule().GetProductId() == 1 && mSignalPath) {
    try {
      mSignalPath->HandleCommand("SetBandFiltering", ZqKeyValueList{{"filtering", ZqValue(1)}});
    } catch (const std::exception& error) {
      ZqPrintError("Band filtering was refused: %s", error.what());
    }
  }
  if (const std::shared_ptr<SignalPath> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr) {
    mSignalConnections.push_back(graph->ConnectToSpeedupChangedSignal([weak](double factor) {
      if (const auto self = weak.lock()) self->speedupChanged(factor);
    }));
    // These handlers are stored with the graph's own signals, so a shared pointer to the graph
    // inside them would keep it alive through itself. The weak one may give null at call time,
    // which both beam methods accept.
    const std::weak_ptr<SignalPath> weakGraph = graph;
    mSignalConnections.push_back(
        graph->ConnectToProcessingElementAddedSignal([weak, weakGraph](std::shared_ptr<ZqBeam> beam) {
          if (const auto self = weak.lock()) self->beamformerAdded(beam, weakGraph.lock());
        }));
    mSignalConnections.push_back(
        graph->ConnectToProcessingElementRemovedSignal([weak, weakGraph](std::shared_ptr<ZqBeam> beam) {
          if (const auto self = weak.lock()) self->beamformerRemoved(beam, weakGraph.lock());
        }));
    // A beam that is there already is followed as if it had just come.
    if (graph->BeamCount() == 1) beamformerAdded(graph->GetBeams().begin()->second, graph);
  }
  if (timelineViewController != nullptr) {
    mSignalConnections.push_back(
        timelineViewController->connectToMarkerAreaSelectionChanged([weak](ZqTimestamp start, ZqTimestamp end) {
          if (const auto self = weak.lock()) self->markerAreaSelected(start, end);
        }));
  }
}

// First half of the teardown. Signals are cut while the resources still exist, so that later ones
// cannot start a handler while clearSession is releasing them.
void ZQLMainButtonBarController::willClearSession() {
  mSignalConnections.clear();
  {
    std::lock_guard<std::mutex> lock(mBeamMutex);
    mBeamformerVolumeChangedSignalConnection = ZqScopedConnection();
    mParametricEqConfigChangedSignalConnection = ZqScopedConnection();
    mFollowedBeam.reset();
  }
  setTimerActive(false);
  mSheetObservers = ZqScopedConnection();
}

void ZQLMainButtonBarController::clearSession() {
  mPlottingResource.reset();
  mLiveResource.reset();
  mFileResource.reset();
  mSignalPath.reset();
  mZqEngine = nullptr;
  mSession.reset();
}

// Puts the whole bar into the state for a source. Playback, speed, sum and selection need a
// recording; band filtering needs a source of either kind. The source is stored first because
// ShowPlaybackState reads it below.
void ZQLMainButtonBarController::setSource(int32_t source) {
  mSource = source;
  setTimerActive(source != SourceNone);
  if (bandFilteringControls != nullptr) bandFilteringControls->setSegmentEnabled(source != SourceNone, 0);
  Enable(bandFilteringMenuItem, source != SourceNone);
  const bool recording = source == SourceRecording;
  if (playbackControls != nullptr) {
    for (int segment = 0; segment < 4; ++segment) playbackControls->setSegmentEnabled(recording, segment);
  }
  for (ZQLMenuItemView* item : {rewindMenuItem, stepBackMenuItem, pauseMenuItem, stepForwardMenuItem}) {
    Enable(item, recording);
  }
  ShowPlaybackState();
  // A change of source returns to normal speed. Segment 0 stands for factor 1.0, and the click
  // method called below passes that on to the graph. With SourceNone the graph is left as it is.
  mSpeedupFactor = 1.0;
  if (speedPlaybackControls != nullptr) {
    speedPlaybackControls->setSelected(true, 0);
    speedPlaybackControls->setEnabled(recording);
  }
  if (source != SourceNone) speedPlaybackControlsClick();
  if (recording) {
    if (!ReadFileTimes()) {
      ZqPrintMessage("Got exception when accessing fileresource, is it beeing cancelled?");
    } else if (selectionEditController != nullptr) {
      selectionEditController->setTotalRange(mFileStart, mFileStop);
    }
  }
  if (timeWeightingControls != nullptr) {
    // Sum is given up on each call, even from one recording to another, and fast takes its place.
    // This comes before segment 3 is switched off, so that a disabled segment is not left
    // selected, and the click method hands averaging 1 to the visualization.
    if (timeWeightingControls->isSelected(3)) {
      timeWeightingControls->setSelected(true, 1);
      Tick(fastMenuItem, true);
      Tick(sumMenuItem, false);
      timeWeightingControlsClick();
    }
    timeWeightingControls->setSegmentEnabled(recording, 3);
  }
  Enable(sumMenuItem, recording);
  if (selectionControls != nullptr) {
    for (int segment = 0; segment < 3; ++segment) selectionControls->setSegmentEnabled(recording, segment);
  }
  for (ZQLMenuItemView* item :
       {clearSelectionMenuItem, zoomToSelectionMenuItem, setStartOfSelectionMenuItem, setEndOfSelectionMenuItem}) {
    Enable(item, recording);
  }
  if (timeView != nullptr) timeView->setTimeShowing(source != SourceLive);
  if (source == SourceNone) {
    mLevel = kNoLevelDb;
    if (levelIndicator != nullptr) levelIndicator->setLevel(kNoLevelDb);
  }
}

void ZQLMainButtonBarController::ShowPlaybackState() {
  const bool recording = mSource == SourceRecording;
  const bool playing = mPlaybackState == 1;
  // Tick and segment are opposites within a recording: the pause item is ticked while it stands
  // still, segment 2 is selected while it plays. Without a recording both are off.
  Tick(pauseMenuItem, !playing && recording);
  if (playbackControls != nullptr) playbackControls->setSelected(playing && recording, 2);
}

// The state is stored at once, so Step and pauseClick act on it before the views catch up. The
// dispatched block reads the state when it runs, so after two quick changes the display ends with
// the last. Without an owning shared_ptr such a block could not reach the controller, so the
// display is set directly.
void ZQLMainButtonBarController::setPlaybackState(int32_t state) {
  mPlaybackState = state;
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  if (weak.expired()) {
    ShowPlaybackState();
    return;
  }
  ZQLCocoaDispatch::dispatchAsync([weak] {
    if (const auto self = weak.lock()) self->ShowPlaybackState();
  });
}

void ZQLMainButtonBarController::setRecordingActive(bool active) {
  mRecordingActive = active;
  if (active) mStorageStartTimestamp = ZqTimestamp::Now();
  if (timeView != nullptr) timeView->setRecording(active);
}

// Passes on changes only, so going from live to a recording does not ask for a second timer.
void ZQLMainButtonBarController::setTimerActive(bool active) {
  if (active == mTimerActive) {
    return;
  }
  mTimerActive = active;
  if (timeUpdateTimer) timeUpdateTimer(active);
}

// The range comes from the timeline, so it goes to the callback and the editor but not back to the
// timeline. The start kept here is also where rewindClick goes, rather than to mFileStart.
void ZQLMainButtonBarController::markerAreaSelected(ZqTimestamp start, ZqTimestamp end) {
  mSelectionStart = start;
  mSelectionEnd = end;
  if (selectedAreaChanged) selectedAreaChanged(start, end);
  if (selectionEditController != nullptr) selectionEditController->setActiveRange(start, end);
}

void ZQLMainButtonBarController::selectionRangeChanged(ZqTimestamp start, ZqTimestamp end) {
  if (timelineViewController != nullptr) timelineViewController->setSelectedArea(start, end);
}

void ZQLMainButtonBarController::modeChanged(int mode) {
  // The ruler labels as the display counts: UTC, local time or time since the start.
  if (mode < 0 || mode > 2) {
    return;
  }
  if (timelineViewController != nullptr) timelineViewController->setTimeRulerPresentation(mode);
  // Mode 0 passes true and mode 1 false; mode 2 is neither UTC nor local time, so the editor stays
  // as it was.
  if (mode < 2 && selectionEditController != nullptr) selectionEditController->setShowTimeInUTC(mode == 0);
}

void ZQLMainButtonBarController::setSelectionEditEnabled(bool enabled) {
  mSelectionEditEnabled = enabled;
  if (selectionEditController != nullptr) selectionEditController->setAllowEdit(enabled);
}

void ZQLMainButtonBarController::selectionControlsClick() {
  SelectionAction(selectionControls != nullptr ? selectionControls->selectedSegment() : -1);
}

void ZQLMainButtonBarController::selectionMenuClick(int tag) { SelectionAction(tag); }

// Shared by the segments and the menu tags: 0 clears, 1 zooms, 2 opens the popover or closes a
// shown one. Without a recording no action runs, but the steps after the block still do, so a
// clicked momentary segment is released.
void ZQLMainButtonBarController::SelectionAction(int segment) {
  if (mSource == SourceRecording) {
    if (segment == 0 && timelineViewController != nullptr) {
      timelineViewController->clearSelection();
    } else if (segment == 1 && timelineViewController != nullptr) {
      timelineViewController->zoomToSelection();
    } else if (segment == 2 && selectionEditPopover != nullptr) {
      if (selectionEditPopover->isShown()) {
        closeSelectionEditPopover();
      } else {
        selectionEditPopover->show();
        if (selectionControls != nullptr) selectionControls->setSelected(true, 2);
      }
    }
  }
  // Clear and zoom are momentary.
  if (selectionControls != nullptr) {
    selectionControls->setSelected(false, 0);
    selectionControls->setSelected(false, 1);
  }
  if (timelineViewController != nullptr) timelineViewController->lockFollowChanged();
}

void ZQLMainButtonBarController::closeSelectionEditPopover() {
  if (selectionEditPopover != nullptr) selectionEditPopover->close();
  if (selectionControls != nullptr) selectionControls->setSelected(false, 2);
}

void ZQLMainButtonBarController::startEndOfSelectionSet(bool start) {
  if (mSource != SourceRecording || timelineViewController == nullptr || !ReadFileTimes()) {
    return;
  }
  // The area's other end is kept. With an area from 10 s to 20 s and the position at 14 s, a true
  // start gives 14 to 20 and a false one 10 to 14.
  ZqTimestamp areaStart = timelineViewController->selectedAreaStart();
  ZqTimestamp areaEnd = timelineViewController->selectedAreaEnd();
  (start ? areaStart : areaEnd) = mFileCurrent;
  timelineViewController->setSelectedArea(areaStart, areaEnd);
}

namespace {

// The first synced source of the live resource, when it is a live array source.
std::shared_ptr<LiveStreamGroupSource> FirstLiveSource(const std::shared_ptr<LiveSessionResource>& live) {
  const std::shared_ptr<StreamDataSynchronizer> synchronizer = live ? live->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) return nullptr;
  const std::vector<SyncedSource> synced = synchronizer->GetSyncedSources();
  return synced.empty() ? nullptr : std::dynamic_pointer_cast<LiveStreamGroupSource>(synced.front().source);
}

}  // namespace

// Runs after selectedSourceChanged has disabled the item, and enables it when there is a choice to
// make. With no names or a single one it returns and the item keeps its state.
void ZQLMainButtonBarController::fillPrivacyRestrictionsMenu() {
  const std::shared_ptr<LiveStreamGroupSource> source = FirstLiveSource(mLiveResource);
  if (!source || privacyRestrictionsMenuItem == nullptr) {
    return;
  }
  const std::vector<std::string> names = source->ListLimitationPolygons();
  if (names.size() <= 1) {
    return;
  }
  privacyRestrictionsMenuItem->setItems(names, source->GetActiveLimitationPolygon());
  privacyRestrictionsMenuItem->setEnabled(true);
}

void ZQLMainButtonBarController::privacyRestrictionsMenuItemClicked(const std::string& title) {
  const std::shared_ptr<LiveStreamGroupSource> source = FirstLiveSource(mLiveResource);
  if (!source) {
    return;
  }
  try {
    source->SetActiveLimitationPolygon(title);
  } catch (const std::exception& error) {
    ZqPrintError("The privacy restriction \"%s\" was refused: %s", title.c_str(), error.what());
  }
  fillPrivacyRestrictionsMenu();
}

void ZQLMainButtonBarController::windowWillBeginSheet() {
  // A filled list means that a sheet is already up. Saving again would record the items as
  // disabled, and they would stay so after the sheet.
  if (!playbackControlsEnabled || !mItemsBeforeSheet.empty()) return;
  for (ZQLMenuItemView* item : {rewindMenuItem, stepBackMenuItem, pauseMenuItem, stepForwardMenuItem}) {
    if (item == nullptr) continue;
    mItemsBeforeSheet.emplace_back(item, item->isEnabled());
    item->setEnabled(false);
  }
}

void ZQLMainButtonBarController::windowDidEndSheet() {
  if (!playbackControlsEnabled) return;
  // An item that the scene's state had switched off stays off, and so do all without a recording.
  for (const auto& [item, enabled] : std::exchange(mItemsBeforeSheet, {})) {
    item->setEnabled(enabled && mSource == SourceRecording);
  }
}

// Refreshes the times from the first synced source, which has to be seekable. A missing link is
// thrown and caught right here, so callers see one false for every failure. The members then hold
// earlier values, or a mix if a later read threw.
bool ZQLMainButtonBarController::ReadFileTimes() {
  try {
    const std::shared_ptr<StreamDataSynchronizer> synchronizer =
        mFileResource ? mFileResource->GetStreamDataSynchronizer() : nullptr;
    const auto sources = synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
    const auto source =
        sources.empty() ? nullptr : std::dynamic_pointer_cast<SeekableStreamGroupSource>(sources.front().source);
    if (!source) {
      throw ZqException(ZqErrorKind::NotFound, "No recording is played");
    }
    mFileStart = source->GetStartPosition();
    mFileStop = source->GetEndPosition();
    mFileCurrent = source->GetCurrentPosition();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A refusal is logged and goes no further, so a caller continues with its next command, as Step
// does after StopReading. Without a file resource the command is dropped.
void ZQLMainButtonBarController::SendFileCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (!mFileResource) {
    return;
  }
  try {
    mFileResource->HandleCommand(command, arguments);
  } catch (const std::exception& error) {
    ZqPrintError("The playback refused \"%s\": %s", command.c_str(), error.what());
  }
}

void ZQLMainButtonBarController::playbackControlsClick() {
  const int segment = playbackControls != nullptr ? playbackControls->selectedSegment() : -1;
  switch (segment) {
    case 0:
      rewindClick();
      break;
    case 1:
      stepBackClick();
      break;
    case 3:
      stepForwardClick();
      break;
    default:
      pauseClick();
      break;
  }
  // The click may have changed the look of a segment, while mPlaybackState changes when the
  // resource reports it. Until then the display goes back to the known state.
  ShowPlaybackState();
}

void ZQLMainButtonBarController::rewindClick() {
  SendFileCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", ZqValue(mSelectionStart)}});
}

// Playback is stopped first and not started again. The position is read after that and turned from
// nanoseconds into seconds: 12500000000 ns is 12.5, and a step of -2 sends 10.5. If the read
// fails, the step counts from the position last read.
void ZQLMainButtonBarController::Step(double seconds) {
  if (mPlaybackState == 1) SendFileCommand("StopReading", ZqKeyValueList());
  ReadFileTimes();
  const double current = static_cast<double>(mFileCurrent.GetNanoSeconds()) * 1e-9;
  SendFileCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", ZqValue(current + seconds)}});
}

void ZQLMainButtonBarController::stepBackClick() { Step(-mBackwardStepDuration); }

void ZQLMainButtonBarController::stepForwardClick() { Step(mForwardStepDuration); }

// Sends a request and leaves mPlaybackState alone; playbackStateChanged sets it when the resource
// reports the new state.
void ZQLMainButtonBarController::pauseClick() {
  SendFileCommand(mPlaybackState == 1 ? "StopReading" : "StartReading", ZqKeyValueList());
}

void ZQLMainButtonBarController::speedPlaybackControlsClick() {
  const int segment = speedPlaybackControls != nullptr ? speedPlaybackControls->selectedSegment() : 0;
  // Segment 1 gives 0.25, segment 2 gives 0.1 and anything else 1.0. speedupChanged compares with
  // the same literals, so both places have to change together.
  const double factor = segment == 1 ? 0.25 : segment == 2 ? 0.1 : 1.0;
  mSpeedupFactor = factor;
  if (const auto graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr) graph->SetSpeedupFactor(factor);
}

void ZQLMainButtonBarController::timeWeightingControlsClick() {
  ZQLMenuItemView* items[4] = {impulseMenuItem, fastMenuItem, slowMenuItem, sumMenuItem};
  // Read first: a segment and its menu twin may be one checkable action.
  const int segment = timeWeightingControls != nullptr ? timeWeightingControls->selectedSegment() : -1;
  // The ticks are cleared first, so at most one is left at the end. Without a visualization or a
  // valid segment the return below leaves them off.
  for (ZQLMenuItemView* item : items) Tick(item, false);
  if (!mPlottingResource || !mPlottingResource->GetSoundVisualization() || segment < 0 || segment > 3) {
    return;
  }
  mPlottingResource->GetSoundVisualization()->SetSoundPowerAverage(
      static_cast<ZqWeightings::SoundPowerAverage>(segment));
  if (timeWeightingControls != nullptr) timeWeightingControls->setSelected(true, segment);
  Tick(items[segment], true);
}

namespace {

// Menu clicks go through the segmented control, since timeWeightingControlsClick reads the choice
// from there. Without the control it reads -1 and sets nothing.
void SelectAndRun(ZQLSegmentedControlView* control, int segment, ZQLMainButtonBarController& bar) {
  if (control != nullptr) control->setSelected(true, segment);
  bar.timeWeightingControlsClick();
}

}  // namespace

void ZQLMainButtonBarController::impulseClick() { SelectAndRun(timeWeightingControls, 0, *this); }
void ZQLMainButtonBarController::fastClick() { SelectAndRun(timeWeightingControls, 1, *this); }
void ZQLMainButtonBarController::slowClick() { SelectAndRun(timeWeightingControls, 2, *this); }
void ZQLMainButtonBarController::sumClick() { SelectAndRun(timeWeightingControls, 3, *this); }

std::shared_ptr<ZqBeam> ZQLMainButtonBarController::FirstBeam() const {
  const auto graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  return graph && graph->BeamCount() > 0 ? graph->GetBeams().begin()->second : nullptr;
}

void ZQLMainButtonBarController::ShowBandFilter(bool enabled) {
  if (bandFilteringControls != nullptr) bandFilteringControls->setSelected(enabled, 0);
  Tick(bandFilteringMenuItem, enabled);
}

void ZQLMainButtonBarController::bandFilteringControlsClick() {
  const bool enabled = bandFilteringControls != nullptr && bandFilteringControls->isSelected(0);
  Tick(bandFilteringMenuItem, enabled);
  // Declared outside the locked block, so that the blocking lasts through the command and ends
  // with the method. Otherwise the bar's own change would come back through
  // parametricEqConfigChanged.
  ZqScopedConnection blocked;
  {
    // The mutex is released before HandleCommand: a signal raised during the command could enter
    // beamformerAdded on this thread, which takes the same mutex and would deadlock.
    std::lock_guard<std::mutex> lock(mBeamMutex);
    // Without a connection no equalizer is followed and nothing is sent. A connection also implies
    // mSignalPath, since beamformerAdded is reached through its graph and willClearSession cuts
    // the connection before clearSession drops the path.
    if (!mParametricEqConfigChangedSignalConnection.Connected()) return;
    blocked = mParametricEqConfigChangedSignalConnection.CreateTemporaryBlocking();
  }
  try {
    mSignalPath->HandleCommand("SetBandFiltering",
                               ZqKeyValueList{{"index", ZqValue(0)}, {"filtering", ZqValue(enabled ? 1 : 0)}});
  } catch (const std::exception& error) {
    // The switch shows what the listening path does.
    ZqPrintError("Band filtering was refused: %s", error.what());
    const auto beam = FirstBeam();
    const auto output = beam ? beam->GetOutputEffectNode() : nullptr;
    const auto equalizer = output ? output->GetParametricEqualizerConfig() : nullptr;
    ShowBandFilter(equalizer && equalizer->IsEnabled());
  }
}

// The segment is flipped first because bandFilteringControlsClick takes the wanted state from it.
void ZQLMainButtonBarController::bandFilterClick() {
  if (bandFilteringControls != nullptr) bandFilteringControls->setSelected(!bandFilteringControls->isSelected(0), 0);
  bandFilteringControlsClick();
}

void ZQLMainButtonBarController::volumeSliderChanged() {
  if (volumeSlider == nullptr || !mSignalPath) {
    return;
  }
  // As with the band filter, the blocking outlives the lock and covers the command, so
  // beamformerVolumeChanged does not set the slider in answer to its own change.
  ZqScopedConnection blocked;
  {
    std::lock_guard<std::mutex> lock(mBeamMutex);
    if (!mBeamformerVolumeChangedSignalConnection.Connected()) return;
    blocked = mBeamformerVolumeChangedSignalConnection.CreateTemporaryBlocking();
  }
  try {
    mSignalPath->HandleCommand("SetVolumeIndB",
                               ZqKeyValueList{{"index", ZqValue(0)}, {"volume", ZqValue(volumeSlider->doubleValue())}});
  } catch (const std::exception& error) {
    // The slider shows the volume in force.
    ZqPrintError("The volume was refused: %s", error.what());
    volumeSlider->setDoubleValue(static_cast<double>(mSignalPath->GetVolume()));
  }
}

void ZQLMainButtonBarController::updateTimeView() {
  try {
    if (mSource == SourceRecording) {
      if (!ReadFileTimes()) return;
      if (timeView != nullptr) timeView->setTimeStart(mFileStart, mFileStop, mFileCurrent);
    } else if (mSource == SourceLive) {
      const ZqTimestamp now = ZqTimestamp::Now();
      // While live data is stored, the span runs from the start of storage to now: seven seconds
      // after the start it is seven seconds long. Otherwise start, stop and current are the same
      // moment.
      if (timeView != nullptr) timeView->setTimeStart(mRecordingActive ? mStorageStartTimestamp : now, now, now);
    } else {
      return;
    }
    // The engine reports the first beam's peaks when asked; every fifth tick leaves the meter.
    if (const auto beam = FirstBeam()) {
      if (const auto output = beam->GetOutputEffectNode()) mLevel = output->GetPeakValues().first;
    }
    ++mLevelUpdateCounter;
    // Ticks 1 to 4 draw the level, tick 5 reads it without drawing, and 6 to 9 draw again. Without
    // a beam the last level is drawn.
    if (mLevelUpdateCounter % 5 != 0 && levelIndicator != nullptr) levelIndicator->setLevel(mLevel);
  } catch (const std::exception&) {
    // The displays keep their values until a later tick succeeds.
  }
}

// Turns the source key into a kind on the calling thread and leaves the views to the main queue. A
// selection with no readable key, or an unknown one, changes nothing.
void ZQLMainButtonBarController::selectedSourceChanged(const ZqKeyValueList& selection) {
  std::string source;
  try {
    source = selection.Get("selectedsource").GetString();
  } catch (const std::exception&) {
    return;
  }
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  int32_t kind = -1;
  if (source == SignalPathSessionResource::kSourceNone) {
    kind = SourceNone;
  } else if (source == FileSessionResource::kResourceKey) {
    mForwardStepDuration = kStepSeconds;
    mBackwardStepDuration = kStepSeconds;
    kind = SourceRecording;
  } else if (source == LiveSessionResource::kResourceKey) {
    kind = SourceLive;
  } else {
    return;
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, kind] {
    const auto self = weak.lock();
    if (!self) return;
    // Disabled before anything else, so that fillPrivacyRestrictionsMenu can enable it again for a
    // live source and it stays off for the others.
    if (self->privacyRestrictionsMenuItem != nullptr) self->privacyRestrictionsMenuItem->setEnabled(false);
    self->setSource(kind);
    if (kind == SourceNone) self->closeSelectionEditPopover();
    if (kind == SourceLive) self->fillPrivacyRestrictionsMenu();
  });
}

void ZQLMainButtonBarController::playbackStateChanged(const std::string& state) {
  if (state == "Playing") {
    setPlaybackState(1);
  } else if (state == "Not playing") {
    setPlaybackState(0);
  }
}

// The range is checked before the dispatch, so the exception goes to the caller and not into the
// main queue. The segment moves, but nothing is sent back to the visualization.
void ZQLMainButtonBarController::plotAveragingChanged(int average) {
  if (average < 0 || average > 3) {
    throw ZqException(ZqErrorKind::Internal, "ZQLMainButtonBarController: invalid sound power average");
  }
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, average] {
    const auto self = weak.lock();
    if (self && self->timeWeightingControls != nullptr) self->timeWeightingControls->setSelected(true, average);
  });
}

void ZQLMainButtonBarController::speedupChanged(double factor) {
  mSpeedupFactor = factor;
  // Reverses the choice in speedPlaybackControlsClick by exact comparison. A factor of 0.5 has no
  // segment and shows as segment 0, while mSpeedupFactor keeps 0.5.
  const int segment = factor == 0.25 ? 1 : factor == 0.1 ? 2 : 0;
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, segment] {
    const auto self = weak.lock();
    if (self && self->speedPlaybackControls != nullptr) self->speedPlaybackControls->setSelected(true, segment);
  });
}

// Follows a beam when it is the sole one in the graph, so a second beam leaves the connections
// with the first. The count has to include the new beam already when the signal comes.
void ZQLMainButtonBarController::beamformerAdded(const std::shared_ptr<ZqBeam>& beam,
                                                 const std::shared_ptr<SignalPath>& graph) {
  if (!beam || !graph || graph->BeamCount() != 1) {
    return;
  }
  const std::shared_ptr<OutputEffectNode> output = beam->GetOutputEffectNode();
  if (!output) {
    return;
  }
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  const std::shared_ptr<ParametricEqualizerConfig> equalizer = output->GetParametricEqualizerConfig();
  {
    // Assigning the new connections drops the former ones. Both change under one lock, so that a
    // click does not meet them half replaced.
    std::lock_guard<std::mutex> lock(mBeamMutex);
    mFollowedBeam = beam;
    mBeamformerVolumeChangedSignalConnection = output->ConnectToVolumeChangedSignal([weak](float volumeDb) {
      if (const auto self = weak.lock()) self->beamformerVolumeChanged(volumeDb);
    });
    mParametricEqConfigChangedSignalConnection =
        equalizer ? equalizer->ConnectToConfigChangedSignal([weak](std::shared_ptr<ParametricEqualizerConfig> config) {
          if (const auto self = weak.lock()) self->parametricEqConfigChanged(config);
        })
                  : ZqScopedConnection();
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, equalizer] {
    const auto self = weak.lock();
    // A new first beam takes the bar's band-filter state over.
    if (self && self->bandFilteringControls != nullptr && equalizer) {
      equalizer->SetEnabled(self->bandFilteringControls->isSelected(0));
    }
  });
}

// While the graph still has a beam the connections stay. A null graph is already gone, so they are
// dropped then too.
void ZQLMainButtonBarController::beamformerRemoved(const std::shared_ptr<ZqBeam>&,
                                                   const std::shared_ptr<SignalPath>& graph) {
  if (graph && graph->BeamCount() != 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(mBeamMutex);
  mBeamformerVolumeChangedSignalConnection = ZqScopedConnection();
  mParametricEqConfigChangedSignalConnection = ZqScopedConnection();
  mFollowedBeam.reset();
}

void ZQLMainButtonBarController::beamformerVolumeChanged(float volumeDb) {
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, volumeDb] {
    const auto self = weak.lock();
    if (self && self->volumeSlider != nullptr) self->volumeSlider->setDoubleValue(volumeDb);
  });
}

void ZQLMainButtonBarController::parametricEqConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config) {
  // Read before the dispatch, so that the block carries the state at the time of the signal. A
  // null config shows as off.
  const bool enabled = config && config->IsEnabled();
  const std::weak_ptr<ZQLMainButtonBarController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, enabled] {
    if (const auto self = weak.lock()) self->ShowBandFilter(enabled);
  });
}

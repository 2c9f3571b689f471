// The bar under the camera view: playback commands to the file playback, the speed, the time
// weighting and its menu twins, band filtering and volume of the first beam with refused
// commands putting their control back, the time display and the level meter; the selection
// controls over the timeline, the time view's mode, the sheets and the privacy restrictions.
#include <shell/panels/ZQLMainButtonBarController.h>

#include "session/SessionTestSupport.h"
#include "shell/glue/ControlViewFakes.h"
#include "stream/block/SeekableTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductConfigurationParameters.h>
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
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zqlmain_button_bar_controller_test {

namespace {

using app_test::FakeLevel;
using app_test::FakeMenuItem;
using app_test::FakeSegmentedWithMenu;
using app_test::FakeSlider;

// The file playback's commands as they arrive.
class RecordingPlayback : public FileSessionResource {
 public:
  // Only takes notes and does not call the base class: nothing is read and no position moves. A
  // test that needs a playback state has to emit the state signal itself.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    commands.push_back(command);
    // Positions are kept apart from the command names, so positions.back() is the latest target
    // whatever commands came after it.
    if (command == "SetFilePosition") positions.push_back(arguments.Get("newCurrent"));
    return ZqKeyValueList();
  }
  std::vector<std::string> commands;
  std::vector<ZqValue> positions;
};

// A signal path that refuses the volume and band-filter commands when told to.
class RefusingSignalPath : public SignalPathSessionResource {
 public:
  using SignalPathSessionResource::SignalPathSessionResource;
  // Other commands go through even while refusing, and refuse starts as false, so a test can bring
  // up the graph and set a first value before it turns the refusals on.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    if (refuse && (command == "SetVolumeIndB" || command == "SetBandFiltering")) {
      throw std::runtime_error("refused for the test");
    }
    return SignalPathSessionResource::HandleCommand(command, arguments);
  }
  bool refuse = false;
};

// Keeps the last times it was given and lets a test change the display mode.
class Times : public ZQLTimeDisplay {
 public:
  void setTimeStart(ZqTimestamp newStart, ZqTimestamp newStop, ZqTimestamp newCurrent) override {
    start = newStart;
    stop = newStop;
    current = newCurrent;
    ++updates;
  }
  void setTimeShowing(bool newShowing) override { showing = newShowing; }
  void setRecording(bool) override {}
  void addModeObserver(std::function<void(int)> observer) override { observers.push_back(std::move(observer)); }
  // Calls the observers directly, so the effects on the ruler and the editor can be checked as
  // soon as it returns.
  void ChangeMode(int mode) {
    for (const auto& observer : observers) observer(mode);
  }
  ZqTimestamp start, stop, current;
  int updates = 0;
  bool showing = false;
  std::vector<std::function<void(int)>> observers;
};

// The timeline's marker area, zoom, lock-follow and ruler as the bar drives them.
class Timeline : public ZQLTimelineSelection {
 public:
  // The connection lasts as long as the returned object, so the bar has to hold on to it to keep
  // hearing of new areas.
  ZqScopedConnection connectToMarkerAreaSelectionChanged(std::function<void(ZqTimestamp, ZqTimestamp)> slot) override {
    return ZqScopedConnection::Create(markerArea.connect(std::move(slot)));
  }
  // The three calls are logged by name in one list, so tests can check their order as well as
  // their presence.
  void clearSelection() override { calls.push_back("clear"); }
  void zoomToSelection() override { calls.push_back("zoom"); }
  void lockFollowChanged() override { calls.push_back("lockFollow"); }
  void setTimeRulerPresentation(int newPresentation) override { presentation = newPresentation; }
  ZqTimestamp selectedAreaStart() const override { return areaStart; }
  ZqTimestamp selectedAreaEnd() const override { return areaEnd; }
  // As the overlay does: the new area comes back through the signal.
  void setSelectedArea(ZqTimestamp start, ZqTimestamp end) override {
    // The area is stored before the signal goes out, so a slot that asks for the selected area
    // finds the new one. Emitting markerArea directly, as one test does, leaves the stored area as
    // it was.
    areaStart = start;
    areaEnd = end;
    markerArea(start, end);
  }
  ZqSignal<void(ZqTimestamp, ZqTimestamp)> markerArea;
  std::vector<std::string> calls;
  // -1 marks that no presentation has been set; the modes under test set 0, 1 or 2.
  int presentation = -1;
  // The starting area, 10 s to 20 s, is also the span of the fixture's recording. A test can read
  // an unchanged areaStart as proof that nothing was set.
  ZqTimestamp areaStart{10.0};
  ZqTimestamp areaEnd{20.0};
};

class Editor : public ZQLSelectionEditor {
 public:
  void setTotalRange(ZqTimestamp start, ZqTimestamp end) override { total = {start, end}; }
  void setActiveRange(ZqTimestamp start, ZqTimestamp end) override { active = {start, end}; }
  void setShowTimeInUTC(bool newUtc) override { utc = newUtc; }
  void setAllowEdit(bool allow) override { allowEdit = allow; }
  std::pair<ZqTimestamp, ZqTimestamp> total, active;
  // Optional, so that "not told" differs from "told local time", which is false.
  std::optional<bool> utc;
  bool allowEdit = false;
};

// Holds nothing but the open state, which the bar both changes and reads back.
class Popover : public ZQLSelectionPopover {
 public:
  bool isShown() const override { return shown; }
  void show() override { shown = true; }
  void close() override { shown = false; }
  bool shown = false;
};

// The live source's key in three roles: the name of the fake resource, the resource in
// SetResource, and the selected source in the privacy tests.
constexpr const char* kLive = "com.brellix.session.LiveSessionResource";

class MainButtonBarTest : public ::testing::Test {
 protected:
  // The order counts: the controls are wired first, then awakeFromNib runs, and the session is
  // bound last, when its signal path, playback and plotting resources are all in it.
  MainButtonBarTest() {
    bar->playbackControls = &playback.segments;
    bar->rewindMenuItem = &rewindItem;
    bar->stepBackMenuItem = &stepBackItem;
    bar->pauseMenuItem = &pauseItem;
    bar->stepForwardMenuItem = &stepForwardItem;
    bar->speedPlaybackControls = &speed.segments;
    bar->timeWeightingControls = &weighting.segments;
    // The menu items follow the order of the segments: 0 impulse, 1 fast, 2 slow, 3 sum. The tests
    // use the same index for both.
    bar->impulseMenuItem = weighting.items[0].get();
    bar->fastMenuItem = weighting.items[1].get();
    bar->slowMenuItem = weighting.items[2].get();
    bar->sumMenuItem = weighting.items[3].get();
    bar->bandFilteringControls = &band.segments;
    bar->bandFilteringMenuItem = band.items[0].get();
    bar->volumeSlider = &volume;
    bar->levelIndicator = &level;
    bar->timeView = &times;
    bar->timelineViewController = &timeline;
    bar->selectionControls = &selection.segments;
    bar->clearSelectionMenuItem = &clearItem;
    bar->zoomToSelectionMenuItem = &zoomItem;
    bar->setStartOfSelectionMenuItem = &setStartItem;
    bar->setEndOfSelectionMenuItem = &setEndItem;
    bar->selectionEditPopover = &popover;
    bar->selectionEditController = &editor;
    // Only notes whether the timer should run. No tick comes by itself, so tests call
    // updateTimeView where they need one.
    bar->timeUpdateTimer = [this](bool active) { timerRunning = active; };
    bar->awakeFromNib();
    signalPath = std::make_shared<RefusingSignalPath>(&rig.engine);
    // Shares the rig's synchronizer, so selecting this source plays the rig's own array.
    live = std::make_shared<session_test::FakeSelectableSource>(kLive, rig.fixture.rig.synchronizer);
    signalPath->AddResource(live);
    session->AddSessionResource(signalPath);
    session->AddSessionResource(playbackResource);
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    bar->setSession(session, &rig.engine);
  }
  ~MainButtonBarTest() override {
    // The bar lets go of the session before the signal path is shut down. The last Drain runs what
    // these steps queued while the controls, the loop and the main queue still exist, as members
    // are destroyed only after this body.
    bar->willClearSession();
    bar->clearSession();
    signalPath->SessionWillTerminate();
    Drain();
  }
  void Drain() {
    // Several rounds, because a task may queue another one that a single round could leave behind.
    for (int i = 0; i < 5; ++i) loop.RunPending();
  }
  void SelectRecording() {
    // The recording spans 10 s to 20 s and stands at 12 s. The expected step target, time display
    // and selection edges are worked out from these numbers.
    auto recording = std::make_shared<FakeSeekableSource>(ZqTimestamp(10.0), ZqTimestamp(20.0));
    recording->JumpToPosition(ZqTimestamp(12.0), {});
    playbackResource->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    // Reports the selection to the bar directly, with the file resource's key as the source; the
    // Drain after it carries out what that queued.
    bar->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    Drain();
  }
  // Plays the rig's array: the graph comes up with its first beam, which the bar follows.
  void SelectRig() {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
    Drain();
  }
  // The visualization belongs to the session's plotting resource, so tests can read the time
  // weighting the bar has set and also change it behind the bar's back.
  ZqSoundVisualization& Visualization() {
    return *session->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }

  session_test::SignalPathRig rig;
  ZQLMainRunLoop loop;
  // Refers to the loop, so it is declared after it and destroyed before it.
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  FakeSegmentedWithMenu playback{4};
  FakeMenuItem rewindItem, stepBackItem, pauseItem, stepForwardItem;
  FakeSegmentedWithMenu speed{3};
  FakeSegmentedWithMenu weighting{4};
  FakeSegmentedWithMenu band{1};
  FakeSlider volume{-60.0, 12.0};
  FakeLevel level;
  Times times;
  Timeline timeline;
  FakeSegmentedWithMenu selection{3};
  FakeMenuItem clearItem, zoomItem, setStartItem, setEndItem;
  Popover popover;
  Editor editor;
  bool timerRunning = false;
  std::shared_ptr<RefusingSignalPath> signalPath;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  std::shared_ptr<RecordingPlayback> playbackResource = std::make_shared<RecordingPlayback>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  // Declared last and so released first: the bar holds plain pointers to the controls above.
  std::shared_ptr<ZQLMainButtonBarController> bar = std::make_shared<ZQLMainButtonBarController>();
};

TEST_F(MainButtonBarTest, WithoutASourceEverythingWaitsAndTheMeterReadsMinus120) {
  EXPECT_FALSE(timerRunning);
  // The session is bound by now but no source is selected, so this reading does not come from a
  // beam.
  EXPECT_EQ(level.level, -120.0f);
  EXPECT_FALSE(playback.segments.isSegmentEnabled(2));
  EXPECT_FALSE(rewindItem.isEnabled());
  EXPECT_FALSE(band.segments.isSegmentEnabled(0));
}

TEST_F(MainButtonBarTest, ARecordingPlaysPausesAndSteps) {
  SelectRecording();
  EXPECT_EQ(bar->source(), ZQLMainButtonBarController::SourceRecording);
  EXPECT_TRUE(timerRunning);
  EXPECT_EQ(bar->forwardStepDuration(), 0.125);
  EXPECT_TRUE(playback.segments.isSegmentEnabled(2));
  EXPECT_TRUE(pauseItem.state()) << "not playing yet";

  // The segment is selected before the handler is called, as a click would leave it; the handler
  // goes by the segment's state.
  playback.segments.setSelected(true, 2);
  bar->playbackControlsClick();
  EXPECT_EQ(playbackResource->commands.back(), "StartReading");
  // The fake playback does not change state on StartReading, so the test reports it. The bar shows
  // the new state once the queue has run.
  playbackResource->GetPlaybackStateChangedSignal()("Playing");
  Drain();
  EXPECT_EQ(bar->playbackState(), 1);
  EXPECT_TRUE(playback.segments.isSelected(2));
  EXPECT_FALSE(pauseItem.state());

  // Cleared so that the comparison below sees the step's commands and nothing earlier.
  playbackResource->commands.clear();
  bar->stepForwardClick();
  // A step during playback stops it first and then sets the position: 12 s plus the step of 0.125
  // s gives 12.125 s.
  ASSERT_EQ(playbackResource->commands, (std::vector<std::string>{"StopReading", "SetFilePosition"}));
  EXPECT_DOUBLE_EQ(playbackResource->positions.back().GetDouble(), 12.125);

  bar->pauseClick();
  EXPECT_EQ(playbackResource->commands.back(), "StopReading");
  bar->rewindClick();
  // Without a marked range the target is time zero and not the recording's start at 10 s.
  EXPECT_EQ(playbackResource->positions.back().GetTimeStamp(), ZqTimestamp(0LL)) << "no selection marked yet";
  // From here on the start of the marked range is the rewind target, 11 s.
  bar->markerAreaSelected(ZqTimestamp(11.0), ZqTimestamp(13.0));
  bar->rewindClick();
  EXPECT_EQ(playbackResource->positions.back().GetTimeStamp(), ZqTimestamp(11.0));
}

TEST_F(MainButtonBarTest, TheTimeDisplayShowsTheRecordingsTimes) {
  SelectRecording();
  // The fixture's timer does not tick, so the update is made by hand. Its three times come from
  // the fake recording.
  bar->updateTimeView();
  EXPECT_EQ(times.start, ZqTimestamp(10.0));
  EXPECT_EQ(times.stop, ZqTimestamp(20.0));
  EXPECT_EQ(times.current, ZqTimestamp(12.0));
  EXPECT_TRUE(times.showing);
}

TEST_F(MainButtonBarTest, TheSpeedSegmentsSetTheGraphsSpeedUp) {
  SelectRecording();
  struct Case {
    int segment;
    double factor;
  };
  // Normal speed comes last, when the factor is 0.1, so that selecting it has to change something;
  // at the start it could pass without any effect.
  for (const Case& row : {Case{1, 0.25}, Case{2, 0.1}, Case{0, 1.0}}) {
    speed.segments.setSelected(true, row.segment);
    bar->speedPlaybackControlsClick();
    EXPECT_EQ(signalPath->GetSignalPath()->GetSpeedupFactor(), row.factor) << row.segment;
  }
  // The other direction: a factor reported to the bar selects its segment. 0.5 has no segment of
  // its own and shows as segment 0, like normal speed.
  for (const Case& row : {Case{1, 0.25}, Case{2, 0.1}, Case{0, 1.0}, Case{0, 0.5}}) {
    bar->speedupChanged(row.factor);
    Drain();
    EXPECT_EQ(speed.segments.selectedSegment(), row.segment) << row.factor;
  }
}

TEST_F(MainButtonBarTest, TimeWeightingFromSegmentsAndMenusAndSumNeverSurvivesASourceChange) {
  SelectRecording();
  bar->sumClick();
  EXPECT_EQ(Visualization().GetSoundPowerAverage(), ZqWeightings::Sum);
  EXPECT_TRUE(weighting.items[3]->state());
  bar->slowClick();
  EXPECT_EQ(Visualization().GetSoundPowerAverage(), ZqWeightings::Slow);
  // The menu items exclude one another: choosing slow must also take the check mark off sum.
  EXPECT_EQ(weighting.group.CheckedCount(), 1);
  // Segment 3 is sum, so sum is in force again when the source is set.
  weighting.segments.setSelected(true, 3);
  bar->timeWeightingControlsClick();
  // Setting the same kind of source again is enough to count as a change: sum falls back to fast.
  bar->setSource(ZQLMainButtonBarController::SourceRecording);
  EXPECT_EQ(Visualization().GetSoundPowerAverage(), ZqWeightings::Fast);
  EXPECT_TRUE(weighting.items[1]->state());
  // Changed in the visualization and not through the bar, so the segments learn of it only by its
  // signal, which needs the Drain.
  Visualization().SetSoundPowerAverage(ZqWeightings::Impulse);
  Drain();
  EXPECT_EQ(weighting.segments.selectedSegment(), 0);
}

TEST_F(MainButtonBarTest, TheVolumeSliderSetsTheVolumeAndARefusalPutsItBack) {
  SelectRig();
  // Stops here if the graph did not come up, as the volume checks below would otherwise fail for a
  // less obvious reason.
  ASSERT_EQ(signalPath->GetSignalPath()->BeamCount(), 1u);
  volume.value = -6.0;
  bar->volumeSliderChanged();
  EXPECT_FLOAT_EQ(signalPath->GetVolume(), -6.0f);

  // Switched on only after -6 dB has been accepted, so there is a known volume for the slider to
  // return to.
  signalPath->refuse = true;
  ZqLogCapture log;
  volume.value = -20.0;
  bar->volumeSliderChanged();
  // Exact comparison works although the signal path's volume is a float: -6 has an exact value in
  // both float and double.
  EXPECT_DOUBLE_EQ(volume.value, -6.0) << "the slider shows the volume in force";
  // The bar catches the refusal and writes its text to the log, once. If it did not catch it, the
  // exception would leave volumeSliderChanged.
  EXPECT_EQ(log.Count("The volume was refused: refused for the test"), 1u);
}

TEST_F(MainButtonBarTest, TheBandFilterSwitchesTheEqualiserAndARefusalPutsItBack) {
  SelectRig();
  // The beams are kept by key in a map-like container; its first entry is the beam the bar
  // follows.
  const auto beam = signalPath->GetSignalPath()->GetBeams().begin()->second;
  const auto equalizer = beam->GetOutputEffectNode()->GetParametricEqualizerConfig();
  ASSERT_TRUE(equalizer);
  band.segments.setSelected(true, 0);
  bar->bandFilteringControlsClick();
  EXPECT_TRUE(equalizer->IsEnabled());
  EXPECT_TRUE(band.items[0]->state());
  // The menu item carries no state of its own into the call, so it toggles: the filter was on and
  // goes off, and the segment has to follow.
  bar->bandFilterClick();
  EXPECT_FALSE(equalizer->IsEnabled());
  EXPECT_FALSE(band.segments.isSelected(0));

  signalPath->refuse = true;
  ZqLogCapture log;
  // The filter is off, so this asks for it to go on. After the refusal the segment and the menu
  // item must both read off, or they would disagree with the equaliser.
  bar->bandFilterClick();
  EXPECT_FALSE(band.segments.isSelected(0)) << "the switch shows the filter in force";
  EXPECT_FALSE(band.items[0]->state());
  EXPECT_EQ(log.Count("Band filtering was refused: refused for the test"), 1u);
}

TEST_F(MainButtonBarTest, TheMeterShowsTheFirstBeamsLevelOnFourTicksOfFive) {
  SelectRig();
  const auto output = signalPath->GetSignalPath()->GetBeams().begin()->second->GetOutputEffectNode();
  for (int tick = 1; tick <= 5; ++tick) {
    // A reading set by the test before each tick: if 5.0 is still there afterwards, the tick did
    // not write to the meter.
    level.level = 5.0f;
    bar->updateTimeView();
    if (tick % 5 == 0) {
      EXPECT_EQ(level.level, 5.0f) << "every fifth tick leaves the meter";
    } else {
      // The meter takes the first of the two peak values, read from the same output node the bar
      // follows.
      EXPECT_EQ(level.level, output->GetPeakValues().first) << tick;
    }
  }
  // Losing the source puts the meter back to -120 and stops the timer, so no later tick would
  // bring an old level back.
  bar->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string("SourceNone")}});
  Drain();
  EXPECT_EQ(level.level, -120.0f);
  EXPECT_FALSE(timerRunning);
}

TEST_F(MainButtonBarTest, TheRulerAndTheEditorsZoneFollowTheTimeDisplaysMode) {
  // Exactly one observer: a second one would pass each mode change on twice.
  ASSERT_EQ(times.observers.size(), 1u);
  struct Case {
    int mode;
    int presentation;
    std::optional<bool> utc;
  };
  // UTC and local time label the ruler and the editor alike; elapsed labels the ruler only;
  // remaining and total change neither.
  for (const Case& row : {Case{0, 0, true}, Case{1, 1, false}, Case{2, 2, std::nullopt}, Case{3, -1, std::nullopt},
                          Case{4, -1, std::nullopt}}) {
    // Both values are reset for each row. Without this, modes 3 and 4, which set nothing, would
    // find what an earlier row left behind.
    timeline.presentation = -1;
    editor.utc.reset();
    times.ChangeMode(row.mode);
    EXPECT_EQ(timeline.presentation, row.presentation) << row.mode;
    EXPECT_EQ(editor.utc, row.utc) << row.mode;
  }
}

TEST_F(MainButtonBarTest, TheSelectionControlsWorkOnARecordingOnly) {
  for (int segment = 0; segment < 3; ++segment) {
    EXPECT_FALSE(selection.segments.isSegmentEnabled(segment)) << segment;
  }
  EXPECT_FALSE(clearItem.isEnabled());
  EXPECT_FALSE(setEndItem.isEnabled());
  // Segment 1 would zoom on a recording; here the missing zoom call shows that the source is
  // checked for menu clicks too, not only by disabling the controls.
  bar->selectionMenuClick(1);
  EXPECT_EQ(timeline.calls, std::vector<std::string>{"lockFollow"}) << "no source: only lock-follow is read again";

  SelectRecording();
  EXPECT_TRUE(selection.segments.isSegmentEnabled(2));
  EXPECT_TRUE(zoomItem.isEnabled());
  // Selecting the source is enough to give the editor its limits; no selection has been made yet.
  EXPECT_EQ(editor.total, std::make_pair(ZqTimestamp(10.0), ZqTimestamp(20.0))) << "the recording is the total range";
  // Removes the lock-follow call of the menu click above, since the rows below compare the whole
  // list.
  timeline.calls.clear();
  struct Case {
    int segment;
    const char* call;
  };
  // Each row goes through the segment and then through the menu, and both must give the same calls
  // in the same order: the action first, then lock-follow.
  for (const Case& row : {Case{0, "clear"}, Case{1, "zoom"}}) {
    selection.segments.setSelected(true, row.segment);
    bar->selectionControlsClick();
    EXPECT_EQ(timeline.calls, (std::vector<std::string>{row.call, "lockFollow"})) << row.segment;
    // -1 means no segment is selected. The first two segments act once and must not stay pressed.
    EXPECT_EQ(selection.segments.selectedSegment(), -1) << "momentary";
    timeline.calls.clear();
    bar->selectionMenuClick(row.segment);
    EXPECT_EQ(timeline.calls, (std::vector<std::string>{row.call, "lockFollow"})) << "menu " << row.segment;
    timeline.calls.clear();
  }
  // Segment 2 differs from the other two: it stays selected for as long as the editor is open.
  selection.segments.setSelected(true, 2);
  bar->selectionControlsClick();
  EXPECT_TRUE(popover.shown);
  EXPECT_TRUE(selection.segments.isSelected(2));
  // The menu toggles the same editor. With it open the click closes it, and the segment has to be
  // released along with it.
  bar->selectionMenuClick(2);
  EXPECT_FALSE(popover.shown);
  EXPECT_FALSE(selection.segments.isSelected(2));
  // Opened once more so that the loss of the source has something to close.
  selection.segments.setSelected(true, 2);
  bar->selectionControlsClick();
  EXPECT_TRUE(popover.shown);
  bar->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string("SourceNone")}});
  Drain();
  EXPECT_FALSE(popover.shown) << "no source closes the editor";
  EXPECT_FALSE(selection.segments.isSegmentEnabled(0));
}

TEST_F(MainButtonBarTest, TheMarkedRangeReachesTheEditorAndTheEditorsRangeTheTimeline) {
  SelectRecording();
  // Emitted directly, as if the user had marked a range in the timeline. The bar passes it to the
  // editor and keeps it as its own selection.
  timeline.markerArea(ZqTimestamp(11.0), ZqTimestamp(13.0));
  EXPECT_EQ(editor.active, std::make_pair(ZqTimestamp(11.0), ZqTimestamp(13.0)));
  EXPECT_EQ(bar->selectionStartTime(), ZqTimestamp(11.0));

  // The opposite way: the bar hands the editor's range to setSelectedArea, and the timeline's
  // signal brings it back as the bar's selection.
  bar->selectionRangeChanged(ZqTimestamp(14.0), ZqTimestamp(15.5));
  EXPECT_EQ(timeline.areaStart, ZqTimestamp(14.0));
  EXPECT_EQ(timeline.areaEnd, ZqTimestamp(15.5));
  EXPECT_EQ(bar->selectionEndTime(), ZqTimestamp(15.5)) << "back through the timeline's signal";

  // The playback stands at 12 s.
  bar->startEndOfSelectionSet(true);
  // True moves the start to the playback position and keeps the end at 15.5 s.
  EXPECT_EQ(timeline.areaStart, ZqTimestamp(12.0));
  EXPECT_EQ(timeline.areaEnd, ZqTimestamp(15.5));
  bar->startEndOfSelectionSet(false);
  EXPECT_EQ(timeline.areaStart, ZqTimestamp(12.0));
  // False moves the end to the same position. Start and end are then both 12 s, an empty range,
  // which is passed on as it is.
  EXPECT_EQ(timeline.areaEnd, ZqTimestamp(12.0));

  bar->setSelectionEditEnabled(true);
  EXPECT_TRUE(editor.allowEdit);
}

}  // namespace

namespace {

// With a live source the marker-area controls change nothing on the timeline; a momentary
// segment pops back all the same.
TEST_F(MainButtonBarTest, ALiveSourceLeavesTheMarkedRangeAlone) {
  // Sets the kind of source directly, with no live stream behind it; the controls depend on the
  // kind alone.
  bar->setSource(ZQLMainButtonBarController::SourceLive);
  EXPECT_FALSE(selection.segments.isSegmentEnabled(0));
  EXPECT_FALSE(clearItem.isEnabled());
  selection.segments.setSelected(true, 0);
  bar->selectionControlsClick();
  EXPECT_EQ(timeline.calls, std::vector<std::string>{"lockFollow"}) << "nothing but the lock-follow re-read";
  EXPECT_EQ(selection.segments.selectedSegment(), -1) << "the momentary segment pops back";
  // On a recording this click would open the editor.
  bar->selectionMenuClick(2);
  EXPECT_FALSE(popover.shown);
  bar->startEndOfSelectionSet(true);
  // Still the timeline's starting value, so no area was set.
  EXPECT_EQ(timeline.areaStart, ZqTimestamp(10.0));
}

TEST_F(MainButtonBarTest, SheetsDisableThePlaybackMenuItemsWhenThePlaybackControlsAreOn) {
  SelectRecording();
  // With playbackControlsEnabled still off, the beginning of a sheet changes no item, so this call
  // needs no matching end.
  bar->windowWillBeginSheet();
  EXPECT_TRUE(rewindItem.isEnabled()) << "playback controls not switched on";
  bar->playbackControlsEnabled = true;
  bar->windowWillBeginSheet();
  // All four items were on before, so each has to go off while the sheet is open.
  for (const FakeMenuItem* item : {&rewindItem, &stepBackItem, &pauseItem, &stepForwardItem}) {
    EXPECT_FALSE(item->isEnabled());
  }
  bar->windowDidEndSheet();
  for (const FakeMenuItem* item : {&rewindItem, &stepBackItem, &pauseItem, &stepForwardItem}) {
    EXPECT_TRUE(item->isEnabled());
  }
  // A scene's state switched the step items off: the sheet's end leaves them off.
  stepBackItem.setEnabled(false);
  stepForwardItem.setEnabled(false);
  // The beginning of a sheet has to note which items were on and its end bring back just those.
  // Switching all four on at the end would pass the first half of this test and fail here.
  bar->windowWillBeginSheet();
  bar->windowDidEndSheet();
  EXPECT_TRUE(rewindItem.isEnabled());
  EXPECT_TRUE(pauseItem.isEnabled());
  EXPECT_FALSE(stepBackItem.isEnabled());
  EXPECT_FALSE(stepForwardItem.isEnabled());
}

// The live resource playing one live array source.
class PlayingLive : public LiveSessionResource {
 public:
  // The source goes into the synchronizer and not to the base class, which gets null for both of
  // its arguments.
  explicit PlayingLive(std::shared_ptr<StreamGroupSource> source)
      : LiveSessionResource(nullptr, nullptr), synchronizer(StreamDataSynchronizer::Create({std::move(source)})) {}
  // Through this override the bar reaches the source and, with it, the polygons.
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override { return synchronizer; }
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
};

// Keeps what the bar last set, the titles and the checked one, so the tests can compare the whole
// list.
class PrivacyMenu : public ZQLSubmenuView {
 public:
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  void setItems(const std::vector<std::string>& newTitles, const std::string& newChecked) override {
    titles = newTitles;
    checked = newChecked;
  }
  bool enabled = true;
  // Not empty at first, so that a menu left alone can be told from one that was given an empty
  // list.
  std::vector<std::string> titles{"old"};
  std::string checked;
};

// Builds one stored polygon: its name beside a list of corner points with x, y and z. The tests
// compare names only, so all of them share the same corners.
ZqKeyValueList Polygon(const std::string& name) {
  ZqValueList corners;
  for (const float x : {0.0f, 1.0f, 1.0f}) {
    corners.push_back(ZqValue(ZqKeyValueList{{"x", ZqValue(x)}, {"y", ZqValue(x * 0.5f)}, {"z", ZqValue(1.0f)}}));
  }
  return ZqKeyValueList{{"name", name}, {"polygon", ZqKeyValueList{{"points", ZqValue(std::move(corners))}}}};
}

class PrivacyRestrictionsTest : public ::testing::Test {
 protected:
  // A live source with the polygons stored under those names, the bar bound to it.
  void Bind(const std::vector<std::string>& names) {
    ZqValueList polygons;
    for (const std::string& name : names) polygons.push_back(ZqValue(Polygon(name)));
    // Written before the source is made, so the source finds the polygons in the store from the
    // start.
    ZqKeyValueAtomicStore().Store("LimitationPolygonStoredInPreferences",
                                  ZqKeyValueList{{"polygons", ZqValue(std::move(polygons))}});
    source = std::make_shared<LiveStreamGroupSource>(std::vector<std::shared_ptr<InputStreamGroup>>{}, nullptr);
    session->AddSessionResource(std::make_shared<PlayingLive>(source));
    // The only control wired here, and the session is bound with no engine: the privacy menu needs
    // nothing else of the bar.
    bar->privacyRestrictionsMenuItem = &menu;
    bar->setSession(session, nullptr);
    bar->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string(kLive)}});
    for (int i = 0; i < 5; ++i) loop.RunPending();
  }
  ~PrivacyRestrictionsTest() override {
    // Unbinds while the menu and the source still exist, in the same order as in the other
    // fixture.
    bar->willClearSession();
    bar->clearSession();
  }

  // First among the members, so it is in place before the others are made and goes only after they
  // are gone.
  ZqScopedXdgFolders folders;
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  PrivacyMenu menu;
  std::shared_ptr<LiveStreamGroupSource> source;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLMainButtonBarController> bar = std::make_shared<ZQLMainButtonBarController>();
};

TEST_F(PrivacyRestrictionsTest, TwoPolygonsAreListedWithTheActiveOneChecked) {
  Bind({"river", "east"});
  EXPECT_TRUE(menu.enabled);
  // Stored as river, east but listed by name, so the order of the titles does not depend on the
  // order of storing.
  EXPECT_EQ(menu.titles, (std::vector<std::string>{"east", "river"}));
  // Compared with the source and not with a fixed name, because this test does not lay down which
  // polygon is active at first.
  EXPECT_EQ(menu.checked, source->GetActiveLimitationPolygon());
  bar->privacyRestrictionsMenuItemClicked("river");
  EXPECT_EQ(source->GetActiveLimitationPolygon(), "river");
  // The check mark moves within the click itself; there is no Drain in between.
  EXPECT_EQ(menu.checked, "river");
  ZqLogCapture log;
  // No such polygon: the source keeps river, and the bar writes one log line and does not throw.
  bar->privacyRestrictionsMenuItemClicked("west");
  EXPECT_EQ(source->GetActiveLimitationPolygon(), "river") << "an unknown name changes nothing";
  EXPECT_EQ(log.Count("could not find polygon with name"), 1u);
}

TEST_F(PrivacyRestrictionsTest, OnePolygonLeavesTheMenuDisabledWithItsOldItems) {
  Bind({"gate"});
  // With a single polygon there is nothing to choose between, so the menu goes off.
  EXPECT_FALSE(menu.enabled);
  // The items were not replaced: the title from before the binding is still there.
  EXPECT_EQ(menu.titles, std::vector<std::string>{"old"});
}

// The default main module under another product id.
class ProductMain : public DefaultMainModule {
 public:
  explicit ProductMain(uint32_t productId) : mProductId(productId) {}
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    // The base class fills in its parameters first, so that the product id set after it is the one
    // that stands.
    DefaultMainModule::SetConfigParameters(parameters);
    parameters.productId = mProductId;
  }

 private:
  const uint32_t mProductId;
};

// Product 1 listens through the band filter from the start: binding the bar to a session whose
// beam has its equaliser off switches it on; other products leave it as it is. One product per
// test: each makes the process's main module, which a process makes once.
struct ProductCase {
  uint32_t productId;
  // Whether the equaliser is expected to be on after the session is bound.
  bool filtering;
};

// GoogleTest finds this by argument-dependent lookup and names the product in its messages instead
// of printing the struct's bytes.
void PrintTo(const ProductCase& row, std::ostream* out) { *out << "product " << row.productId; }

class MainButtonBarProductTest : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MainButtonBarProductTest, OnlyProductOneSwitchesTheBandFilterOnWithTheSession) {
  const ProductCase row = GetParam();
  ZqScopedXdgFolders folders;  // the main module's metrics log
  // Set up before it is handed to the rig, which takes over its ownership; main is empty after the
  // move.
  auto main = std::make_unique<ProductMain>(row.productId);
  main->Setup(nullptr);
  session_test::SignalPathRig rig(true, std::move(main));
  // Makes sure the engine really runs under this product id. Otherwise the rows that expect no
  // change could pass without testing their product.
  ASSERT_EQ(ZqEngine::GetMainModule().GetProductId(), row.productId);
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  const auto signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
  signalPath->AddResource(std::make_shared<session_test::FakeSelectableSource>(kLive, rig.fixture.rig.synchronizer));
  const auto session = std::make_shared<Session>();
  session->AddSessionResource(signalPath);
  session->AddSessionResource(std::make_shared<FileSessionResource>());
  session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
  // The beam has to exist before the bar is bound, because the check concerns what binding does to
  // a beam that is already there.
  signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
  ASSERT_EQ(signalPath->GetSignalPath()->BeamCount(), 1u);
  const auto equalizer =
      signalPath->GetSignalPath()->GetBeams().begin()->second->GetOutputEffectNode()->GetParametricEqualizerConfig();
  ASSERT_TRUE(equalizer);
  // Starts from off: for product 1 a filter that is on can then only come from setSession, and for
  // the others off means it was left alone.
  equalizer->SetEnabled(false);
  const auto bar = std::make_shared<ZQLMainButtonBarController>();
  bar->setSession(session, &rig.engine);
  // Checked with no Drain before it, so the filter has to be switched within setSession.
  EXPECT_EQ(equalizer->IsEnabled(), row.filtering) << "product " << row.productId;
  // The same order as in the fixture's destructor: the bar lets go, the signal path shuts down,
  // then the queued tasks run while the loop is alive.
  bar->willClearSession();
  bar->clearSession();
  signalPath->SessionWillTerminate();
  for (int i = 0; i < 5; ++i) loop.RunPending();
}

// Products 0 and 4 are there to show that the filter is not simply switched on for every product,
// nor for every id other than 0.
INSTANTIATE_TEST_SUITE_P(Products, MainButtonBarProductTest,
                         ::testing::Values(ProductCase{0, false}, ProductCase{1, true}, ProductCase{4, false}),
                         [](const ::testing::TestParamInfo<ProductCase>& info) {
                           // Names each test by its product, so the case for id 4 ends in Product4
                           // and can be run alone by a filter. GoogleTest wants these names
                           // unique, so an id can appear only once in the list.
                           return "Product" + std::to_string(info.param.productId);
                         });

}  // namespace

}  // namespace zqlmain_button_bar_controller_test

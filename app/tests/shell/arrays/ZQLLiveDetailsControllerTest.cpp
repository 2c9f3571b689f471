/*
 * Tests the controller behind the live details' record button without widgets, threads or a real
 * recording manager. Clicks and status reports go into the controller; its background work and its
 * main-thread tasks are collected in two lists, and a test decides when they run. Settle runs the
 * background list first and the main queue after it, which is the path a start or stop takes
 * before its result shows in the view. The controller's state is a number: 0 starting, 1 stopping,
 * 2 idle and 3 recording. The last tests check the texts that describe arrays and cameras, which
 * need no fixture.
 */
#include <shell/arrays/ZQLLiveDetailsController.h>

#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/storage/recording/StorageRecordingStatus.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zqllive_details_controller_test {

namespace {

struct Queue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // Runs until the list is empty, so tasks posted by a running task are run in the same call.
  void Drain() {
    while (!tasks.empty()) {
      // Moved out and erased before it runs, because a task that posts another one may make the
      // vector reallocate and would pull the running function from under itself.
      std::function<void()> task = std::move(tasks.front());
      tasks.erase(tasks.begin());
      task();
    }
  }
  std::vector<std::function<void()>> tasks;
};

// Stands in for the pane: the setters keep the last value they were given, alerts pile up in
// order, and recordType is the input a test sets before a click.
struct View : ZQLLiveDetailsView {
  void setRecordButtonSelected(bool selected) override { buttonSelected = selected; }
  void setRecordButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
  void setRecordTypeSelectorEnabled(bool enabled) override { selectorEnabled = enabled; }
  int selectedRecordType() const override { return recordType; }
  void setRecordingActive(bool active) override { indicator = active; }
  void showAlert(const std::string& message, const std::string& informativeText) override {
    alerts.emplace_back(message, informativeText);
  }
  bool buttonSelected = false;
  bool buttonEnabled = false;
  bool selectorEnabled = false;
  bool indicator = false;
  int recordType = 0;
  std::vector<std::pair<std::string, std::string>> alerts;
};

struct Recordings : ZQLManualRecordings {
  void StartManualRecording(const std::string& source) override { calls.push_back("start " + source); }
  // The quotes make an empty source name visible in the recorded call, as in "stop ''".
  void StopManualRecording(const std::string& source) override { calls.push_back("stop '" + source + "'"); }
  std::vector<std::string> calls;
};

struct Export : ZQLLiveVideoExport {
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
};

class ZQLLiveDetailsControllerTest : public ::testing::Test {
 protected:
  ZQLLiveDetailsControllerTest() : scoped(queue) {
    source->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("1234"));
    ZQLLiveDetailsController::Services services;
    // Reads the member at call time, so a test that resets recordings makes the manager vanish for
    // a controller that already exists.
    services.manualRecordings = [this] { return recordings; };
    services.makeVideoExport = [this](std::shared_ptr<Session>, ZqEngine*) {
      // A new export for each request, kept in the list, so its size tells how many the controller
      // asked for.
      exports.push_back(std::make_shared<Export>());
      return exports.back();
    };
    services.mainSource = [this] { return source; };
    // Only stored. The state between a click and its background work can therefore be checked
    // without timing.
    services.runInBackground = [this](std::function<void()> work) { background.push_back(std::move(work)); };
    services.recordingSpace = [this] { return space; };
    controller = std::make_shared<ZQLLiveDetailsController>(view, std::move(services));
    // State 2 is idle with the button enabled; the tests start from there.
    controller->setRecordingState(2);
  }

  // Runs the background work queued so far, then the main thread's.
  void Settle() {
    // Takes the list away before running it, so work queued by this work waits for the next
    // Settle. The clear puts the moved-from vector into a known empty state.
    std::vector<std::function<void()>> work = std::move(background);
    background.clear();
    for (auto& item : work) {
      item();
    }
    // Comes after the background work, since that work posts its outcome to the main queue.
    queue.Drain();
  }

  Queue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  View view;
  std::shared_ptr<Recordings> recordings = std::make_shared<Recordings>();
  std::vector<std::shared_ptr<Export>> exports;
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("live-1");
  std::vector<std::function<void()>> background;
  ZQLLiveDetailsController::RecordingSpace space;
  std::shared_ptr<ZQLLiveDetailsController> controller;
};

// The type selector and the button do not go together: while stopping (1) the selector is already
// free but the button is not, and while recording (3) it is the other way round. The indicator is
// on in state 3 alone.
TEST_F(ZQLLiveDetailsControllerTest, StatesSetTheControls) {
  struct Case {
    int state;
    bool selected, enabled, selector, indicator;
  };
  for (const Case& c : std::vector<Case>{{0, false, false, false, false},
                                         {1, false, false, true, false},
                                         {2, false, true, true, false},
                                         {3, true, true, false, true}}) {
    controller->setRecordingState(c.state);
    EXPECT_EQ(view.buttonSelected, c.selected) << c.state;
    EXPECT_EQ(view.buttonEnabled, c.enabled) << c.state;
    EXPECT_EQ(view.selectorEnabled, c.selector) << c.state;
    EXPECT_EQ(view.indicator, c.indicator) << c.state;
    EXPECT_EQ(controller->isRecording(), c.state == 3) << c.state;
  }
}

TEST_F(ZQLLiveDetailsControllerTest, VideoExportStartsAtOnceAndStopsOnlyTheExport) {
  view.recordType = 1;
  controller->recordControlsClick();
  // Already recording without Settle: unlike a manual recording, an export does not pass through
  // the starting state.
  EXPECT_EQ(controller->recordingState(), 3);
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]->starts, 1);
  controller->recordControlsClick();
  EXPECT_EQ(controller->recordingState(), 1);
  // The stop is background work, so the export has not been told yet although the state says
  // stopping. Settle runs it, and the task it leaves on the main queue brings the state to 2.
  EXPECT_EQ(exports[0]->stops, 0);
  Settle();
  EXPECT_EQ(exports[0]->stops, 1);
  EXPECT_TRUE(recordings->calls.empty());
  EXPECT_EQ(controller->recordingState(), 2);
}

TEST(ZQLLiveDetailsWithoutExportTest, VideoClickWithoutExportClaimsNoRecording) {
  struct Silent : ZQLLiveDetailsView {
    void setRecordButtonSelected(bool) override {}
    void setRecordButtonEnabled(bool) override {}
    void setRecordTypeSelectorEnabled(bool) override {}
    int selectedRecordType() const override { return 1; }
    void setRecordingActive(bool active) override { indicator = active; }
    void showAlert(const std::string&, const std::string&) override {}
    bool indicator = false;
  } view;
  // Empty services offer no export factory. The view asks for a video all the same, and the click
  // must leave the state idle and the indicator off.
  auto controller = std::make_shared<ZQLLiveDetailsController>(view, ZQLLiveDetailsController::Services{});
  controller->setRecordingState(2);
  controller->recordControlsClick();
  EXPECT_EQ(controller->recordingState(), 2);
  EXPECT_FALSE(view.indicator);
}

TEST_F(ZQLLiveDetailsControllerTest, ManualRecordingFollowsTheRecordingManager) {
  controller->recordControlsClick();
  // Starting. The state stays 0 even after Settle has run the start, until the recording manager
  // reports that it records.
  EXPECT_EQ(controller->recordingState(), 0);
  // Clicks while starting or stopping change nothing.
  controller->recordControlsClick();
  Settle();
  // One call for two clicks, so the click during the start was ignored.
  EXPECT_EQ(recordings->calls, std::vector<std::string>{"start live-1"});
  EXPECT_EQ(controller->recordingState(), 0);
  controller->recordStateChanged(StorageRecordingStatus::Recording());
  Settle();
  EXPECT_EQ(controller->recordingState(), 3);
  controller->recordControlsClick();
  EXPECT_EQ(controller->recordingState(), 1);
  controller->recordControlsClick();
  Settle();
  // The stop passes an empty source name, whereas the start names the source. Here Settle alone
  // ends in state 2, with no status from the manager.
  EXPECT_EQ(recordings->calls, (std::vector<std::string>{"start live-1", "stop ''"}));
  EXPECT_EQ(controller->recordingState(), 2);
  EXPECT_TRUE(view.alerts.empty());
}

TEST_F(ZQLLiveDetailsControllerTest, StartWithoutRecordingManagerShowsStorageLocationProblem) {
  // Leaves the service in place but makes it return null, which the start meets in its background
  // work; hence the alert appears only after Settle.
  recordings.reset();
  controller->recordControlsClick();
  Settle();
  ASSERT_EQ(view.alerts.size(), 1u);
  EXPECT_EQ(view.alerts[0], std::make_pair(std::string("Storage location problem"),
                                           std::string("Manual recording manager seems to be disabled")));
  EXPECT_EQ(controller->recordingState(), 2);
}

TEST_F(ZQLLiveDetailsControllerTest, RecordingManagerStatesDriveTheControls) {
  struct Case {
    StorageRecordingStatus status;
    int state;
  };
  ZqLogCapture log;
  // A temporarily disabled recording still counts as running and keeps state 3, so the user can
  // stop it. One of the five statuses logs the unknown-state message, and still leads to the state
  // listed here.
  for (const Case& c : std::vector<Case>{{StorageRecordingStatus::StartingRecording(), 0},
                                         {StorageRecordingStatus::Recording(), 3},
                                         {StorageRecordingStatus::TemporarilyDisabled(), 3},
                                         {StorageRecordingStatus::StoppingRecording(), 1},
                                         {StorageRecordingStatus::NotRecording(), 2}}) {
    controller->recordStateChanged(c.status);
    // Handed to the main thread first.
    EXPECT_EQ(queue.tasks.size(), 1u) << c.status.GetRecordingStatus();
    queue.Drain();
    EXPECT_EQ(controller->recordingState(), c.state) << c.status.GetRecordingStatus();
  }
  EXPECT_EQ(log.Count("Unknown recording state: "), 1u);
}

TEST_F(ZQLLiveDetailsControllerTest, ForcedStopsOfARunningRecordingEachShowTheirAlert) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Recording was stopped", "Recording was stopped because the target disk could not write the data fast enough."},
      {"Recording was stopped", "Recording was stopped because there was no more disk space available."},
      {"Recording was stopped", "Recording was stopped because of an unknown error."},
  };
  // Four events give three alerts, so one of them shows nothing. Event 1 is the full disk, which
  // the tests below also use.
  for (int event = 0; event <= 3; ++event) {
    // Reported anew before each event, because the wording depends on a running recording: without
    // one, event 1 says that no recording was started.
    controller->recordStateChanged(StorageRecordingStatus::Recording());
    queue.Drain();
    controller->onRecordingEvent(event);
    queue.Drain();
  }
  EXPECT_EQ(view.alerts, expected);
}

// A full disk reported while nothing records refused a start: no recording is said to be stopped.
TEST_F(ZQLLiveDetailsControllerTest, AFullDiskAtTheStartSaysThatNoRecordingStartedAndWhatItNeeds) {
  struct Case {
    const char* what;
    ZQLLiveDetailsController::RecordingSpace space;
    std::string text;
  };
  // The space holds the folder, its free bytes and the bytes needed; -1 means the free space is
  // not known and drops that part of the sentence. In the first case 3,221,225,472 bytes read as
  // 3.2 GB and 4,194,304 as 4.2 MB.
  const Case cases[] = {
      {"known free space",
       {"/media/rec", 4'194'304, 3'221'225'472},
       "No recording was started: a recording needs at least 3.2 GB of free disk space, and the recordings folder "
       "/media/rec has 4.2 MB free."},
      {"unknown free space",
       {"/media/rec", -1, 1'500'000'000},
       "No recording was started: a recording needs at least 1.5 GB of free disk space in the recordings folder "
       "/media/rec."},
      {"no folder",
       {"", -1, 999},
       "No recording was started: a recording needs at least 999 bytes of free disk space, and there is no recordings "
       "folder."},
  };
  for (const Case& c : cases) {
    view.alerts.clear();
    space = c.space;
    // Brings the controller back to idle, so that the click starts a recording anew.
    controller->setRecordingState(2);
    controller->recordControlsClick();
    EXPECT_EQ(controller->recordingState(), 0) << c.what;
    // The recording manager found no partition and reports it as it does a full disk.
    controller->onRecordingEvent(1);
    // Runs the start queued by the click and then the event's task, so the refusal arrives after
    // the start has been asked for, with the state still at 0.
    Settle();
    ASSERT_EQ(view.alerts.size(), 1u) << c.what;
    EXPECT_EQ(view.alerts[0].first, ZQLLiveDetailsController::kRecordingNotStarted) << c.what;
    EXPECT_EQ(view.alerts[0].second, c.text) << c.what;
    EXPECT_EQ(controller->recordingState(), 2) << c.what << ": the button can be pressed again";
    EXPECT_TRUE(view.buttonEnabled) << c.what;
  }
}

// The controller remembers that a recording ran, since event 1 is worded by it. This checks that
// an ordinary stop ends that memory: the same event afterwards is a refusal and not a stopped
// recording.
TEST_F(ZQLLiveDetailsControllerTest, AStopAfterARecordingMakesTheNextFullDiskARefusalAgain) {
  controller->recordStateChanged(StorageRecordingStatus::Recording());
  queue.Drain();
  controller->recordControlsClick();
  Settle();
  controller->recordStateChanged(StorageRecordingStatus::NotRecording());
  queue.Drain();
  controller->onRecordingEvent(1);
  queue.Drain();
  ASSERT_EQ(view.alerts.size(), 1u);
  EXPECT_EQ(view.alerts[0].first, ZQLLiveDetailsController::kRecordingNotStarted);
}

TEST_F(ZQLLiveDetailsControllerTest, ByteCountsReadInDecimalUnits) {
  // Units change at powers of 1000, not 1024: 999 stays in bytes and 1000 becomes "1.0 kB". Plain
  // bytes have no decimals, the larger units have one, so 4,194,304 / 1,000,000 = 4.19 gives "4.2
  // MB".
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {640'000, "640.0 kB"},
      {4'194'304, "4.2 MB"},
      {3'221'225'472, "3.2 GB"},
      {2'000'000'000'000, "2.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ZQLLiveDetailsController::bytesText(bytes), text) << bytes;
}

TEST_F(ZQLLiveDetailsControllerTest, LostArraysStopARunningRecording) {
  struct Case {
    const char* what;
    int recordType;
    std::vector<std::string> calls;
    int stops;
  };
  for (const Case& c : std::vector<Case>{{"recording", 0, {"stop ''"}, 0}, {"export", 1, {}, 1}}) {
    recordings->calls.clear();
    // Emptied so that exports[0] further down is the export of this round.
    exports.clear();
    view.recordType = c.recordType;
    controller->setRecordingState(2);
    controller->recordControlsClick();
    Settle();
    // Needed for the manual recording, which stays in state 0 without it. The export is at 3
    // already.
    controller->recordStateChanged(StorageRecordingStatus::Recording());
    queue.Drain();
    // Forgets the start, leaving only what arraysLost causes to be compared.
    recordings->calls.clear();
    controller->arraysLost();
    Settle();
    EXPECT_EQ(recordings->calls, c.calls) << c.what;
    // The manual case makes no export, so there is nothing to index there.
    if (!exports.empty()) {
      EXPECT_EQ(exports[0]->stops, c.stops) << c.what;
    }
    EXPECT_EQ(controller->recordingState(), 2) << c.what;
  }
  // Not recording: nothing to stop, the state is 2 all the same.
  recordings->calls.clear();
  // Called once more in state 2: no second stop is sent.
  controller->arraysLost();
  Settle();
  EXPECT_TRUE(recordings->calls.empty());
  EXPECT_EQ(controller->recordingState(), 2);
}

TEST(ZQLLiveDetailsSummaryTest, WritesOneLinePerArrayAndCameraInGroupOrder) {
  auto array =
      std::make_shared<FakeInputStreamGroup>(ZqKeyValueList{{"Type", std::string("MicrophoneArray")},
                                                            {"ArraySerial", std::string("1234")},
                                                            {"ArraySampleRate", std::string("51200")},
                                                            {"ArrayFirmwareVersion", std::string("2.3.1-beta")}});
  auto camera = std::make_shared<FakeVideoStreamGroup>("side");
  auto other = std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio"));
  FakeStreamGroupSource source;
  source.AddInputStreamGroup(array);
  source.AddInputStreamGroup(other);
  source.AddInputStreamGroup(camera);
  std::ostringstream text;
  ZQLLiveDetailsController::appendSourceInfo(source, text);
  // Lines end with a line break, the last one too. The recorder in the middle gives no line here,
  // although the file pane's summary does list such a group.
  EXPECT_EQ(text.str(), "1234 @ 51200Hz, fw 2.3.1\n" + camera->GetShortName() + "\n");
}

// A part number decides the name by its beginning, which selects the brand put before it; one that
// is not recognised, "ZZ-9", stands alone. Without a part number the array type is used, and an
// unknown type leaves just the brand.
TEST(ZQLLiveDetailsSummaryTest, NamesArraysByPartNumberOrType) {
  struct Case {
    ZqKeyValueList attributes;
    std::string name;
    std::string description;
  };
  // Takes the list by value and returns the extended copy, so the cases need to spell out only the
  // attributes that differ.
  const auto rate = [](ZqKeyValueList list) {
    list.Add(ZqKeyValuePair("ArraySampleRate", ZqValue(std::string("48000"))));
    list.Add(ZqKeyValuePair("ArrayFirmwareVersion", ZqValue(std::string("1.2.3-rc"))));
    return list;
  };
  const std::vector<Case> cases = {
      {rate({{"ArraySerial", std::string("S1")}, {"ArrayPartNumber", std::string("QRA-620")}}), "Echoloom QRA-620",
       "S1 @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArraySerial", std::string("S1")}, {"ArrayPartNumber", std::string("QRY-710")}}), "Vantrel QRY-710",
       "S1 @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArraySerial", std::string("S1")}, {"ArrayPartNumber", std::string("QRB-1")}}), "QRL QRB-1",
       "S1 @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArraySerial", std::string("S1")}, {"ArrayPartNumber", std::string("ZZ-9")}}), "ZZ-9",
       "S1 @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArrayType", std::string("C2")}}), "Echoloom QRA-610", " @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArrayType", std::string("P1")}}), "Vantrel QRY-710", " @ 48000Hz, fw 1.2.3-rc"},
      {rate({{"ArrayType", std::string("X9")}}), "Echoloom", " @ 48000Hz, fw 1.2.3-rc"},
  };
  // The type cases have no serial, and their description then begins with the blank before the
  // "@". The firmware text is kept whole, unlike in the summary lines.
  for (const Case& c : cases) {
    const std::pair<std::string, std::string> result = ZQLLiveDetailsController::arrayDescription(c.attributes);
    EXPECT_EQ(result.first, c.name) << c.name;
    EXPECT_EQ(result.second, c.description) << c.name;
  }
}

}  // namespace

}  // namespace zqllive_details_controller_test

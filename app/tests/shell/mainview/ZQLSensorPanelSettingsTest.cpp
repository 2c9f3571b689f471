// The sensor panel over a session's sensor resource: the selected array's two inputs polled from
// their averagers, the array selector and its one automatic choice, the settings popover written
// to a live array and read back from its sensor stream's attributes (with the refused entries),
// the recorded source's disabled fields, and the order analysis control per input.
#include <shell/arrays/ZQLSensorPanel.h>
#include <shell/arrays/ZQLSensorView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLSensorViewController.h>

#include "session/SensorStreamFakes.h"
#include "session/SessionTestSupport.h"
#include "source/query/SettableSourceList.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zqlsensor_panel_settings_test {

namespace {

using sensor_session_test::ArrayWith;
using sensor_session_test::PulseSensorStream;
using sensor_session_test::SourceOf;

// Exercises the sensor panel and its controller over a complete session: sources go into a live
// list or a fake recorded resource, one is selected through the signal path, and the widgets are
// then read or clicked. Settings entered in the popover end up in a PulseSensorStream, whose
// attributes and change count show what arrived. Requests for an order analysis end in an opener
// that records them and opens no window. The two xdotool tests need real mouse and key events, so
// they skip in an ordinary run; SensorPanelRealDisplayTest starts this program again on a virtual
// X display to run them.
constexpr const char* kRecorded = "com.brellix.session.FileSessionResource";
// Stream times are in nanoseconds, so 100 * kMilliseconds is 100,000,000 ns, a tenth of a second.
constexpr long long kMilliseconds = 1000000LL;

// The real-window test runs this program again with ZQ_SENSOR_PANEL_REAL_WINDOW=1 on an Xvfb of
// its own.
bool InRealWindow() {
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the order of the two checks.
  const char* value = std::getenv("ZQ_SENSOR_PANEL_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

// Qt allows one application object per process, so it is built on the first call and shared by all
// tests. The platform has to be in the environment before the constructor runs, because Qt picks
// its platform plugin there.
QApplication& SettingsApplication() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", InRealWindow() ? "xcb" : "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // outlast the lambda.
    static int argc = 1;
    static char name[] = "sensor-settings-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Builds one entry of the SensorKeys list; SettingsOf finds it again by its SensorId.
ZqValue InputKeys(int id, const std::string& type, double pulsesPerRound, double averageSeconds) {
  return ZqValue(ZqKeyValueList{{"SensorId", ZqValue(id)},
                                {"SensorType", ZqValue(type)},
                                {"SensorPulsesPerRound", ZqValue(pulsesPerRound)},
                                {"SensorPulsesAverageTime", ZqValue(averageSeconds)}});
}

// Input 1 counts rev/min at 1 pulse per round, input 2 km/h at 10, both averaged over 0.1 s. The
// popover tests rely on these starting values, shown as "1.00" and "0.10".
ZqValueList TwoInputs() { return {InputKeys(1, "SensorTypeRpm", 1.0, 0.1), InputKeys(2, "SensorTypeKmh", 10.0, 0.1)}; }

// The settings of an input as the stream's attributes carry them.
ZqKeyValueList SettingsOf(const PulseSensorStream& stream, int id) {
  // Fetched anew on each call, so a setting written just before is seen.
  const ZqKeyValueList attributes = stream.GetBlockInputStreamAttributes();
  for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
    if (entry.GetKeyValueList().Get("SensorId").GetInt() == id) return entry.GetKeyValueList();
  }
  // An id the stream does not carry gives an empty list.
  return {};
}

// Records what the panel asks the order analysis window to do.
class RecordingOpener : public ZQLOrderAnalysisOpener {
 public:
  void openAnalysis(std::shared_ptr<Session>, ZqTimestamp start, ZqTimestamp end,
                    std::shared_ptr<SensorDescription::SensorInstance> sensor, const std::string& serial,
                    std::function<void()> onClose) override {
    // A missing sensor is recorded as input -1, so a test sees a wrong number and not a crash.
    opened.push_back({start, end, sensor ? sensor->sensorStream.instanceId : -1, serial});
    close = std::move(onClose);
  }
  void closeAnalysis() override {
    // Counts every request, including one made while no analysis is open.
    ++closes;
    // The callback is taken out before it runs, so it runs at most once per opening, even if it
    // leads back into closeAnalysis.
    if (close) std::exchange(close, nullptr)();
  }
  struct Opened {
    ZqTimestamp start;
    ZqTimestamp end;
    int input;
    std::string serial;
  };
  std::vector<Opened> opened;
  std::function<void()> close;
  int closes = 0;
};

class SensorPanelSettingsTest : public ::testing::Test {
 protected:
  SensorPanelSettingsTest() {
    // All five become session resources; only the live and the recorded one are also added to the
    // signal path below, which makes them selectable.
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{signalPath, live, file, sensors, rpm}) {
      session->AddSessionResource(resource);
    }
    signalPath->AddResource(live);
    signalPath->AddResource(file);
    controller->setAnalysisOpener(opener);
    // Title and text are joined by ": ", which is why an expected entry reads "File not selected:
    // Rpm analysis ...".
    controller->setErrorDisplay(
        [this](const std::string& title, const std::string& text) { errors.push_back(title + ": " + text); });
  }
  // The panel's controller lets go of the session before the session stops.
  ~SensorPanelSettingsTest() override {
    controller->willClearSession();
    controller->clearSession();
    session->Stop();
  }
  // Fills both source lists first, then starts the session and binds the controller last. A test
  // that needs another order, such as selecting before the binding, makes these calls itself.
  void Start(std::vector<std::shared_ptr<StreamGroupSource>> liveList,
             std::vector<std::shared_ptr<StreamGroupSource>> recording) {
    liveSources->Set(std::move(liveList));
    file->SetSources(std::move(recording));
    session->Start();
    controller->setSession(session, &rig.engine);
  }
  void Select(const std::string& resource) {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", ZqValue(resource)}, {"streamGroupSourceIdentifier", "*"}});
    // Handles what the change left in Qt's event queue, so the checks that follow see the panel in
    // its new state.
    QApplication::processEvents();
  }
  std::string Caption(int input) const { return panel.captionLabel(input)->text().toStdString(); }
  void Enter(QLineEdit* field, const std::string& text) {
    // setText clears the field's modified flag, so the flag has to be set afterwards. Without it
    // the entry would count as an unedited field, which writes nothing.
    field->setText(QString::fromStdString(text));
    field->setModified(true);  // as typing leaves it
    emit field->editingFinished();
  }
  // On the real-window run's display.
  void ShowPanel() {
    panel.setGeometry(100, 80, 300, ZQLSensorPanel::kPanelHeight);
    panel.show();
    // xdotool clicks at a place on the screen, not on a widget, so the window must really be there
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Typed keys go to the active window, so clicking and typing may start only once this one is
    // active.
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  }
  // xdotool's exit code.
  static int Click(QWidget* widget) {
    // The centre of the widget in screen coordinates, to which xdotool moves the pointer before
    // clicking.
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return zqtest::Run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1")
        .exitCode;
  }
  // Clicks into the field, selects all of it, types the text and Return.
  static int Type(QLineEdit* field, const std::string& text) {
    const int clicked = Click(field);
    // After a failed click the keys would land in whatever has the focus, so the click's exit code
    // is returned and nothing is typed.
    if (clicked != 0) return clicked;
    // ctrl+a makes the new text replace the old one. The "--" ends xdotool's options, without
    // which "-inf" would be read as one, and each && stops the chain at the first failure.
    return zqtest::Run("xdotool key ctrl+a && xdotool type --delay 0 -- " + zqtest::Quoted(text) +
                       " && xdotool key Return")
        .exitCode;
  }

  // Declared first because the panel further down is a widget, and a widget needs the application
  // to exist.
  QApplication& application = SettingsApplication();
  session_test::SignalPathRig rig;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  // Shared with the live resource, so a test can swap the live arrays later by calling Set.
  std::shared_ptr<SettableSourceList> liveSources = std::make_shared<SettableSourceList>();
  std::shared_ptr<SignalPathSessionResource> signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
  std::shared_ptr<LiveSessionResource> live = std::make_shared<LiveSessionResource>(&rig.engine, liveSources);
  std::shared_ptr<session_test::FakeSelectableSource> file =
      std::make_shared<session_test::FakeSelectableSource>(kRecorded, StreamDataSynchronizer::Create({}));
  std::shared_ptr<SensorSessionResource> sensors = std::make_shared<SensorSessionResource>();
  std::shared_ptr<RpmSessionResource> rpm = std::make_shared<RpmSessionResource>(&rig.engine);
  std::shared_ptr<ZQLSensorViewController> controller = std::make_shared<ZQLSensorViewController>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  // Declared after the controller it is built on, and therefore destroyed before it.
  ZQLSensorPanel panel{controller};
  std::vector<std::string> errors;
};

TEST_F(SensorPanelSettingsTest, BeforeASourceTheFirstCaptionReadsInput1AndNothingPolls) {
  Start({}, {});
  // Without a reading the caption is the bare name; with one, the value follows after a colon, as
  // in "Input 1: 6000".
  EXPECT_EQ(Caption(1), "Input 1");
  EXPECT_FALSE(panel.pollTimer()->isActive());
  EXPECT_FALSE(panel.analysisControl(1)->isEnabled());
  EXPECT_FALSE(panel.configEnabled(1));
}

TEST_F(SensorPanelSettingsTest, TheSelectorSwitchesOnceToTheFirstArrayReadingAValue) {
  const auto first = std::make_shared<PulseSensorStream>(TwoInputs());
  const auto second = std::make_shared<PulseSensorStream>(TwoInputs());
  Start({SourceOf("live", {ArrayWith("L1", first), ArrayWith("L2", second)})}, {});
  Select(LiveSessionResource::kResourceKey);
  ASSERT_FALSE(panel.arraySelector()->isHidden());
  ASSERT_EQ(panel.arraySelector()->count(), 2);
  // With nothing read yet, the first array of the source is the one shown.
  EXPECT_EQ(controller->selectedSerial(), "L1");
  // The dial's kinds are numbers: 1 for rev/min, 2 for mph and 3 for km/h.
  EXPECT_EQ(panel.inputView(1)->sensorType(), 1);
  EXPECT_EQ(panel.inputView(2)->sensorType(), 3);
  EXPECT_TRUE(panel.pollTimer()->isActive());
  EXPECT_TRUE(panel.configEnabled(1));
  EXPECT_FALSE(panel.analysisControl(1)->isEnabled()) << "live: no analysis";

  // The poll is called directly, so the test does not depend on when the timer fires.
  controller->timerUpdateViews();
  EXPECT_EQ(controller->selectedSerial(), "L1") << "nothing reads above 0 yet";
  // Counts are running totals: this first one only sets the starting point, and a speed needs the
  // difference to the next.
  second->Feed(100 * kMilliseconds, {{1, 5}});
  second->Feed(200 * kMilliseconds, {{1, 15}});  // 10 pulses in 100 ms at 1 per round: 6000 rev/min
  controller->timerUpdateViews();
  EXPECT_EQ(controller->selectedSerial(), "L2");
  EXPECT_EQ(panel.arraySelector()->currentText().toStdString(), "L2");
  // The poll before this one switched to L2; another is made before the dial and caption are read.
  controller->timerUpdateViews();
  EXPECT_EQ(Caption(1), "Input 1: 6000");
  EXPECT_DOUBLE_EQ(panel.inputView(1)->sensorValue(), 6000.0);
  // Once only: the first array reading later does not take the panel back.
  first->Feed(100 * kMilliseconds, {{1, 5}});
  // 20 pulses in 100 ms at 1 per round are 12000 rev/min, twice the reading of L2, and still the
  // panel stays where it is.
  first->Feed(200 * kMilliseconds, {{1, 25}});
  controller->timerUpdateViews();
  EXPECT_EQ(controller->selectedSerial(), "L2");
  // A source with one array hides the selector.
  liveSources->Set({SourceOf("live", {ArrayWith("L3", std::make_shared<PulseSensorStream>(TwoInputs()))})});
  // Leaving the live source and coming back makes the panel take up the changed list.
  Select(kRecorded);
  Select(LiveSessionResource::kResourceKey);
  EXPECT_TRUE(panel.arraySelector()->isHidden());
}

// The live array chosen before the session reaches the panel (the window binds it later on a busy
// machine): its inputs take clicks all the same, and the popover opens.
TEST_F(SensorPanelSettingsTest, ASourceChosenBeforeTheSessionReachedThePanelIsTheOneShown) {
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  liveSources->Set({SourceOf("live", {ArrayWith("L1", stream)})});
  session->Start();
  Select(LiveSessionResource::kResourceKey);
  // The selection was made earlier and is not repeated, so the controller has to pick up the
  // current source while binding and cannot wait for a change.
  controller->setSession(session, &rig.engine);
  QApplication::processEvents();
  EXPECT_EQ(controller->source(), LiveSessionResource::kResourceKey);
  EXPECT_EQ(panel.inputView(1)->sensorType(), 1);
  EXPECT_TRUE(panel.configEnabled(1));
  EXPECT_TRUE(panel.pollTimer()->isActive());
  QTest::mouseClick(panel.inputView(1), Qt::LeftButton);
  EXPECT_EQ(panel.popoverInput(), 1);
}

TEST_F(SensorPanelSettingsTest, ThePopoverWritesTheSettingsToALiveArrayAndRefusesBadEntries) {
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  Start({SourceOf("live", {ArrayWith("L1", stream)})}, {});
  Select(LiveSessionResource::kResourceKey);
  QTest::mouseClick(panel.inputView(1), Qt::LeftButton);
  ASSERT_EQ(panel.popoverInput(), 1);
  EXPECT_TRUE(panel.popover()->isVisible());
  EXPECT_TRUE(panel.sensorSelection()->isEnabled());
  EXPECT_TRUE(panel.sensorRoundsSelection()->isEnabled());
  EXPECT_EQ(panel.sensorRoundsSelection()->text().toStdString(), "1.00");
  EXPECT_EQ(panel.sensorRoundsDescription()->text().toStdString(), "Pulses per round");
  // The scale end that the dial starts with for rev/min.
  EXPECT_EQ(panel.sensorRangeEndSelection()->text().toStdString(), "6500");

  Enter(panel.sensorRoundsSelection(), "4");
  // Read from the stream and not from the field, so it shows that the value got through to the
  // array.
  EXPECT_DOUBLE_EQ(SettingsOf(*stream, 1).Get("SensorPulsesPerRound").GetDouble(), 4.0);
  Enter(panel.averagingTimeSelection(), "0.5");
  EXPECT_DOUBLE_EQ(SettingsOf(*stream, 1).Get("SensorPulsesAverageTime").GetDouble(), 0.5);
  panel.sensorSelection()->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so the
  // test sends it itself.
  emit panel.sensorSelection()->activated(2);
  EXPECT_EQ(SettingsOf(*stream, 1).Get("SensorType").GetString(), "SensorTypeMph");
  EXPECT_EQ(panel.inputView(1)->sensorType(), 2);
  EXPECT_EQ(panel.sensorRoundsDescription()->text().toStdString(), "Hz per mph");
  // One change for each accepted entry: the pulses, the averaging time and the kind.
  EXPECT_EQ(stream->changes, 3);
  // A field left unedited (focus moving on) writes nothing.
  emit panel.averagingTimeSelection()->editingFinished();
  EXPECT_EQ(stream->changes, 3);

  // Refused: nothing reaches the array, the popover says why and shows the kept value.
  const struct {
    QLineEdit* field;
    const char* text;
  } refused[] = {{panel.sensorRoundsSelection(), "0"},    {panel.sensorRoundsSelection(), "-2"},
                 {panel.sensorRoundsSelection(), "many"}, {panel.sensorRoundsSelection(), "nan"},
                 {panel.sensorRoundsSelection(), "inf"},  {panel.sensorRoundsSelection(), "1e400"},
                 {panel.sensorRoundsSelection(), "0x10"}, {panel.averagingTimeSelection(), "0.01"},
                 {panel.averagingTimeSelection(), "x"},   {panel.averagingTimeSelection(), "-inf"},
                 {panel.averagingTimeSelection(), "0x10"}};
  // The texts cover different ways to fail: 0 and -2 are numbers out of range, 0.01 lies below the
  // shortest averaging time of 0.05 s, 1e400 is beyond the largest double (about 1.8e308), and
  // 0x10 would be 16 to a parser that accepts hexadecimal.
  for (const auto& entry : refused) {
    Enter(entry.field, entry.text);
    EXPECT_EQ(stream->changes, 3) << entry.text;
    EXPECT_FALSE(panel.popoverMessage()->isHidden()) << entry.text;
  }
  // The last accepted entries, 4 and 0.5, shown again with two decimals.
  EXPECT_EQ(panel.sensorRoundsSelection()->text().toStdString(), "4.00");
  EXPECT_EQ(panel.averagingTimeSelection()->text().toStdString(), "0.50");
  // The scale end stays with the dial, clamped.
  Enter(panel.sensorRangeEndSelection(), "120");
  EXPECT_DOUBLE_EQ(panel.inputView(1)->sensorMax(), 120.0);
  // The kind is mph by now, and its dial ends at 250 at most, so 900 becomes 250. The 6500 seen
  // earlier belonged to rev/min.
  Enter(panel.sensorRangeEndSelection(), "900");
  EXPECT_DOUBLE_EQ(panel.inputView(1)->sensorMax(), 250.0);
  EXPECT_EQ(panel.sensorRangeEndSelection()->text().toStdString(), "250") << "the field shows the clamped end";
  // Clamping is not a refusal: the message left by the refused entries is gone and no new one
  // appears.
  EXPECT_TRUE(panel.popoverMessage()->isHidden());
  for (const char* text : {"nan", "inf", "-inf", "1e400", "0x10"}) {
    Enter(panel.sensorRangeEndSelection(), text);
    EXPECT_DOUBLE_EQ(panel.inputView(1)->sensorMax(), 250.0) << text;
    EXPECT_EQ(panel.sensorRangeEndSelection()->text().toStdString(), "250") << text;
    EXPECT_TRUE(panel.popoverMessage()->isHidden()) << text << ": ignored without a word";
  }
  // Still the three changes from above: the scale end belongs to the dial and is not written to
  // the stream.
  EXPECT_EQ(stream->changes, 3);
  // A second click on the same dial closes the popover.
  QTest::mouseClick(panel.inputView(1), Qt::LeftButton);
  EXPECT_EQ(panel.popoverInput(), 0);
}

TEST_F(SensorPanelSettingsTest, ARecordingDisablesKindAndPulsesAndOpensTheAnalysisOfOneInputAtATime) {
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  Start({}, {SourceOf("recording", {ArrayWith("F1", stream)})});
  Select(kRecorded);
  ASSERT_EQ(controller->source(), kRecorded);
  QTest::mouseClick(panel.inputView(2), Qt::LeftButton);
  ASSERT_EQ(panel.popoverInput(), 2);
  // The kind and the pulses belong to what was recorded, so they cannot be changed afterwards.
  EXPECT_FALSE(panel.sensorSelection()->isEnabled());
  EXPECT_FALSE(panel.sensorRoundsSelection()->isEnabled());
  panel.popover()->hide();

  // Stands in for the time range selected in the recording; the opener must receive exactly this
  // pair, 1000 to 9000.
  controller->setSelectionSource([] { return std::make_pair(ZqTimestamp(1000), ZqTimestamp(9000)); });
  ASSERT_TRUE(panel.analysisControl(1)->isEnabled());
  QTest::mouseClick(panel.analysisControl(1), Qt::LeftButton);
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0].input, 1);
  EXPECT_EQ(opener->opened[0].serial, "F1");
  EXPECT_EQ(opener->opened[0].start, ZqTimestamp(1000));
  EXPECT_EQ(opener->opened[0].end, ZqTimestamp(9000));
  EXPECT_TRUE(panel.analysisControl(1)->isChecked());
  EXPECT_FALSE(panel.analysisControl(2)->isEnabled()) << "one analysis at a time";
  // Deselecting closes the window; its close callback gives the other input back.
  QTest::mouseClick(panel.analysisControl(1), Qt::LeftButton);
  // The click leads to closeAnalysis, the opener runs the kept callback, and that callback is what
  // releases both controls.
  EXPECT_EQ(opener->closes, 1);
  EXPECT_TRUE(panel.analysisControl(2)->isEnabled());
  EXPECT_FALSE(panel.analysisControl(1)->isChecked());
  EXPECT_TRUE(errors.empty());
}

TEST_F(SensorPanelSettingsTest, AnalysisClicksWithoutARecordedRpmStreamExplainWhy) {
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  // The recorded source has no arrays at all, which leads to the second of the two messages.
  Start({SourceOf("live", {ArrayWith("L1", stream)})}, {SourceOf("empty", {})});
  Select(LiveSessionResource::kResourceKey);
  // The controller is called directly because the control is disabled for a live source and would
  // take no click.
  controller->analysisControlsClick(1, true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "File not selected: Rpm analysis can only be performed on a recorded file.");
  // A recording without any group changes nothing but says so.
  Select(kRecorded);
  controller->analysisControlsClick(1, true);
  // The source is now a recording, so the first check passes and the missing stream is what gets
  // reported.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1],
            "File not containing rpm data: Rpm analysis can only be performed on a rpm recorded stream in "
            "a file.");
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_FALSE(panel.analysisControl(1)->isChecked());
}

TEST(SensorPanelRealDisplayTest, ThePanelTakesClicksFromXdotoolOnAnXServer) {
  // The second run has the variable set, so this test can never start a third.
  if (InRealWindow()) GTEST_SKIP() << "the panel's own run";
  ZqXvfbDisplay display(1200, 800, true);
  ZQ_REQUIRE_DISPLAY(display);
  // On Linux this link leads to the running program itself, wherever it was built.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // Both variables are set for this one command only; the current process keeps its offscreen
  // platform.
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " ZQ_SENSOR_PANEL_REAL_WINDOW=1 " + zqtest::Quoted(program) +
                  " --gtest_filter='SensorPanelSettingsTest.ClicksFromXdotool*'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The exit code is not enough: googletest also returns 0 when tests are skipped or the filter
  // matches none. The count has to be changed when a test is added whose name starts with
  // ClicksFromXdotool.
  EXPECT_NE(result.output.find("[  PASSED  ] 2 tests"), std::string::npos) << result.output;
}

TEST_F(SensorPanelSettingsTest, ClicksFromXdotoolOpenThePopoverAndTheAnalysis) {
  if (!InRealWindow())
    GTEST_SKIP() << "runs on the display of SensorPanelRealDisplayTest.ThePanelTakesClicksFromXdotoolOnAnXServer";
  ZQ_REQUIRE_TOOL("xdotool");
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  Start({}, {SourceOf("recording", {ArrayWith("F1", stream)})});
  Select(kRecorded);
  ShowPanel();
  ASSERT_EQ(Click(panel.inputView(1)), 0);
  // xdotool may be done before Qt has handled the click, so the result is waited for and not
  // checked at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.popoverInput() == 1; }));
  EXPECT_FALSE(panel.sensorSelection()->isEnabled()) << "a recording's kind stays";
  panel.popover()->hide();
  ASSERT_EQ(Click(panel.analysisControl(2)), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener->opened.size() == 1; }));
  EXPECT_EQ(opener->opened[0].input, 2);
  // The analysis of input 2 is open, which locks the control of input 1.
  EXPECT_FALSE(panel.analysisControl(1)->isEnabled());
  panel.hide();
}

// Each text typed into each field of a live array's popover and ended with Return: the array keeps
// its settings, the dial its scale end, the field shows the kept value and the popover says why.
TEST_F(SensorPanelSettingsTest, ClicksFromXdotoolTypeNoFiniteNumberIntoALiveArraysPopover) {
  if (!InRealWindow())
    GTEST_SKIP() << "runs on the display of SensorPanelRealDisplayTest.ThePanelTakesClicksFromXdotoolOnAnXServer";
  ZQ_REQUIRE_TOOL("xdotool");
  const auto stream = std::make_shared<PulseSensorStream>(TwoInputs());
  Start({SourceOf("live", {ArrayWith("L1", stream)})}, {});
  Select(LiveSessionResource::kResourceKey);
  ShowPanel();
  ASSERT_EQ(Click(panel.inputView(1)), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.popoverInput() == 1; }));
  ASSERT_TRUE(panel.sensorRoundsSelection()->isEnabled()) << "a live array's pulses are editable";
  // Read before anything is typed, as the value each row must find unchanged.
  const double scaleEnd = panel.inputView(1)->sensorMax();
  const struct {
    QLineEdit* field;
    const char* kept;
    const char* why;
  } fields[] = {
      {panel.sensorRoundsSelection(), "1.00", "The pulses per round must be a number above 0."},
      {panel.averagingTimeSelection(), "0.10", "The averaging time must be at least 0.05 s."},
      {panel.sensorRangeEndSelection(), "6500", ""},  // ignored without a word
  };
  for (const auto& field : fields) {
    // Return ends the edit: the panel's own handler runs first.
    int finished = 0;
    // Qt calls slots in the order they were connected, and the panel connected its own first. Once
    // this counter has gone up, the panel has dealt with the entry and the checks may begin.
    const QMetaObject::Connection counting =
        QObject::connect(field.field, &QLineEdit::editingFinished, [&] { ++finished; });
    for (const char* text : {"nan", "inf", "-inf", "1e400", "0x10"}) {
      const std::string row = field.field->objectName().toStdString() + " <- " + text;
      // Cleared for each row; a message left by the row before would otherwise pass for this
      // one's.
      panel.setPopoverMessage("");
      // The wait asks for more than the count before, because one entry may end the edit more than
      // once.
      const int before = finished;
      ASSERT_EQ(Type(field.field, text), 0) << row;
      ASSERT_TRUE(QTest::qWaitFor([&] { return finished > before; })) << row;
      // An empty reason marks the scale end, where a bad entry is dropped and no message may
      // appear.
      if (*field.why != '\0') {
        EXPECT_FALSE(panel.popoverMessage()->isHidden()) << row;
        EXPECT_EQ(panel.popoverMessage()->text().toStdString(), field.why) << row;
      } else {
        EXPECT_TRUE(panel.popoverMessage()->isHidden()) << row;
      }
      EXPECT_EQ(field.field->text().toStdString(), field.kept) << row;
      const ZqKeyValueList settings = SettingsOf(*stream, 1);
      // Exact comparison is right here, since the value must be the untouched original and not the
      // result of a calculation.
      EXPECT_EQ(settings.Get("SensorPulsesPerRound").GetDouble(), 1.0) << row;
      EXPECT_EQ(settings.Get("SensorPulsesAverageTime").GetDouble(), 0.1) << row;
      EXPECT_EQ(settings.Get("SensorType").GetString(), "SensorTypeRpm") << row;
      EXPECT_EQ(stream->changes, 0) << row;
      EXPECT_EQ(panel.inputView(1)->sensorMax(), scaleEnd) << row;
      EXPECT_EQ(panel.popoverInput(), 1) << row;
    }
    // The slot refers to the counter of this pass through the loop, so it must be gone before that
    // variable is.
    QObject::disconnect(counting);
  }
  // The same keys with a number reach the array.
  ASSERT_EQ(Type(panel.sensorRoundsSelection(), "2"), 0);
  // Shows that the typing does reach the array, so the unchanged settings above come from refusals
  // and not from lost keys.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stream->changes == 1; }));
  EXPECT_EQ(SettingsOf(*stream, 1).Get("SensorPulsesPerRound").GetDouble(), 2.0);
  EXPECT_EQ(panel.sensorRoundsSelection()->text().toStdString(), "2.00");
  EXPECT_TRUE(panel.popoverMessage()->isHidden());
  panel.popover()->hide();
  panel.hide();
}

}  // namespace

}  // namespace zqlsensor_panel_settings_test

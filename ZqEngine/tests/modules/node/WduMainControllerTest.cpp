/*
 * Drives the main screen of both units on a test display with a virtual clock and checks its
 * states, drawn texts, frames, buzzes and the actions it sends. A test acts from two sides, the
 * setters of WduState and button events, and then lets display time pass so that holds, timeouts
 * and the screensaver run without real waiting. The shared rig wires state, screen, navigation and
 * clocks together. The typed tests run on both units, while most plain ones pin down the button
 * rules of one. Frames are compared with goldens under names built from the unit and the state.
 */
#include <gtest/gtest.h>
#include <modules/node/WduMainController.h>
#include <modules/node/WduMainMenuController.h>
#include <modules/node/WduScreenEnvironment.h>
#include <zqf/image/ZqAvatar.h>

#include "ZqNodeScreenTestSupport.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Action = WduState::Action;

// 2026-03-14T14:05:27Z: an odd second, so that the clock's colon shows.
constexpr int64_t kInstant = 1773497127;

// The main screen as the unit's navigation root on the test display, on its virtual clock, with
// a fixed wall clock, the unit's pictures and a state whose actions are recorded.
template <typename Hardware>
struct MainScreenRig {
  // Members are built in this order and destroyed in reverse, and later ones use earlier ones: the
  // environment's clocks read the display, the connection's callback writes to the actions, and
  // the navigation takes the main screen as its root. Keep the order when adding a member.
  ZqScreenSprites sprites;
  ZqTestDisplayDevice<Hardware> display;
  // The wall clock at display time zero. The environment adds the display's time to it, so
  // advancing the display also moves the clock in the header, and a test can shift this value to
  // draw another second.
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(seconds(kInstant));
  // Both clocks capture this, so a rig must stay where it was built: a copy or a moved rig would
  // still read the display of the first one.
  ZqScopedWduScreenEnvironment environment{
      7, [this] { return std::chrono::steady_clock::time_point(std::chrono::hours(1) + display.Now()); },
      [this] { return wall + display.Now(); }};
  // The function passed first runs its work at once on the calling thread. That is why a test can
  // check the screen's state directly after a setter, without running the display in between.
  std::shared_ptr<WduState> state = std::make_shared<WduState>(
      [](std::function<void()> f) { f(); }, WduState::ServerInformation{"unit-7", ZqVersion(1, 4, 2, "-beta-3")}, 1000);
  // Collects the actions in the order they are sent. Tests compare the whole vector, so one with
  // several phases clears it in between, or an earlier StartRecording would count against the
  // later phase.
  std::vector<Action> actions;
  ZqScopedConnection connection{state->ConnectToActionTriggered([this](Action action) { actions.push_back(action); })};
  std::shared_ptr<WduMainController<Hardware>> main = std::make_shared<WduMainController<Hardware>>(state);
  std::shared_ptr<NavigationController<Hardware>> navigation = std::make_shared<NavigationController<Hardware>>(
      main, [this] { return std::chrono::steady_clock::time_point(display.Now()); });

  // Work left over from installing the navigation is run here, so that a test begins with a
  // settled root screen.
  MainScreenRig() {
    display.SetFramePeriod(milliseconds(20));
    display.SetScreenController(navigation);
    display.RunPending();
  }
  // Presses without releasing: the button stays held while the test advances the display, which is
  // how the hold times are measured. A test that wants a short press uses Press, where no display
  // time is advanced between the two events.
  void Down(int button) {
    display.Button(typename Hardware::Button{button}, ZqHardwareEvent::Press);
    display.RunPending();
  }
  void Up(int button) {
    display.Button(typename Hardware::Button{button}, ZqHardwareEvent::Release);
    display.RunPending();
  }
  void Press(int button) {
    Down(button);
    Up(button);
  }
  // Returns the newest frame without asking for one, which shows what the screen drew by itself.
  // At least one frame must have been drawn, as back() of an empty list is undefined.
  const ZqScreenFrame<Hardware>& LastFrame() const { return *display.Frames().back(); }
  const ZqScreenFrame<Hardware>& Draw() {
    display.TriggerRedraw();
    display.RunPending();
    return LastFrame();
  }
  // Gives the buzzer patterns as plain numbers. In the tests below, starting a recording and
  // shutting down play 0, while a refusal and a stop play 1.
  std::vector<int> Played() const {
    std::vector<int> played;
    for (auto pattern : display.BuzzerLog()) played.push_back(int(pattern));
    return played;
  }
  void Connect(const std::string& serial = "ZQ-0042") {
    WduState::ConnectedSource source;
    source.serial = serial;
    source.sampleRate = 48000.0;
    source.firmwareVersion = ZqVersion(2, 1, 0, "-rc1");
    source.partNumber = "P-100";
    source.revisionNumber = "B";
    // The picture is found relative to the goldens: the first parent_path() drops the name "x",
    // the second leaves the golden folder, and RecorderUnit_gfx lies beside it. No golden called
    // "x" is needed, as the path is only taken apart.
    source.avatar = std::make_shared<ZqAvatar>(
        ZqAvatar::Png, ZqAvatar::Front,
        (GoldenPath("x").parent_path().parent_path() / "RecorderUnit_gfx" / "fendralBackView_122x87.png").string(),
        ZqSize2<int>(122, 87));
    state->SetConnectedSources({source});
  }
  // Leaves the average data rate at 0, as before a recording has been measured, so the remaining
  // time comes from the nominal rate: 24500000000 bytes at 7000000 per second last 3500 s, shown
  // as 58 minutes.
  void SetStorage(int64_t free, int64_t total, StorageStatus::DiskStatus status = StorageStatus::DiskStatus::None) {
    StorageStatus storage;
    storage.bytesFree = free;
    storage.bytesTotal = total;
    storage.averageDataRate = 0;
    storage.nominalDataRate = 7000000;
    storage.diskStatus = status;
    state->SetStorageStatus(storage);
  }
  void SetBattery(int32_t charge, BatteryStatus::State batteryState) {
    BatteryStatus battery;
    battery.state = batteryState;
    battery.chargePercent = {charge, 0, 100};
    state->SetBatteryStatus(battery);
  }
  // Matches a whole drawn text, not a part of one. The texts of earlier frames can still be in the
  // list, so a test that expects a text to be absent, or to come from the next frame, clears the
  // list first. The cast is there because DrawnTexts() is called on a const member; nothing is
  // changed through it.
  bool Drew(const std::string& text) const {
    const auto& texts = const_cast<ZqScopedWduScreenEnvironment&>(environment).DrawnTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

template <typename Hardware>
constexpr bool kSmall = std::is_same_v<Hardware, uWDU>;

// Part of the golden file names, as in "main_uwdu_no_source", so a change here needs the goldens
// renamed as well.
template <typename Hardware>
std::string Unit() {
  return kSmall<Hardware> ? "uwdu" : "fendral";
}

template <typename Hardware>
class WduMainControllerTest : public ::testing::Test {};
using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(WduMainControllerTest, Units);

using State = WduMainController<uWDU>::State;

// WduMainController<uWDU>::State and WduMainController<Fendral>::State are distinct types. As both
// come from the same template their values agree, and the conversion to int lets one State alias
// serve the tests of both units.
template <typename Hardware>
int StateOf(const MainScreenRig<Hardware>& unit) {
  return int(unit.main->CurrentState());
}

// Every state drawn once per unit, the header with storage, battery, network and clock.
TYPED_TEST(WduMainControllerTest, DrawsEachState) {
  using HW = TypeParam;
  MainScreenRig<HW> unit;
  const std::string name = "main_" + Unit<HW>() + "_";
  unit.SetStorage(24500000000, 64000000000);
  unit.SetBattery(47, BatteryStatus::State::Discharging);
  unit.state->SetWifiStatus(WduState::WifiStatus::Enabled);
  EXPECT_EQ(StateOf(unit), int(State::NoSource));
  ExpectMatchesGolden(unit.Draw(), name + "no_source");
  EXPECT_TRUE(unit.Drew(kSmall<HW> ? "No source" : "Waiting for array..."));
  EXPECT_TRUE(unit.Drew("14")) << "the clock's hours";
  EXPECT_TRUE(unit.Drew("05 UTC"));
  EXPECT_TRUE(unit.Drew(":")) << "an odd second shows the colon";
  if constexpr (kSmall<HW>) {
    // From 10 GB on the decimals are dropped, so 24.5 GB reads 24GB.
    EXPECT_TRUE(unit.Drew("24GB / 58m"));
  } else {
    EXPECT_TRUE(unit.Drew("47")) << "the battery percentage";
  }

  unit.Connect();
  EXPECT_EQ(StateOf(unit), int(State::ConnectedSource));
  // The picture given by Connect() is 122x87; the screen must have fitted it to the square of its
  // own layout.
  const int32_t size = HW::screenLayout.avatarSize;
  EXPECT_EQ(unit.main->Avatar().dimensions.width, uint32_t(size));
  EXPECT_EQ(unit.main->Avatar().dimensions.height, uint32_t(size));
  ExpectMatchesGolden(unit.Draw(), name + "connected");
  if constexpr (kSmall<HW>) {
    EXPECT_TRUE(unit.Drew("ZQ-0042"));
  }

  unit.SetBattery(47, BatteryStatus::State::ConnectedToExternalPowerAndCharging);
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(5)});
  EXPECT_EQ(StateOf(unit), int(State::RecordingSource));
  ExpectMatchesGolden(unit.Draw(), name + "recording_5s");
  EXPECT_TRUE(unit.Drew("00h 00:05"));

  // The first recording is ended before the next is reported, so that the second one is entered
  // anew with its own duration: 3723 s are 1 h, 2 min and 3 s.
  unit.state->SetRecordingState(WduRecordingState::NotRecording{});
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(3723)});
  ExpectMatchesGolden(unit.Draw(), name + "recording_1h02m03s");
  EXPECT_TRUE(unit.Drew("01h 02:03"));

  // A stop reported by the state goes straight to finalizing; the confirmations belong to the
  // buttons. Once NotRecording follows, the screen returns to the connected source, which was not
  // removed meanwhile.
  unit.state->SetRecordingState(WduRecordingState::StoppingRecording{});
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingFinalizing));
  ExpectMatchesGolden(unit.Draw(), name + "stopping");
  unit.state->SetRecordingState(WduRecordingState::NotRecording{});
  EXPECT_EQ(StateOf(unit), int(State::ConnectedSource));

  // The fraction 0.4 becomes 40 percent on a progress screen of its own, which lies over the main
  // screen until a status with false arrives.
  unit.state->SetFormatStatus({true, 0.4, "Formatting SD card"});
  ASSERT_TRUE(unit.main->FormatProgressScreen());
  EXPECT_EQ(unit.main->FormatProgressScreen()->progress, 40);
  unit.display.Advance(milliseconds(300));
  ExpectMatchesGolden(unit.LastFrame(), name + "format_40");
  unit.state->SetFormatStatus({false, 1.0, "Done"});
  EXPECT_FALSE(unit.main->FormatProgressScreen());
  unit.display.Advance(milliseconds(300));
  EXPECT_EQ(unit.navigation->Current(), unit.main);

  // The screensaver after 30 s without input, with the seeded positions.
  unit.display.Advance(milliseconds(30000));
  EXPECT_TRUE(unit.navigation->IsDimmed());
  ExpectMatchesGolden(unit.Draw(), name + "screensaver");
  EXPECT_TRUE(unit.main->IsDimmed());

  // Shutting down: the uWDU's button 1 held, the Fendral's power button held.
  const int button = kSmall<HW> ? 1 : 0;
  unit.Down(button);  // wakes the screen and is swallowed
  unit.Up(button);
  unit.Down(button);
  // Long enough for both units, as the uWDU needs 3000 ms and the Fendral 2900 ms. The count
  // starts with the second press, since the first one only woke the screen.
  unit.display.Advance(milliseconds(3100));
  EXPECT_EQ(StateOf(unit), int(State::ShuttingDown));
  EXPECT_TRUE(unit.main->IsLocked());
  ExpectMatchesGolden(unit.Draw(), name + "shutdown");
  // Entering the state and sending the action are two steps: the shutdown picture shows first and
  // the action follows within the next second. Sending it at once would fail here, sending it
  // twice fails below.
  EXPECT_TRUE(std::find(unit.actions.begin(), unit.actions.end(), Action::Shutdown) == unit.actions.end());
  unit.display.Advance(milliseconds(1000));
  EXPECT_EQ(std::count(unit.actions.begin(), unit.actions.end(), Action::Shutdown), 1);
  // Terminal: nothing changes it any more.
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
  unit.state->SetConnectedSources({});
  EXPECT_EQ(StateOf(unit), int(State::ShuttingDown));
}

// The goldens are well-formed PNG files and ImageMagick sees no differing pixel against a frame.
TYPED_TEST(WduMainControllerTest, GoldensPassRealTools) {
  using HW = TypeParam;
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  // Text drawn with another font would differ from the goldens in its pixels, so a mismatch is
  // reported by name before any picture is compared.
  const std::string mismatch = GoldenFontMismatch();
  ASSERT_TRUE(mismatch.empty()) << mismatch;
  MainScreenRig<HW> unit;
  const std::string prefix = "main_" + Unit<HW>() + "_";
  // These are the names DrawsEachState uses for both units. A state added there needs its name
  // here too, or its golden is not checked with pngcheck.
  for (const char* state : {"no_source", "connected", "recording_5s", "recording_1h02m03s", "stopping", "format_40",
                            "screensaver", "shutdown"}) {
    const auto check = zqtest::Run("pngcheck -q " + zqtest::Quoted(GoldenPath(prefix + state).string()));
    EXPECT_EQ(check.exitCode, 0) << state << ": " << check.output;
  }
  // The same storage, battery and network as for the "no_source" golden, at the same display time
  // and with no source connected; any difference, even in the clock, would show up as pixels.
  unit.SetStorage(24500000000, 64000000000);
  unit.SetBattery(47, BatteryStatus::State::Discharging);
  unit.state->SetWifiStatus(WduState::WifiStatus::Enabled);
  ZqTestTempFolder folder;
  const auto drawn = folder.Path() / "drawn.png";
  WritePng(unit.Draw().View(), drawn);
  // The AE metric is the number of differing pixels, and "null:" discards the difference picture.
  // The check relies on the printed count, so a message about an unreadable file fails it too.
  const auto compare = zqtest::Run("compare -metric AE " + zqtest::Quoted(drawn.string()) + " " +
                                   zqtest::Quoted(GoldenPath(prefix + "no_source").string()) + " null:");
  EXPECT_EQ(compare.output, "0") << compare.output;
}

// The header clock against Python's zoneinfo for fixed instants and zones.
TYPED_TEST(WduMainControllerTest, ClockFollowsTheUnitsTimeZone) {
  using HW = TypeParam;
  MainScreenRig<HW> unit;
  const std::vector<std::string> zones = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"};
  std::string arguments;
  // Each argument pairs the instant with a zone, for example "1773497127:UTC".
  for (const auto& zone : zones) arguments += " " + std::to_string(kInstant) + ":" + zone;
  const auto result =
      zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/handheld/main_screen_clock.py" + arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t checked = 0;
  while (std::getline(lines, line)) {
    // A line holds the zone's offset in minutes, a bar and the expected clock text. The text is
    // cut as the header draws it: two characters for the hours, one skipped for the colon, then
    // the minutes with the zone, so UTC gives "14" and "05 UTC".
    const auto bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const int32_t minutes = std::stoi(line.substr(0, bar));
    const std::string text = line.substr(bar + 1);
    // The offset is in minutes because zones need not lie on full hours: Asia/Kolkata is 330
    // minutes ahead, which turns 14:05 into 19:35.
    unit.state->SetTimezone(minutes);
    // Without this, a text left from the previous zone could satisfy the checks; zones a whole
    // number of hours apart share the same minutes.
    unit.environment.DrawnTexts().clear();
    unit.Draw();
    EXPECT_TRUE(unit.Drew(text.substr(0, 2))) << text;
    EXPECT_TRUE(unit.Drew(text.substr(3))) << text;
    ++checked;
  }
  // A script that prints nothing would leave the loop without a single check, so the number of
  // lines is compared with the zones.
  EXPECT_EQ(checked, zones.size());
  // An even second hides the colon.
  unit.wall += seconds(1);
  // The frames drawn above had an odd second and put ":" in the list, so it has to be emptied
  // before the colon's absence means anything.
  unit.environment.DrawnTexts().clear();
  unit.Draw();
  EXPECT_FALSE(unit.Drew(":"));
}

// A storage that has not reported yet (-1 bytes free) reads as no storage: no text, no footer.
TYPED_TEST(WduMainControllerTest, UnreportedStorageShowsNoFigures) {
  using HW = TypeParam;
  // No storage status is set on this rig, which leaves the state at its initial value.
  MainScreenRig<HW> unit;
  unit.Connect();
  unit.Draw();
  const auto& texts = unit.environment.DrawnTexts();
  for (const auto& text : texts) {
    // rfind with position 0 tests the beginning of the text. Treated as a real figure, -1 byte
    // would come out as "-0.0" GB.
    EXPECT_NE(text.rfind("-0", 0), 0u) << text;
    EXPECT_EQ(text.find("remaining"), std::string::npos) << text;
  }
}

// The uWDU's header storage text and the Fendral's footer: one decimal below 10 GB and 1 hour.
TEST(WduMainControllerTextTest, StorageTexts) {
  // One storage status with the text expected on each unit: header for the uWDU, footer for the
  // Fendral. The rate is in bytes per second.
  struct Case {
    int64_t free;
    int64_t total;
    int64_t rate;
    const char* header;
    const char* footer;
  };
  // Row 1: 9.96 GB is below 10 GB, keeps its decimal and rounds to 10.0; 64 - 9.96 = 54.04 GB are
  // used, and the rate makes it last 7200 s. The integer division rounds the rate down, so the
  // time lands just above 2 hours or 30 minutes and not below. Row 3: 4500 s are 1.25 hours, shown
  // as 1.2. Row 4: a rate of 0 must give 0 minutes and not a division by zero.
  const Case cases[] = {
      {9960000000, 64000000000, 4980000000 / 3600, "10.0GB / 2.0h", "54 GB / 64 GB - 2.0 hours remaining"},
      {10200000000, 64000000000, 10200000000 / 1800, "10GB / 30m", "54 GB / 64 GB - 30 minutes remaining"},
      {4500000000, 8000000000, 1000000, "4.5GB / 1.2h", "3.5 GB / 8.0 GB - 1.2 hours remaining"},
      {4500000000, 8000000000, 0, "4.5GB / 0m", "3.5 GB / 8.0 GB - 0 minutes remaining"},
  };
  const auto storageOf = [](const Case& test) {
    StorageStatus storage;
    storage.bytesFree = test.free;
    storage.bytesTotal = test.total;
    storage.averageDataRate = test.rate;
    return storage;
  };
  {
    MainScreenRig<uWDU> small;
    for (const Case& test : cases) {
      small.state->SetStorageStatus(storageOf(test));
      small.Draw();
      EXPECT_TRUE(small.Drew(test.header)) << test.header;
    }
  }
  MainScreenRig<Fendral> large;  // one environment at a time: each keeps its own texts
  large.Connect();
  // The footer is read while a recording runs.
  large.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
  for (const Case& test : cases) {
    large.state->SetStorageStatus(storageOf(test));
    large.Draw();
    EXPECT_TRUE(large.Drew(test.footer)) << test.footer;
  }
}

// The screensaver's text stays put for 15 s, then jumps; a recording that starts moves it at once.
TEST(WduMainControllerScreensaverTest, TextJumpsEvery15SecondsAndWithTheRecording) {
  MainScreenRig<Fendral> unit;
  unit.Connect();
  unit.display.Advance(milliseconds(30000));
  ASSERT_TRUE(unit.navigation->IsDimmed());
  // Returns the first column from the left with a pixel that is not black, which is the text's
  // left edge as the screensaver's background is black, or -1 for a black frame. It draws a frame
  // but advances no time, so calling it does not bring the next jump closer.
  const auto leftmost = [&unit] {
    const auto& frame = unit.Draw();
    for (int x = 0; x < 320; ++x) {
      for (int y = 0; y < 240; ++y) {
        const auto colour = PixelAt<Fendral>(frame, x, y);
        if (colour.red || colour.green || colour.blue) return x;
      }
    }
    return -1;
  };
  const int first = leftmost();
  // Also rules out the -1 of a black frame, which would make the comparisons below meaningless.
  ASSERT_GE(first, 5);
  // Two steps of 7 s stay at 14 s, short of the jump; the 2 s after them reach 16 s and pass it.
  unit.display.Advance(milliseconds(7000));
  EXPECT_EQ(leftmost(), first);
  unit.display.Advance(milliseconds(7000));
  EXPECT_EQ(leftmost(), first);
  unit.display.Advance(milliseconds(2000));
  const int second = leftmost();
  EXPECT_NE(second, first) << "moved after 15 s";
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(5)});
  EXPECT_TRUE(unit.navigation->IsDimmed()) << "a state update does not wake the screen";
  // The recording time must come from a frame drawn after the update, so earlier texts are
  // dropped.
  unit.environment.DrawnTexts().clear();
  EXPECT_NE(leftmost(), second) << "the recording moves it at once";
  EXPECT_TRUE(unit.Drew("00h 00:05"));
}

TEST(WduMainControllerTextTest, FormatsTheRecordingTime) {
  // Fractions are cut off, not rounded: 307.9 s count as 307, which is 5 min 7 s. Hours are padded
  // to two digits but may grow beyond them, as 360000 s show.
  EXPECT_EQ(WduMainController<uWDU>::FormatTime(std::chrono::duration<float>(307.9f)), "00h 05:07");
  EXPECT_EQ(WduMainController<uWDU>::FormatTime(std::chrono::duration<float>(3725.0f)), "01h 02:05");
  EXPECT_EQ(WduMainController<Fendral>::FormatTime(std::chrono::duration<float>(360000.0f)), "100h 00:00");
}

// uWDU: 0 and 2 together start a recording; a bad storage refuses it once, for 500 ms.
TEST(WduMainControllerUwduTest, StartsOrRefusesARecording) {
  MainScreenRig<uWDU> unit;
  unit.SetStorage(24500000000, 64000000000);
  unit.Connect();
  unit.Down(0);
  unit.Down(2);
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::StartRecording});
  EXPECT_EQ(unit.Played(), std::vector<int>{0});
  unit.Up(0);
  unit.Up(2);
  // The button only sends the request. The screen changes once the state reports a recording, so
  // it does not claim one that has not begun.
  EXPECT_EQ(StateOf(unit), int(State::ConnectedSource)) << "the state update moves it on";

  unit.actions.clear();
  unit.SetStorage(0, 64000000000, StorageStatus::DiskStatus::Full);
  unit.Down(0);
  unit.Down(2);
  EXPECT_TRUE(unit.actions.empty());
  EXPECT_EQ(StateOf(unit), int(State::RecordingRefused));
  ExpectMatchesGolden(unit.LastFrame(), "main_uwdu_refused");
  unit.display.Advance(milliseconds(200));
  // Draws again during the refusal, because a buzz tied to drawing would sound once per frame. The
  // 0 in the log belongs to the start above.
  unit.Draw();  // a second frame within the 500 ms
  EXPECT_EQ(unit.Played(), (std::vector<int>{0, 1})) << "one refusal, one buzz";
  // Completes the 500 ms. Both buttons are still held at this point, and that must neither repeat
  // the refusal nor send a start.
  unit.display.Advance(milliseconds(300));
  EXPECT_EQ(StateOf(unit), int(State::ConnectedSource));
  EXPECT_TRUE(unit.actions.empty());
}

// A state entered while the refusal shows is not switched back by its return.
TEST(WduMainControllerUwduTest, RefusalReturnsOnlyFromTheRefusal) {
  MainScreenRig<uWDU> unit;
  unit.Connect();
  unit.SetStorage(0, 64000000000, StorageStatus::DiskStatus::Disconnected);
  unit.Down(0);
  unit.Down(2);
  unit.Draw();
  unit.state->SetRecordingState(WduRecordingState::StoppingRecording{});
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingFinalizing));
  // Well past the 500 ms after which the refusal returns. Its timer has to check that the refusal
  // is still showing, or it would put the connected source over a recording that is being
  // finalized.
  unit.display.Advance(milliseconds(1500));
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingFinalizing));
}

// Stop: button 0, then 1 twice; 0 cancels and 3000 ms without answer return.
TEST(WduMainControllerUwduTest, StopsAfterTwoConfirmations) {
  MainScreenRig<uWDU> unit;
  unit.Connect();
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
  unit.Press(0);
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingConfirm1));
  ExpectMatchesGolden(unit.Draw(), "main_uwdu_confirm1");
  // The first confirmation is left without an answer for its full time, and the recording goes on.
  unit.display.Advance(milliseconds(3000));
  EXPECT_EQ(StateOf(unit), int(State::RecordingSource));
  unit.Press(0);
  // The same button that asks for the stop also cancels it, so pressing 0 twice by accident cannot
  // end a recording; the confirmation needs button 1.
  unit.Press(0);
  EXPECT_EQ(StateOf(unit), int(State::RecordingSource)) << "0 cancels";
  unit.Press(0);
  unit.Press(1);
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingConfirm2));
  ExpectMatchesGolden(unit.Draw(), "main_uwdu_confirm2");
  EXPECT_TRUE(unit.actions.empty());
  unit.Press(1);
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::StopRecording});
  EXPECT_EQ(unit.Played(), std::vector<int>{1});
  // Unlike a start, the stop moves the screen on by itself, before the state reports anything.
  EXPECT_EQ(StateOf(unit), int(State::StoppingRecordingFinalizing));
}

// A short press of button 1 opens the main menu unless the interface is restricted; a long one
// shuts down, also while recording; a release before 3000 ms keeps the unit running.
TEST(WduMainControllerUwduTest, Button1OpensTheMenuOrShutsDown) {
  MainScreenRig<uWDU> unit;
  unit.state->SetRestrictedUserInterfaceState(WduState::RestrictedUserInterface::Enabled);
  unit.Press(1);
  EXPECT_EQ(unit.navigation->Current(), unit.main);
  unit.state->SetRestrictedUserInterfaceState(WduState::RestrictedUserInterface::Disabled);
  unit.Press(1);
  EXPECT_TRUE(std::dynamic_pointer_cast<WduMainMenuController<uWDU>>(unit.navigation->Current()));
  // Leaves the menu so that the following presses reach the main screen again.
  unit.navigation->PopToRootController(unit.display);
  unit.display.Advance(milliseconds(500));

  unit.Connect();
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
  unit.Down(1);
  unit.display.Advance(milliseconds(2900));
  unit.Up(1);
  // Takes the time since the press to 4900 ms, so a hold timer that survived the release at 2900
  // ms would have shut the unit down by now.
  unit.display.Advance(milliseconds(2000));
  EXPECT_EQ(StateOf(unit), int(State::RecordingSource));
  EXPECT_EQ(unit.navigation->Current(), unit.main) << "a long press opens no menu";
  unit.Down(1);
  unit.display.Advance(milliseconds(3000));
  EXPECT_EQ(StateOf(unit), int(State::ShuttingDown));
  EXPECT_EQ(unit.Played(), std::vector<int>{0});
  unit.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::Shutdown});
}

// Fendral: record held 3000 ms stops once; power held 2900 ms shuts down; earlier releases send
// nothing.
TEST(WduMainControllerFendralTest, HeldButtonsStopAndShutDown) {
  MainScreenRig<Fendral> unit;
  unit.SetStorage(24500000000, 64000000000);
  unit.Connect();
  unit.Press(2);
  EXPECT_TRUE(std::dynamic_pointer_cast<WduMainMenuController<Fendral>>(unit.navigation->Current()));
  unit.navigation->PopToRootController(unit.display);
  unit.display.Advance(milliseconds(500));
  unit.Press(4);
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::StartRecording});
  unit.actions.clear();
  unit.state->SetRecordingState(WduRecordingState::Recording{seconds(0)});
  // A short press during a recording must neither start another one nor stop this one; stopping
  // takes the full hold.
  unit.Press(4);
  EXPECT_TRUE(unit.actions.empty()) << "already recording";

  unit.Down(4);
  ASSERT_TRUE(unit.main->HeldButtonProgressScreen());
  EXPECT_EQ(unit.main->HeldButtonProgressScreen()->progress, 0);
  unit.display.Advance(milliseconds(1500));
  unit.Press(1);  // other buttons change nothing
  // 1500 of 3000 ms are 50 percent. The range leaves room for progress that moves in steps, so the
  // last step may lie a little before the halfway point.
  const int halfway = unit.main->HeldButtonProgressScreen()->progress;
  EXPECT_GE(halfway, 48);
  EXPECT_LE(halfway, 51);
  ExpectMatchesGolden(unit.LastFrame(), "main_fendral_hold_to_stop");
  // Brings the hold to 2990 ms, 10 ms short of the stop.
  unit.display.Advance(milliseconds(1490));
  unit.Up(4);
  unit.display.Advance(milliseconds(100));
  EXPECT_FALSE(unit.main->HeldButtonProgressScreen());
  EXPECT_EQ(unit.navigation->Current(), unit.main);
  EXPECT_TRUE(unit.actions.empty()) << "released after 2990 ms";

  unit.Down(4);
  unit.display.Advance(milliseconds(3100));
  EXPECT_EQ(unit.actions, std::vector<Action>{Action::StopRecording});
  EXPECT_EQ(unit.Played().back(), 1);
  // The progress goes away with the stop, although the button is still down. The exact comparison
  // of the actions also shows that holding on sends no second stop.
  EXPECT_FALSE(unit.main->HeldButtonProgressScreen());
  unit.Up(4);

  unit.Down(0);
  // For the power button the progress is looked for after 100 ms, whereas the record button's is
  // there directly after the press.
  unit.display.Advance(milliseconds(100));
  ASSERT_TRUE(unit.main->HeldButtonProgressScreen());
  unit.display.Advance(milliseconds(2000));
  unit.Up(0);
  unit.display.Advance(milliseconds(100));
  EXPECT_FALSE(unit.main->HeldButtonProgressScreen());
  EXPECT_NE(StateOf(unit), int(State::ShuttingDown));

  unit.Down(0);
  unit.display.Advance(milliseconds(100));
  // Together with the 100 ms before, the hold lasts 3060 ms and passes the 2900 ms limit.
  unit.display.Advance(milliseconds(2960));
  EXPECT_EQ(StateOf(unit), int(State::ShuttingDown));
  unit.display.Advance(milliseconds(1000));
  EXPECT_EQ(unit.actions.back(), Action::Shutdown);
  // The two confirmations belong to the uWDU's way of stopping. The Fendral has no picture for
  // them, and being forced into one has to end in an exception, not in a blank frame.
  EXPECT_THROW(
      {
        MainScreenRig<Fendral> other;
        other.main->SwitchToState(other.display, WduMainController<Fendral>::State::StoppingRecordingConfirm1);
        ZqScreenFrame<Fendral> frame;
        other.main->RenderFrame(frame, other.display);
      },
      std::runtime_error);
}

// A main screen that has left its navigation is never called back by its hold, state, refusal,
// shutdown or progress timers.
TYPED_TEST(WduMainControllerTest, TimersEndWithTheScreen) {
  using HW = TypeParam;
  MainScreenRig<HW> unit;
  unit.Connect();
  // A second main screen on the same state, pushed over the root, because the rig itself keeps the
  // root alive and its end could not be observed.
  auto screen = std::make_shared<WduMainController<HW>>(unit.state);
  std::weak_ptr<WduMainController<HW>> watch = screen;
  unit.navigation->PushController(unit.display, screen, false);
  unit.display.RunPending();
  if constexpr (kSmall<HW>) {
    unit.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
    unit.Down(1);  // the hold timer
    unit.Up(1);
    unit.Down(1);
    unit.Press(0);  // the state timer of the first confirmation
  } else {
    unit.state->SetRecordingState(WduRecordingState::Recording{seconds(1)});
    unit.Down(4);  // the progress tick
  }
  screen->Shutdown(unit.display);  // the shutdown timer
  // Gives up the test's own reference, so that popping the screen below should release the last
  // one.
  screen.reset();
  unit.navigation->PopToRootController(unit.display);
  unit.display.Advance(milliseconds(500));
  // Expiry proves that no pending timer owns the screen. A callback holding a shared pointer would
  // keep it alive here.
  EXPECT_TRUE(watch.expired());
  // Lets the remaining timers come due after the screen is gone: the holds and confirmations take
  // up to 3000 ms, and the shutdown action would follow within about a second. None of them may
  // reach the destroyed screen or send the action.
  unit.display.Advance(milliseconds(6000));
  EXPECT_TRUE(std::find(unit.actions.begin(), unit.actions.end(), Action::Shutdown) == unit.actions.end());
}

}  // namespace

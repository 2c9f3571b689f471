/*
 * Exercises the unit controller, its command and kernel log helpers, the platform that owns it,
 * battery monitoring and the factory interface against temporary folders and a simulated USB card.
 * Settings are checked both through the getters and as files on disk, while signals and errors are
 * captured by callbacks into plain vectors and counters. Tests with a card attach it to the
 * simulated bus and then call SetupEvents, which returns with the connection up. Card events are
 * handled on another thread, so those tests wait on ZqTestEvents before they look at results. The
 * local rigs rely on member order: whatever a callback touches is declared before the object that
 * calls it.
 */
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/FendralUnitController.h>
#include <zqf/quillback/FendralUnitPlatform.h>

#include <gtest/gtest.h>

#include "quillback/FendralHardwareTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using State = HapticFeedbackController::HapticFeedbackState;

// A unit controller on a temporary settings folder whose "dmesg" answers `log`, with its
// signals recorded.
struct UnitRig {
  // Declared before the unit because the unit's initializer calls folder.Path(), and destroyed
  // after it. The lambdas below capture this, so a rig must stay where it was built and not be
  // copied or moved.
  ZqTestTempFolder folder;
  // Read when the command runs, not when the rig is built, so a test may fill it in at any time
  // before Start.
  std::string log;
  std::vector<std::string> commands;
  std::vector<std::string> errors;
  int settingsChanged = 0;
  // Stands in for running a shell command: it notes the command line and answers the prepared
  // text, so nothing is executed on the host.
  FendralUnitController unit{folder.Path(), [this](const std::string& command) {
                               commands.push_back(command);
                               return log;
                             }};
  // Each error is flattened to "id|title|severity", for example "rtc.voltage|RTC battery
  // failure|3", so that a whole sequence compares as a vector of strings. The message text is left
  // out.
  ZqConnection errorConnection = unit.ConnectToErrorSet(
      [this](std::string_view id, zqf::SystemErrorTitle title, std::string_view, zqf::EventSeverity severity) {
        errors.push_back(std::string(id) + "|" + std::string(title.View()) + "|" +
                         std::to_string(static_cast<int>(severity)));
      });
  // Declared after the unit, so the connections are destroyed while the unit still exists.
  ZqConnection settingsConnection = unit.ConnectToSettingsChanged([this] { ++settingsChanged; });
};

}  // namespace

TEST(FendralUnitController, KeepsItsFlagsAsFilesAndSignalsEachChange) {
  UnitRig rig;
  EXPECT_TRUE(rig.unit.SupportsRecordOnBoot());
  EXPECT_TRUE(rig.unit.SupportsRestrictedUserInterface());
  EXPECT_FALSE(rig.unit.GetRecordOnBootEnabled());
  EXPECT_FALSE(rig.unit.IsUserInterfaceRestriced());
  rig.unit.SetRecordOnBootEnabled(true);
  rig.unit.SetUserInterfaceRestricted(true);
  EXPECT_TRUE(rig.unit.GetRecordOnBootEnabled());
  EXPECT_TRUE(rig.unit.IsUserInterfaceRestriced());
  EXPECT_EQ(ZqTestTempFolder::ReadFile(rig.folder / "recordOnBootEnabled"), "");
  // The file name must match what is on disk letter for letter; the Python test further down opens
  // the same spelling.
  EXPECT_TRUE(std::filesystem::exists(rig.folder / "retrictedModeEnabled"));
  // A second controller on the same folder reads what the first wrote.
  FendralUnitController other(rig.folder.Path());
  EXPECT_TRUE(other.GetRecordOnBootEnabled());
  EXPECT_TRUE(other.IsUserInterfaceRestriced());
  rig.unit.SetRecordOnBootEnabled(false);
  rig.unit.SetUserInterfaceRestricted(false);
  EXPECT_FALSE(std::filesystem::exists(rig.folder / "recordOnBootEnabled"));
  // The second controller had answered true before and was not written to, so its answer now comes
  // from the folder and not from a value it remembered.
  EXPECT_FALSE(other.IsUserInterfaceRestriced());
  // Two flags switched on and two switched off make four signals. The writes went through
  // rig.unit, which is the object the counter is connected to.
  EXPECT_EQ(rig.settingsChanged, 4);
}

TEST(FendralUnitController, ReadsTheHapticFileAndRepairsInvalidContent) {
  struct Case {
    const char* content;  // nullptr: no file
    State expected;
    // Whether the file exists after the read. It is false both where no file was written and where
    // the read removed content it did not recognise.
    bool kept;
  };
  // Surrounding blanks are ignored, and "weakstrong" gives 1 because weak is found although strong
  // is there too. "loud" matches no strength, so the state falls back to 0 and the file is
  // removed.
  const Case cases[] = {
      {nullptr, State{0}, false}, {"  strong ", State{3}, true}, {"weakstrong", State{1}, true}, {"", State{2}, true},
      {"normal", State{2}, true}, {"loud", State{0}, false},     {"\n", State{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    // A new rig for each case gives it an empty folder, so a file left by one case can't decide
    // the next.
    UnitRig rig;
    const auto file = rig.folder / "hapticFeedbackDisabled";
    if (c.content) ZqTestTempFolder::WriteFile(file, c.content);
    // The getter has to run before the file is looked at, because the read itself is what deletes
    // invalid content.
    EXPECT_EQ(rig.unit.GetHapticFeedbackState(), c.expected);
    EXPECT_EQ(std::filesystem::exists(file), c.kept);
  }
}

// State 0 is stored as the absence of the file, and states 1 to 3 as one word in it. A state
// outside 0 to 3 is refused with an exception.
TEST(FendralUnitController, WritesTheHapticStrengthAndHandsItToTheHardware) {
  UnitRig rig;
  const auto file = rig.folder / "hapticFeedbackDisabled";
  EXPECT_TRUE(rig.unit.SupportsHapticFeedback());
  rig.unit.SetHapticFeedbackState(State{2});
  EXPECT_EQ(ZqTestTempFolder::ReadFile(file), "normal");
  EXPECT_EQ(rig.settingsChanged, 1);
  // Indexed by the state's value; nullptr at index 0 marks the state that has no file.
  const char* const texts[] = {nullptr, "weak", "normal", "strong"};
  // Counting down leaves "weak" on disk when 0 is set, so the last round proves that an existing
  // file is removed and not merely that none was made.
  for (int32_t value = 3; value >= 0; --value) {
    rig.unit.SetHapticFeedbackState(State{value});
    if (texts[value]) {
      EXPECT_EQ(ZqTestTempFolder::ReadFile(file), texts[value]);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(rig.unit.GetHapticFeedbackState(), State{value});
  }
  EXPECT_THROW(rig.unit.SetHapticFeedbackState(State{4}), std::runtime_error);
  // One signal from the first call and four from the loop make five; the throwing call adds none.
  EXPECT_EQ(rig.settingsChanged, 5) << "a refused state fires nothing";

  // Start gives the stored strength to the hardware, and later changes follow.
  rig.unit.SetHapticFeedbackState(State{3});
  // The strength was stored while there was no hardware controller, so the 3 read below can only
  // have been handed over by Start.
  rig.unit.Start();
  ASSERT_NE(rig.unit.GetFendralHardwareController(), nullptr);
  EXPECT_EQ(rig.unit.GetFendralHardwareController()->GetBuzzerStrength(), 3);
  rig.unit.SetHapticFeedbackState(State{1});
  EXPECT_EQ(rig.unit.GetFendralHardwareController()->GetBuzzerStrength(), 1);
}

// What cat and python3 read from the settings files: the one-word strength without a line end,
// and empty flag files.
TEST(FendralUnitController, ItsSettingsFilesReadBackWithCatAndPython) {
  ZQ_REQUIRE_TOOL("cat");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  UnitRig rig;
  rig.unit.SetRecordOnBootEnabled(true);
  rig.unit.SetUserInterfaceRestricted(true);
  const char* const texts[] = {"weak", "normal", "strong"};
  // Here index 0 holds the word for state 1, hence the value - 1 below; state 0 is left out as it
  // has no file to read.
  for (int32_t value = 1; value <= 3; ++value) {
    rig.unit.SetHapticFeedbackState(State{value});
    const std::string file = zqtest::Quoted((rig.folder / "hapticFeedbackDisabled").string());
    EXPECT_EQ(zqtest::Run("cat " + file).output, texts[value - 1]);
    // Python's repr of the raw bytes makes a stray line end visible: "weak" prints as b'weak',
    // while a trailing newline would print as b'weak\n'. The newline expected at the end comes
    // from print.
    EXPECT_EQ(
        zqtest::Run("/usr/bin/python3 -c 'import sys; print(repr(open(sys.argv[1], \"rb\").read()))' " + file).output,
        "b'" + std::string(texts[value - 1]) + "'\n");
  }
  for (const char* flag : {"recordOnBootEnabled", "retrictedModeEnabled"}) {
    const std::string file = zqtest::Quoted((rig.folder / flag).string());
    EXPECT_EQ(zqtest::Run("/usr/bin/python3 -c 'import os, sys; print(os.path.getsize(sys.argv[1]))' " + file).output,
              "0\n")
        << flag;
  }
}

// Follows the hardware controller through its life: null before Start, present after it, null
// after Stop and made again by a second Start.
TEST(FendralUnitController, StartCreatesTheHardwareAndStopReleasesIt) {
  UnitRig rig;
  EXPECT_EQ(rig.unit.GetHardwareController(), nullptr);
  EXPECT_EQ(rig.unit.GetDiagnosticData(), "Diagnostic data not available, since we cannot access the AMC");
  // The voltage line comes first in this log, yet the connection error is expected first below:
  // errors are reported in a fixed order, not in that of the log lines.
  rig.log =
      "[    1.2] rtc-rv8803 1-0032: Voltage low, data is invalid.\n"
      "[    1.3] unable to read the hardware clock: rtc-rv8803 1-0032\n";
  rig.unit.Start();
  // One reading of the log serves both clock checks.
  EXPECT_EQ(rig.commands, std::vector<std::string>{"dmesg"});
  ASSERT_NE(rig.unit.GetHardwareController(), nullptr);
  EXPECT_EQ(rig.unit.GetHardwareController(), rig.unit.GetFendralHardwareController());
  EXPECT_EQ(rig.unit.GetFendralHardwareController()->GetBuzzerStrength(), 0) << "no haptic file";
  EXPECT_EQ(rig.errors,
            (std::vector<std::string>{"rtc.connection|RTC not connected|3", "rtc.voltage|RTC battery failure|3"}));
  // The text is the same as before Start: a hardware controller alone is not enough, the data
  // needs a connected card.
  EXPECT_EQ(rig.unit.GetDiagnosticData(), "Diagnostic data not available, since we cannot access the AMC");
  rig.unit.Stop();
  EXPECT_EQ(rig.unit.GetHardwareController(), nullptr);
  // Started again it makes a new controller.
  rig.unit.Start();
  EXPECT_NE(rig.unit.GetHardwareController(), nullptr);
}

// Pins the order inside Start: the hardware controller is stored before the kernel log is read, so
// an exception from the command leaves Start but does not take the hardware away.
TEST(FendralUnitController, AFailingKernelLogCommandLeavesStartWithTheHardwareStored) {
  ZqTestTempFolder folder;
  FendralUnitController unit(folder.Path(),
                             [](const std::string&) -> std::string { throw std::runtime_error("no dmesg"); });
  EXPECT_THROW(unit.Start(), std::runtime_error);
  EXPECT_NE(unit.GetFendralHardwareController(), nullptr);
}

TEST(FendralUnitController, GivesTheLiveCardsDiagnosticData) {
  // The rig and the events come before the unit so that they outlive it: the recording screen
  // keeps a reference to the events, and the bus override must be in place before the hardware
  // controller looks for a card.
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  ZqTestTempFolder folder;
  FendralUnitController unit(folder.Path(), [](const std::string&) { return std::string(); });
  // Started while the bus is still empty; the card is attached afterwards and found by
  // SetupEvents.
  unit.Start();
  rig.Attach();
  unit.GetFendralHardwareController()->SetupEvents(std::make_shared<ZqRecordingScreen>(events));
  ASSERT_TRUE(unit.GetFendralHardwareController()->IsConnected());
  const std::optional<std::string> data = unit.GetDiagnosticData();
  ASSERT_TRUE(data.has_value());
  // The keys are searched for with their quotation marks, so a word that merely occurs within a
  // log text does not count.
  for (const char* key : {"QuillbackApiVersion", "QuillbackApiStatus", "QuillbackApiCapabilities", "BatteryStatus",
                          "AMC Device log", "BMC Device log"}) {
    EXPECT_NE(data->find(std::string("\"") + key + "\""), std::string::npos) << key << " in " << *data;
  }
  unit.Stop();
}

TEST(FendralUnitControllerUtils, FindsRealTimeClockFaultsInTheKernelLog) {
  struct Case {
    const char* log;
    std::vector<std::string> ids;
  };
  // An error needs the chip's name and the phrase in the same line, in either order; spread over
  // three lines they give nothing. Upper and lower case matter, so "voltage low" is no hit. A
  // repeated line gives one error, connection comes before voltage, and a last line without a line
  // end still counts.
  const Case cases[] = {
      {"", {}},
      {"[ 0.1] usb 1-1: new high-speed USB device\n[ 0.2] rtc-rv8803 1-0032: registered as rtc0\n", {}},
      {"rtc-rv8803 1-0032: unable to read the hardware clock\n", {"rtc.connection"}},
      {"unable to read the hardware clock (rtc-rv8803)\n", {"rtc.connection"}},
      {"rtc-rv8803 1-0032: Voltage low, data is invalid.\n", {"rtc.voltage"}},
      {"rtc-rv8803: voltage low\n", {}},
      {"rtc-rv8803 1-0032: probe\nunable to read the hardware clock\nVoltage low\n", {}},
      {"rtc-rv8803: Voltage low\nrtc-rv8803: Voltage low\nrtc-rv8803 unable to read the hardware clock",
       {"rtc.connection", "rtc.voltage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::vector<std::string> ids;
    for (const FendralKernelLogError& error : FendralUnitControllerUtils::CheckForKernelLogErrors(c.log)) {
      ids.push_back(error.id);
      // Both clock faults have severity 3, the same number the unit reports in the Start test.
      EXPECT_EQ(static_cast<int>(error.severity), 3);
      EXPECT_FALSE(error.message.empty());
    }
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(FendralUnitControllerUtils, RunsCommandsWithARestrictedEnvironment) {
  // Folders that are not on the accepted list are dropped and the rest keep their order. Here
  // /opt/bin goes, /usr/bin and /bin stay, and the final "/usr/bin/" adds no second entry.
  EXPECT_EQ(FendralUnitControllerUtils::RestrictedPath("/opt/bin:/usr/bin:/bin:/usr/bin/"), "/usr/bin:/bin");
  EXPECT_EQ(FendralUnitControllerUtils::RestrictedPath("/opt/bin:/home/me/bin"), "");
  EXPECT_EQ(FendralUnitControllerUtils::RestrictedPath("/sbin:/usr/local/bin:/usr/local/sbin:/usr/sbin"),
            "/sbin:/usr/local/bin:/usr/local/sbin:/usr/sbin");

  // The child sees only PATH and IFS.
  const std::string environment = FendralUnitControllerUtils::RunCommandLine("env");
  // IFS holds a space, a tab and a newline, so its value runs over the end of the line in the
  // output of env.
  EXPECT_NE(environment.find("IFS= \t\n"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("HOME="), std::string::npos) << environment;
  try {
    FendralUnitControllerUtils::RunCommandLine("ls /nonexistent-folder-of-this-test");
    // Reached only when nothing was thrown; without it a command that wrongly succeeded would pass
    // unnoticed.
    ADD_FAILURE() << "a failing command must throw";
  } catch (const std::runtime_error& e) {
    // Only the part up to "error: " is compared, since the rest is the wording of ls itself.
    EXPECT_NE(
        std::string(e.what()).find("Command 'ls /nonexistent-folder-of-this-test' returned exitcode: 2, and error: "),
        std::string::npos)
        << e.what();
  }
  // The real kernel log: either its text or the command's failure (reading it may need CAP_SYSLOG).
  try {
    const std::string log = FendralUnitControllerUtils::RunCommandLine("dmesg");
    // The result depends on the machine and is not checked. A std::runtime_error from the parser
    // would still fail the test, because its text would lack the command's message looked for
    // below.
    FendralUnitControllerUtils::CheckForKernelLogErrors(log);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Command 'dmesg' returned exitcode: "), std::string::npos) << e.what();
  }
}

namespace {

// A machine whose settings folder is a test folder and whose shutdowns are counted.
class FolderPlatform final : public ZqPlatform {
 public:
  explicit FolderPlatform(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // Answers the same folder for whichever system directory is asked, so the settings files turn up
  // in the test folder in any case.
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return folder_; }
  std::filesystem::path GetProductExecutablePath(std::string name) const override { return folder_ / name; }
  // Counts the call instead of passing it on, so a test can't switch off the machine it runs on.
  void ShutdownHostMachine() override { ++shutdowns; }
  int shutdowns = 0;

 private:
  std::filesystem::path folder_;
};

// Its answers are empty because the test compares only which object the platform hands out, not
// what the object does.
class SimulatedClock final : public ZqTimeController {
 public:
  SynchronizationStatus GetSynchronizationStatus() const override { return {}; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override { return {}; }
  Settings GetSynchronizationSettings() const override { return {}; }
  void SetSynchronizationSettings(Settings) override {}
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot) override { return {}; }
};

// Like SimulatedClock, it is there to be recognised by its pointer.
class NoNetwork final : public ZqNetworkController {
 public:
  std::shared_ptr<ZqNetworkInterface> GetEthernetInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifiInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifi5GHzInterface() const override { return nullptr; }
  bool SupportsVpnServerPing() const override { return false; }
  std::pair<bool, std::string> GetVpnServerPing() const override { return {}; }
  void SetVpnServerPing(bool, const std::string&) override {}
};

}  // namespace

TEST(FendralUnitPlatform, HandsOutTheUnitControllerAndItsHardwareOnceStarted) {
  ZqTestTempFolder folder;
  FolderPlatform base(folder.Path());
  ZqSimulatedCardOnBus rig;  // an empty bus: no controller card
  // Held by pointer so that the test can destroy the platform before its own end and look at the
  // unit afterwards.
  auto platform = std::make_unique<FendralUnitPlatform>(base);
  const std::shared_ptr<ZqUnitController> unit = platform->GetUnitController();
  ASSERT_NE(std::dynamic_pointer_cast<FendralUnitController>(unit), nullptr);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(platform->GetUnitHardwareController())) << "none before start";
  unit->SetRecordOnBootEnabled(true);
  EXPECT_TRUE(std::filesystem::exists(folder / "recordOnBootEnabled")) << "the settings live in directory 3";

  platform->Start();  // the kernel log may be unreadable here: logged, the unit goes on
  const ZqPlatform::UnitHardwareController hardware = platform->GetUnitHardwareController();
  // get_if gives a pointer into the variant, or null for another alternative, so the variant has
  // to be a named local that outlives the pointer.
  const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware);
  ASSERT_NE(fendral, nullptr);
  EXPECT_EQ(*fendral, std::dynamic_pointer_cast<FendralUnitController>(unit)->GetHardwareController());
  // No shutdown handler is set, so the request goes through to the base platform.
  platform->ShutdownHostMachine();
  EXPECT_EQ(base.shutdowns, 1);
  platform.reset();
  // The test still holds the unit, so this shows that destroying the platform releases the
  // hardware even while the unit itself lives on.
  EXPECT_EQ(std::dynamic_pointer_cast<FendralUnitController>(unit)->GetHardwareController(), nullptr);
}

// The desktop platform answers no unit hardware, though a main card is on the bus and this
// program links the unit's hardware layer as the API host does; the unit's platform answers its
// own hardware controller, which connects to the card.
TEST(FendralUnitPlatform, OnlyTheUnitsPlatformAnswersTheCardOnTheBus) {
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  auto screen = std::make_shared<ZqRecordingScreen>(events);
  rig.Attach();
  ASSERT_TRUE(ZqMainControllerCardPresent());
  // The card is already attached here, so the empty answer does not come from an empty bus.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ZqPlatform::GetInstance()->GetUnitHardwareController()));
  ZqTestTempFolder folder;
  FolderPlatform base(folder.Path());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(base.GetUnitHardwareController()));

  FendralUnitPlatform platform(
      base, [](const std::string&) { return std::string(); }, nullptr);
  platform.Start();
  const ZqPlatform::UnitHardwareController found = platform.GetUnitHardwareController();
  const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&found);
  ASSERT_NE(fendral, nullptr);
  (*fendral)->SetupEvents(screen);
  // A battery status can only come from the card, so having one proves that the connection is up.
  ASSERT_TRUE((*fendral)->GetBatteryStatus().has_value());
  rig.card.RaiseButton(2, 1);
  // The button travels through the card's event thread, so the test waits for the screen to record
  // it instead of checking at once.
  ASSERT_TRUE(events.WaitFor([&] { return screen->Buttons().size() == 1; }));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ZqPlatform::GetInstance()->GetUnitHardwareController()));
}

// A simulated unit: its clock and network are the simulation's, and so are its reboot and
// shutdown, which then never reach the machine.
TEST(FendralUnitPlatform, ASimulatedUnitTakesItsClockNetworkRebootAndShutdownFromTheSimulation) {
  ZqTestTempFolder folder;
  FolderPlatform base(folder.Path());
  const auto clock = std::make_shared<SimulatedClock>();
  const auto network = std::make_shared<NoNetwork>();
  FendralUnitPlatform platform(
      base, [](const std::string&) { return std::string(); }, clock, network);
  EXPECT_EQ(platform.GetTimeController(), clock);
  EXPECT_EQ(platform.GetNetworkController(), network);
  EXPECT_FALSE(platform.CanShutdownMachine()) << "as the machine until a handler is set";
  // Without a handler the call reaches the base platform even though CanShutdownMachine answers
  // false.
  platform.ShutdownHostMachine();
  EXPECT_EQ(base.shutdowns, 1);
  int reboots = 0;
  int shutdowns = 0;
  platform.SetRebootHandler([&] { ++reboots; });
  platform.SetShutdownHandler([&] { ++shutdowns; });
  EXPECT_TRUE(platform.CanShutdownMachine());
  // From here on the handlers take the calls: the base platform's count stays at the 1 from the
  // call above.
  platform.ShutdownHostMachine();
  platform.RebootHostMachine();
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(reboots, 1);
  EXPECT_EQ(base.shutdowns, 1) << "the machine is not shut down";
  // Built without a clock or a network it falls back on what the base platform offers, which is
  // null for both here.
  FendralUnitPlatform machine(base);
  EXPECT_EQ(machine.GetNetworkController(), nullptr) << "the machine's network: none here";
  EXPECT_EQ(machine.GetTimeController(), nullptr);
}

namespace {

// The hardware controller connected to the simulated card, with its errors and battery statuses
// recorded; the platform counts shutdowns.
struct BatteryRig {
  // The members are initialized first, so the platform override and the hardware controller with
  // its callbacks exist before the card is attached. The status slot is connected after
  // SetupEvents, so whether the first reading is counted is a matter of timing; the test therefore
  // takes a baseline.
  BatteryRig() {
    rig.Attach();
    hardware->SetupEvents(std::make_shared<ZqRecordingScreen>(events));
    connection = hardware->ConnectToBatteryStatusChanged([this](BatteryStatus) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++published;
      }
      // Called after the mutex is released: WaitFor runs its check while holding the lock of the
      // events, so a check that took this mutex could otherwise deadlock with this thread.
      events.Notify();
    });
  }
  // Sets the card's battery (temperature in degrees, charge percent, external power), raises a
  // power event and waits until the card's battery status was read again.
  void Report(int temperature, uint8_t charge, bool external) {
    // Starts from the card's present record, so the bytes not set here keep their values.
    std::vector<uint8_t> page = rig.card.GetRecord(3, 2);
    page[0] = charge;
    // The card holds tenths of a degree, low byte first: 46 degrees become 460 or 0x01CC, stored
    // as 0xCC and then 0x01.
    const auto raw = static_cast<uint16_t>(temperature * 10);
    page[3] = static_cast<uint8_t>(raw & 0xFF);
    page[4] = static_cast<uint8_t>(raw >> 8);
    rig.card.SetRecord(3, 2, page);
    std::vector<uint8_t> status = rig.card.GetRecord(3, 0);
    status[27] = external ? 0x40 : 0x00;  // powered over USB
    rig.card.SetRecord(3, 0, status);
    // Taken before the events are raised; a reading that finished earlier would otherwise be part
    // of the baseline and the wait for two more would run out.
    const size_t reads = BatteryReads();
    // One thread handles the card's events in order: the second read starts once the first
    // event's handling has ended.
    rig.card.RaisePower(4, 0);
    rig.card.RaisePower(4, 0);
    // The second reading finds the same status and so records no change, which is why the test may
    // take the changes even if its handling is still running. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(events.WaitFor([&] { return BatteryReads() >= reads + 2; }));
  }
  // Waits until the connection's first reading has been handled whole, its publication
  // included: a power event queued behind it reads the card again only once that handling has
  // ended, and reading the same status again publishes nothing.
  void AwaitFirstReading() {
    // The connection's own reading and the one caused by this event make the two waited for.
    rig.card.RaisePower(4, 0);
    ASSERT_TRUE(events.WaitFor([&] { return BatteryReads() >= 2; }));
  }
  // Whole readings of the battery status: its battery record and then the device status it is
  // read with. Counting the battery record alone ends a wait while the device status is still to
  // be read, and the next step's record would then be read into this step's status.
  size_t BatteryReads() const {
    size_t count = 0;
    bool batteryRead = false;
    for (const auto& request : rig.card.Requests()) {
      // Writes and other commands are skipped, so they can't break up a pair.
      if (!request.read || request.command != 3) continue;
      if (request.index == 2) {
        batteryRead = true;
      } else if (request.index == 0 && batteryRead) {
        // Requests for index 2, 0, 0 count as one reading: the flag is cleared here, so a device
        // status read on its own adds nothing.
        ++count;
        batteryRead = false;
      }
    }
    return count;
  }
  // Hands over the changes and empties the list in one locked step, so each step of the test sees
  // only what came after the previous call.
  std::vector<std::string> TakeChanges() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(changes, {});
  }

  class CountingPlatform final : public ZqPlatform {
   public:
    std::filesystem::path GetDirectory(const SystemDirectory&) const override { return {}; }
    std::filesystem::path GetProductExecutablePath(std::string) const override { return {}; }
    void ShutdownHostMachine() override { ++shutdowns; }
    // Atomic because a shutdown is requested while a card event is handled, on a thread other than
    // the one that reads the count.
    std::atomic<int> shutdowns{0};
  };

  CountingPlatform platform;
  // Makes the counting platform the current one for the rig's lifetime. It is declared before the
  // hardware, so a shutdown asked for while the hardware is being released still ends here.
  ZqScopedPlatformOverride platformOverride{platform};
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  std::mutex mutex;
  std::vector<std::string> changes;
  std::vector<int32_t> recordingEvents;
  int published = 0;
  // Declared after everything its callbacks use, so that the members they lock and fill are
  // destroyed only after this reference to the controller is gone.
  std::shared_ptr<FendralHardwareController> hardware = std::make_shared<FendralHardwareController>(
      [](zqf::EventSeverity, std::string_view) {},
      [this](std::string_view id, zqf::SystemErrorTitle title, std::string_view message, zqf::EventSeverity severity) {
        std::lock_guard<std::mutex> lock(mutex);
        // A raised error is written as "+id|title|severity|message" and a cleared one as "-id",
        // which keeps both kinds in one list and in their true order.
        changes.push_back("+" + std::string(id) + "|" + std::string(title.View()) + "|" +
                          std::to_string(static_cast<int>(severity)) + "|" + std::string(message));
      },
      [this](std::string_view id) {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back("-" + std::string(id));
      },
      [this](ZqUnitController::RecordingEvent event, std::function<void()> done) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          recordingEvents.push_back(static_cast<int32_t>(event));
        }
        // Called with the mutex released: what the controller goes on to do may raise or clear
        // errors, and those callbacks lock the same mutex, which can't be locked twice by one
        // thread.
        done();
        events.Notify();
      });
  ZqConnection connection;
};

}  // namespace

TEST(FendralBatteryMonitoring, RaisesAndClearsTheBatteryErrorsAndShutsDownWhenTooHot) {
  BatteryRig battery;
  battery.AwaitFirstReading();
  battery.TakeChanges();  // the first reading of the connection (25 degrees on battery power)
  const int publishedAtStart = battery.published;
  struct Step {
    int temperature;
    uint8_t charge;
    bool external;
    std::vector<std::string> changes;
  };
  const std::string high = "+battery.internal.temperature.high|High battery temperature|2|";
  const std::string low = "+battery.internal.temperature.low|Low battery temperature|2|";
  // Each step builds on the one before. Temperature entries come with a changed temperature: 46
  // raises high and 45 clears it, 14 raises low and 15 clears it. Power entries come when external
  // power is switched, or when the charge falls to 0 or leaves it while external power is on. A
  // clear is sent even if the error was never raised, as the first step shows.
  const std::vector<Step> steps = {
      {20, 50, false, {"-battery.internal.temperature.high", "-battery.internal.temperature.low"}},
      {20, 50, false, {}},  // the same status: nothing published, nothing checked
      {20, 60, false, {}},  // the charge alone: published, no check
      {46,
       60,
       true,
       {high + "The battery temperature is high and can no longer charge itself. Current temperature is 46 degrees "
               "Celsius, and the device will shutdown when it reaches 49 degrees Celsius. Try to find a cooler "
               "environment for the device.",
        "-battery.internal.temperature.low", "-battery.internal.ConnectedToExternalPowerAndDischarging"}},
      {46, 60, false, {"-battery.internal.ConnectedToExternalPowerAndDischarging"}},
      {45, 60, false, {"-battery.internal.temperature.high", "-battery.internal.temperature.low"}},
      {14,
       60,
       true,
       {"-battery.internal.temperature.high",
        low + "Battery temperature too low for charging. Current temperature is 14 degrees Celsius, and the device "
              "will shutdown when it reaches -10 degrees Celsius. Try to find a warmer environment for the device.",
        "-battery.internal.ConnectedToExternalPowerAndDischarging"}},
      {15, 60, true, {"-battery.internal.temperature.high", "-battery.internal.temperature.low"}},
      {15,
       0,
       true,
       {"+battery.internal.ConnectedToExternalPowerAndDischarging|Insufficient charging power|2|The "
        "connected power source does not provide enough charging power. The battery will gradually "
        "drain in this state."}},
      {15, 40, true, {"-battery.internal.ConnectedToExternalPowerAndDischarging"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    battery.Report(steps[i].temperature, steps[i].charge, steps[i].external);
    EXPECT_EQ(battery.TakeChanges(), steps[i].changes);
  }
  // Ten steps less the repeated one; the change of charge alone counts too, though it checks
  // nothing.
  EXPECT_EQ(battery.published - publishedAtStart, 9) << "every step but the repeated status";
  EXPECT_EQ(battery.platform.shutdowns.load(), 0);
  EXPECT_EQ(battery.hardware->GetBatteryStatus()->chargePercent.chargeValue, 40);

  // At the critical temperature the recordings stop and then the host shuts down.
  battery.Report(49, 40, false);
  const std::vector<std::string> changes = battery.TakeChanges();
  // An ASSERT, because the entries are indexed below.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0],
            "+battery.internal.temperature.shutdown|Battery temperature shutdown|3|The battery temperature high "
            "threshold (49 degrees Celsius) for shutdown is reached, shutting down the FNU-7 to preserve recording "
            "data.");
  // rfind with position 0 matches only at the very start, so this is a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(changes[1].rfind(high + "The battery temperature is high. Current temperature is 49 ", 0), 0u)
      << changes[1];
  EXPECT_EQ(changes[2], "-battery.internal.temperature.low");
  EXPECT_EQ(changes[3], "-battery.internal.ConnectedToExternalPowerAndDischarging");
  EXPECT_EQ(battery.recordingEvents, std::vector<int32_t>{4});
  // Report raises two power events, but the second reads an unchanged status and so asks for no
  // second shutdown.
  EXPECT_EQ(battery.platform.shutdowns.load(), 1);
}

TEST(FendralFactoryApi, WritesTakeTheLiveConnectionDownAndReachTheCardsMemory) {
  ZqConnectedSimulatedCard connected;
  ZqSimulatedCardOnBus& rig = connected.rig;
  const std::shared_ptr<FendralHardwareController> hardware = connected.hardware;
  ASSERT_TRUE(hardware->IsConnected());

  // Obtained while the connection is live, and tied to it: the same object gives only default
  // answers once a write has taken the connection down.
  std::optional<FendralHardwareController::FactoryApi> api = hardware->GetFactoryApi();
  ASSERT_TRUE(api.has_value());
  const QuillApiType::Version live = api->GetVersion();
  EXPECT_FALSE(live.serialNumber.empty()) << "the live card's version";
  EXPECT_TRUE(hardware->IsConnected()) << "reads keep the connection";

  // The memory before the first write. The snapshots that follow are each compared with the one
  // before, so every write has to alter this node to pass.
  const std::vector<uint8_t> erased = rig.card.GetEepromNodeMemory(0x0011, 0);
  api->WriteDefaultData(QuillApiType::CardId::GetAllAmcCardIds());
  EXPECT_FALSE(hardware->IsConnected()) << "a write takes the connection down";
  const std::vector<uint8_t> defaults = rig.card.GetEepromNodeMemory(0x0011, 0);
  EXPECT_NE(defaults, erased);
  api->WriteMinimumFirmwareVersion(ZqVersion(2, 7, 0, ""));
  const std::vector<uint8_t> afterMinimum = rig.card.GetEepromNodeMemory(0x0011, 0);
  EXPECT_NE(afterMinimum, defaults);
  api->WriteProductionReleaseFlag(true);
  EXPECT_NE(rig.card.GetEepromNodeMemory(0x0011, 0), afterMinimum);
  EXPECT_EQ(api->GetVersion().serialNumber, "") << "no live connection: a default version";
  EXPECT_TRUE(api->ReadFactoryData().entries.empty());

  // Made without a live connection, every operation opens its own interface.
  std::optional<FendralHardwareController::FactoryApi> unconnected = hardware->GetFactoryApi();
  // The same serial number as over the live connection, although the controller is not connected
  // now.
  EXPECT_EQ(unconnected->GetVersion().serialNumber, live.serialNumber);
  QuillApiType::FactoryData data;
  // The patch number is 0 because a board version keeps only major and minor; another patch number
  // would not survive the round trip compared below.
  data.entries.push_back({QuillApiType::CardId::Id::Plumet, ZqVersion(1, 2, 0, ""),
                          std::vector<uint8_t>(16, 0x5A)});  // board versions: major and minor
  unconnected->WriteFactoryData(data);
  const QuillApiType::FactoryData written = unconnected->ReadFactoryData();
  ASSERT_FALSE(written.entries.empty());
  EXPECT_EQ(written.entries[0].version.ToString(ZqVersion::Serialization{}),
            data.entries[0].version.ToString(ZqVersion::Serialization{}));
  unconnected->DisplayInstruction(FendralHardwareController::FactoryApi::setupDoneInstruction);
  EXPECT_EQ(rig.card.GetBrightness(), 15);
  const std::vector<uint8_t> frame = rig.card.LastScreenFrame();
  // Has to hold before the row checks, which index the frame without a bounds check: the last
  // pixel they visit, x 319 and y 239, starts at byte 153598.
  ASSERT_EQ(frame.size(), FendralDisplayDevice::kFrameBytes);
  // Rows 1, 3, 4, 5 and 6 hold white text; row 2 (y 36 to 60) stays black.
  EXPECT_TRUE(ZqCardFrameRowsLit(frame, 12, 36));
  // Text rows are 24 pixels high from y 12 on, so row 2 spans 36 to 60; two pixels are left free
  // at either edge. Row 6 starts at 12 + 5 * 24 = 132 by the same count.
  EXPECT_FALSE(ZqCardFrameRowsLit(frame, 38, 58));
  EXPECT_TRUE(ZqCardFrameRowsLit(frame, 60, 84));
  EXPECT_TRUE(ZqCardFrameRowsLit(frame, 132, 156));
  EXPECT_FALSE(ZqCardFrameRowsLit(frame, 170, 240));
  try {
    unconnected->DisplayInstruction(FendralHardwareController::FactoryApi::Instruction{2});
    ADD_FAILURE() << "an unknown instruction must throw";
  } catch (const std::runtime_error& e) {
    // Compared letter for letter, so the text here and the one thrown have to change together.
    EXPECT_STREQ(e.what(), "Uknonwn display instruction");
  }
}

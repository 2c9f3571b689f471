/*
 * Checks the recovery that finds a USB microphone array, erases it and restarts it, by comparing
 * its progress reports and the order of its device steps. Simulated devices are attached to a
 * simulated bus, and a clock override turns each pause of the recovery into a jump in time during
 * which further devices can arrive. In most tests a recording device stands in for the hardware
 * and notes the steps, and one test runs the system's own device on a simulated array and inspects
 * its memories afterwards. The last test covers the matching of target labels by itself.
 */
#include <zqf/array/usb/device/ZqUsbArrayRecovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbBus.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

namespace zq_usb_array_recovery_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
using Identity = ZqSimulatedUsbDevice::Identity;

constexpr int64_t kSecond = 1'000'000'000;

struct Report {
  double fraction;
  std::string text;
  bool operator==(const Report&) const = default;
};
// Lets a failed comparison print the reports as text; the test framework finds it because it is in
// the namespace of Report.
std::ostream& operator<<(std::ostream& stream, const Report& report) {
  return stream << report.fraction << " \"" << report.text << "\"";
}

const std::vector<Report> kFullRun = {
    {0.0, "Discovering array..."},      {0.3, "Found array. Erasing..."}, {0.4, "Opening device..."},
    {0.5, "Erasing flash chip..."},     {0.6, "Erasing EEPROM chip..."},  {0.7, "Unlocking EEPROM ID page..."},
    {0.8, "Erasing EEPROM ID page..."}, {0.9, "Rebooting device..."},     {1.0, "Done"}};
// The error comes with fraction 0.0 again, so a failed discovery shows no progress.
const std::vector<Report> kNoArray = {{0.0, "Discovering array..."}, {0.0, "ERROR: no usb array was found"}};

// ArrayAt(1, 1, 5) has the label "usb:001:001:005-(0x2e33,0x0001)": bus, port, address, then the
// two ids.
Identity ArrayAt(uint8_t bus, uint8_t port, uint8_t address) {
  Identity identity;
  identity.bus = bus;
  identity.port = port;
  identity.address = address;
  identity.ids = {0x2E33, 0x0001};
  return identity;
}

// Simulated time on the monotonic clock. A pause first lets the bus deliver every event queued,
// then moves the time on and runs the events scheduled up to the new time, so what arrives when
// never depends on the speed of the machine.
class RecoveryClock {
 public:
  // The override sends both reading the time and pausing to this object. Time therefore moves only
  // when code under test pauses.
  explicit RecoveryClock(ZqSimulatedUsbBus& bus)
      : mBus(bus),
        mOverride([this] { return mNow.load(); }, [this](std::chrono::nanoseconds pause) { Pause(pause.count()); }) {}

  // Runs `event` on the pausing thread once the time has reached `nanoseconds`.
  void At(int64_t nanoseconds, std::function<void()> event) { mEvents.push_back({nanoseconds, std::move(event)}); }
  int64_t Now() const { return mNow.load(); }

 private:
  struct Event {
    int64_t at;
    std::function<void()> run;
  };

  void Pause(int64_t nanoseconds) {
    // Waits for events being handled as well as for queued ones; a device attached before the
    // pause is thus fully announced before the time moves on.
    ZqWaitUntil([&] { return mBus.Queued() == 0 && mBus.Running() == 0; });
    mNow += nanoseconds;
    for (Event& event : mEvents) {
      // The function is taken out of its entry before it runs, so it runs once however many pauses
      // follow. Due events run in the order they were added, after the whole pause has been added:
      // one set for 2 s inside a pause from 1 s to 3 s sees 3 s. An event must not call At(),
      // because growing mEvents would invalidate this loop.
      if (event.run && event.at <= mNow.load()) std::exchange(event.run, nullptr)();
    }
  }

  ZqSimulatedUsbBus& mBus;
  std::atomic<int64_t> mNow{0};
  std::vector<Event> mEvents;  // the pausing thread's
  // Declared last so that it is destroyed first: the override calls into this object and must be
  // gone before the time and the events are.
  ZqScopedMonotonicClockOverride mOverride;
};

// The erase steps as the recovery calls them, on the USB device it opened.
struct DeviceLog {
  std::shared_ptr<ZqUsbDevice> opened;
  std::vector<std::string> steps;
  std::function<void(const std::string&)> onStep;  // may throw, as a failing step does
};

// Performs nothing on the USB device and writes the name of each call to a log that belongs to the
// fixture. The log therefore outlives this object, which the recovery owns.
class RecordingDevice : public ZqUsbArrayRecovery::Device {
 public:
  explicit RecordingDevice(DeviceLog& log) : mLog(log) {}

  void ClearFlashProtection() override { Step("ClearFlashProtection"); }
  void EraseFlashChip() override { Step("EraseFlashChip"); }
  void EraseEepromChip() override { Step("EraseEepromChip"); }
  void UnlockEepromIdPage() override { Step("UnlockEepromIdPage"); }
  void WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) override {
    const auto* bytes = static_cast<const uint8_t*>(data->Data());
    size_t zeros = 0;
    // Counting the zeros puts the content into one comparable text: 98 zero bytes give "98 bytes,
    // 98 zero", while a single other byte would give "97 zero".
    for (size_t i = 0; i < data->Size(); ++i) zeros += bytes[i] == 0 ? 1 : 0;
    Step("WriteToEepromIdPage(" + std::to_string(offset) + ", " + std::to_string(data->Size()) + " bytes, " +
         std::to_string(zeros) + " zero)");
  }
  void LockEepromIdPage() override { Step("LockEepromIdPage"); }
  void Reset() override { Step("Reset"); }

 private:
  void Step(const std::string& name) {
    // Runs before the step is noted, so a step that throws here is missing from the list, as
    // EndsAtAFailingStep expects.
    if (mLog.onStep) mLog.onStep(name);
    mLog.steps.push_back(name);
  }

  DeviceLog& mLog;
};

const std::vector<std::string> kEraseSteps = {"ClearFlashProtection",
                                              "EraseFlashChip",
                                              "EraseEepromChip",
                                              "UnlockEepromIdPage",
                                              "WriteToEepromIdPage(0, 98 bytes, 98 zero)",
                                              "LockEepromIdPage",
                                              "Reset"};

class ArrayRecovery : public testing::Test {
 public:
  // Tests that need another opener or list change the returned copy before they start the recovery
  // with it. The functions in it refer to the fixture, so it must not outlive the test.
  ZqUsbArrayRecovery::Environment Environment(std::vector<std::shared_ptr<ZqMicrophoneArray>> listed = {}) {
    ZqUsbArrayRecovery::Environment environment;
    environment.hotPlug = bus.HotPlug();
    environment.arrays = [listed] { return listed; };
    environment.openDevice = [this](std::shared_ptr<ZqUsbDevice> device) {
      // Keeps the very object the recovery chose, so that tests can compare it by pointer with the
      // device they attached.
      log.opened = std::move(device);
      return std::make_unique<RecordingDevice>(log);
    };
    return environment;
  }
  // The empty default label matches any array, so tests with a single array need not name it.
  void Run(const std::string& targetLabel = std::string(),
           std::vector<std::shared_ptr<ZqMicrophoneArray>> listed = {}) {
    ZqUsbArrayRecovery::Run(
        [this](double fraction, std::string text) {
          reports.push_back({fraction, text});
        },
        targetLabel, Environment(std::move(listed)));
  }
  std::shared_ptr<ZqSimulatedUsbDevice> Attach(Identity identity) {
    auto device = std::make_shared<ZqSimulatedUsbDevice>(identity);
    bus.Attach(device);
    return device;
  }

  ZqScopedXdgFolders folders;
  // Has to stand before the clock, which keeps a reference to the bus and asks it for pending
  // events at each pause.
  ZqSimulatedUsbBus bus;
  RecoveryClock clock{bus};
  DeviceLog log;
  std::vector<Report> reports;
};

TEST_F(ArrayRecovery, ErasesTheArrayInOrderWithNineReports) {
  const auto array = Attach(ArrayAt(1, 1, 5));
  Run();
  EXPECT_EQ(reports, kFullRun);
  EXPECT_EQ(log.opened, array);
  // The ID page takes exactly 98 zero bytes at offset 0, between its unlock and its lock.
  EXPECT_EQ(log.steps, kEraseSteps);
  // Since time moves only in pauses, the lower bound proves that the recovery paused before
  // opening, and the upper one that it did not sit out the wait for an array that was already
  // there.
  EXPECT_GE(clock.Now(), ZqUsbArrayRecovery::kReleasePauseNanoseconds) << "the discovery had its second";
  EXPECT_LT(clock.Now(), 2 * kSecond);
}

TEST_F(ArrayRecovery, FailsAfterItsReportWhenNoMatchingArrayShowsUp) {
  struct Case {
    const char* what;
    std::function<void(ArrayRecovery&)> arrange;
    std::string targetLabel;
  };
  // The cases share one bus, and nothing is detached between them: the array of the third case is
  // still attached in the fourth, where it does not match either. A case with an empty label must
  // therefore come before any that attaches an array.
  const Case cases[] = {
      {"nothing on the bus", [](ArrayRecovery&) {}, ""},
      {"a device of another class during the wait",
       [](ArrayRecovery& t) {
         Identity loader = ZqSimulatedBootLoader::BootLoaderIdentity();
         t.clock.At(2 * kSecond, [&t, loader] { t.Attach(loader); });
       },
       ""},
      {"an array at another port than the target's", [](ArrayRecovery& t) { t.Attach(ArrayAt(1, 2, 5)); },
       "usb:001:001:005-(0x2e33,0x0001)"},
      {"an array on another bus than the target's", [](ArrayRecovery& t) { t.Attach(ArrayAt(2, 1, 5)); },
       "usb:001:001:005-(0x2e33,0x0001)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayRecovery& t = *this;
    t.reports.clear();
    t.log = DeviceLog();
    // The clock runs on through all cases, so the length of a wait has to be taken from the start
    // of its own case.
    const int64_t start = t.clock.Now();
    c.arrange(t);
    try {
      t.Run(c.targetLabel);
      ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
      EXPECT_STREQ(e.what(), "No usb array was found");
      EXPECT_EQ(e.GetKind(), ZqErrorKind::NotFound);
    }
    // Equality also shows that the error was reported before the exception left, and that nothing
    // was reported in between.
    EXPECT_EQ(t.reports, kNoArray);
    EXPECT_EQ(t.log.opened, nullptr);
    EXPECT_GE(t.clock.Now() - start, ZqUsbArrayRecovery::kWaitNanoseconds);
    EXPECT_LT(t.clock.Now() - start, ZqUsbArrayRecovery::kWaitNanoseconds + kSecond);
  }
}

TEST_F(ArrayRecovery, TakesAnArrayThatArrivesDuringTheWait) {
  // Present from the beginning, this device must be passed over without ending the wait. The array
  // that comes at 3 s is the first that counts.
  Attach(ZqSimulatedBootLoader::BootLoaderIdentity());
  std::shared_ptr<ZqSimulatedUsbDevice> array;
  clock.At(3 * kSecond, [&] { array = Attach(ArrayAt(1, 1, 5)); });
  Run();
  EXPECT_EQ(reports, kFullRun);
  EXPECT_EQ(log.opened, array);
}

TEST_F(ArrayRecovery, TakesOnlyTheTargetOfTwoArraysAttached) {
  const auto first = Attach(ArrayAt(1, 1, 5));
  const auto second = Attach(ArrayAt(1, 2, 6));
  struct Case {
    const char* what;
    std::string targetLabel;
    std::shared_ptr<ZqSimulatedUsbDevice> expected;
  };
  // The last label names address 17, which no device has, so it can match only by bus, port and
  // ids. The arrays stay attached throughout, because the recording device does not restart
  // anything.
  const Case cases[] = {
      {"the first", MakeUsbDeviceLabel(*first), first},
      {"the second", MakeUsbDeviceLabel(*second), second},
      // A device that re-enumerated has a new address at its place.
      {"the second at a new address", "usb:001:002:017-(0x2e33,0x0001)", second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    log = DeviceLog();
    Run(c.targetLabel);
    EXPECT_EQ(reports, kFullRun);
    EXPECT_EQ(log.opened, c.expected);
  }
}

TEST_F(ArrayRecovery, PrefersTheWholeLabelToAnotherArrayAtTheSamePlace) {
  // Two hubs on one bus: both arrays at port 2.
  const auto behindOneHub = Attach(ArrayAt(1, 2, 6));
  const auto behindAnother = Attach(ArrayAt(1, 2, 9));
  // Each label also fits the other array by bus, port and ids. Asking for both in turn shows that
  // the whole label decides, and not the order in which the arrays were attached.
  for (const auto& target : {behindOneHub, behindAnother}) {
    reports.clear();
    log = DeviceLog();
    Run(MakeUsbDeviceLabel(*target));
    EXPECT_EQ(reports, kFullRun);
    EXPECT_EQ(log.opened, target);
  }
}

TEST_F(ArrayRecovery, KeepsTheArrayItTookWhenAnotherShowsUp) {
  const auto taken = Attach(ArrayAt(1, 1, 5));
  // One more during the pause before opening, and one while the flash is erased.
  clock.At(ZqUsbArrayRecovery::kReleasePauseNanoseconds / 2, [&] { Attach(ArrayAt(1, 2, 6)); });
  log.onStep = [&](const std::string& step) {
    if (step == "EraseFlashChip") Attach(ArrayAt(1, 3, 7));
  };
  Run();
  EXPECT_EQ(reports, kFullRun);
  EXPECT_EQ(log.opened, taken);
  EXPECT_EQ(log.steps, kEraseSteps);
}

// The generation-1 array of a simulated array device at `identity`, as the discovery makes it.
std::shared_ptr<ZqUsbMicrophoneArrayGen1> ListedArray(Identity identity) {
  return sim::MakeArray(sim::MakeController(5, ZqSimulatedUsbArrayDescription(), false, identity));
}

TEST_F(ArrayRecovery, MarksOnlyTheListedArrayOfTheDeviceForRemovalBeforeOpeningIt) {
  const Identity erased = ArrayAt(1, 1, 5);
  const Identity other = ArrayAt(1, 2, 6);
  Attach(erased);
  Attach(other);
  const std::shared_ptr<ZqUsbMicrophoneArrayGen1> otherArray = ListedArray(other);
  const std::shared_ptr<ZqUsbMicrophoneArrayGen1> erasedArray = ListedArray(erased);
  ASSERT_EQ(erasedArray->GetArrayIdentifier(), "usb:001:001:005-(0x2e33,0x0001)");

  bool markedWhenOpened = false;
  // The other array is listed first, so code that marks simply the first entry would fail here.
  ZqUsbArrayRecovery::Environment environment = Environment({otherArray, erasedArray});
  auto open = environment.openDevice;
  // Looks at the mark at the moment of opening; after the run one could see only that it was set
  // at some time. The earlier function is captured as a copy, because `environment.openDevice` now
  // names this wrapper and calling it would recurse.
  environment.openDevice = [&, open](std::shared_ptr<ZqUsbDevice> device) {
    markedWhenOpened = erasedArray->ArrayShouldBeRemoved();
    return open(std::move(device));
  };
  ZqUsbArrayRecovery::Run(
      [&](double fraction, std::string text) {
        reports.push_back({fraction, text});
      },
      erasedArray->GetArrayIdentifier(), environment);
  EXPECT_EQ(reports, kFullRun);
  EXPECT_TRUE(markedWhenOpened);
  EXPECT_FALSE(otherArray->ArrayShouldBeRemoved());
}

TEST_F(ArrayRecovery, EndsAtAFailingStep) {
  Attach(ArrayAt(1, 1, 5));
  log.onStep = [](const std::string& step) {
    if (step == "EraseEepromChip") throw std::runtime_error("EEPROM erase failed");
  };
  try {
    Run();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "EEPROM erase failed");
  }
  // The report comes before its step, so "Erasing EEPROM chip..." is the fifth and last one,
  // although that step failed. The steps end one earlier, after the two that succeeded.
  EXPECT_EQ(reports, std::vector<Report>(kFullRun.begin(), kFullRun.begin() + 5));
  EXPECT_EQ(log.steps, std::vector<std::string>(kEraseSteps.begin(), kEraseSteps.begin() + 2));
}

TEST_F(ArrayRecovery, NeedsAProgressFunction) {
  Attach(ArrayAt(1, 1, 5));
  // The empty function throws at the first report, which comes before the discovery, so no device
  // is opened.
  EXPECT_THROW(ZqUsbArrayRecovery::Run(nullptr, "", Environment()), std::bad_function_call);
  EXPECT_EQ(log.opened, nullptr);
}

TEST_F(ArrayRecovery, ErasesASimulatedArrayThroughItsProductionDevice) {
  using Kind = SimulatedArrayProductionState::Kind;
  auto controller = MakeSimulatedArray(ArrayAt(1, 1, 5));
  controller->Close();
  auto& production = controller->production;
  // The fill values are neither 0xFF nor 0x00, so erased and zeroed bytes can be told from
  // untouched ones. The protected block and the locked ID page make sure that clearing and
  // unlocking are really needed for the run to succeed.
  production.SetFlash(0x10000, std::vector<uint8_t>(256, 0x12));
  production.ProtectBlockAt(0x10000);
  production.SetEeprom(0, std::vector<uint8_t>(4096, 0x34));
  production.SetEeprom(0xFF00, std::vector<uint8_t>(256, 0x56));
  production.SetIdPage(std::vector<uint8_t>(128, 0x5A));
  production.SetIdPageLocked(true);
  bus.Attach(controller);

  ZqUsbArrayRecovery::Environment environment = Environment();
  environment.openDevice = nullptr;  // the system's: driver and production device over the USB device
  ZqUsbArrayRecovery::Run(
      [&](double fraction, std::string text) {
        reports.push_back({fraction, text});
      },
      "", environment);

  EXPECT_EQ(reports, kFullRun);
  EXPECT_EQ(production.Flash(0x10000, 256), std::vector<uint8_t>(256, 0xFF));
  EXPECT_EQ(production.GetProtection(), SimulatedArrayProductionState::Protection{});
  EXPECT_EQ(production.Eeprom(0, 4096), std::vector<uint8_t>(4096, 0xFF));
  EXPECT_EQ(production.Eeprom(0xFF00, 256), std::vector<uint8_t>(256, 0xFF));
  // The write covers 98 of the 128 bytes, and the last 30 must keep their 0x5A.
  std::vector<uint8_t> idPage(98, 0x00);
  idPage.resize(128, 0x5A);
  EXPECT_EQ(production.IdPage(), idPage);
  EXPECT_TRUE(production.IdPageLocked());
  EXPECT_EQ(controller->resetCount, 1);

  // The ID page writes lie between its unlock and its lock and cover bytes 0 to 97 once.
  std::vector<Kind> order;
  uint32_t written = 0;
  for (const auto& event : production.Events()) {
    if (event.kind == Kind::IdPageWrite) {
      EXPECT_FALSE(event.refused);
      // Each write has to begin where the one before ended, so together with the sum of 98 below
      // there is neither a gap nor an overlap.
      EXPECT_EQ(event.address, written);
      written += event.size;
      // A run of writes becomes one entry, so the expected order does not depend on the number of
      // pieces the 98 bytes are split into.
      if (!order.empty() && order.back() == Kind::IdPageWrite) continue;
    }
    // Events of other kinds are left out, and so do not disturb the order that is compared.
    if (event.kind == Kind::ProtectionClear || event.kind == Kind::ChipErase || event.kind == Kind::IdPageUnlock ||
        event.kind == Kind::IdPageWrite || event.kind == Kind::IdPageLock) {
      order.push_back(event.kind);
    }
  }
  EXPECT_EQ(written, 98u);
  EXPECT_EQ(order, (std::vector<Kind>{Kind::ProtectionClear, Kind::ChipErase, Kind::IdPageUnlock, Kind::IdPageWrite,
                                      Kind::IdPageLock}));
}

TEST(ArrayRecoveryTarget, MatchesTheLabelOrElseBusPortAndIds) {
  using Match = ZqUsbArrayRecovery::Match;
  struct Case {
    std::string label;
    Identity device;
    Match match;
  };
  Identity otherIds = ArrayAt(3, 4, 9);
  otherIds.ids = {0x9988, 0x0003};
  // Address 12 instead of 9 still matches by place, also when the numbers are written without
  // leading zeros or with capital hex digits, since they are compared as values. Other ids,
  // another port or another bus give no match even if the rest agrees. One extra character after
  // the closing bracket makes the text a different form, which then has to equal the whole label.
  const Case cases[] = {
      {"", ArrayAt(3, 4, 9), Match::Exact},
      {"usb:003:004:009-(0x2e33,0x0001)", ArrayAt(3, 4, 9), Match::Exact},
      {"usb:003:004:012-(0x2e33,0x0001)", ArrayAt(3, 4, 9), Match::SamePlace},
      {"usb:3:4:12-(0x2E33,0x1)", ArrayAt(3, 4, 9), Match::SamePlace},
      {"usb:003:004:009-(0x2e33,0x0001)", otherIds, Match::None},
      {"usb:003:005:009-(0x2e33,0x0001)", ArrayAt(3, 4, 9), Match::None},
      {"usb:002:004:009-(0x2e33,0x0001)", ArrayAt(3, 4, 9), Match::None},
      // Texts of another form name a device by its whole label only.
      {"usb:003:004", ArrayAt(3, 4, 9), Match::None},
      {"usb:003:004:012", ArrayAt(3, 4, 9), Match::None},
      {"usb:003:004:012-(0x2e33,0x0001)x", ArrayAt(3, 4, 9), Match::None},
      {"array-1", ArrayAt(3, 4, 9), Match::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZqSimulatedUsbDevice device(c.device);
    EXPECT_EQ(ZqUsbArrayRecovery::MatchTarget(c.label, device), c.match);
  }
}

}  // namespace

}  // namespace zq_usb_array_recovery_test

/*
 * Tests how the array sets its device clock and keeps it in step, using a simulated controller and
 * a simulated device clock. Make builds the controller, the clock model and then the array; Start
 * turns on streaming and regulation and sets the time; Step moves simulated time on by 10 ms and
 * runs one regulation step. The tests then compare the messages and clock writes recorded on the
 * simulated side, the regulation parameters and the log with expected values. Streaming has to be
 * on before any of this reaches the device clock.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/io/ZqIoUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayClock.h"
#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

namespace zq_usb_microphone_array_gen1_clock_test {

namespace {

using Clock = ZqSimulatedUsbArrayClock;
using Settings = ZqSimulatedUsbArrayClock::Settings;
namespace sim = ZqSimulatedUsbArray;

constexpr int64_t kStepNanoseconds = 10000000;  // the timing thread's cycle
constexpr const char* kLabel = "usb:001:001:001-(0x2e33,0x0001)";
constexpr int kMessage = 3;
constexpr int kWarning = 2;
constexpr int kError = 1;

// The regulator's override file in the platform's settings folder.
void WriteGains(const std::string& json) {
  const std::filesystem::path folder = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  ZqIoUtils::WriteStringToFile(json, (folder / ZqUsbArrayClockRegulator::kOverrideFileName).string());
}

// The runtime-data messages of the device clock: writes of kinds 2, 6, 8 and reads of kind 4.
std::size_t ClockMessages(const ZqSimulatedArrayController& array) {
  std::size_t count = 0;
  for (const auto& message : array.runtime.Messages()) {
    // Malformed messages are left out, so the count holds well-formed ones with id 2, 5, 6 or 8.
    if (message.wellFormed && (message.id == 2 || message.id == 5 || message.id == 6 || message.id == 8)) ++count;
  }
  return count;
}

// Members are destroyed in reverse order of declaration: the array first, then the clock model,
// the controller and last the folders. Tests that make several arrays in a loop keep that order by
// hand, resetting the array and then the clock before Make replaces the controller.
class Gen1Clock : public testing::Test {
 protected:
  // The model goes before the array, so that the regulator starts on simulated time.
  void Make(Settings settings, uint8_t apiMinor = 14) {
    controller = sim::MakeController(apiMinor);
    clock = std::make_unique<Clock>(*controller, settings);
    array = sim::MakeArray(controller);
  }
  // Streaming on, the device clock set and the regulation switched on.
  void Start() {
    // Streaming comes first because the next two calls need it: without it regulation stays off
    // and the clock is not written.
    array->StartStreaming();
    array->SetRegulationEnabled(true);
    array->SetTime(ZqTimestamp::Now());
  }
  void Step() {
    // Time moves before the regulation step, so consecutive steps are 10 ms apart and 100 of them
    // make one simulated second.
    clock->Advance(kStepNanoseconds);
    array->RegulateTime();
  }
  // The first value is the mean clock error in seconds, positive when the device clock is behind.
  // The second is the link delay, half a round trip, also in seconds. The third rests at 0.5 while
  // no drift is being trimmed.
  double MeanError() const { return std::get<0>(array->GetRegulationParameters()); }

  ZqScopedXdgFolders folders;
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
};

TEST_F(Gen1Clock, WritesTheTimeOnTheNearestSampleAfterTheLinkDelay) {
  // 44100 Hz: a sample every 22676 ns; 1 000 000 012 564 ns is a multiple.
  struct Case {
    const char* what;
    int64_t halfRoundTrip;  // the link delay the first regulation step measures
    int64_t time;
    int64_t written;
  };
  // The sample at 1000000012564 ns is number 44099489 of 22676 ns each. Half a period is 11338 ns,
  // so a time that far before the sample still goes up, and one more nanosecond goes down. In the
  // last case the 1 ms link delay comes off first, giving 999999011337, and the nearest sample is
  // 3483 ns later at 999999014820.
  const Case cases[] = {
      {"no link delay, 1227 ns before a sample", 0, 1000000011337, 1000000012564},
      {"half a period before a sample goes up", 0, 1000000012564 - 11338, 1000000012564},
      {"less than half a period after one goes down", 0, 1000000012564 - 11339, 1000000012564 - 22676},
      {"on a sample", 0, 1000000012564, 1000000012564},
      {"1 ms link delay", 1000000, 1000000011337, 999999014820},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(Settings{0.0, 10000.0, c.halfRoundTrip});
    array->StartStreaming();
    if (c.halfRoundTrip > 0) {
      // The link delay is zero until a regulation step has read the device clock, so this step
      // must come before SetTime. The cases without a delay need no such step.
      array->RegulateTime();
      ASSERT_DOUBLE_EQ(std::get<1>(array->GetRegulationParameters()), c.halfRoundTrip * 1e-9);
    }
    array->SetTime(ZqTimestamp(c.time));
    ASSERT_FALSE(clock->ClockWrites().empty());
    EXPECT_EQ(clock->ClockWrites().back(), c.written);
    EXPECT_EQ(clock->ClockWrites().back() % 22676, 0);
    array.reset();
    clock.reset();
  }
}

TEST_F(Gen1Clock, RoundsToTheSamplePeriodOfTheCurrentRate) {
  Make(Settings{});
  array->SetSamplerate(22050.0);
  array->StartStreaming();
  array->SetTime(ZqTimestamp(int64_t{1000000000000}));
  ASSERT_EQ(clock->ClockWrites().size(), 1u);
  // The period is rounded to whole nanoseconds, from 45351.47 to 45351. The time asked for lies
  // 19270 ns after a multiple of it, less than half a period, so 999999980730 is the value that
  // meets both checks.
  EXPECT_EQ(clock->ClockWrites()[0] % 45351, 0) << "22050 Hz: 45351 ns";
  EXPECT_LE(std::llabs(clock->ClockWrites()[0] - 1000000000000), 45351 / 2);
}

TEST_F(Gen1Clock, NeverReachesTheDeviceClockWhileNotStreaming) {
  ZqLogCapture log;
  Make(Settings{});
  array->SetRegulationEnabled(true);
  EXPECT_FALSE(array->RegulationEnabled()) << "streaming is off";
  array->SetTime(ZqTimestamp::Now());
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(ClockMessages(*controller), 0u) << "before streaming";

  Start();
  EXPECT_TRUE(array->RegulationEnabled());
  Step();
  // Taken while streaming as the base for the check after the stop: another SetTime and five more
  // steps must leave this number as it is.
  const std::size_t whileStreaming = ClockMessages(*controller);
  EXPECT_EQ(whileStreaming, 4u) << "the clock write, a read, the second trim and the trim";

  array->StopStreaming();
  EXPECT_FALSE(array->RegulationEnabled());
  array->SetTime(ZqTimestamp::Now());
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(ClockMessages(*controller), whileStreaming) << "after streaming";
  EXPECT_EQ(log.CountAt(kWarning, ""), 0u) << "a clock write while not streaming is no error";
}

TEST_F(Gen1Clock, GivesNeutralParametersAfterAReset) {
  ZqLogCapture log;
  Make(Settings{10.0, 10000.0, 50000});
  const auto fresh = array->GetRegulationParameters();
  EXPECT_EQ(std::get<0>(fresh), 0.0);
  EXPECT_EQ(std::get<1>(fresh), 0.0);
  EXPECT_EQ(std::get<2>(fresh), 0.5);

  Start();
  // Half a simulated second of regulation against a drift of 10 ppm moves the parameters away from
  // their neutral values, so that the reset below has something to clear.
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_NE(std::get<1>(array->GetRegulationParameters()), 0.0) << "a link delay was measured";
  EXPECT_NE(std::get<2>(array->GetRegulationParameters()), 0.5) << "the drift is being trimmed";

  // A device clock far off drives the output out of range, which resets the regulator.
  clock->SetDeviceAhead(1000000000);
  // A step acts on errors that earlier steps measured. The first step here only measures the jump
  // of one second; the second finds the output out of range and resets. A third step would measure
  // again and spoil the neutral values checked below.
  Step();
  Step();
  ASSERT_EQ(log.Count("Reset timing: weight1"), 1u);
  const auto reset = array->GetRegulationParameters();
  EXPECT_EQ(std::get<0>(reset), 0.0);
  EXPECT_EQ(std::get<1>(reset), 0.0);
  EXPECT_EQ(std::get<2>(reset), 0.5);
}

TEST_F(Gen1Clock, MeasuresTheLinkDelayAndLeavesSlowReadsOutOfTheError) {
  // No trim effect: the device clock keeps its offset.
  Make(Settings{0.0, 0.0, 100000});
  Start();
  Step();
  EXPECT_NEAR(std::get<1>(array->GetRegulationParameters()), 100e-6, 1e-12) << "the first read's half round trip";
  const double settled = MeanError();

  struct Case {
    const char* what;
    int64_t extraReplyDelay;  // beyond the 200 us round trip
    bool sampled;
  };
  // The two cases enclose the limit: a half round trip of 120 us still yields an error sample, one
  // of 126 us does not.
  const Case cases[] = {
      // Half round trips of 120 us and 126 us against a link delay of about 100 us, which moves
      // by a thousandth of the filtered round trip towards each read before the comparison.
      {"a read 1.2 times as slow counts", 40000, true},
      {"a read 1.26 times as slow does not", 52000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A lone sample: the older ones are out of the window.
    clock->Advance(600000000);
    clock->DelayNextReply(c.extraReplyDelay);
    const double before = MeanError();
    array->RegulateTime();
    if (c.sampled) {
      // The whole extra 40 us appears in the error, not half of it, because the link delay taken
      // off the read stays close to 100 us. The tolerance of 2 us leaves room for the small move
      // of that delay.
      EXPECT_NEAR(MeanError() - settled, c.extraReplyDelay * 1e-9, 2e-6) << "the slow reply shows as clock error";
    } else {
      // Exact equality is meant: a read that is left out adds no sample, so the mean may not move
      // at all.
      EXPECT_EQ(MeanError(), before);
    }
  }
}

TEST_F(Gen1Clock, BringsADriftingClockWithinFiftyMicrosecondsInTenSeconds) {
  ZqLogCapture log;
  struct Case {
    double driftPpm;
  };
  // Left alone, a drift of 50 ppm would add up to 500 us in ten seconds, ten times the allowed
  // error, so the limits below cannot be met without working trims. Both signs are run.
  for (const Case c : {Case{50.0}, Case{-50.0}}) {
    SCOPED_TRACE(c.driftPpm);
    Make(Settings{c.driftPpm, 10000.0, 62500});
    Start();
    double worstOfLastTwoSeconds = 0.0;
    for (int step = 1; step <= 1000; ++step) {
      Step();
      // Steps 801 to 1000 are the last two seconds. Taking the worst of them catches an error that
      // still swings although the final mean happens to be small.
      if (step > 800) worstOfLastTwoSeconds = std::max(worstOfLastTwoSeconds, std::abs(MeanError()));
    }
    const double mean = MeanError();
    RecordProperty(c.driftPpm > 0 ? "meanErrorAfter10sPlus50ppm" : "meanErrorAfter10sMinus50ppm",
                   std::to_string(mean * 1e6) + " us");
    EXPECT_LT(std::abs(mean), 50e-6);
    EXPECT_LT(worstOfLastTwoSeconds, 50e-6);
    EXPECT_LT(std::llabs(clock->DeviceAheadNanoseconds()), 50000) << "the device clock itself, not only the estimate";
    EXPECT_EQ(log.Count("Reset timing"), 0u);
    EXPECT_EQ(clock->SecondTrimWrites(), std::vector<uint16_t>{16384}) << "once, after the reset";
    // One trim per step, the first step included, although no error has been measured by then.
    EXPECT_EQ(clock->TrimWrites().size(), 1000u);
    // A fast device clock is slowed down, a slow one sped up.
    EXPECT_LT(clock->TrimWrites().back() * c.driftPpm, 0.0);
    array.reset();
    clock.reset();
  }
}

TEST_F(Gen1Clock, WritesTrimsUpToTheRangeAndResetsBeyondIt) {
  // Proportional gain only; the device clock 1 ms behind makes the error +1 ms, 1 ms ahead -1 ms.
  struct Case {
    double gain;
    int64_t deviceAhead;
    bool inRange;
    std::vector<uint8_t> written;  // the trim of the second step, big-endian
  };
  // The trim is the output times 32767, rounded. For 0.99997 that is 32766.02, written as 32766 or
  // 0x7FFE; for 0.99999 it is 32766.67, which rounds to 32767 and is refused. On the negative side
  // -32767 is still written and -32768 is refused, so the range is not symmetric.
  const Case cases[] = {
      {999.97, -1000000, true, {0x7F, 0xFE}},  // output 0.99997: 32766
      {999.99, -1000000, false, {}},           // 0.99999: 32767
      {999.97, 1000000, true, {0x80, 0x02}},   // -0.99997: -32766
      {1000.0, 1000000, true, {0x80, 0x01}},   // -1.0: -32767
      {1000.02, 1000000, false, {}},           // -1.00002: -32768
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain * (c.deviceAhead > 0 ? -1 : 1));
    ZqLogCapture log;
    // The gains have to be in the file before Make, because the array reads it while it is being
    // made. The integral and derivative gains are zero, so the output is just the gain times the
    // error, such as 999.97 times 0.001 s.
    WriteGains("{\"PRegulator\": " + std::to_string(c.gain) + ", \"IRegulator\": 0, \"DRegulator\": 0}");
    // With no drift and no trim effect the offset set below stays exactly 1 ms through both steps.
    Make(Settings{0.0, 0.0, 50000});
    array->StartStreaming();
    clock->SetDeviceAhead(c.deviceAhead);
    Step();  // no error yet: trim 0, and the first error sample
    Step();
    const auto trims = controller->runtime.MessagesWithId(8);
    if (c.inRange) {
      ASSERT_EQ(trims.size(), 2u);
      EXPECT_EQ(trims.back().Payload(), c.written);
      EXPECT_EQ(log.Count("Reset timing"), 0u);
    } else {
      // The one trim counted is the zero of the first step; the second step resets instead of
      // writing.
      EXPECT_EQ(trims.size(), 1u) << "no trim written";
      EXPECT_EQ(log.CountAt(kMessage, std::string(kLabel) + ": Reset timing: weight1 "), 1u);
      EXPECT_EQ(clock->ClockWrites().size(), 1u) << "the clock set anew";
    }
    array.reset();
    clock.reset();
  }
}

TEST_F(Gen1Clock, RebootsAfterTenResetsInARow) {
  ZqLogCapture log;
  // A device whose clock is a second ahead and takes no clock writes: every step that has a
  // measured error is out of range.
  Make(Settings{0.0, 10000.0, 50000});
  // Without this the first reset would put the clock right and end the row of failures. The writes
  // are still recorded, so they can be counted below.
  clock->SetIgnoresClockWrites(true);
  clock->SetDeviceAhead(1000000000);
  array->StartStreaming();
  array->SetRegulationEnabled(true);

  // The minus sign belongs to the searched text: the device clock is ahead, so the error and the
  // output are negative.
  auto resets = [&] { return log.CountAt(kMessage, std::string(kLabel) + ": Reset timing: weight1 -"); };
  const std::string reboot = std::string(kLabel) +
                             ", Reset timing failed 10 times in a row. Something is serious wrong with the array. "
                             "Rebooting it.";
  int steps = 0;
  // Odd steps only measure and even steps act on the measurement. Steps 2, 4 and so on to 20 make
  // the ten resets, step 21 measures again and step 22 reboots. The bound of 100 ends the loop
  // should no reboot come.
  while (controller->resetCount == 0 && steps < 100) {
    Step();
    ++steps;
  }
  EXPECT_EQ(resets(), 10u);
  EXPECT_EQ(clock->ClockWrites().size(), 10u) << "one clock write per reset";
  EXPECT_EQ(controller->resetCount, 1) << "the eleventh out-of-range step reboots";
  EXPECT_EQ(log.CountAt(kError, reboot), 1u);
  // Between resets the regulator has no error to work on for one step; that step does not end
  // the row.
  EXPECT_EQ(steps, 22);

  // The count stays: the next out-of-range step reboots again.
  Step();
  // One step is enough here, whereas a reset is followed by a step without an error. The log count
  // stays at ten because this step reboots instead of resetting.
  EXPECT_EQ(controller->resetCount, 2);
  EXPECT_EQ(resets(), 10u);
}

TEST_F(Gen1Clock, AStepThatRegulatesStartsTheCountOfResetsAgain) {
  ZqLogCapture log;
  Make(Settings{0.0, 10000.0, 50000});
  clock->SetIgnoresClockWrites(true);
  clock->SetDeviceAhead(1000000000);
  array->StartStreaming();
  for (int i = 0; i < 10; ++i) Step();
  ASSERT_EQ(log.Count("Reset timing: weight1"), 5u);

  // The device clock comes right for a while: steps on measured errors are in range.
  clock->SetDeviceAhead(0);
  // The last step before this one was a reset, so the first of these three only measures; the
  // other two regulate in range and end the row of five.
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(log.Count("Reset timing: weight1"), 5u);

  clock->SetDeviceAhead(1000000000);
  // These steps bring ten more resets, one for every two steps. Had the earlier five still
  // counted, the sixth of the new ones would have been a reboot.
  for (int i = 0; i < 20; ++i) Step();
  EXPECT_EQ(log.Count("Reset timing: weight1"), 15u);
  EXPECT_EQ(controller->resetCount, 0) << "ten resets since the count started again";
  Step();
  Step();
  EXPECT_EQ(controller->resetCount, 1);
}

TEST_F(Gen1Clock, TakesItsGainsFromTheOverrideFile) {
  struct Case {
    const char* what;
    const char* file;  // null: no file
    double proportional, integral, derivative;
  };
  // A gain missing from the file keeps its default of 54, 74 or 9.8, and a member with an unknown
  // name changes nothing.
  const Case cases[] = {
      {"no file", nullptr, 54.0, 74.0, 9.8},
      {"only the integral gain", "{\"IRegulator\": 2.0}", 54.0, 2.0, 9.8},
      {"all three", "{\"PRegulator\": 1, \"IRegulator\": 2, \"DRegulator\": 3}", 1.0, 2.0, 3.0},
      {"other members", "{\"Regulator\": 5}", 54.0, 74.0, 9.8},
  };
  // The name has to match kOverrideFileName, under which WriteGains stores the file; otherwise the
  // removal below would miss it.
  const std::filesystem::path file =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "overrideTimingParameters";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the case before would supply its gains to this one. Removing a file that does
    // not exist is no error, which the first case depends on.
    std::filesystem::remove(file);
    if (c.file) WriteGains(c.file);
    ZqUsbArrayClockRegulator regulator;
    regulator.Reset();
    const auto gains = regulator.GetGains();
    EXPECT_EQ(gains.proportional, c.proportional);
    EXPECT_EQ(gains.integral, c.integral);
    EXPECT_EQ(gains.derivative, c.derivative);
  }
}

TEST_F(Gen1Clock, AMalformedOverrideFileStopsTheArrayFromBeingMade) {
  // The text ends after the colon, so it is not valid JSON.
  WriteGains("{\"PRegulator\": ");
  controller = sim::MakeController(14);
  EXPECT_ANY_THROW(sim::MakeArray(controller));
}

// A controller whose data endpoints refuse to have their halts cleared.
class UnclearableController : public ZqSimulatedArrayController {
 public:
  void ClearEndpointHalt(uint8_t) override { throw ZqLibUsbDeviceException("LIBUSB_ERROR_IO", LIBUSB_ERROR_IO); }
};

TEST_F(Gen1Clock, KeepsClockWriteFailuresToTheLog) {
  // The logged text begins with the full signature of SetTime, so a change to its declaration
  // changes what has to be expected here.
  constexpr const char* kSignature = "virtual void ZqUsbMicrophoneArrayGen1::SetTime(ZqTimestamp)";
  using Fault = ZqSimulatedUsbDevice::Fault;
  using Kind = ZqSimulatedUsbDevice::FaultKind;
  struct Case {
    const char* what;
    Kind fault;
    std::vector<std::pair<int, std::string>> logged;  // every warning and error, and the messages named
    std::vector<uint8_t> clearedHalts;
  };
  // Endpoint 0x05 carries data out and 0x85 is its counterpart in, with the direction bit 0x80
  // set. A stall on the out endpoint clears both, the in endpoint first. A removed device leaves
  // no warning or error, and a timeout leaves one warning; neither clears a halt.
  const Case cases[] = {
      {"stalled",
       Kind::Stall,
       {{kError, std::string(kSignature) + ": 'Data out' endpoint is stalled: LIBUSB_ERROR_PIPE"},
        {kMessage, "Data endpoint stall(s) cleared."}},
       {0x85, 0x05}},
      {"gone", Kind::Removed, {}, {}},
      {"timed out", Kind::Timeout, {{kWarning, "LIBUSB_ERROR_TIMEOUT"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(Settings{});
    array->GetSamplerate();
    array->StartStreaming();
    ZqLogCapture log;
    // Injected after streaming has started, so that the clock write is what meets the fault. The
    // log capture begins just before for the same reason.
    controller->InjectFault(Fault{c.fault, 0x05, 0, 0});
    EXPECT_NO_THROW(array->SetTime(ZqTimestamp::Now()));
    std::size_t warningsAndErrors = 0;
    for (const auto& [level, text] : c.logged) {
      EXPECT_EQ(log.CountAt(level, text), 1u) << text;
      if (level != kMessage) ++warningsAndErrors;
    }
    // The total over all texts must equal the number of expected ones, which shows that nothing
    // else was logged as a warning or an error.
    EXPECT_EQ(log.CountAt(kError, "") + log.CountAt(kWarning, ""), warningsAndErrors);
    EXPECT_EQ(controller->ClearedHalts(), c.clearedHalts);
    array.reset();
    clock.reset();
  }

  // Set up step by step because the array has to run on the subclass whose ClearEndpointHalt
  // throws. The stall is then followed by a failure to clear it, and SetTime must still not throw.
  auto unclearable = std::make_shared<UnclearableController>();
  InstallRequests(*unclearable);
  InstallRuntimeData(*unclearable);
  InstallTasks(*unclearable);
  InstallGen1_2To1_5(*unclearable);
  InstallGen1_9To1_14(*unclearable);
  InstallGen1_6To1_8(*unclearable);
  unclearable->Open();
  unclearable->version.apiMinor = 14;
  sim::OfferConfigurations(*unclearable, false);
  sim::PutDeviceConfig(*unclearable, *ZqSimulatedUsbArrayDescription().Block());
  sim::FurnishTasks(*unclearable);
  auto stalled = sim::MakeArray(unclearable);
  stalled->GetSamplerate();
  stalled->StartStreaming();
  ZqLogCapture log;
  unclearable->InjectFault(Fault{Kind::Stall, 0x05, 0, 0});
  EXPECT_NO_THROW(stalled->SetTime(ZqTimestamp::Now()));
  EXPECT_EQ(log.CountAt(kError, std::string(kSignature) + ": Failed to clear data endpoint stall(s): LIBUSB_ERROR_IO"),
            1u);
  EXPECT_EQ(log.Count("Data endpoint stall(s) cleared."), 0u);
}

TEST_F(Gen1Clock, NoClockAccessFollowsTheStopOfStreamingOnTheTimingThread) {
  Make(Settings{0.0, 10000.0, 50000});
  Start();
  std::atomic<bool> running{true};
  // No check that returns early may stand between here and the join, since destroying a thread
  // that is still joinable ends the program.
  std::thread timing([&] {
    while (running.load()) {
      clock->Advance(kStepNanoseconds);
      array->RegulateTime();
    }
  });
  // Makes sure that the thread is really reading the clock when the stop comes; otherwise the stop
  // could win before the first step and the test would show nothing.
  clock->WaitForReads(5);
  array->StopStreaming();
  // Counted while the thread is still running its steps. A clock access still under way when
  // StopStreaming returns, or one begun later, would raise the count above this value.
  const std::size_t atStop = ClockMessages(*controller);
  running = false;
  // After the join no step can be in progress, so the second count is final.
  timing.join();
  EXPECT_EQ(ClockMessages(*controller), atStop);
  EXPECT_FALSE(array->RegulationEnabled());
}

}  // namespace

}  // namespace zq_usb_microphone_array_gen1_clock_test

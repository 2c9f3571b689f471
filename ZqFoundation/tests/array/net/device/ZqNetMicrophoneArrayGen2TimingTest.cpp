/*
 * Checks how the array's record finds its sample rate, sets the array's clock and regulates it,
 * first on the record alone, then against a simulated array and through the device and discovery.
 * Round trips give a transit compensation, and time samples less that compensation fill an offset
 * window. Each RegulateTime step turns the window into a low frequency weight and writes it to the
 * array. The first step after a start programs the sample mode instead, and too many steps at a
 * limit restart the whole. Clocks are replaced wherever exact figures are expected.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/version/ZqVersion.h>

#include "array/net/device/ZqSimulatedNetArrayClock.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zq_net_microphone_array_gen2_timing_test {

namespace {

// Length of a flash page of the simulated array and of the register block that the tests fill.
constexpr int kBlockSize = 64;
// Byte positions within the register block and, for the last one, within the flash block. They
// repeat the positions in the JSON maps below, and both have to be changed together.
constexpr size_t kResetTimeAt = 8;
constexpr size_t kHighWeightAt = 20;
constexpr size_t kLowWeightAt = 22;
constexpr size_t kSampleModeAt = 30;
constexpr size_t kFlashSampleModeAt = 12;
constexpr const char* kAddress = "10.0.0.201";

// sampleMode: the frequency in bits 0 to 2, the regulation in bit 7.
const std::string kSampleModeFields = R"("subfields": {
    "frequency": {"bitoffsets": [0], "size": 3,
                  "values": {"FS_44100": 0, "FS_33075": 1, "FS_16537_5": 2, "FS_22050": 3, "FS_48000": 4,
                             "FS_default_16537_5": 5}},
    "regulation": {"bitoffsets": [7], "size": 1, "values": {"off": 0, "on": 1}}})";
// The two weights lie side by side at bytes 20 to 23, which lets one write of four bytes carry
// both. This string is built from kSampleModeFields, so it has to stay below it: objects of one
// file are initialised in the order of their definition.
const std::string kTimingRegisters = R"(
    "MicTimingHighFreqWeight": {"state": "Active", "page": 0, "byteoffsets": [20, 21], "size": 2,
                                "accesstype": "readwrite"},
    "MicTimingLowFreqWeight": {"state": "Active", "page": 0, "byteoffsets": [22, 23], "size": 2,
                               "accesstype": "readwrite"},
    "sampleMode": {"state": "Active", "page": 0, "byteoffsets": [30], "size": 1, "accesstype": "readwrite", )" +
                                     kSampleModeFields + "}";
// The full map: the timing registers and, at bytes 8 to 15, the eight bytes of ResetTime.
const std::string kRegisterMap = R"({"info": {"map": 1}, "map": {
    "ResetTime": {"state": "Active", "page": 0, "byteoffsets": [8, 9, 10, 11, 12, 13, 14, 15], "size": 8,
                  "accesstype": "readwrite"},)" +
                                 kTimingRegisters + "}}";
// The same registers without ResetTime, for the case in which the array's clock cannot be set.
const std::string kRegisterMapWithoutResetTime = R"({"info": {"map": 1}, "map": {)" + kTimingRegisters + "}}";
// The stored sample mode is byte 12 of block 0 in sector 2 and has the same bit fields as the
// register.
const std::string kFlashMap = R"({"sector": 2, "map": {
    "sampleMode": {"blockIndex": 0, "startAddress": 12, "size": 1, "endian": "big", )" +
                              kSampleModeFields + "}}}";

// Values of the sampleMode byte.
constexpr uint8_t kOn = 0x80;
// Code 5 has no fixed rate: the tests expect 16537.5 Hz from it for a T1 array and 44100 Hz for an
// S2 array.
constexpr uint8_t k44100 = 0, k33075 = 1, k16537_5 = 2, k22050 = 3, k48000 = 4, kDefault16537_5 = 5;

// Firmware 10.3 has to match the map files written by SetUp, whose names end in 10-3-0. A
// sampleRateCode of 0xFFFF is used for a status reply that tells no rate, which sends the record
// to the flash field.
ZqNetworkArrayInformation Array(const std::string& type, uint16_t sampleRateCode) {
  ZqNetworkArrayInformation information;
  information.address = kAddress;
  information.arrayType = type;
  information.firmwareMajor = 10;
  information.firmwareMinor = 3;
  information.sampleRateCode = sampleRateCode;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// Offsets used in this file: 18 is the kind of access, 0 for flash and 1 for registers. A flash
// request has its sector at 24 and its block at 26. A register request has 2 at 22 when it writes,
// the byte address at 28 and the byte count at 30. The packet must reach at least two bytes past
// the offset.
uint16_t Field(const std::vector<uint8_t>& packet, size_t offset) {
  return ZqArrayFlashPacket::Read16(&packet[offset]);
}
// The register requests (access 1) the array saw.
std::vector<std::vector<uint8_t>> RegisterRequests(const ZqSimulatedNetArrayGen2& array) {
  std::vector<std::vector<uint8_t>> requests;
  for (const auto& request : array.Requests()) {
    if (Field(request, 18) == 1) requests.push_back(request);
  }
  return requests;
}
// The byte at the lowest position counts most: 0x40 0x00 gives 16384. Widths up to 8 fit the
// result.
uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
  return value;
}
// The payload of a register write: the written bytes from offset 32 on.
constexpr size_t kPayload = 32;

// A monotonic clock that stands still until moved.
class StandingMonotonicClock {
 public:
  // Installs two functions: one answers a question for the time, the other takes a pause by moving
  // the time on at once instead of waiting. Both capture this object, so it has to stay where it
  // was made.
  StandingMonotonicClock()
      : mOverride([this] { return mNow.load(); }, [this](std::chrono::nanoseconds pause) { mNow += pause.count(); }) {}
  void Advance(int64_t nanoseconds) { mNow += nanoseconds; }

 private:
  // Declared before the override, so it exists before the override can ask for it and is destroyed
  // after the override is gone. It is atomic because the time may be asked for from another
  // thread. The start value is 5 seconds.
  std::atomic<int64_t> mNow{5000000000};
  ZqScopedMonotonicClockOverride mOverride;
};

// Holds a temporary folder with register and flash maps and makes records that load them. Records
// made with mapped false work without any map, which is enough for the pure arithmetic.
class ZqNetMicrophoneArrayGen2TimingTest : public ::testing::Test {
 protected:
  // A file name carries type and firmware, and this is how LoadFile finds the map of a type. T1
  // and S2 share one content, so differences between them come from the type alone; N1 has no
  // ResetTime.
  void SetUp() override {
    Write("registerMap-S2-10-3-0.json", kRegisterMap);
    Write("registerMap-T1-10-3-0.json", kRegisterMap);
    Write("registerMap-N1-10-3-0.json", kRegisterMapWithoutResetTime);
    Write("flashMap.json", kFlashMap);
  }
  void Write(const std::string& name, const std::string& content) {
    const auto path = mFolder / (std::string(ArrayNetworkRegisterMapping::kFolder) + name);
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }
  // A record of the array; with `mapped` its register map is loaded from the files above.
  std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> Record(const std::string& type, uint16_t sampleRateCode,
                                                        bool mapped = true) {
    auto record = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(Array(type, sampleRateCode));
    if (mapped) {
      // Gives the mapping the test's own folder to read from in place of the platform's, before
      // the file is loaded.
      record->mRegisterMap = ArrayNetworkRegisterMapping(std::make_shared<ZqPlainArrayStoredFiles>(mFolder.Path()));
      record->mRegisterMap.LoadFile(type, record->FirmwareVersion());
      EXPECT_TRUE(record->mRegisterMap.HasLoadedFile());
    }
    return record;
  }
  // The network sector's block 0 with the sampleMode byte.
  static std::vector<uint8_t> FlashFields(uint8_t sampleMode) {
    // The bytes around the sample mode are 0, so this block has no meaning beyond that one field.
    std::vector<uint8_t> block(kBlockSize, 0);
    block[kFlashSampleModeAt] = sampleMode;
    return block;
  }

  ZqTestTempFolder mFolder;
};

}  // namespace

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, SampleRateOfTheStatusReplySetsUpTheRegulation) {
  struct Case {
    uint16_t code;
    double rateHz;
    int highFrequencyWeight;
    double integralGain;
  };
  // Codes 1 and 3 give 44100 Hz and codes 0, 2 and 7 give 33075 Hz. With 0xFFFF and no register
  // map there is no source for a rate, and the answer is -1 without an exception.
  const Case cases[] = {
      {0, 33075.0, 900, 100.0},   {1, 44100.0, 10000, 100.0}, {2, 33075.0, 900, 100.0},
      {3, 44100.0, 10000, 100.0}, {7, 33075.0, 900, 100.0},   {0xFFFF, -1.0, 10000, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto record = Record("T1", c.code, false);
    // Values that no rate sets up, so that afterwards a regulation set up by the call can be told
    // from an untouched one.
    record->mHighFrequencyWeight = 1234;
    record->mIntegralGain = 7.0;
    EXPECT_EQ(record->GetSamplerate(), c.rateHz);
    if (c.rateHz > 0) {
      EXPECT_EQ(record->mHighFrequencyWeight, c.highFrequencyWeight);
      EXPECT_EQ(record->mIntegralGain, c.integralGain);
    } else {
      // No rate: nothing is set up.
      EXPECT_EQ(record->mHighFrequencyWeight, 1234);
      EXPECT_EQ(record->mIntegralGain, 7.0);
    }
  }
}

// The first call that finds a rate puts the whole regulation into its starting state. Later calls
// return the kept rate and must leave a running regulation alone.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, OnlyTheFirstRateResetsTheRegulation) {
  StandingMonotonicClock clock;
  auto record = Record("T1", 1, false);
  // Gives each part of the regulation a value that differs from its starting value. It is used
  // twice: before the call that resets and before the call that must not.
  auto disturb = [&] {
    record->mIntegral = 3.0;
    record->mDerivative = 4.0;
    record->mPreviousOffset = 5.0;
    record->mRegulationOutput = 6.0;
    record->mProportionalGain = 1.0;
    record->mDerivativeGain = 2.0;
    record->mBaseLowFrequencyWeight = 100;
    record->mOffsetWindow->Add(1.0);
  };
  disturb();
  // Moves the time past the moment the record was made, so the check of mLastRegulationNanoseconds
  // below proves that the call took the time anew. As the clock stands still, that check can ask
  // for equality.
  clock.Advance(1000);
  EXPECT_EQ(record->GetSamplerate(), 44100.0);
  EXPECT_EQ(record->mIntegral, 0.0);
  EXPECT_EQ(record->mDerivative, 0.0);
  EXPECT_EQ(record->mPreviousOffset, 0.0);
  EXPECT_EQ(record->mRegulationOutput, 0.0);
  EXPECT_EQ(record->mProportionalGain, 600.0);
  EXPECT_EQ(record->mDerivativeGain, 0.5);
  EXPECT_EQ(record->mBaseLowFrequencyWeight, 16384);
  EXPECT_EQ(record->mOffsetWindow->Size(), 0u);
  EXPECT_EQ(record->mLastRegulationNanoseconds, ZqMonotonicClock::NowNanoseconds());

  // The rate is known by now: the disturbed values and the sample in the window survive the second
  // call.
  disturb();
  EXPECT_EQ(record->GetSamplerate(), 44100.0);
  EXPECT_EQ(record->mIntegral, 3.0);
  EXPECT_EQ(record->mBaseLowFrequencyWeight, 100);
  EXPECT_EQ(record->mOffsetWindow->Size(), 1u);
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, TransitCompensationFollowsTheRoundTripsSlowly) {
  struct Case {
    const char* name;
    std::vector<long long> roundTrips;
    double average;
    double compensation;
  };
  // Half a round trip counts as transit, so 2000000 ns is 0.001 s. With 4000000 ns the new transit
  // is 0.002 and the average moves by 0.005 of the difference, to 0.001005. The compensation then
  // goes up by a thousandth of that average, 0.000001005, to 0.001001005. After a round trip of 0
  // the average is 0.000995 and the compensation goes down to 0.000999005.
  const Case cases[] = {
      {"first sample taken as it is", {2000000}, 0.001, 0.001},
      {"a longer one moves up by a thousandth of the average", {2000000, 4000000}, 0.001005, 0.001001005},
      {"a shorter one moves down", {2000000, 0}, 0.000995, 0.000999005},
      {"an equal one stays", {2000000, 2000000}, 0.001, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = Record("T1", 1, false);
    for (const long long roundTrip : c.roundTrips) record->AddTransitTime(ZqTimeInterval(roundTrip));
    EXPECT_NEAR(record->mTransitAverage, c.average, 1e-15);
    EXPECT_NEAR(record->mTransitCompensationSeconds, c.compensation, 1e-15);
    EXPECT_NEAR(std::get<1>(record->GetRegulationParameters()), c.compensation, 1e-15);
  }
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, TimeSamplesGoIntoTheWindowLessTheCompensation) {
  ZqScopedWallClock wallClock(1700000000);
  auto record = Record("T1", 1, false);
  // The state of a fresh record: no offset, no compensation and the centre weight 16384 on a scale
  // on which 32767 is 1.
  EXPECT_EQ(record->GetRegulationParameters(), ZqMicrophoneArray::RegulationParameters(0.0, 0.0, 16384.0 / 32767.0));
  record->AddTransitTime(ZqTimeInterval(2000000));
  const long long host = 1700000000000000123LL;
  // The first sample is received 3 ms after the array's stamp, and less 1 ms of compensation it
  // enters the window as 0.002. The second is stamped 1000001 ns after its receive time and enters
  // as -0.002000001. The parameters report the mean of the two.
  record->AddTimeSample(ZqTimestamp(host), ZqTimestamp(host - 3000000));
  record->AddTimeSample(ZqTimestamp(host), ZqTimestamp(host + 1000001));
  const auto [diff, transit, adjustment] = record->GetRegulationParameters();
  EXPECT_NEAR(diff, -5e-10, 1e-15);  // (0.002 - 0.002000001) / 2
  EXPECT_EQ(transit, 0.001);
  EXPECT_EQ(adjustment, 16384.0 / 32767.0);  // nothing computed anew

  // A receive time far ahead of the array's count stays exact to the nanosecond.
  auto far = Record("T1", 1, false);
  far->AddTimeSample(ZqTimestamp(host), ZqTimestamp(0LL));
  EXPECT_EQ(std::get<0>(far->GetRegulationParameters()), static_cast<double>(host) * 1e-9);
}

// Goes through five steps of one record, each building on the integral, the last offset and the
// time left by those before, so their order matters.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, LowFrequencyWeightIsOnePidStep) {
  StandingMonotonicClock clock;
  ZqScopedWallClock wallClock(1700000000);
  auto record = Record("T1", 1, false);
  // Leaves one sample in the window, so the mean that the step works with is that very offset.
  auto window = [&](double offset) {
    record->mOffsetWindow->Clear();
    record->mOffsetWindow->Add(offset);
  };
  struct Step {
    const char* name;
    int64_t advanceNanoseconds;
    std::optional<double> offset;  // the window's only sample, none: empty
    int32_t weight;
    double output;
  };
  // The weight is 16384 plus 16384 times the output. An output of 0.7005 adds 11476.99 and gives
  // 27861, 0.75 adds 12288 and gives 28672, and -1.2515 takes away 20504.58 and gives -4121. In
  // the 500 ns step the offset is 0.5, large enough to show at once if that step were counted.
  const Step steps[] = {
      {"no time passed, empty window", 0, std::nullopt, 16384, 0.0},
      // e 0.001, dt 1: integral 0.001, derivative 0.001: 0.6 + 0.1 + 0.0005.
      {"one second", 1000000000, 0.001, 27861, 0.7005},
      {"below a microsecond keeps the output", 500, 0.5, 27861, 0.7005},
      // dt 0.5 (from the last step that counted): integral 0.0015, derivative 0.
      {"half a second", 500000000 - 500, 0.001, 28672, 0.75},
      // integral -0.0005, derivative -0.003: -1.2 - 0.05 - 0.0015; not limited.
      {"a negative offset", 1000000000, -0.002, -4121, -1.2515},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.Advance(step.advanceNanoseconds);
    if (step.offset) {
      window(*step.offset);
    } else {
      // A step without an offset has to see an empty window and not the sample of the step before.
      record->mOffsetWindow->Clear();
    }
    EXPECT_EQ(record->ComputeLowFrequencyWeight(), step.weight);
    EXPECT_NEAR(record->mRegulationOutput, step.output, 1e-12);
  }
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, WeightRoundsHalvesAwayFromZero) {
  StandingMonotonicClock clock;  // no time passes: the output stays as set
  auto record = Record("T1", 1, false);
  struct Case {
    double output;
    int32_t weight;
  };
  // The adjustment is rounded before the centre is added. -0.5 / 16384 gives an adjustment of
  // -0.5, which becomes -1 and so the weight 16383; rounding the sum 16383.5 away from zero would
  // give 16384. An adjustment of 0.49 becomes 0 and leaves the centre weight.
  const Case cases[] = {
      {0.0, 16384},
      {1.0, 32768},
      {-1.0, 0},
      {0.5 / 16384, 16385},
      {-0.5 / 16384, 16383},
      {0.49 / 16384, 16384},
      {1e12, std::numeric_limits<int32_t>::max()},  // saturates, never overflows
      {-1e12, std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    record->mRegulationOutput = c.output;
    EXPECT_EQ(record->ComputeLowFrequencyWeight(), c.weight);
    // Within this range the reported figure is the weight on the scale of 32767. Beyond it the two
    // part: the weight stops at the limits of int32_t, while the figure goes on, as the last check
    // shows.
    if (std::abs(c.output) <= 1.0) {
      EXPECT_EQ(std::get<2>(record->GetRegulationParameters()), c.weight / 32767.0);
    }
  }
  // The debug figure is not limited either.
  record->mRegulationOutput = 1e12;
  EXPECT_EQ(std::get<2>(record->GetRegulationParameters()), (1.6384e16 + 16384) / 32767.0);
}

// The receive thread's samples, the discovery's steps and the debug module's reads meet under
// the timing mutex (run under the thread sanitizer).
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, TimeSamplesAndRegulationStepsMayComeFromSeveralThreads) {
  auto record = Record("T1", 1, false);
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    const long long host = 1700000000000000000LL;
    // Each sample lies exactly 1 ms ahead of its stamp, so the mean is 0.001 however many samples
    // the window holds and however the threads take turns.
    for (int i = 0; i < 20000; ++i) record->AddTimeSample(ZqTimestamp(host + i), ZqTimestamp(host + i - 1000000));
  });
  std::thread reader([&] {
    // This thread has no end of its own and runs until stop is set, so it reads during the whole
    // of the other two threads' work.
    while (!stop) {
      record->GetRegulationParameters();
      record->RegulationEnabled();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Round trips of 0 keep the compensation at 0, which the end of the test relies on to get back
    // the full 1 ms.
    record->AddTransitTime(ZqTimeInterval(0));
    record->ComputeLowFrequencyWeight();
    record->SetRegulationEnabled(i % 2 == 0);
    EXPECT_EQ(record->GetSamplerate(), 44100.0);
  }
  // The receiver ends by itself and is joined first, so the reader is still reading while the last
  // samples come in. Without stop being set, the second join would not return.
  receiver.join();
  stop = true;
  reader.join();
  // The first rate above starts the regulation afresh with an empty window, and may have come
  // after every sample of the receiver: one more sample, then one more step over the window.
  record->AddTimeSample(ZqTimestamp(1700000000000000000LL), ZqTimestamp(1700000000000000000LL - 1000000));
  record->ComputeLowFrequencyWeight();
  EXPECT_EQ(std::get<1>(record->GetRegulationParameters()), 0.0);
  EXPECT_NEAR(std::get<0>(record->GetRegulationParameters()), 0.001, 1e-12);
}

// Regulation runs when it is switched on and no firmware upgrade is under way. The upgrade is a
// flag of its own and does not alter the switch.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, RegulationIsEnabledOnlyWithoutAnUpgrade) {
  auto record = Record("T1", 1, false);
  struct Case {
    bool enabled, upgrading, expected;
  };
  for (const Case c :
       {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}, Case{false, true, false}}) {
    record->SetRegulationEnabled(c.enabled);
    record->mFirmwareUpgradeInProgress = c.upgrading;
    EXPECT_EQ(record->RegulationEnabled(), c.expected) << c.enabled << c.upgrading;
  }
}

// Three records: no map loaded, a map with ResetTime, and a loaded map that lacks it. Having a map
// is not enough by itself.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, TimingNeedsResetTimeInALoadedMap) {
  EXPECT_FALSE(Record("T1", 1, false)->TimingSupported());
  EXPECT_TRUE(Record("T1", 1)->TimingSupported());
  EXPECT_FALSE(Record("N1", 1)->TimingSupported());
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, SetTimeWarnsInsteadOfThrowing) {
  ZqLogCapture log;
  // No rate: neither a code nor a register map.
  Record("T1", 0xFFFF, false)->SetTime(ZqTimestamp(1000000000000LL));
  // A rate, no register map.
  Record("T1", 1, false)->SetTime(ZqTimestamp(1000000000000LL));
  const std::string signature = "virtual void ZqNetMicrophoneArrayGen2::SetTime(ZqTimestamp) : ";
  // Exactly one warning of level 2 for each record; the lines after this one tell the two causes
  // apart.
  EXPECT_EQ(log.CountAt(2, signature), 2u);
  EXPECT_EQ(log.CountAt(2, signature + "static ZqTimeInterval ArrayDescription::AudioNetworkProtocol::"), 1u);
  EXPECT_EQ(log.CountAt(2, "invalid samplerate -1.000000"), 1u);
  EXPECT_EQ(log.CountAt(2, signature + "ArrayNetworkRegisterMapping::GetRegisterAddress registers not loaded"), 1u);
}

// Unlike SetTime, a step of the regulation lets the exception reach its caller. Both kinds of step
// are tried: the first programs the sample mode and, having failed, stays pending; after the flag
// is cleared by hand the second goes for the weights.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, RegulateTimeWithoutARegisterMapRaises) {
  auto record = Record("T1", 1, false);
  EXPECT_THROW(record->RegulateTime(), ArrayNetworkRegisterNotLoadedException);
  EXPECT_TRUE(record->mRegulationStartPending);
  record->mRegulationStartPending = false;
  EXPECT_THROW(record->RegulateTime(), ArrayNetworkRegisterNotLoadedException);
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, SampleRateFromTheFlashField) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Array("T1", 0xFFFF));
    array.Start();
    struct Case {
      const char* type;
      uint16_t code;
      uint8_t stored;
      double rateHz;  // 0: "Could not determine samplerate"
      int highFrequencyWeight;
      double integralGain;
    };
    // The rate comes from the frequency bits, and bit 7 for the regulation makes no difference to
    // it. 0x07 is not among the listed frequencies. 0x40 has frequency bits 0 but a bit set that
    // belongs to neither field, and it gives no rate either. Where no regulated rate is found,
    // weight and gain stay at 10000 and 100 as made.
    const Case cases[] = {
        {"T1", 0xFFFF, k16537_5, 16537.5, 1900, 500.0},
        {"T1", 0xFFFF, k16537_5 | kOn, 16537.5, 1900, 500.0},
        {"T1", 0xFFFF, k44100, 44100.0, 10000, 100.0},
        {"T1", 0xFFFF, k33075 | kOn, 33075.0, 900, 100.0},
        {"S2", 0xFFFF, kDefault16537_5 | kOn, 44100.0, 10000, 100.0},
        {"T1", 0xFFFF, kDefault16537_5 | kOn, 16537.5, 1900, 500.0},
        {"S2", 0xFFFF, kDefault16537_5, 44100.0, 10000, 100.0},
        {"T1", 0xFFFF, k48000, 48000.0, 10000, 100.0},  // not a regulated rate: left as made
        {"T1", 0xFFFF, k22050 | kOn, 22050.0, 22000, 100.0},
        {"T1", 0xFFFF, 0x07, 0.0, 10000, 100.0},
        {"T1", 0xFFFF, 0x40, 0.0, 10000, 100.0},
        // The status reply's code wins; the flash-field block is read all the same.
        {"T1", 2, k48000, 33075.0, 900, 100.0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.stored) + " " + std::to_string(c.code));
      // One simulated array serves all the cases, so its block is changed before each record is
      // made, and requests are counted from here.
      array.SetBlock(2, 0, FlashFields(c.stored));
      const size_t before = array.Requests().size();
      // A new record for each case, because a record keeps both its rate and the flash block it
      // has read.
      auto record = Record(c.type, c.code);
      if (c.rateHz == 0.0) {
        EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record->GetSamplerate(); }), "Could not determine samplerate");
        // Nothing kept: the next call decodes again, from the kept flash-field block.
        EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record->GetSamplerate(); }), "Could not determine samplerate");
        // 0.0 means that no rate is known yet. It differs from the -1 that GetSamplerate returns
        // when there is nothing to read a rate from.
        EXPECT_EQ(record->mSampleRateHz, 0.0);
      } else {
        EXPECT_EQ(record->GetSamplerate(), c.rateHz);
        EXPECT_EQ(record->GetSamplerate(), c.rateHz);
      }
      EXPECT_EQ(record->mHighFrequencyWeight, c.highFrequencyWeight);
      EXPECT_EQ(record->mIntegralGain, c.integralGain);
      const auto requests = array.Requests();
      // GetSamplerate has been called twice by now, so one request in all proves that the block is
      // kept, after a failed decoding too.
      ASSERT_EQ(requests.size(), before + 1);  // the one flash read of sector 2, block 0
      EXPECT_EQ(Field(requests.back(), 18), 0);
      EXPECT_EQ(Field(requests.back(), 24), 2);
      EXPECT_EQ(Field(requests.back(), 26), 0);
    }

    // A flash read that fails passes to the caller.
    array.SetFaults({.dropReplies = 5});
    auto record = Record("T1", 0xFFFF);
    EXPECT_THROW(record->GetSamplerate(), ZqArrayFlashTimeoutException);
    EXPECT_EQ(record->mSampleRateHz, 0.0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The time written is the given one less the transit compensation, brought to the nearest multiple
// of the rounded sample period.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, SetTimeWritesTheNearestSamplePeriod) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Array("T1", 1));
    array.Start();
    array.SetBlock(2, 0, FlashFields(k16537_5));
    struct Case {
      const char* name;
      uint16_t code;
      std::optional<long long> roundTrip;
      long long written;
    };
    // At 44100 Hz the period is 22676 ns and 1000000012564 is 44099489 periods, 1164 ns above the
    // given time. With the compensation the target is 999999011400, and the nearest multiple lies
    // 3420 ns above it. At 16537.5 Hz the period is 60469 ns and 16537400 periods give
    // 1000000040600, 29200 ns above and still closer than the multiple below.
    const Case cases[] = {
        {"44100 Hz, period 22676 ns", 1, std::nullopt, 1000000012564LL},
        {"less the transit compensation of 1 ms", 1, 2000000, 999999014820LL},
        {"16537.5 Hz from the flash field, period 60469 ns", 0xFFFF, std::nullopt, 1000000040600LL},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ZqLogCapture log;
      auto record = Record("T1", c.code);
      if (c.roundTrip) record->AddTransitTime(ZqTimeInterval(*c.roundTrip));
      // Filling the registers with 0xEE makes a byte written beside the register visible in the
      // checks at the end of the case.
      array.SetRegisters(std::vector<uint8_t>(kBlockSize, 0xEE));
      record->SetTime(ZqTimestamp(1000000011400LL));
      // SetTime reports its failures by a warning alone, so an empty log is part of the proof that
      // it worked.
      EXPECT_EQ(log.Count("SetTime"), 0u);
      const auto requests = RegisterRequests(array);
      ASSERT_FALSE(requests.empty());
      const auto& request = requests.back();
      // A write, to the address of ResetTime, of eight bytes. The checks after these compare the
      // value in the request and then in the array's registers.
      EXPECT_EQ(Field(request, 22), 2);
      EXPECT_EQ(Field(request, 28), kResetTimeAt);
      EXPECT_EQ(Field(request, 30), 8);
      EXPECT_EQ(BigEndian(request, kPayload, 8), static_cast<uint64_t>(c.written));
      const auto registers = array.Registers();
      EXPECT_EQ(BigEndian(registers, kResetTimeAt, 8), static_cast<uint64_t>(c.written));
      EXPECT_EQ(registers[kResetTimeAt - 1], 0xEE);  // only the register is written
      EXPECT_EQ(registers[kResetTimeAt + 8], 0xEE);
    }

    // A silent array: five attempts, then a warning.
    ZqLogCapture log;
    auto record = Record("T1", 1);
    // Fetches the rate while the array still answers. Otherwise the flash read would take the
    // dropped replies meant for the write and would be part of the count below.
    record->GetSamplerate();
    const size_t before = array.Requests().size();
    array.SetFaults({.dropReplies = 5});
    record->SetTime(ZqTimestamp(1000000011400LL));
    EXPECT_EQ(array.Requests().size(), before + 5);
    EXPECT_EQ(
        log.CountAt(2, "virtual void ZqNetMicrophoneArrayGen2::SetTime(ZqTimestamp) : ZqArrayFlashTimeoutException"),
        1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(ZqNetMicrophoneArrayGen2TimingTest, RegulationProgramsTheSampleModeThenWritesBothWeights) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    // With the time standing still a step computes no new output, so the second step of each case
    // writes exactly the centre weight.
    StandingMonotonicClock clock;
    ZqSimulatedNetArrayGen2 array(network, Array("T1", 0xFFFF));
    array.Start();
    struct Case {
      const char* name;
      uint8_t stored;
      uint8_t programmed;
      int highFrequencyWeight;
    };
    // The stored frequency is kept and the regulation bit is added: 0x00 becomes 0x80 and 0x02
    // becomes 0x82. A stored value that has the bit already is programmed just the same.
    const Case cases[] = {
        {"44100 Hz", k44100, k44100 | kOn, 10000},
        {"16537.5 Hz", k16537_5 | kOn, k16537_5 | kOn, 1900},
        {"33075 Hz", k33075, k33075 | kOn, 900},
        {"22050 Hz", k22050, k22050 | kOn, 22000},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      array.SetBlock(2, 0, FlashFields(c.stored));
      // A new record has its start pending, so its first RegulateTime programs the sample mode and
      // writes no weights.
      auto record = Record("T1", 0xFFFF);
      const size_t before = RegisterRequests(array).size();
      record->RegulateTime();
      EXPECT_FALSE(record->mRegulationStartPending);
      // Flash reads are left out here, so the read that finds the rate does not disturb the count
      // of one write a step.
      auto requests = RegisterRequests(array);
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(Field(requests.back(), 28), kSampleModeAt);
      EXPECT_EQ(Field(requests.back(), 30), 1);
      EXPECT_EQ(requests.back()[kPayload], c.programmed);

      // Running: an empty window and no output give the centre weight.
      record->RegulateTime();
      requests = RegisterRequests(array);
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(Field(requests.back(), 28), kHighWeightAt);
      // Four bytes from the high weight on: the low weight follows directly, so both change in one
      // write.
      EXPECT_EQ(Field(requests.back(), 30), 4);
      EXPECT_EQ(BigEndian(requests.back(), kPayload, 2), static_cast<uint64_t>(c.highFrequencyWeight));
      EXPECT_EQ(BigEndian(requests.back(), kPayload + 2, 2), 16384u);
    }

    // 48000 Hz is not regulated: a warning, no write, still pending.
    ZqLogCapture log;
    array.SetBlock(2, 0, FlashFields(k48000));
    auto record = Record("T1", 0xFFFF);
    const size_t before = RegisterRequests(array).size();
    // Called twice to show that the start is tried again, and warned about again, for as long as
    // the rate is not a regulated one.
    record->RegulateTime();
    record->RegulateTime();
    EXPECT_TRUE(record->mRegulationStartPending);
    EXPECT_EQ(RegisterRequests(array).size(), before);
    EXPECT_EQ(
        log.CountAt(2, "virtual void ZqNetMicrophoneArrayGen2::RegulateTime() unsupported samplerate 48000.000000"),
        2u);

    // A failed write passes to the caller and leaves the start pending.
    auto failing = Record("T1", 1);
    // Reading the rate beforehand leaves the single dropped reply to the register write. One is
    // enough here: this write is not repeated, unlike that of SetTime, which makes five attempts.
    failing->GetSamplerate();
    array.SetFaults({.dropReplies = 1});
    EXPECT_THROW(failing->RegulateTime(), ZqArrayFlashTimeoutException);
    EXPECT_TRUE(failing->mRegulationStartPending);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// An output of 1.0 or -1.0 gives a weight beyond what is written to the array. Such a step is
// limited, warned about and counted, and the 101st of them restarts the regulation.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, SaturatedStepsAreClampedAndCountedUntilTheRegulationRestarts) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    StandingMonotonicClock clock;  // no time passes: every step keeps the output set below
    ZqScopedWallClock wallClock(1700000000);
    ZqSimulatedNetArrayGen2 array(network, Array("T1", 1));
    array.Start();
    ZqLogCapture log;
    auto record = Record("T1", 1);
    record->RegulateTime();  // programs the sample mode
    // The compensation of 1 ms and the window's sample are there to be cleared: the checks after
    // the restart would not notice a restart that forgets them otherwise.
    record->AddTransitTime(ZqTimeInterval(2000000));
    record->mOffsetWindow->Add(0.25);

    struct Step {
      double output;
      int written;
      const char* line;
    };
    // 1.0 gives 16384 + 16384 = 32768, limited to 32766. -1.0 gives 0, limited to 1.
    const Step limits[] = {
        {1.0, 32766, "RegulateTime WARNING ip: 10.0.0.201 has offset on max. This may be destructive for timing"},
        {-1.0, 1, "RegulateTime WARNING ip: 10.0.0.201 has offset on min. This may be destructive for timing"},
    };
    // The two limits take turns and share one count, so it reaches 100 although no limit is hit
    // twice in a row.
    for (int i = 0; i < 100; ++i) {
      const Step& step = limits[i % 2];
      // Set before each step by hand; as no time passes, the step takes this output over
      // unchanged.
      record->mRegulationOutput = step.output;
      record->RegulateTime();
      const auto request = RegisterRequests(array).back();
      ASSERT_EQ(Field(request, 28), kHighWeightAt) << i;
      EXPECT_EQ(BigEndian(request, kPayload + 2, 2), static_cast<uint64_t>(step.written)) << i;
      EXPECT_EQ(record->mSaturationCount, i + 1);
    }
    EXPECT_EQ(log.CountAt(1, limits[0].line), 50u);
    EXPECT_EQ(log.CountAt(1, limits[1].line), 50u);
    // A step within the limits neither counts nor resets the count.
    record->mRegulationOutput = 0.5;
    record->RegulateTime();
    EXPECT_EQ(record->mSaturationCount, 100);
    EXPECT_EQ(BigEndian(RegisterRequests(array).back(), kPayload + 2, 2), 24576u);

    // The 101st saturated step writes no weights: it restarts and sets the array's time.
    const size_t before = RegisterRequests(array).size();
    record->mRegulationOutput = 1.0;
    record->RegulateTime();
    EXPECT_EQ(log.CountAt(1, limits[0].line), 51u);
    const auto requests = RegisterRequests(array);
    // The one new request goes to ResetTime, so the step that restarts sends no weights, though it
    // has logged its warning like the others.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(Field(requests.back(), 28), kResetTimeAt);
    // Now, with the compensation already cleared, to the nearest 22676 ns.
    EXPECT_EQ(BigEndian(requests.back(), kPayload, 8), 1700000000000003488u);
    EXPECT_TRUE(record->mRegulationStartPending);
    EXPECT_EQ(record->mSaturationCount, 0);
    // -1.0 marks an average without samples: the next round trip is then taken as it is, not
    // blended in slowly.
    EXPECT_EQ(record->mTransitAverage, -1.0);
    EXPECT_EQ(record->mTransitCompensationSeconds, 0.0);
    EXPECT_EQ(record->mRegulationOutput, 0.0);
    EXPECT_EQ(record->mIntegral, 0.0);
    EXPECT_EQ(record->mOffsetWindow->Size(), 0u);

    // Start pending again: the next step programs the sample mode.
    record->RegulateTime();
    EXPECT_EQ(Field(RegisterRequests(array).back(), 28), kSampleModeAt);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Closes the loop: the simulated clock drifts, its samples feed the record, and the weights that
// the record writes change the clock's rate. Each case simulates three minutes.
TEST_F(ZqNetMicrophoneArrayGen2TimingTest, RegulationFollowsADriftingArrayClock) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    struct Case {
      const char* name;
      double driftPpm;
      int64_t arrayAheadNanoseconds;  // after the clock is set
    };
    const Case cases[] = {
        {"fast array", 50.0, 0},
        {"slow array", -80.0, 0},
        {"fast array set 0.5 ms ahead", 20.0, 500000},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ZqSimulatedNetArrayGen2 array(network, Array("T1", 1));
      array.Start();
      // Positions of the three registers tell the simulated clock which writes to react to:
      // ResetTime sets it, the weights steer it.
      ZqSimulatedNetArrayClock::Settings settings;
      settings.driftPpm = c.driftPpm;
      ZqSimulatedNetArrayClock clock(array, {kResetTimeAt, kHighWeightAt, kLowWeightAt}, settings);
      ZqLogCapture log;
      auto record = Record("T1", 1);
      // The switch is not looked at by RegulateTime in this loop, which calls it directly. It is
      // set so that the check below covers both conditions under which an array is regulated.
      record->SetRegulationEnabled(true);
      ASSERT_TRUE(record->TimingSupported() && record->RegulationEnabled());

      // The connection sets the clock after a few sweeps; then every sweep (1 s) regulates,
      // while audio blocks bring a time sample every 10 ms.
      for (int sweep = 0; sweep < 3; ++sweep) record->AddTransitTime(clock.RoundTrip());
      record->SetTime(ZqTimestamp::Now());
      ASSERT_EQ(clock.ResetTimeWrites().size(), 1u);
      // Has to follow SetTime, which would set the array's clock right again.
      if (c.arrayAheadNanoseconds != 0) clock.SetArrayAhead(c.arrayAheadNanoseconds);
      int64_t worstAfterOneMinute = 0;
      for (int sweep = 0; sweep < 180; ++sweep) {
        // 100 blocks of 10 ms make up the second between two sweeps.
        for (int block = 0; block < 100; ++block) {
          clock.Advance(10000000);
          const auto [received, stamped] = clock.Sample();
          record->AddTimeSample(received, stamped);
        }
        record->AddTransitTime(clock.RoundTrip());
        record->RegulateTime();
        // The first 60 sweeps are left to settle. From then on the worst distance counts and not
        // merely the last one, so a regulation that swings would be noticed.
        if (sweep >= 60) worstAfterOneMinute = std::max(worstAfterOneMinute, std::abs(clock.HostAheadNanoseconds()));
      }
      EXPECT_EQ(log.Count("RegulateTime WARNING"), 0u);
      EXPECT_EQ(record->mSaturationCount, 0);
      // Still the one write from the start: the regulation has steered the clock and has not
      // fallen back on setting it anew.
      EXPECT_EQ(clock.ResetTimeWrites().size(), 1u);
      // Within a minute the array's clock runs at the host's rate (to a step of the weight,
      // 0.06 ppm), on the host's time.
      EXPECT_LT(worstAfterOneMinute, 1000);
      // An output of 1, which is 16384 steps of the weight, changes the rate by 1000 ppm, so one
      // step is about 0.06 ppm and the tolerance of 0.1 is less than two steps.
      EXPECT_NEAR(clock.RateOffsetPpm(), 0.0, 0.1);
      EXPECT_LT(std::abs(std::get<0>(record->GetRegulationParameters())), 1e-6);
      const auto highWrites = clock.HighFrequencyWeightWrites();
      ASSERT_EQ(highWrites.size(), 179u);  // the first sweep programs the sample mode
      // The high weight belongs to the sample rate, 10000 at 44100 Hz, and stays constant; the
      // steering is done with the low weight alone.
      for (const int weight : highWrites) EXPECT_EQ(weight, 10000);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The device over the shared test content: its sample rate from the flash field, its clock set
// and regulated through the array interface.
TEST(ZqNetMicrophoneArrayGen2TimingDeviceTest, RegulatesTheArrayThroughItsInterface) {
  namespace layout = ZqNetArrayResources;
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(layout::WriteStore(), layout::kNotWritten);
    // The code 0xFFFF makes the device look for its rate in the flash field. Type and firmware are
    // changed to S2 11.0 because the maps come from the shared store this time and not from the
    // files of the fixture above.
    ZqNetworkArrayInformation information = Array("S2", 0xFFFF);
    information.firmwareMajor = 11;
    information.firmwareMinor = 0;
    information.flashPageLength = 256;
    ZqSimulatedNetArrayGen2 array(network, information);
    array.Start();
    layout::NetworkSector sector;
    sector.cameraInfo = 0;
    sector.productId = "S2";
    sector.sampleMode = layout::Register::kSampleModeFs16537_5;
    // The network and info blocks are in place before the device is constructed, since its
    // constructor reads them.
    array.SetBlock(layout::FlashField::kSector, 0, layout::NetworkSectorBlock(sector, 256));
    array.SetBlock(0, 0, layout::InfoSectorBlock("QRA670-00001", "1000", "A", 256));
    ZqSimulatedNetArrayClock::Settings settings;
    settings.driftPpm = 30.0;
    // A short transit of its own for this test, used again at the end, where the reported
    // compensation is compared with half the round trip.
    settings.transitNanoseconds = 100000;
    ZqSimulatedNetArrayClock clock(array,
                                   {layout::Register::kResetTime, layout::Register::kMicTimingHighFreqWeight,
                                    layout::Register::kMicTimingLowFreqWeight},
                                   settings);

    ZqNetMicrophoneArrayGen2 device(information);
    // The calls go through the two base classes, as their users make them. The time samples alone
    // are given to the record directly, in place of an audio stream.
    ZqNetMicrophoneArray& net = device;
    ZqMicrophoneArray& microphoneArray = device;
    EXPECT_EQ(microphoneArray.GetSamplerate(), 16537.5);
    EXPECT_TRUE(microphoneArray.TimingSupported());
    EXPECT_FALSE(microphoneArray.DynamicSamplerateSupported());
    EXPECT_FALSE(microphoneArray.RegulationEnabled());
    microphoneArray.SetRegulationEnabled(true);
    EXPECT_TRUE(microphoneArray.RegulationEnabled());
    // The flag hides the enabled state while it is set. Once it is cleared, regulation is enabled
    // again without another call.
    device.Impl()->mFirmwareUpgradeInProgress = true;
    EXPECT_FALSE(microphoneArray.RegulationEnabled());
    device.Impl()->mFirmwareUpgradeInProgress = false;

    ZqLogCapture log;
    // Three equal round trips, so the compensation is exactly half of one when the time is set.
    for (int sweep = 0; sweep < 3; ++sweep) net.AddTransitTime(clock.RoundTrip());
    microphoneArray.SetTime(ZqTimestamp::Now());
    const auto resets = clock.ResetTimeWrites();
    // Guards the access to the first entry below.
    ASSERT_EQ(resets.size(), 1u);
    // Now less the compensation (half the round trip), to the nearest 60469 ns.
    EXPECT_EQ(resets[0] % 60469, 0);
    // The distance to the wanted time is at most half a period, 30234 ns, which is what rounding
    // to the nearest multiple allows.
    EXPECT_LE(std::abs(resets[0] - (clock.HostNanoseconds() - clock.RoundTrip().GetNanoSeconds() / 2)), 60469 / 2);

    for (int sweep = 0; sweep < 120; ++sweep) {
      for (int block = 0; block < 100; ++block) {
        clock.Advance(10000000);
        const auto [received, stamped] = clock.Sample();
        device.Impl()->AddTimeSample(received, stamped);
      }
      net.AddTransitTime(clock.RoundTrip());
      microphoneArray.RegulateTime();
      // The first sweep only programs the sample mode: the frequency from the flash field together
      // with the regulation bit. The weights follow from the second sweep on.
      if (sweep == 0) {
        EXPECT_EQ(array.Registers()[layout::Register::kSampleMode],
                  layout::Register::kSampleModeFs16537_5 | layout::Register::kSampleModeRegulationOn);
      }
    }
    EXPECT_EQ(log.Count("RegulateTime WARNING"), 0u);
    EXPECT_NEAR(clock.RateOffsetPpm(), 0.0, 0.1);
    EXPECT_LT(std::abs(clock.HostAheadNanoseconds()), 1000);
    const auto [diffInSeconds, transitSeconds, normalizedAdjustment] = microphoneArray.GetRegulationParameters();
    EXPECT_LT(std::abs(diffInSeconds), 1e-6);
    // Equality is right here: all round trips are the same, and an equal one moves neither the
    // average nor the compensation.
    EXPECT_EQ(transitSeconds, clock.RoundTrip().GetSeconds() / 2);
    // The weight that cancels the drift: 16384 x (1 - 30 / 1000), within a few steps.
    EXPECT_NEAR(normalizedAdjustment * 32767, 16384 * 0.97, 3);
    const auto highWrites = clock.HighFrequencyWeightWrites();
    ASSERT_FALSE(highWrites.empty());
    // The high weight that belongs to 16537.5 Hz.
    EXPECT_EQ(highWrites.back(), 1900);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The discovery regulates the array after its sweeps only while the array's regulation is
// enabled and no firmware upgrade is in progress.
TEST(ZqNetMicrophoneArrayGen2TimingDeviceTest, DiscoveryRegulatesOnlyAnEnabledArrayOutsideAnUpgrade) {
  namespace layout = ZqNetArrayResources;
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(layout::WriteStore(), layout::kNotWritten);
    // Code 1 gives 44100 Hz from the status reply, so the flash field does not decide the rate in
    // this test.
    ZqNetworkArrayInformation information = Array("S2", 1);
    information.firmwareMajor = 11;
    information.firmwareMinor = 0;
    information.flashPageLength = 256;
    ZqSimulatedNetArrayGen2 array(network, information);
    layout::NetworkSector sector;
    sector.cameraInfo = 0;
    sector.productId = "S2";
    array.SetBlock(layout::FlashField::kSector, 0, layout::NetworkSectorBlock(sector, 256));
    array.SetBlock(0, 0, layout::InfoSectorBlock("QRA670-00001", "1000", "A", 256));
    array.Start();

    // Status replies of the array; the sweeps counted by their requests.
    std::mutex mutex;
    std::condition_variable changed;
    size_t sweeps = 0;
    std::shared_ptr<ZqMicrophoneArray> found;
    ZqSimulatedNetPeer status(network);
    status.Listen("", ZqNetArrayStatusPacket::kPort, [&](ZqUdpSocket&) {
      // Bound to the array's address, so that the reply comes from the array as the discovery sees
      // it. The handler holds the socket through its own copy of the pointer and keeps it open as
      // long as it exists.
      std::shared_ptr<ZqUdpSocket> sender =
          ZqSimulatedNetPeer::BindSender(information.address, ZqNetArrayStatusPacket::kPort);
      return [&, sender](const uint8_t* request, size_t length, const std::string& from, int fromPort) {
        // Packets of another length or beginning are left unanswered and do not count as sweeps.
        if (length != ZqNetArrayStatusPacket::kRequestSize || std::memcmp(request, "ZQLc", 4) != 0) return;
        // The reply takes up the 16-bit value at offset 6 of the request.
        const auto reply = ZqNetArrayStatusPacket::BuildReply(information, ZqArrayFlashPacket::Read16(&request[6]));
        sender->SendTo(reply.data(), reply.size(), from, fromPort);
        std::lock_guard<std::mutex> lock(mutex);
        // Counted when the request has been answered, which is before the discovery regulates in
        // that sweep. The waits below allow for this lag.
        ++sweeps;
        changed.notify_all();
      };
    });
    // Waits for sweeps beyond those counted so far, not for a total. The result is false when they
    // have not come within 60 seconds, so a stalled discovery fails the test and does not hang it.
    auto waitForSweeps = [&](size_t more) {
      std::unique_lock<std::mutex> lock(mutex);
      const size_t target = sweeps + more;
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return sweeps >= target; });
    };
    // Register writes of the regulation: the sample mode or the two weights.
    auto regulationWrites = [&] {
      size_t count = 0;
      for (const auto& request : RegisterRequests(array)) {
        // The weights go out in one write that starts at the high weight, so looking at that
        // address counts each pair once.
        const unsigned byteAddr = Field(request, 28);
        if (Field(request, 22) == 2 &&
            (byteAddr == layout::Register::kSampleMode || byteAddr == layout::Register::kMicTimingHighFreqWeight)) {
          ++count;
        }
      }
      return count;
    };

    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    ZqNetMicrophoneArrayDiscovery discovery(true);
    const auto connections = discovery.ConnectToArraysChanged(
        [&](const std::shared_ptr<ZqMicrophoneArray>& added) {
          // The callback may run in a thread of the discovery, so the pointer is handed over under
          // the lock and the waiting test is woken.
          std::lock_guard<std::mutex> lock(mutex);
          found = added;
          changed.notify_all();
        },
        [](const std::shared_ptr<ZqMicrophoneArray>&) {});
    // Started after the callbacks are connected, so that the first array found is not missed.
    discovery.Start();
    std::shared_ptr<ZqMicrophoneArray> device;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return found != nullptr; }));
      // Copied while the lock is held; from here on the test works with its own reference.
      device = found;
    }
    // The cast is needed to reach the record, whose upgrade flag is set by hand below.
    auto* gen2 = dynamic_cast<ZqNetMicrophoneArrayGen2*>(device.get());
    ASSERT_NE(gen2, nullptr);
    ASSERT_TRUE(device->TimingSupported());

    // Disabled: sweeps without regulation.
    ASSERT_TRUE(waitForSweeps(3));
    EXPECT_EQ(regulationWrites(), 0u);

    // Enabled: the sample mode, then the weights, once a sweep.
    device->SetRegulationEnabled(true);
    // At least two writes are wanted, the sample mode and one pair of weights. Four sweeps leave
    // room for the one under way when the switch was set and for the last, counted before its
    // step.
    ASSERT_TRUE(waitForSweeps(4));
    const size_t enabledWrites = regulationWrites();
    EXPECT_GE(enabledWrites, 2u);
    EXPECT_EQ(array.Registers()[layout::Register::kSampleMode],
              layout::Register::kSampleModeFs44100 | layout::Register::kSampleModeRegulationOn);

    // An upgrade in progress: no more steps once the sweep under way has ended.
    gen2->Impl()->mFirmwareUpgradeInProgress = true;
    // A step already begun may still write after the flag is set. One more sweep lets it finish,
    // and the count taken after that is the one that must not grow.
    ASSERT_TRUE(waitForSweeps(1));
    const size_t upgradeWrites = regulationWrites();
    ASSERT_TRUE(waitForSweeps(3));
    EXPECT_EQ(regulationWrites(), upgradeWrites);

    // Back after the upgrade.
    gen2->Impl()->mFirmwareUpgradeInProgress = false;
    ASSERT_TRUE(waitForSweeps(3));
    // The enabled switch was not touched, so clearing the flag is all it takes for the steps to
    // resume.
    EXPECT_GT(regulationWrites(), upgradeWrites);
    // The discovery stops first, while the status peer still answers. Both stop before the mutex,
    // the counters and the other locals used by their callbacks go out of scope.
    discovery.Stop();
    status.Stop();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_microphone_array_gen2_timing_test

/*
 * Feeds a MicrophoneMonitor synthetic 64-channel noise and checks its verdicts, the microphones it
 * switches off in the ArrayConfiguration, its stability signal, its events and its key-value form.
 * Samples and NoiseBlocks make the audio; Feeder adds a configuration and a running time, passes
 * it to DataReady and counts the status signals that come back, while RecordedEvents keeps what
 * reaches the sink. Progress is mostly measured in results, since one result can take hundreds of
 * blocks. Tests with context 1 read the outcome right after feeding; those with context 0 get
 * results on other threads and have to poll or wait. Whatever a sink or signal handler captures is
 * declared before the monitor or connection that calls it, so that it outlives the last call.
 */
#include <core/health/MicrophoneMonitor.h>

#include "QualityTestSupport.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/store/events/SystemEvent.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The monitors of this program start from the FFT plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

using enum MicrophoneClassification;
using quality::Channels;
using quality::ErrorOf;

// One block lasts 256 / 44100 s, about 5.8 ms; the limits and expected times below are built on
// this.
constexpr size_t kFrames = 256;
constexpr double kMonitorRate = 44100.0;

// One block's worth of the demo array's channels: white noise, gains spread over about 1 dB, each
// channel scaled by the given factor (0 silences it).
std::shared_ptr<const ZqDataBlock> Samples(size_t channels, const std::map<size_t, float>& factors = {}) {
  // The fixed seed, with the factors applied after the drawing, makes two calls differ in nothing
  // but the scaled channels: Samples(64) and Samples(64, {{10, 0.0f}}) agree on the other 63.
  std::mt19937 random(11);
  Channels out(channels);
  for (size_t c = 0; c < channels; ++c) {
    // The last of 64 channels gets 0.02 * (1 + 0.002 * 63) = 0.0225, about 1 dB above the first,
    // so that healthy channels are not all equally loud and still count as OK.
    out[c] = quality::WhiteNoise(random, kFrames, 0.02f * (1.0f + 0.002f * static_cast<float>(c)));
    if (const auto found = factors.find(c); found != factors.end()) {
      for (float& value : out[c]) value *= found->second;
    }
  }
  return quality::Interleaved(out, 0, kFrames);
}

// Feeds a monitor blocks of one configuration, one after the other in time.
class Feeder {
 public:
  // Keeps a reference to the monitor, which must therefore outlive the feeder. The handler counts
  // from construction on, so signals raised earlier are not in Changes().
  Feeder(MicrophoneMonitor& monitor, std::shared_ptr<ArrayConfiguration> configuration)
      : monitor_(monitor),
        configuration_(std::move(configuration)),
        connection_(monitor.ConnectToMonitorStatusChangedSignal([this] { ++changes_; })) {}

  // Feeds blocks of the samples until the monitor has processed `results` more results (the
  // status signal of SetActive counts too); false when that did not happen within `limit` blocks.
  bool Results(int results, const std::shared_ptr<const ZqDataBlock>& samples, int limit = 100000) {
    // The target is relative to the count at the call, so a signal from an earlier SetActive does
    // not shorten the wait. With 2 changes counted and 3 results asked for, feeding goes on until
    // the count is 5.
    const int target = changes_ + results;
    // The count is checked before each block, so with results that arrive during DataReady no
    // block is fed after the last one wanted. With results from other threads some extra blocks
    // may go in, or the limit may be reached first.
    for (int i = 0; i < limit && changes_ < target; ++i) Block(samples);
    return changes_ >= target;
  }
  void Block(const std::shared_ptr<const ZqDataBlock>& samples) {
    monitor_.DataReady(quality::AudioBlock(configuration_, samples, timeNs_));
    // 1e9 * 256 / 44100 rounds to 5804989 ns, which makes the blocks follow each other without a
    // gap. The time also runs on for blocks fed while the monitor is switched off.
    timeNs_ += std::llround(1e9 * kFrames / kMonitorRate);
  }
  int Changes() const { return changes_; }

 private:
  MicrophoneMonitor& monitor_;
  std::shared_ptr<ArrayConfiguration> configuration_;
  // Atomic because the status signal may be raised on a calculator's thread while the test's
  // thread reads the count. It stands before connection_, so it exists before the handler can run
  // and is destroyed after the connection.
  std::atomic<int> changes_{0};
  long long timeNs_ = 0;
  ZqScopedConnection connection_;
};

// Uses at(), so a channel number past the array's elements throws instead of reading beyond the
// list.
std::string NameOf(const ArrayConfiguration& configuration, size_t channel) {
  return configuration.GetMicrophoneElements().at(channel).name.GetText();
}

// Asks the monitor, whose answer comes by name and not by channel index; NameOf gives the name for
// an index.
bool Disabled(const MicrophoneMonitor& monitor, const std::string& name) {
  return monitor.GetDisabledMicrophones().contains(ArrayDescription::MicrophoneName(name));
}

// Keeps the order of the list, so that comparing the result checks the order of the keys as well
// as their presence.
std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

// The system events a monitor hands its sink, in order, from any thread.
class RecordedEvents {
 public:
  // The returned function holds a pointer to this object, so the recorder must outlive the monitor
  // it is given to.
  MicrophoneMonitor::EventSink Sink() {
    return [this](const SystemEvent& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    };
  }
  // Hands out a copy made under the lock, so a test can walk through it while a monitor still adds
  // events.
  std::vector<SystemEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events of the name, or of the name and message.
  size_t Count(const std::string& name, const std::optional<std::string>& message = std::nullopt) const {
    // A given message must match in full, including the serial; without one, the events of that
    // name are counted whatever they say.
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const SystemEvent& event) {
      return event.subtype == name && (!message || event.message == *message);
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SystemEvent> events_;
};

// The events as a JSON list of {"type", "name", "severity", "message", "stage"}, the stage being
// the monitor's stage in the event's list, where it has one.
std::string EventsAsJson(const std::vector<SystemEvent>& recorded) {
  ZqValueList events;
  for (const SystemEvent& event : recorded) {
    ZqKeyValueList entry{{"type", event.type},
                         {"name", event.subtype},
                         {"severity", event.AsList().Get("severity")},
                         {"message", event.message}};
    // The key is missing from events that carry no monitor form, and the stage is then left out of
    // the entry instead of being written as empty.
    if (event.listable.HasKey("MicrophoneMonitorStage")) {
      entry.Add({"stage", event.listable.Get("MicrophoneMonitorStage")});
    }
    events.push_back(ZqValue(std::move(entry)));
  }
  return ZqValue(events).ToJson(false);
}

// jq -e with the filter over the JSON text succeeds.
void ExpectJq(const std::string& json, const std::string& filter) {
  ZQ_REQUIRE_TOOL("jq");
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "form.json";
  // The stream is a temporary, closed at the end of this statement; the text is thus on disk
  // before jq opens the file.
  std::ofstream(file) << json;
  // With -e, jq exits with 0 if its last output is neither false nor null, so the filter's truth
  // becomes the exit code. Quoting keeps the shell from interpreting the filter's brackets, pipes
  // and quotes.
  const zqtest::CommandResult result =
      zqtest::Run("jq -e " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string()));
  EXPECT_EQ(result.exitCode, 0) << filter << "\n" << json << "\n" << result.output;
}

// The default context of 1 suits tests that count results exactly; 0 is passed where results are
// to arrive on the calculators' threads.
MicrophoneMonitorOptions Simple(int32_t context = 1) {
  return MicrophoneMonitorOptions{context, MicrophoneMonitorComplexity::Simple};
}

TEST(MicrophoneMonitorTest, BeforeTheFirstBlockThereIsNothingToMonitor) {
  MicrophoneMonitor monitor(Simple(), false, "VRC-Spiral64-0001", nullptr);
  EXPECT_EQ(monitor.GetMonitorStage(), MicrophoneMonitorStage::AwaitingResult);
  EXPECT_TRUE(monitor.IsActive());
  EXPECT_EQ(monitor.GetNumberOfQaInstances(), 0u);
  // With no instance set up, the monitor already answers that it is stable, while its health is
  // still Unknown. Stability alone is therefore no proof that a result has come in.
  EXPECT_TRUE(monitor.IsStable());
  EXPECT_EQ(monitor.GetDetectorHealth(), DetectorHealth::Unknown);
  EXPECT_TRUE(monitor.GetArrayStatus().empty());
  EXPECT_TRUE(monitor.GetDisabledMicrophones().empty());
  // Index 0 is out of range too while there are no instances. The three errors are compared as
  // whole texts, so the signature and the spelling of the parameter, which differs between the
  // accessors, are part of what is checked.
  EXPECT_EQ(ErrorOf([&] { monitor.GetArrayQualityAssuranceCalculator(0); }),
            "std::shared_ptr<ArrayQualityAssuranceCalculator> "
            "MicrophoneMonitor::GetArrayQualityAssuranceCalculator(size_t): selectedQainstance >= 0");
  EXPECT_EQ(ErrorOf([&] { monitor.GetArrayQualityAssuranceMonitor(0); }),
            "std::shared_ptr<ArrayQualityAssuranceMonitor> MicrophoneMonitor::GetArrayQualityAssuranceMonitor(size_t): "
            "selectedQaInstance >= 0");
  EXPECT_EQ(ErrorOf([&] { monitor.GetMonitorScoreboard(0); }),
            "std::vector<MicrophoneClassificationScoreboard> MicrophoneMonitor::GetMonitorScoreboard(size_t): "
            "selectedQainstance >= 0");
  // The monitor converts implicitly to its key-value form. All four keys are there before the
  // first block, and in this order, with an empty list of classifications.
  const ZqKeyValueList form = monitor;
  EXPECT_EQ(KeysOf(form), (std::vector<std::string>{"MicrophoneMonitorStage", "MicrophoneMonitorActive",
                                                    "ArrayClassificationAndStatistics", "ArrayConfig"}));
  EXPECT_EQ(form.Get("MicrophoneMonitorStage").GetString(), "AWAITING RESULT");
  EXPECT_EQ(form.Get("ArrayClassificationAndStatistics").GetValueList().Size(), 0u);

  for (const MicrophoneMonitorStage stage :
       {MicrophoneMonitorStage::FullQa, MicrophoneMonitorStage::Monitor, MicrophoneMonitorStage::Disabled,
        MicrophoneMonitorStage::AwaitingResult}) {
    EXPECT_EQ(GetMicrophoneMonitorStageFromString(GetMicrophoneMonitorStageString(stage)), stage);
  }
  EXPECT_EQ(GetMicrophoneMonitorStageString(MicrophoneMonitorStage::FullQa), "FULL QA");
  // Stage names are matched with their case: "monitor" is refused although "MONITOR" is the name
  // of a stage.
  EXPECT_EQ(ErrorOf([] { GetMicrophoneMonitorStageFromString("monitor"); }),
            "MicrophoneMonitorStage GetMicrophoneMonitorStageFromString(std::string): Unknown microphone monitor stage "
            "type (monitor)");
  EXPECT_EQ(ErrorOf([] { GetMicrophoneMonitorStageString(static_cast<MicrophoneMonitorStage>(4)); }),
            "std::string GetMicrophoneMonitorStageString(MicrophoneMonitorStage): Unknown enum value.");
  // Channels that are too loud, dead or noisy spoil the array's output and are to be switched off.
  // The second list, with the quiet ones, UNUSED and GHOST, stays on; together the two loops pin
  // the decision for ten verdicts.
  for (const MicrophoneClassification verdict : {HIGH, EXTREME_HIGH, DEAD, NOISY, EXTREME_NOISY}) {
    EXPECT_TRUE(MicrophoneMonitor::ShouldKill(verdict));
  }
  for (const MicrophoneClassification verdict : {OK, UNUSED, LOW, EXTREME_LOW, GHOST}) {
    EXPECT_FALSE(MicrophoneMonitor::ShouldKill(verdict));
  }
}

TEST(MicrophoneMonitorTest, SwitchedOffBeforeTheFirstBlockItSetsUpNothing) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  MicrophoneMonitor monitor(Simple(), false, "VRC-Spiral64-0001", nullptr);
  Feeder feeder(monitor, configuration);
  monitor.SetActive(false);
  // No status signal is raised and the stage stays AwaitingResult, unlike a switch-off after
  // results have come in, which leads to the stage Disabled.
  EXPECT_EQ(feeder.Changes(), 0);
  EXPECT_EQ(monitor.GetMonitorStage(), MicrophoneMonitorStage::AwaitingResult);
  const auto samples = Samples(64);
  feeder.Block(samples);
  // The block fed while switched off must not create the instance; the first block after switching
  // on does, because the instance is set up from a block.
  EXPECT_EQ(monitor.GetNumberOfQaInstances(), 0u);
  monitor.SetActive(true);
  feeder.Block(samples);
  EXPECT_EQ(monitor.GetNumberOfQaInstances(), 1u);
  // The simple instance takes one block as its sample length: 256 / 44100 = 0.005804989 s.
  EXPECT_FLOAT_EQ(monitor.GetArrayQualityAssuranceCalculator(0)->GetSampleLengthInSeconds(), 0.005804989f);
}

// The simple monitor on the demo array: a channel that falls silent is switched off and comes back.
TEST(MicrophoneMonitorTest, ASilentChannelIsSwitchedOffAndBackOn) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  ZqLogCapture log;
  RecordedEvents events;
  const std::string serial = "VRC-Spiral64-0001";
  MicrophoneMonitor monitor(Simple(), true, serial, events.Sink());
  Feeder feeder(monitor, configuration);
  int stable = 0;
  const ZqScopedConnection stability = monitor.ConnectToIsStableSignal([&] { ++stable; });
  // The index shows up again as '10' in the event messages and as Index 10 in the form; change
  // them together.
  const size_t silent = 10;
  const std::string name = NameOf(*configuration, silent);
  const auto normal = Samples(64);
  const auto silenced = Samples(64, {{silent, 0.0f}});

  // The first result moves the stage from AwaitingResult to Monitor and raises the start message.
  // ASSERT is used because the checks that follow mean nothing without a result.
  ASSERT_TRUE(feeder.Results(1, normal));
  EXPECT_EQ(monitor.GetMonitorStage(), MicrophoneMonitorStage::Monitor);
  EXPECT_EQ(events.Count("Status", "Started microphone monitor on: " + serial), 1u);
  EXPECT_EQ(log.Count("MicMonitor:: Started monitoring '" + serial + "' in simple mode"), 1u);
  EXPECT_EQ(monitor.GetArrayStatus(), std::vector<MicrophoneClassification>(64, OK));

  // After one clean result the board needs two DEAD verdicts.
  ASSERT_TRUE(feeder.Results(1, silenced));
  EXPECT_FALSE(Disabled(monitor, name));
  // The second DEAD verdict, the third result in all, switches the microphone off in both the
  // monitor and the shared configuration.
  ASSERT_TRUE(feeder.Results(1, silenced));
  EXPECT_TRUE(Disabled(monitor, name));
  EXPECT_TRUE(configuration->GetDisabledMicrophones().contains(ArrayDescription::MicrophoneName(name)))
      << "beams leave it out";
  EXPECT_EQ(monitor.GetArrayStatus()[silent], DEAD);
  EXPECT_EQ(events.Count("DisableElement", "Microphone with name='" + name + "' and index='10' on " + serial +
                                               " is DEAD ... Disabling it"),
            1u);
  EXPECT_EQ(stable, 0);
  // One clean and two silent results came before, so these two make five, the number at which the
  // stability signal is raised.
  ASSERT_TRUE(feeder.Results(2, silenced));
  EXPECT_EQ(stable, 1) << "the fifth result";
  EXPECT_TRUE(monitor.IsStable());
  EXPECT_EQ(events.Count("DisableElement"), 1u) << "an already disabled microphone raises no event";
  const std::vector<SystemEvent> recorded = events.Events();
  const auto report = std::find_if(recorded.begin(), recorded.end(), [&](const SystemEvent& event) {
    return event.subtype == "Report" && event.message == "1 microphones are disabled on array " + serial;
  });
  ASSERT_NE(report, recorded.end());
  // The next lines read the event after the report, so there must be one. The report is expected
  // directly before the message that the monitor is stable.
  ASSERT_NE(report + 1, recorded.end());
  EXPECT_EQ((report + 1)->subtype, "Status");
  EXPECT_EQ((report + 1)->message, "Is stable (" + serial + ")");
  const ZqValueList& reported = report->listable.Get("ArrayClassificationAndStatistics").GetValueList();
  ASSERT_EQ(reported.Size(), 1u) << "the report carries the monitor's form";
  EXPECT_EQ(reported[0].GetKeyValueList().Get("Index").GetInt(), 10);

  const ZqKeyValueList form = monitor;
  const ZqValueList& entries = form.Get("ArrayClassificationAndStatistics").GetValueList();
  // Of 64 channels just the one that is not OK is listed. The entry of a silent channel has no
  // VarianceDeviationInDb, which the entries of quiet channels do have.
  ASSERT_EQ(entries.Size(), 1u);
  EXPECT_EQ(KeysOf(entries[0].GetKeyValueList()), (std::vector<std::string>{"Index", "Classification"}));
  EXPECT_EQ(entries[0].GetKeyValueList().Get("Index").GetInt(), 10);
  EXPECT_EQ(form.Get("ArrayConfig").GetKeyValueList().Get("AutoDisabledMicrophonesList").GetValueList().Size(), 1u);
  ExpectJq(ZqValue(form).ToJson(false),
           "[keys_unsorted[]] == [\"MicrophoneMonitorStage\", \"MicrophoneMonitorActive\", "
           "\"ArrayClassificationAndStatistics\", \"ArrayConfig\"] and .MicrophoneMonitorStage == \"MONITOR\" "
           "and (.ArrayClassificationAndStatistics[0] | keys_unsorted == [\"Index\", \"Classification\"] and "
           ".Classification == \"DEAD\" and .Index == 10)");
  // The list of names is compared in full, so an additional event of any name would fail here, as
  // would a second DisableElement for the microphone that is still silent.
  ExpectJq(EventsAsJson(events.Events()),
           "map(.name) == [\"Status\", \"DisableElement\", \"Report\", \"Status\"] and "
           "all(.type == \"MicrophoneMonitor\" and .severity == \"debug\") and .[2].message == \"1 microphones "
           "are disabled on array " +
               serial + "\" and .[2].stage == \"MONITOR\"");

  // The signal returns: DEAD stands at -2, two clean results bring it back.
  int results = 0;
  // The bound of three results ends the loop even if the microphone never comes back, in which
  // case the check after it fails instead of the test running on.
  while (Disabled(monitor, name) && results < 3) {
    ASSERT_TRUE(feeder.Results(1, normal));
    ++results;
  }
  EXPECT_FALSE(Disabled(monitor, name)) << "within three results";
  EXPECT_EQ(
      events.Count("EnableElement", "Re-enabling microphone with name='" + name + "' and index='10' on " + serial), 1u);
  // Getting a microphone back does not raise the stability signal a second time.
  EXPECT_EQ(stable, 1);
  EXPECT_EQ(monitor.GetDetectorHealth(), DetectorHealth::Healthy);
}

// A monitor whose logging is off (a recording's) gives its sink nothing; switched on, it does.
TEST(MicrophoneMonitorTest, WithLoggingOffItsSinkGetsNoEvent) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  RecordedEvents events;
  MicrophoneMonitor monitor(Simple(), false, "VRC-Spiral64-0001", events.Sink());
  Feeder feeder(monitor, configuration);
  const auto silenced = Samples(64, {{3, 0.0f}});
  // Three results with channel 3 silent from the start are enough to switch it off, so there was
  // something to report and the empty list shows that logging was held back.
  ASSERT_TRUE(feeder.Results(3, silenced));
  EXPECT_TRUE(Disabled(monitor, NameOf(*configuration, 3)));
  EXPECT_TRUE(events.Events().empty());
  monitor.SetLoggingEnabled(true);
  // 3 + 2 = 5 results: those counted while logging was off still count towards stability.
  ASSERT_TRUE(feeder.Results(2, silenced));
  EXPECT_EQ(events.Count("Report"), 1u) << "stable with the fifth result";
  EXPECT_EQ(events.Count("Status", "Is stable (VRC-Spiral64-0001)"), 1u);
}

TEST(MicrophoneMonitorTest, QuietChannelsAndUnusedMicrophonesAreNeverSwitched) {
  const std::shared_ptr<ArrayConfiguration> plain = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(plain, ZqSpiral64Resources::kNotWritten);
  const std::string unusedName = NameOf(*plain, 20);
  // The calibration names the microphone of channel 20 as unused, which makes this configuration
  // differ from the demo one. The name is taken from the plain configuration because it is needed
  // before this one exists.
  const auto configuration = std::make_shared<ArrayConfiguration>(
      ZqSpiral64Resources::MakeBinaryForm(), kMonitorRate, "VRC-Spiral64-0002", ZqVersion(),
      std::make_shared<ZqAudioCalibration>(std::vector<std::string>{unusedName}));
  ASSERT_TRUE(configuration->GetUnusedMicrophones().contains(ArrayDescription::MicrophoneName(unusedName)));
  MicrophoneMonitor monitor(Simple(), false, "VRC-Spiral64-0002", nullptr);
  Feeder feeder(monitor, configuration);
  // Factors for -8 dB and -12 dB: 10^(-8/20) = 0.398 and 10^(-12/20) = 0.251. The first ends up as
  // LOW, the second, beyond -10 dB, as EXTREME LOW.
  const float low = std::pow(10.0f, -8.0f / 20.0f);
  const float extremeLow = std::pow(10.0f, -12.0f / 20.0f);
  const auto samples = Samples(64, {{3, low}, {4, extremeLow}, {20, 0.0f}});
  ASSERT_TRUE(feeder.Results(6, samples));
  EXPECT_TRUE(monitor.GetDisabledMicrophones().empty());
  const std::vector<MicrophoneClassification> status = monitor.GetArrayStatus();
  EXPECT_EQ(status[3], LOW);
  EXPECT_EQ(status[4], EXTREME_LOW);
  // Channel 20 is silent and would be switched off as DEAD if it were in use. The status shows
  // UNUSED for it, whereas the form below lists the verdict itself.
  EXPECT_EQ(status[20], UNUSED);
  const ZqKeyValueList form = monitor;
  const ZqValueList& entries = form.Get("ArrayClassificationAndStatistics").GetValueList();
  // Channels 3, 4 and 20, in the order of their index.
  ASSERT_EQ(entries.Size(), 3u);
  EXPECT_EQ(KeysOf(entries[0].GetKeyValueList()),
            (std::vector<std::string>{"Index", "Classification", "VarianceDeviationInDb"}));
  EXPECT_EQ(entries[1].GetKeyValueList().Get("Classification").GetString(), "EXTREME LOW");
  EXPECT_LT(entries[1].GetKeyValueList().Get("VarianceDeviationInDb").GetDouble(), -10.0);
  EXPECT_EQ(entries[2].GetKeyValueList().Get("Classification").GetString(), "DEAD") << "its verdict, not UNUSED";

  // Switching off brings back what the monitor switched off, and restarts stability.
  configuration->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName(NameOf(*configuration, 5))});
  // The samples lead to no switch-off, so the test itself put channel 5 into the set of
  // automatically disabled microphones. Switching off empties that set without asking who filled
  // it.
  monitor.SetActive(false);
  EXPECT_EQ(monitor.GetMonitorStage(), MicrophoneMonitorStage::Disabled);
  EXPECT_TRUE(monitor.GetDisabledMicrophones().empty());
  EXPECT_FALSE(monitor.IsStable());
  // Read after SetActive(false), whose own status signal is thus already counted. The 1000 blocks
  // are 5.8 s of audio, long enough for an active monitor to give further results.
  const int changes = feeder.Changes();
  for (int i = 0; i < 1000; ++i) feeder.Block(samples);
  EXPECT_EQ(feeder.Changes(), changes) << "results while off change nothing";
  monitor.SetActive(true);
  EXPECT_EQ(monitor.GetMonitorStage(), MicrophoneMonitorStage::AwaitingResult);
  int stable = 0;
  const ZqScopedConnection stability = monitor.ConnectToIsStableSignal([&] { ++stable; });
  // Six results came before the switch-off, yet five new ones are needed: the count started again
  // from zero. The signal of SetActive(true) lies before this call and is not taken for a result.
  ASSERT_TRUE(feeder.Results(5, samples));
  EXPECT_EQ(stable, 1);
}

TEST(MicrophoneMonitorTest, DetectorHealthFollowsTheShareOfSwitchedOffMicrophones) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  MicrophoneMonitor monitor(Simple(), false, "VRC-Spiral64-0001", nullptr);
  Feeder feeder(monitor, configuration);
  const auto samples = Samples(64);
  // Four results are one short of stability, and until then the health is Unknown even with all
  // microphones on.
  ASSERT_TRUE(feeder.Results(4, samples));
  EXPECT_EQ(monitor.GetDetectorHealth(), DetectorHealth::Unknown) << "not stable yet";
  ASSERT_TRUE(feeder.Results(1, samples));
  // The shares below are worked out for 64 microphones; another count would move the limits.
  ASSERT_EQ(configuration->GetMicrophoneElementCount(), 64);
  struct Case {
    size_t off;
    DetectorHealth health;
  };
  // Of 64, 6 are 9.4 %, 7 are 10.9 % and 13 are 20.3 %. The last case goes back to 0 to show that
  // the health recovers as well as falls.
  for (const Case& c : {Case{6, DetectorHealth::Healthy}, Case{7, DetectorHealth::Degraded},
                        Case{13, DetectorHealth::Faulty}, Case{0, DetectorHealth::Healthy}}) {
    ArrayConfiguration::MicrophoneNameSet off;
    for (size_t i = 0; i < c.off; ++i) off.insert(ArrayDescription::MicrophoneName(NameOf(*configuration, i)));
    // No block is fed between setting and reading, so the health has to come from the
    // configuration's current set and not from the last result.
    configuration->SetAutoDisabledMicrophones(off);
    EXPECT_EQ(monitor.GetDetectorHealth(), c.health) << c.off;
  }
}

// Half a second of white noise on 64 channels at 0.02, as blocks of kFrames, fed in turn.
std::vector<std::shared_ptr<const ZqDataBlock>> NoiseBlocks() {
  std::mt19937 random(5);
  Channels noise(64);
  for (Channels::value_type& channel : noise) channel = quality::WhiteNoise(random, 22050, 0.02f);
  std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
  // Whole blocks only: 22050 / 256 gives 86 blocks, and the remaining 34 values per channel are
  // dropped. Callers go round these blocks to get audio of any length.
  for (size_t first = 0; first + kFrames <= 22050; first += kFrames) {
    blocks.push_back(quality::Interleaved(noise, first, kFrames));
  }
  return blocks;
}

TEST(MicrophoneMonitorTest, ComplexModeIsStableWithTheFifthResultOfItsSlowInstance) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  MicrophoneMonitor monitor(MicrophoneMonitorOptions{1, MicrophoneMonitorComplexity::Complex}, false, "c", nullptr);
  Feeder feeder(monitor, configuration);
  int stable = 0;
  const ZqScopedConnection stability = monitor.ConnectToIsStableSignal([&] { ++stable; });
  const std::vector<std::shared_ptr<const ZqDataBlock>> blocks = NoiseBlocks();
  // Instances are set up by a block, so one must be fed before they can be counted or asked for
  // their settings.
  feeder.Block(blocks[0]);
  // Instance 0 is the simple one, instance 1 the slow one with samples of half a second and a
  // scoreboard that reaches 3 instead of 2.
  ASSERT_EQ(monitor.GetNumberOfQaInstances(), 2u);
  EXPECT_FLOAT_EQ(monitor.GetArrayQualityAssuranceCalculator(1)->GetSampleLengthInSeconds(), 0.5f);
  EXPECT_EQ(monitor.GetMonitorScoreboard(1).at(0).maxScore, 3);
  EXPECT_EQ(monitor.GetMonitorScoreboard(0).at(0).maxScore, 2);
  // Five results of the slow instance: the first after 0.5 s of audio, then one every 10.5 s.
  size_t fed = 1;
  while (stable == 0 && fed < 10000) feeder.Block(blocks[fed++ % blocks.size()]);
  EXPECT_EQ(stable, 1);
  // 0.5 + 4 * 10.5 = 42.5 s, about 7320 blocks. The loop's limit of 10000 blocks, 58 s, leaves
  // room for that and still ends when the signal never comes.
  EXPECT_NEAR(static_cast<double>(fed) * kFrames / kMonitorRate, 42.5, 0.1);
  // Five results count 10 s each, the first included although it came after 0.5 s; the elapsed
  // time is therefore more than the 42.5 s of audio fed.
  EXPECT_EQ(monitor.GetArrayQualityAssuranceMonitor(1)->elapsedTime, ZqTimeInterval::Seconds(50.0));
  EXPECT_TRUE(monitor.GetDisabledMicrophones().empty());
}

// In complex mode the report comes after its interval of audio, counted once: the slow
// instance's results do not add to the time that the simple instance's results count.
TEST(MicrophoneMonitorTest, ComplexModeReportsAfterItsIntervalOfAudio) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  // Raised after a block has been processed, so a report sees the number of blocks before the
  // current one; the difference of 5.8 ms is far inside the tolerance of 0.1 s.
  std::atomic<size_t> fed{0};
  std::vector<double> reportedAt;  // seconds of audio fed when each "Report" came
  std::mutex mutex;
  MicrophoneMonitor monitor(
      MicrophoneMonitorOptions{1, MicrophoneMonitorComplexity::Complex}, true, "c",
      [&](const SystemEvent& event) {
        if (event.subtype != "Report") return;
        std::lock_guard<std::mutex> lock(mutex);
        reportedAt.push_back(static_cast<double>(fed.load()) * kFrames / kMonitorRate);
      },
      ZqTimeInterval::Seconds(60.0));
  Feeder feeder(monitor, configuration);
  const std::vector<std::shared_ptr<const ZqDataBlock>> blocks = NoiseBlocks();
  // Takes the lock for the moment of reading, because the sink adds to the list under the same
  // lock.
  const auto reports = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return reportedAt.size();
  };
  while (reports() < 2 && fed < 20000) {
    feeder.Block(blocks[fed % blocks.size()]);
    ++fed;
  }
  // Held to the end of the test, so reports() must not be called after this point: the mutex is
  // not recursive. Being declared last, the lock is released before the monitor is destroyed.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(reportedAt.size(), 2u);
  // The stable monitor's report with the fifth result of the slow instance, then the periodic one
  // with the 30th result of the simple instance (each counts its 2 s; the first comes after one
  // block, the others 2 s and a block apart).
  EXPECT_NEAR(reportedAt[0], 42.5, 0.1);
  // 29 * 2.0058 = 58.2 s of audio, when the 30 results of 2 s add up to the interval of 60 s.
  // Adding the slow instance's 10 s per result would bring this report much earlier.
  EXPECT_NEAR(reportedAt[1], 29 * (2.0 + kFrames / kMonitorRate), 0.1);
}

// Results on the calculators' own threads while the blocks change configuration.
TEST(MicrophoneMonitorTest, ANewConfigurationReplacesTheInstancesOfTheOld) {
  const std::shared_ptr<ArrayConfiguration> first = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(first, ZqSpiral64Resources::kNotWritten);
  const std::shared_ptr<ArrayConfiguration> second = quality::DemoConfiguration();
  // Weak pointers let the test see when a calculator is destroyed without keeping it alive itself.
  std::weak_ptr<ArrayQualityAssuranceCalculator> earlier;
  std::weak_ptr<ArrayQualityAssuranceCalculator> later;
  {
    MicrophoneMonitor monitor(Simple(0), false, "VRC-Spiral64-0001", nullptr);
    std::atomic<int> stable{0};
    const ZqScopedConnection stability = monitor.ConnectToIsStableSignal([&] { ++stable; });
    Feeder before(monitor, first);
    const auto samples = Samples(64, {{7, 0.0f}});
    // Results arrive on another thread, so the 2000 blocks may all be fed before the first one is
    // counted; the wait then gives it time to come in.
    ASSERT_TRUE(before.Results(1, samples, 2000) || ZqWaitUntil([&] { return before.Changes() >= 1; }));
    earlier = monitor.GetArrayQualityAssuranceCalculator(0);
    // Both feeders listen to the same monitor, but this one starts counting at zero here, and its
    // block times start again at zero with the new configuration.
    Feeder after(monitor, second);
    // Blocks keep coming while the results of both arrive on their threads.
    while (after.Changes() < 5) {
      after.Block(samples);
      std::this_thread::yield();
    }
    EXPECT_EQ(monitor.GetNumberOfQaInstances(), 1u);
    later = monitor.GetArrayQualityAssuranceCalculator(0);
    EXPECT_TRUE(earlier.expired()) << "the earlier calculator was stopped and let go";
    // Waited for, not read once, because the results come from another thread. The signal count of
    // 1 shows that the change of configuration did not make the monitor stable twice.
    EXPECT_TRUE(ZqWaitUntil([&] { return monitor.IsStable(); }));
    EXPECT_EQ(stable.load(), 1);
    // The name comes from the second configuration: the silent channel has been judged again by
    // the new instance.
    EXPECT_TRUE(monitor.GetDisabledMicrophones().contains(ArrayDescription::MicrophoneName(NameOf(*second, 7))));
  }
  EXPECT_TRUE(later.expired()) << "nothing keeps a calculator once its monitor is gone";
}

// Readers and a switch on another thread while results arrive on the calculators' threads.
TEST(MicrophoneMonitorTest, AnyThreadMayReadAndSwitchWhileResultsArrive) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  MicrophoneMonitor monitor(MicrophoneMonitorOptions{0, MicrophoneMonitorComplexity::Complex}, true, "threads",
                            nullptr);
  Feeder feeder(monitor, configuration);
  const auto samples = Samples(64, {{2, 0.0f}});
  std::atomic<bool> done{false};
  // The thread uses locals by reference and has to be joined before they go. No ASSERT stands
  // between here and join(), since an early return would destroy a running std::thread and end the
  // program.
  std::thread reader([&] {
    int round = 0;
    while (!done) {
      const ZqKeyValueList form = monitor;
      EXPECT_TRUE(form.HasKey("ArrayConfig"));
      monitor.GetArrayStatus();
      monitor.GetDetectorHealth();
      monitor.IsStable();
      // Switching off and on every 50th round mixes resets into the reading. These signals count
      // as changes too, so the 40 that the feeding loop waits for are results and switches
      // together.
      if (++round % 50 == 0) {
        monitor.SetActive(false);
        monitor.SetActive(true);
      }
      std::this_thread::yield();
    }
  });
  while (feeder.Changes() < 40) feeder.Block(samples);
  // Must come before join(), which would otherwise wait for a loop that does not end.
  done = true;
  reader.join();
  // Repeated switching neither adds instances nor loses the two of complex mode.
  EXPECT_EQ(monitor.GetNumberOfQaInstances(), 2u);
}

}  // namespace

/*
 * Feeds the microphone quality calculator synthetic channels with known faults and checks the
 * verdicts and measures it publishes. Most tests build a calculator, start it, run a pass directly
 * on a channel-major buffer and read the results once the finished signal has fired. Two tests
 * deliver interleaved audio blocks instead, to check how blocks are gathered into buffers and how
 * results are timed. The rest cover limits, refused arguments, stopping during a pass, the fixed
 * shuffle, and agreement between instruction sets and with an outside computation.
 */
#include <core/quality/ArrayQualityAssuranceCalculator.h>

#include "QualityTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using enum MicrophoneClassification;
using quality::Channels;
using quality::ErrorOf;
using Selection = ArrayQualityAssuranceCalculatorSelectedTests;

// At this rate the 4410 samples used by many tests last exactly 0.1 s.
constexpr double kRate = 44100.0;

// Puts all channels under one default identifier. The count has to equal the calculator's
// microphone count, or the constructor refuses it.
std::map<StreamIdentifier, int64_t> OneStream(int64_t channels) { return {{StreamIdentifier{}, channels}}; }

// The calculator takes its buffer length as a time, so the sample count is divided by the rate:
// 4410 samples at 44100 give 0.1 s. A test that changes the rate must pass it here too, or the
// buffer length no longer matches its channels.
std::unique_ptr<ArrayQualityAssuranceCalculator> Calculator(const Selection& tests, size_t channels, size_t samples,
                                                            double rate = kRate, double interval = 0.0,
                                                            bool blocking = true) {
  return std::make_unique<ArrayQualityAssuranceCalculator>(
      tests, static_cast<int32_t>(channels), OneStream(static_cast<int64_t>(channels)),
      ZqTimeInterval::Seconds(static_cast<double>(samples) / rate), rate, ZqTimeInterval::Seconds(interval), blocking);
}

// Runs one pass over the channels on this thread; the published results.
std::vector<MicrophoneQualityInfo> Judge(ArrayQualityAssuranceCalculator& calculator, const Channels& channels) {
  int finished = 0;
  const ZqScopedConnection connection = calculator.ConnectToClassificationFinishedSignal([&] { ++finished; });
  calculator.PerformMicrophoneClassification(quality::ChannelMajor(channels), ZqTimestamp());
  // The count is read right after the call, so the pass has to raise its signal exactly once
  // before it returns. Callers must have called Start beforehand.
  EXPECT_EQ(finished, 1);
  return calculator.GetArrayQualityInfo();
}

// The verdicts the fault fixture must give: channel -> (final, initial); OK elsewhere.
void ExpectFixtureVerdicts(const std::vector<MicrophoneQualityInfo>& infos) {
  // Channels 0 to 6 carry the faults and 7 onward are sound, so fewer than eight would leave no
  // sound channel to check. This has to be an ASSERT, since the lines below index without a check.
  ASSERT_GE(infos.size(), 8u);
  EXPECT_EQ(infos[0].finalClassification, DEAD);
  EXPECT_EQ(infos[0].variance, 0.0);
  EXPECT_EQ(infos[1].finalClassification, HIGH);
  EXPECT_NEAR(infos[1].varianceDeviation, 8.0, 0.3);
  EXPECT_EQ(infos[2].finalClassification, EXTREME_HIGH);
  // The initial verdict keeps the first stage's finding, while the final one may be raised later:
  // this channel goes from HIGH to EXTREME_HIGH.
  EXPECT_EQ(infos[2].initialClassification, HIGH);
  EXPECT_TRUE(infos[3].Is(NOISY) || infos[3].Is(EXTREME_NOISY)) << GetClassificationStr(infos[3].finalClassification);
  EXPECT_GT(infos[3].highFrequencyBandVarianceDeviation, 6.0);
  EXPECT_EQ(infos[4].finalClassification, NOISY) << "uncorrelated";
  EXPECT_TRUE(infos[4].hasNoisyHistory);
  // A kurtosis of 3 parts the two groups: the uncorrelated channel must stay below it, and the
  // sound channels in the loop must reach it.
  EXPECT_LT(infos[4].kurtosisOfCorrelationValues, 3.0);
  EXPECT_EQ(infos[5].finalClassification, GHOST);
  EXPECT_EQ(infos[6].finalClassification, GHOST);
  for (size_t i = 7; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].finalClassification, OK) << i << ": " << GetClassificationStr(infos[i].finalClassification);
    EXPECT_GE(infos[i].kurtosisOfCorrelationValues, 3.0) << i;
    EXPECT_FALSE(infos[i].hasNoisyHistory) << i;
  }
}

TEST(ArrayQualityAssuranceCalculatorTest, FullVersionFindsEachFaultOfTheFixture) {
  const Channels channels = quality::FaultFixture(64, 4410);
  const auto calculator = Calculator(Selection::FullVersion(), 64, 4410);
  calculator->Start();
  EXPECT_EQ(calculator->MicCount(), 64);
  EXPECT_FLOAT_EQ(calculator->GetSampleLengthInSeconds(), 0.1f);
  const std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
  ExpectFixtureVerdicts(infos);
  EXPECT_EQ(calculator->GetMicrophoneClassification()[5], GHOST);
}

// The pass's kernels follow the processor; its measures must not: every instruction set gives
// the bits of the plain code, in each test and in the second pass over the same buffer.
TEST(ArrayQualityAssuranceCalculatorTest, EveryInstructionSetGivesTheSameMeasures) {
  const Channels channels = quality::FaultFixture(16, 4410);
  const auto judge = [&channels](bool avx) {
    CpuFeatures features = DetectCpuFeatures();
    features.avx = avx;
    // The override has to be in place before the calculator is built and last through both passes,
    // so that no part of the work picks its kernels from the real features.
    const ZqScopedCpuFeaturesOverride override(features);
    const auto calculator = Calculator(Selection::FullVersion(), channels.size(), 4410);
    calculator->Start();
    std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
    // The second pass starts with whatever the first left in the calculator. Its results are
    // appended, so with 16 channels entries 0 to 15 belong to the first pass and 16 to 31 to the
    // second.
    const std::vector<MicrophoneQualityInfo> again = Judge(*calculator, channels);
    infos.insert(infos.end(), again.begin(), again.end());
    return infos;
  };
  const std::vector<MicrophoneQualityInfo> portable = judge(false);
  // Switching the flag on would claim instructions this processor lacks, so the AVX run is left
  // out here.
  if (!DetectCpuFeatures().avx) GTEST_SKIP() << "the processor has no AVX";
  const std::vector<MicrophoneQualityInfo> avx = judge(true);
  ASSERT_EQ(avx.size(), portable.size());
  // Compares the stored words, because == on doubles would let 0.0 pass for -0.0 and would fail on
  // two identical NaNs.
  const auto bits = [](double value) {
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
  };
  for (size_t i = 0; i < avx.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(avx[i].finalClassification, portable[i].finalClassification);
    EXPECT_EQ(avx[i].initialClassification, portable[i].initialClassification);
    EXPECT_EQ(bits(avx[i].variance), bits(portable[i].variance));
    EXPECT_EQ(bits(avx[i].varianceDeviation), bits(portable[i].varianceDeviation));
    EXPECT_EQ(bits(avx[i].highFrequencyBandVariance), bits(portable[i].highFrequencyBandVariance));
    EXPECT_EQ(bits(avx[i].highFrequencyBandVarianceDeviation), bits(portable[i].highFrequencyBandVarianceDeviation));
    EXPECT_EQ(bits(avx[i].kurtosisOfCorrelationValues), bits(portable[i].kurtosisOfCorrelationValues));
    EXPECT_EQ(avx[i].hasNoisyHistory, portable[i].hasNoisyHistory);
  }
  // The fixture's uncorrelated channel runs the ordered correlation too.
  EXPECT_TRUE(portable[4].hasNoisyHistory);
}

TEST(ArrayQualityAssuranceCalculatorTest, DemoArrayBlocksGiveTheSameVerdictsAndSkipOneBlockAfterEachBuffer) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  const size_t count = static_cast<size_t>(configuration->GetNumberOfChannels());
  const size_t frames = 256;
  const size_t blocks = 40;
  const Channels channels = quality::FaultFixture(count, frames * blocks);
  const auto calculator = Calculator(Selection::FullVersion(), count, 4410);
  std::vector<ZqTimestamp> times;
  std::vector<std::vector<MicrophoneQualityInfo>> results;
  // The handler fills the vectors without a lock, and they are read before Stop. This relies on
  // the calculator being a blocking one, whose passes are done by the time DataReady returns.
  const ZqScopedConnection connection = calculator->ConnectToClassificationFinishedSignal([&] {
    times.push_back(calculator->GetResultTimestamp());
    results.push_back(calculator->GetArrayQualityInfo());
  });
  // If this block were collected, the first buffer would fill one block early and the second
  // result would be timed at block 18 instead of 19.
  calculator->DataReady(quality::AudioBlock(configuration, quality::Interleaved(channels, 0, frames), 0));
  EXPECT_TRUE(results.empty()) << "blocks before Start are ignored";
  calculator->Start();
  // 256 frames last 5804988.66 ns, rounded to 5804989. Rounding once and then multiplying keeps
  // each block time an exact multiple, which the time checks need.
  const long long blockNs = static_cast<long long>(std::llround(1e9 * frames / kRate));
  for (size_t b = 0; b < blocks; ++b) {
    calculator->DataReady(quality::AudioBlock(configuration, quality::Interleaved(channels, b * frames, frames),
                                              static_cast<long long>(b) * blockNs));
  }
  // 4410 samples take 18 blocks; the 19th is counted and skipped, the next buffer starts at the 20th.
  ASSERT_EQ(results.size(), 2u);
  // 17 blocks hold only 4352 samples, so blocks 0 to 17 fill the first buffer and block 18 is
  // skipped. Blocks 19 to 36 fill the second and 37 is skipped; the third gets only blocks 38 and
  // 39 and never completes, hence two results.
  EXPECT_EQ(times[0], ZqTimestamp(0));
  EXPECT_EQ(times[1], ZqTimestamp(19 * blockNs));
  ExpectFixtureVerdicts(results[0]);
  calculator->Stop();
}

// Blocks delivered faster than the pass thread wakes: a completed buffer holds the collection
// back until its pass has run, so each result is timed by its own buffer's first block and the
// next buffer begins after it.
TEST(ArrayQualityAssuranceCalculatorTest, AQueuedPassIsTimedByItsOwnBufferWhenBlocksComeFasterThanThePasses) {
  const std::shared_ptr<ArrayConfiguration> configuration = quality::DemoConfiguration();
  ZQ_REQUIRE_PROVIDED(configuration, ZqSpiral64Resources::kNotWritten);
  const size_t count = static_cast<size_t>(configuration->GetNumberOfChannels());
  const size_t frames = 256;
  const size_t blocks = 600;
  const Channels channels = quality::FaultFixture(count, frames * 40);
  // Non-blocking, so passes run apart from the thread that delivers the blocks; the handler
  // therefore needs the mutex.
  const auto calculator = Calculator(Selection::SimplifiedVersion(), count, 4410, kRate, 0.0, false);
  std::mutex mutex;
  std::vector<ZqTimestamp> times;
  const ZqScopedConnection connection = calculator->ConnectToClassificationFinishedSignal([&] {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(calculator->GetResultTimestamp());
  });
  calculator->Start();
  const long long blockNs = static_cast<long long>(std::llround(1e9 * frames / kRate));
  for (size_t b = 0; b < blocks; ++b) {
    // The samples repeat after 40 blocks while the timestamps go on rising, so a result's time
    // still names one single block.
    calculator->DataReady(quality::AudioBlock(configuration, quality::Interleaved(channels, (b % 40) * frames, frames),
                                              static_cast<long long>(b) * blockNs));
  }
  calculator->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  // How many passes run depends on thread timing, so the count isn't pinned. With starts at least
  // 19 blocks apart, 600 blocks allow at most 31.
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times[0], ZqTimestamp(0));
  for (size_t i = 1; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    const long long gap = times[i].GetNanoSeconds() - times[i - 1].GetNanoSeconds();
    // A time that is no whole multiple of the block length would not be the start of a block.
    EXPECT_EQ(times[i].GetNanoSeconds() % blockNs, 0);
    // 4410 samples take 18 blocks, and at least one more is counted before the next buffer.
    EXPECT_GE(gap, 19 * blockNs) << times.size() << " passes";
  }
}

TEST(ArrayQualityAssuranceCalculatorTest, LevelLimitsAreStrictAndDeadChannelsHaveNoVariation) {
  constexpr size_t n = 256;
  // Repeats the pattern over all samples. 256 is a multiple of each pattern's length, so the
  // patterns with both signs average to exactly zero and their variance is the mean of their
  // squares.
  const auto alternating = [](std::vector<float> pattern) {
    std::vector<float> out(n);
    for (size_t i = 0; i < out.size(); ++i) out[i] = pattern[i % pattern.size()];
    return out;
  };
  const float sixDb = std::sqrt(3.981071705534972f);  // 10 log10 of its square is 6 in float
  // Channels 4 to 11 keep this signal of variance 1 and give the level the others are measured
  // against. Channel 1 has variance (16 + 4) / 2 = 10, thus a deviation of 10 log10(10) = 10.
  Channels channels(12, alternating({1.0f, -1.0f}));
  channels[0] = alternating({sixDb, -sixDb});
  channels[1] = alternating({4.0f, -4.0f, 2.0f, -2.0f});  // variance 10
  channels[2] = alternating({0.25f});                     // constant
  channels[3] = std::vector<float>(n, 0.0f);
  const auto calculator = Calculator(Selection::SimplifiedVersion(), channels.size(), n);
  calculator->Start();
  const std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
  // A deviation of exactly 6 is still OK; only more than 6 counts as high.
  EXPECT_EQ(infos[0].finalClassification, OK);
  EXPECT_EQ(infos[0].varianceDeviation, 6.0);
  EXPECT_EQ(infos[1].finalClassification, HIGH);
  EXPECT_EQ(infos[1].varianceDeviation, 10.0);
  // A constant 0.25 is as dead as silence: what counts is the missing variation, not the level.
  EXPECT_EQ(infos[2].finalClassification, DEAD);
  EXPECT_EQ(infos[3].finalClassification, DEAD);
  EXPECT_EQ(infos[4].variance, 1.0);

  // With every channel constant there is no live channel to compare with. Even the full set of
  // tests must then leave both verdicts at DEAD.
  const auto dead = Calculator(Selection::FullVersion(), 4, n);
  dead->Start();
  for (const MicrophoneQualityInfo& info : Judge(*dead, Channels(4, std::vector<float>(n, 0.5f)))) {
    EXPECT_EQ(info.finalClassification, DEAD);
    EXPECT_EQ(info.initialClassification, DEAD);
    EXPECT_EQ(info.variance, 0.0);
  }
}

TEST(ArrayQualityAssuranceCalculatorTest, WithoutABandAbove6kHzTheNoiseTestGivesNoVerdict) {
  Channels channels = quality::FaultFixture(16, 1200);
  // A sampled signal holds frequencies up to half its rate: 6000 Hz for 12000, just at the limit,
  // and 4000 Hz for 8000. Neither leaves a band above 6 kHz.
  for (const double rate : {12000.0, 8000.0}) {
    const auto calculator = Calculator(Selection::NoisyOnlyVersion(), channels.size(), 1200, rate);
    calculator->Start();
    const std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
    for (size_t i = 0; i < infos.size(); ++i) {
      EXPECT_FALSE(infos[i].Is(EXTREME_NOISY)) << rate << " " << i;
      EXPECT_EQ(infos[i].highFrequencyBandVariance, 0.0) << rate << " " << i;
      // All band variances are zero here, and a plain ratio of two zeros would be NaN.
      EXPECT_FALSE(std::isnan(infos[i].highFrequencyBandVarianceDeviation));
    }
    // The same fixture channel is judged noisy at 44100, so OK here shows that the missing band
    // withholds the verdict.
    EXPECT_EQ(infos[3].finalClassification, OK) << rate;
  }
}

TEST(ArrayQualityAssuranceCalculatorTest, RefusesMicrophoneCountsTheBufferCannotHold) {
  const ZqTimeInterval length = ZqTimeInterval::Seconds(0.1);
  EXPECT_THROW(ArrayQualityAssuranceCalculator(Selection::SimplifiedVersion(), 0, OneStream(0), length, kRate,
                                               ZqTimeInterval(), true),
               std::invalid_argument);
  EXPECT_THROW(ArrayQualityAssuranceCalculator(Selection::SimplifiedVersion(), -3, OneStream(-3), length, kRate,
                                               ZqTimeInterval(), true),
               std::invalid_argument);
  // The count is valid in itself, but the streams supply three channels for four microphones.
  EXPECT_THROW(ArrayQualityAssuranceCalculator(Selection::SimplifiedVersion(), 4, OneStream(3), length, kRate,
                                               ZqTimeInterval(), true),
               std::invalid_argument);
  // A buffer shorter than the channels need is refused, not read beyond.
  const auto calculator = Calculator(Selection::SimplifiedVersion(), 4, 4410);
  calculator->Start();
  // Three channels of 4410 samples make 13230 values where four microphones need 17640. The
  // constructor can't know this, so the pass itself has to check.
  EXPECT_THROW(calculator->PerformMicrophoneClassification(quality::ChannelMajor(Channels(3, std::vector<float>(4410))),
                                                           ZqTimestamp()),
               std::runtime_error);
  calculator->Stop();
}

TEST(ArrayQualityAssuranceCalculatorTest, StartsOnceAndAStopDuringAPassPublishesNothing) {
  // Half a second of 64 channels makes the pass long, which gives Stop time to arrive while it is
  // running.
  const size_t n = 22050;
  const Channels first = quality::FaultFixture(64, n);
  const auto calculator = Calculator(Selection::FullVersion(), 64, n, kRate, 0.0, false);
  std::atomic<int> finished{0};
  const ZqScopedConnection connection =
      calculator->ConnectToClassificationFinishedSignal([&] { finished.fetch_add(1); });
  calculator->Start();
  EXPECT_EQ(ErrorOf([&] { calculator->Start(); }), "Start can only be called once");
  calculator->PerformMicrophoneClassification(quality::ChannelMajor(first), ZqTimestamp());
  ASSERT_EQ(finished.load(), 1);
  const std::vector<MicrophoneQualityInfo> before = calculator->GetArrayQualityInfo();

  // All 64 channels are copies of a sound one, so publishing this pass would visibly change the
  // stored results: channel 0, dead in the first buffer, would no longer be.
  Channels second(64, quality::FaultFixture(8, n)[7]);
  std::atomic<bool> entered{false};
  std::thread pass([&] {
    // Set just before the call, so Stop may arrive at the very start of the pass or in its midst.
    // In both cases the finished count must stay at 1.
    entered = true;
    calculator->PerformMicrophoneClassification(quality::ChannelMajor(second), ZqTimestamp());
  });
  while (!entered) std::this_thread::yield();
  calculator->Stop();
  // The results may be compared only after the join, when the pass can no longer write any.
  pass.join();
  EXPECT_EQ(finished.load(), 1);
  const std::vector<MicrophoneQualityInfo> after = calculator->GetArrayQualityInfo();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].finalClassification, before[i].finalClassification) << i;
    EXPECT_EQ(after[i].variance, before[i].variance) << i;
  }
  // Stop doesn't make the calculator startable again; a new run needs a new object.
  EXPECT_EQ(ErrorOf([&] { calculator->Start(); }), "Start can only be called once");
}

TEST(ArrayQualityAssuranceCalculatorTest, TheShuffleIsOneFixedPermutationPerLength) {
  EXPECT_TRUE(ArrayQualityAssuranceCalculator::MakeRandomIndexMap(0).empty());
  EXPECT_EQ(ArrayQualityAssuranceCalculator::MakeRandomIndexMap(1), std::vector<size_t>{0});
  const std::vector<size_t> map = ArrayQualityAssuranceCalculator::MakeRandomIndexMap(1000);
  EXPECT_EQ(map, ArrayQualityAssuranceCalculator::MakeRandomIndexMap(1000));
  std::vector<size_t> sorted = map;
  // Sorting the map must give 0 to 999, which proves that each index occurs exactly once.
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> identity(1000);
  std::iota(identity.begin(), identity.end(), size_t{0});
  EXPECT_EQ(sorted, identity);
  EXPECT_NE(map, identity);
  // Output i is taken from input map[i]: the map {2, 0, 1} fetches 30, then 10, then 20. Applied
  // the other way round it would give 20, 30, 10.
  EXPECT_EQ(ArrayQualityAssuranceCalculator::Shuffle({10.0f, 20.0f, 30.0f}, {2, 0, 1}),
            (std::vector<float>{30.0f, 10.0f, 20.0f}));
}

TEST(ArrayQualityAssuranceCalculatorTest, InputSignalTestFindsMicrophonesThatDoNotCarryIt) {
  // The fixed seed makes the noise repeatable. All channels draw from this one generator, so
  // adding or reordering draws changes every later one.
  std::mt19937 random(3);
  const size_t n = 4410;
  const std::vector<float> signal = quality::WhiteNoise(random, n, 0.05f);
  Channels channels(8);
  for (size_t c = 0; c < channels.size(); ++c) {
    const std::vector<float> floor = quality::WhiteNoise(random, n, 0.005f);
    channels[c].resize(n);
    // Each channel carries the signal with a slightly different gain, from 1.00 to 1.07, plus its
    // own noise at a tenth of the signal's level.
    for (size_t i = 0; i < n; ++i) channels[c][i] = (1.0f + 0.01f * c) * signal[i] + floor[i];
  }
  // Noise as strong as the signal itself, so the level doesn't give this channel away; only the
  // missing correlation with the signal can.
  channels[2] = quality::WhiteNoise(random, n, 0.05f);
  const auto calculator = Calculator(Selection::WithInputSignal(signal), channels.size(), n);
  calculator->Start();
  const std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
  for (size_t c = 0; c < infos.size(); ++c) {
    EXPECT_EQ(infos[c].finalClassification, c == 2 ? NOISY : OK) << c;
    EXPECT_EQ(infos[c].hasNoisyHistory, c == 2) << c;
  }
  EXPECT_GT(infos[0].kurtosisOfCorrelationValues, 10.0);
}

// numpy and scipy recompute the recorded measures from the same buffer.
TEST(ArrayQualityAssuranceCalculatorTest, MeasuresAgreeWithNumpyAndScipy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  const size_t n = 4410;
  const Channels channels = quality::FaultFixture(16, n);
  const auto calculator = Calculator(Selection::NoisyOnlyVersion(), channels.size(), n);
  calculator->Start();
  const std::vector<MicrophoneQualityInfo> infos = Judge(*calculator, channels);
  ZqTestTempFolder folder;
  {
    std::ofstream buffer(folder / "buffer.f32", std::ios::binary);
    for (const std::vector<float>& channel : channels) {
      // Raw floats of 4 bytes, one whole channel after another, without a header. The script
      // therefore gets the channel and sample counts as arguments.
      buffer.write(reinterpret_cast<const char*>(channel.data()), static_cast<std::streamsize>(channel.size() * 4));
    }
    std::ofstream recorded(folder / "recorded.txt");
    // 17 significant digits are enough to restore a double exactly, so writing the text adds no
    // error to the comparison.
    recorded.precision(17);
    for (const MicrophoneQualityInfo& info : infos) {
      // The first column is the length of the verdict's name, not the name itself, so every column
      // is a number.
      recorded << GetClassificationStr(info.finalClassification).size() << " " << info.variance << " "
               << info.varianceDeviation << " " << info.highFrequencyBandVariance << " "
               << info.highFrequencyBandVarianceDeviation << " " << info.kurtosisOfCorrelationValues << "\n";
    }
  }
  // The block above has ended by now, which closed both files and wrote out their buffered data;
  // the script would otherwise read incomplete input.
  const zqtest::CommandResult result = zqtest::Run(
      "/usr/bin/python3 " + std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/health/check_quality_measures.py " +
      zqtest::Quoted((folder / "buffer.f32").string()) + " " + zqtest::Quoted((folder / "recorded.txt").string()) +
      " " + std::to_string(channels.size()) + " " + std::to_string(n) + " 44100");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace

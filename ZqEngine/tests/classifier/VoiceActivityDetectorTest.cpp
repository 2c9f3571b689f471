/*
 * Runs made-up signals through a VoiceActivityDetector in blocks of 256 samples and checks the
 * probability returned for each block. SpeechShare reduces a whole signal to one share, which the
 * first test holds against bounds for that signal. The second test compares a reset detector with
 * a new one, block by block.
 */
#include "VoiceActivityTestSignals.h"

#include <core/classifier/VoiceActivityDetector.h>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace voice_activity_detector_test {

namespace {

// The share of 256-sample blocks after the first half second that read as speech (above 0.4).
double SpeechShare(const std::vector<float>& signal) {
  VoiceActivityDetector detector(kTestRateHz);
  constexpr size_t kBlock = 256;
  // Whole blocks in the first half second: 22050 / 256 gives 86, so a 3 s signal of 516 blocks
  // leaves 430 that count. Skipped blocks still go through Process, as the detector keeps state
  // between calls.
  const size_t skip = static_cast<size_t>(0.5 * kTestRateHz) / kBlock;
  size_t counted = 0;
  size_t speech = 0;
  for (size_t block = 0; (block + 1) * kBlock <= signal.size(); ++block) {
    const double probability = detector.Process(std::span<const float>(signal.data() + block * kBlock, kBlock));
    EXPECT_GE(probability, 0.0);
    EXPECT_LE(probability, 1.0);
    if (block >= skip) {
      ++counted;
      speech += probability > 0.4 ? 1 : 0;
    }
  }
  // The signal must hold at least 87 blocks (22272 samples); with fewer, counted is 0 and the
  // result is NaN.
  return static_cast<double>(speech) / static_cast<double>(counted);
}

std::vector<float> Added(std::vector<float> first, const std::vector<float>& second) {
  for (size_t i = 0; i < first.size() && i < second.size(); ++i) {
    first[i] += second[i];
  }
  return first;
}

TEST(VoiceActivityDetectorTest, TellsSpeechLikeSoundFromNoiseAndSilence) {
  struct Case {
    std::string name;
    std::vector<float> signal;
    double minShare;
    double maxShare;
  };
  const std::vector<Case> cases = {
      {"speech-like", SpeechLike(3.0), 0.8, 1.0},
      {"quiet speech-like", SpeechLike(3.0, 0.01), 0.8, 1.0},
      {"speech-like over white noise", Added(SpeechLike(3.0), WhiteNoise(3.0, 0.01)), 0.7, 1.0},
      {"white noise", WhiteNoise(3.0), 0.0, 0.02},
      {"loud white noise", WhiteNoise(3.0, 0.5, 11), 0.0, 0.02},
      {"hum at 100 Hz", Hum(3.0), 0.0, 0.02},
      {"silence", Silence(3.0), 0.0, 0.0},
      {"silence then speech-like", Concatenated(Silence(1.0), SpeechLike(2.0)), 0.5, 0.85},
  };
  // With 430 counted blocks, a bound of 0.02 allows at most 8 speech blocks. In the last case
  // speech starts within block 172, so about 344 of 430 blocks, or 0.8, can read as speech.
  for (const Case& c : cases) {
    const double share = SpeechShare(c.signal);
    EXPECT_GE(share, c.minShare) << c.name;
    EXPECT_LE(share, c.maxShare) << c.name;
  }
}

TEST(VoiceActivityDetectorTest, ResetForgetsTheNoiseFloorAndHangover) {
  const std::vector<float> speech = SpeechLike(0.1);
  VoiceActivityDetector detector(kTestRateHz);
  VoiceActivityDetector fresh(kTestRateHz);
  for (size_t i = 0; i + 256 <= speech.size(); i += 256) {
    detector.Process(std::span<const float>(speech.data() + i, 256));
  }
  detector.Reset();
  const std::vector<float> probe = SpeechLike(0.05);
  for (size_t i = 0; i + 256 <= probe.size(); i += 256) {
    const std::span<const float> block(probe.data() + i, 256);
    // Exact equality, since both detectors must be in the same state before each of the 8 probe
    // blocks.
    EXPECT_EQ(detector.Process(block), fresh.Process(block)) << i;
  }
}

}  // namespace

}  // namespace voice_activity_detector_test

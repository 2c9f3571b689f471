/*
 * Tests the noise suppressor on three levels: the whole effect fed with 256-sample blocks, the mix
 * of processed and unprocessed samples, and the crossfade that joins successive outputs. Apart
 * from one check of the failure without it, the effect is built only after the model store has
 * been written into scoped XDG folders. Audio goes from a sample vector through BlockAt into
 * ProcessAudioData and comes back through SamplesOf. Output lags the input by 44800 samples, so it
 * has to be shifted before the two are compared.
 */
#include <core/audio/effects/NoiseSuppressionEffect.h>
#include <core/audio/effects/NoiseSuppressor.h>

#include "audio/effects/EffectTestBlocks.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/dsp/resample/ZqResampler.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace noise_suppression_effect_test {

namespace {

constexpr size_t kBlock = 256;

// Copies kBlock samples, so the caller must have that many readable at the pointer. The stamp
// comes from the absolute position, so rounding does not pile up from block to block: index 1
// gives 256 / 44100 s, or 5804989 ns. The base of 1000 s keeps stamps positive after the effect
// takes its delay of about 1.016 s off them.
std::shared_ptr<ProcessingBlock> BlockAt(const float* samples, size_t index) {
  auto data = ZqHeapDataBlock::Create(kBlock * sizeof(float));
  std::memcpy(data->Data(), samples, kBlock * sizeof(float));
  const auto stamp = static_cast<long long>(std::llround(static_cast<double>(index * kBlock) * 1e9 / 44100.0));
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(1'000'000'000'000LL + stamp), StreamEvent{}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1,
                                                static_cast<long long>(kBlock));
}

// Runs the samples through the effect block by block and returns what came out.
std::vector<float> RunThrough(NoiseSuppressionEffect& effect, const std::vector<float>& input) {
  std::vector<float> output;
  // Runs whole blocks only: 600 samples make two calls and the last 88 are dropped.
  for (size_t b = 0; (b + 1) * kBlock <= input.size(); ++b) {
    const auto out = effect.ProcessAudioData(BlockAt(input.data() + b * kBlock, b));
    const auto samples = SamplesOf(out);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  return output;
}

class NoiseSuppressionEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  }
  // Built before SetUp runs, so the scoped folders are in force when the store is written.
  ZqScopedXdgFolders folders;
  AudioEndpoint endpoint;
};

// 16-bit mono samples of a WAV file as floats, and its rate.
std::vector<float> ReadWav(const std::string& path, double& rateHz) {
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  std::vector<float> samples;
  // Skips the 12-byte RIFF header; after it come chunks of a 4-byte id, a 4-byte size and the
  // payload.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const std::string id = bytes.substr(at, 4);
    if (id == "fmt ") {
      uint32_t rate = 0;
      // The rate follows the 2-byte format tag and the 2-byte channel count. Without this chunk
      // rateHz keeps the caller's value.
      std::memcpy(&rate, bytes.data() + at + 12, 4);
      rateHz = rate;
    } else if (id == "data") {
      // A declared size may reach past the end of the file, so the smaller limit wins.
      for (size_t i = at + 8; i + 2 <= std::min(bytes.size(), at + 8 + size); i += 2) {
        int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + i, 2);
        samples.push_back(static_cast<float>(sample) / 32768.0f);
      }
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return samples;
}

// Mean square of the samples in [from, to) in dB; a constant 0.1 gives -20 dB. The range must not
// be empty, as the sum is divided by its length. The added 1e-30 makes silence -300 dB instead of
// minus infinity.
double EnergyDb(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

}  // namespace

// Uses no fixture because the store must still be absent at the first construction. There the rate
// is right, which leaves the archive to fail; once the store is written, 48000 Hz leaves the rate.
TEST(NoiseSuppressionEffectSetupTest, NeedsItsArchiveAnd44100Hz) {
  ZqScopedXdgFolders folders;
  AudioEndpoint endpoint;
  EXPECT_NE(
      ZqErrorText<ZqIoException>([&] { NoiseSuppressionEffect effect(44100.0, endpoint); }).find("Failed to open"),
      std::string::npos);
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { NoiseSuppressionEffect effect(48000.0, endpoint); }),
            "The noise suppression model does not currently support this samplerate");
}

TEST_F(NoiseSuppressionEffectTest, PassesTheVeryBlockWhileOff) {
  NoiseSuppressionEffect effect(44100.0, endpoint);
  EXPECT_EQ(effect.GetConfig(), (NoiseSuppressionEffect::Config{false, 0.87f, true, 100.0f}));
  const auto block = MakeSamplesBlock(std::vector<float>(kBlock, 0.5f));
  // Compares the pointers, so an equal copy of the block would not pass.
  EXPECT_EQ(effect.ProcessAudioData(block), block);
  EXPECT_TRUE(effect.GetProcessingDelays().empty());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { effect.Clone(); }), "Not implemented clone for noise suppression");
}

TEST_F(NoiseSuppressionEffectTest, IsSilentFor175BlocksAfterSwitchOnAndDelays44800Samples) {
  NoiseSuppressionEffect effect(44100.0, endpoint);
  std::vector<float> input(200 * kBlock);
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 44100.0));
  }
  // The second run shows that switching off discards buffered audio: anything left over would
  // sound before the 176th block.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // On, and on again (no reset); off then on resets.
    effect.SetConfig({true, 1.0f, false, 100.0f});
    effect.SetConfig({true, 1.0f, false, 100.0f});
    const auto delays = effect.GetProcessingDelays();
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].sampleCount, 44800);
    EXPECT_EQ(delays[0].description, "Noise Suppression");
    EXPECT_TRUE(delays[0].valid);
    size_t firstSound = 0;
    for (size_t b = 0; b < 200; ++b) {
      const auto in = BlockAt(input.data() + b * kBlock, b);
      const auto out = ProcessingBlock::As<AudioProcessingBlock>(effect.ProcessAudioData(in));
      ASSERT_EQ(out->GetData()->Size(), kBlock * sizeof(float));
      EXPECT_EQ(out->GetSampleRate(), 44100.0);
      EXPECT_EQ(out->GetStreamEvent().code, StreamEvent::Continuing);
      EXPECT_EQ(out->GetTimestamp(), in->GetTimestamp() - delays[0].GetDelay());
      const auto samples = SamplesOf(out);
      const bool silent = std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
      // Kept one-based so that 0 can mean no sound yet: index 175, reached after 175 * 256 = 44800
      // samples, is stored as 176.
      if (!silent && firstSound == 0) {
        firstSound = b + 1;
      }
    }
    EXPECT_EQ(firstSound, 176u);
    effect.SetConfig({false, 1.0f, false, 100.0f});
  }
}

// The share weights the processed samples: 0.5 gives (1 + 3) / 2 = 2 and (2 + 5) / 2 = 3.5. Share
// 0 returns the unprocessed samples although the lengths differ, so lengths are checked only for a
// real blend.
TEST(NoiseSuppressionMixTest, MixesBySharesAndRefusesUnequalLengths) {
  const std::vector<float> processed = {1.0f, 2.0f}, unprocessed = {3.0f, 5.0f}, shorter = {3.0f};
  EXPECT_EQ(NoiseSuppression::GetMixedDataBlock(processed, unprocessed, 1.0f), processed);
  EXPECT_EQ(NoiseSuppression::GetMixedDataBlock(processed, shorter, 0.0f), shorter);
  EXPECT_EQ(NoiseSuppression::GetMixedDataBlock(processed, unprocessed, 0.5f), (std::vector<float>{2.0f, 3.5f}));
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { NoiseSuppression::GetMixedDataBlock(processed, shorter, 0.5f); }),
            "NoiseSuppression: Cannot mix two data blocks of different sizes");
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { NoiseSuppression::GetMixedDataBlock(processed, unprocessed, 1.5f); }),
      "Value is greater upper bound.");
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { NoiseSuppression::GetMixedDataBlock(processed, unprocessed, -0.5f); }),
      "Value is less than lower bound.");
}

// The first buffer holds its own indices, so a result shows where it came from. Its tail starts at
// 45056 - 11008 = 34048. The second buffer's weight rises from 0 at index 0 to 1 at 11008:
// halfway, at 5504, the result is 39552 + 0.5 * (-1 - 39552) = 19775.5.
TEST(NoiseSuppressionCrossfadeTest, FadesEachOutputInOverThePreviousTail) {
  NoiseSuppression::CrossfadeBuffer buffer(45056, 11008);
  std::vector<float> first(45056), second(45056, -1.0f);
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<float>(i);
  }
  buffer.Add(first);
  EXPECT_EQ(buffer.GetBuffer(), first);
  buffer.Add(second);
  EXPECT_EQ(buffer.GetBuffer()[0], 34048.0f);
  EXPECT_FLOAT_EQ(buffer.GetBuffer()[5504], 34048.0f + 5504.0f + 0.5f * (-1.0f - (34048.0f + 5504.0f)));
  EXPECT_EQ(std::vector<float>(buffer.GetBuffer().begin() + 11008, buffer.GetBuffer().end()),
            std::vector<float>(45056 - 11008, -1.0f));
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { buffer.Add(std::vector<float>(3)); }),
            "Input size must be equal to buffer size");
}

// A spoken phrase (espeak-ng) twice, with pauses, in white noise, at suppression factor 1.
TEST_F(NoiseSuppressionEffectTest, LowersNoiseInThePausesAndKeepsTheSpeech) {
  ZQ_REQUIRE_TOOL("espeak-ng");
  ZqTestTempFolder temp;
  const std::string wav = (temp / "phrase.wav").string();
  ASSERT_EQ(zqtest::Run("espeak-ng -w " + zqtest::Quoted(wav) + " 'Noise suppression keeps the speech'").exitCode, 0);
  double rateHz = 0.0;
  const std::vector<float> spoken = ReadWav(wav, rateHz);
  ASSERT_GT(spoken.size(), 1000u);
  ZqResampler resampler(rateHz, 44100.0, ZqResampler::SincBestQuality);
  std::vector<float> phrase = resampler.Resample(spoken);
  // The resampler holds back some samples; without the flush the end of the phrase would be
  // missing.
  const std::vector<float> tail = resampler.Flush();
  phrase.insert(phrase.end(), tail.begin(), tail.end());

  // pause, phrase, pause, phrase, pause, then the delay's worth to flush it out.
  const size_t pause = 44100;
  std::vector<float> clean(pause / 2);
  std::vector<std::pair<size_t, size_t>> speech, pauses{{pause / 4, pause / 2}};
  for (int i = 0; i < 2; ++i) {
    speech.emplace_back(clean.size(), clean.size() + phrase.size());
    clean.insert(clean.end(), phrase.begin(), phrase.end());
    // Measures the middle half of the pause, 11025 to 33075 samples after the phrase, to stay
    // clear of speech on both sides.
    pauses.emplace_back(clean.size() + pause / 4, clean.size() + pause * 3 / 4);
    clean.resize(clean.size() + pause, 0.0f);
  }
  // These zeros push the delayed audio out; the two spare blocks cover the partial block that
  // RunThrough may drop.
  clean.resize(clean.size() + 44800 + 2 * kBlock, 0.0f);
  // The fixed seed repeats the same noise on each run; a deviation of 0.01 is a level of about -40
  // dB.
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    noisy[i] = clean[i] + noise(random);
  }

  NoiseSuppressionEffect effect(44100.0, endpoint);
  effect.SetConfig({true, 1.0f, true, 100.0f});
  const std::vector<float> output = RunThrough(effect, noisy);
  // Output sample j stands for input sample j - 44800.
  std::vector<float> aligned(output.begin() + 44800, output.end());
  for (const auto& [from, to] : pauses) {
    SCOPED_TRACE(from);
    EXPECT_LE(EnergyDb(aligned, from, to), EnergyDb(noisy, from, to) - 10.0);
  }
  for (const auto& [from, to] : speech) {
    SCOPED_TRACE(from);
    // Measured against the clean phrase, because noise left in the output would otherwise be
    // weighed against noise in the input. A loss of 3 dB is about half the energy.
    EXPECT_GE(EnergyDb(aligned, from, to), EnergyDb(clean, from, to) - 3.0);
  }
}

}  // namespace noise_suppression_effect_test

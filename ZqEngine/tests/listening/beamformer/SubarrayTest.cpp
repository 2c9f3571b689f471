/*
 * Tests the subarray kinds and the beamformer around them, from the weights through delay and sum
 * to the timestamp and the resampling chain. A rig feeds int16 periods into a buffer with a window
 * of three; pulling the beamformer's source reads each channel at its steering offset around the
 * middle period and returns one block of floats. Two tests recompute that block from the input,
 * one within a tolerance and one exactly. Others drive a subarray directly, where the array setup
 * has to come before the steering setup, or check what is refused and what is left after an error.
 */
#include <core/listening/beamformer/DelayAndSum.h>
#include <core/listening/beamformer/OmniSubarray.h>
#include <core/listening/beamformer/Subarray.h>

#include "listening/beamformer/BeamformerTestFakes.h"

#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace subarray_test {

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 16;

// The values stay within 1300 either way and are mostly not whole, so the expected sums below
// round them with lround to match the int16 samples.
double Signal(int channel, int frame) {
  return 1000.0 * std::sin(0.31 * frame + channel) + 300.0 * std::cos(0.057 * frame * (channel + 1));
}

std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  const auto* data = static_cast<const float*>(block->GetData()->Data());
  return std::vector<float>(data, data + block->GetData()->Size() / sizeof(float));
}

// Returns a beamformer that already has its array, and with it its subarrays. It is given the
// address of rig.endpoint, so the rig has to outlive it; callers declare the rig first, which
// destroys it last.
std::unique_ptr<Beamformer> MakeBeamformer(SingleArrayRig& rig, std::shared_ptr<const BeamformingConfiguration> config,
                                           int interpolation,
                                           BeamformingComplexity complexity = BeamformingComplexity::Full) {
  auto beamformer = std::make_unique<Beamformer>(0, std::move(config), rig.group, rig.vectors, &rig.endpoint, 343.0,
                                                 rig.buffer, interpolation, BeamformerType::Focused);
  beamformer->SetArrayConfiguration(rig.array, complexity);
  return beamformer;
}

}  // namespace

// Longer numbers are kept whole: if 1234 were cut to three digits, it would share its name with
// 234.
TEST(SubarrayTest, NamesCarryTheIndexWithAtLeastThreeDigits) {
  const struct {
    long long index;
    const char* source;
    const char* sink;
  } cases[] = {{0, "Subarray source 000", "Subarray sink 000"},
               {7, "Subarray source 007", "Subarray sink 007"},
               {12, "Subarray source 012", "Subarray sink 012"},
               {1234, "Subarray source 1234", "Subarray sink 1234"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Subarray::SourceName(c.index), c.source);
    EXPECT_EQ(Subarray::SinkName(c.index), c.sink);
  }
}

// A boxcar of length n holds n values of 1/n, and five of them convolved give 5 * (n - 1) + 1 taps
// that add up to 1. Factor 2 gives 6 taps over 2^5 = 32, factor 3 gives 11 taps over 3^5 = 243,
// and factor 1 gives a single tap that leaves the signal as it is.
TEST(SubarrayTest, TheInterpolationKernelIsFiveConvolvedBoxcars) {
  const struct {
    int factor;
    std::vector<float> expected;
  } cases[] = {
      {1, {1.0f}},
      {2, {1 / 32.f, 5 / 32.f, 10 / 32.f, 10 / 32.f, 5 / 32.f, 1 / 32.f}},
      {3,
       {1 / 243.f, 5 / 243.f, 15 / 243.f, 30 / 243.f, 45 / 243.f, 51 / 243.f, 45 / 243.f, 30 / 243.f, 15 / 243.f,
        5 / 243.f, 1 / 243.f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    const auto kernel = DelayAndSum::MakeInterpolationKernel(c.factor);
    ASSERT_EQ(kernel.Size(), static_cast<int>(c.expected.size()));
    for (int i = 0; i < kernel.Size(); ++i) {
      EXPECT_NEAR(kernel[i], c.expected[static_cast<size_t>(i)], 1e-7f);
    }
  }
}

// The pulled beam against a direct computation from the int16 samples: pad each channel by
// zero insertion, read it at its steering offset (kept inside the three periods), weight, sum
// and, with interpolation, filter with the kernel.
TEST(SubarrayTest, DelayAndSumMatchesADirectComputation) {
  const std::vector<ZqPoint3<float>> positions = {
      {0.0f, 0.0f, 0.0f}, {0.02f, 0.01f, 0.0f}, {-0.03f, 0.0f, 0.0f}, {0.118f, 0.0f, 0.0f}};
  const struct {
    const char* name;
    int interpolation;
    ZqPoint3<float> focus;
    bool clamps;  // an offset admitted by the buffer check whose window leaves the row
  } cases[] = {
      {"ahead", 1, {0.0f, 0.0f, 1.0f}, false},
      {"to the side", 1, {0.5f, 0.0f, 0.2f}, false},
      {"interpolated ahead", 2, {0.0f, 0.0f, 1.0f}, false},
      {"interpolated, far along -x", 2, {-100.0f, 0.0f, 0.0f}, false},
      {"interpolated, far along +x", 2, {100.0f, 0.0f, 0.0f}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleArrayRig rig(positions, kRate, kBlock);
    const float weight = 0.25f;
    auto beamformer = MakeBeamformer(rig, rig.Configuration(weight), c.interpolation);
    beamformer->SetMultiArrayFocalPoint(c.focus);
    for (int i = 0; i < 3; ++i) {
      rig.Feed(Signal);
    }
    const auto pulled = beamformer->GetProcessingSource("")->PullData(1);
    ASSERT_NE(pulled, nullptr);
    const auto out = Samples(pulled);
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));

    const int pad = c.interpolation;  // upsampling factor 1 at 44.1 kHz
    const int reference = kBlock * pad;
    const int row = 3 * kBlock * pad;
    const int taps = 5 * (pad - 1) + 1;
    // The last output sample starts at (kBlock - 1) * pad and needs taps values from there, so pad
    // 2 takes 30 + 6 = 36 summed values.
    const int reads = (kBlock - 1) * pad + taps;
    // These limits keep the whole read window in the row. With pad 2 they are 5 - 32 = -27 and 96
    // - 36 + 5 - 32 = 33, which put the start at 0 and at 60, and 60 + 36 is just the row length
    // of 96. With pad 1 they are -16 and 16, one period either way.
    const int lowest = (taps - 1) - reference;
    const int highest = row - reads + (taps - 1) - reference;
    const auto offsets = beamformer->GetBufferSteeringOffsets();
    // Makes sure a case tests what its flag says. The buffer check below works on whole input
    // samples, so with pad 2 an offset of -30 passes as -15, yet it lies under the lower limit of
    // -27 and has to be clamped.
    const bool anyClamped =
        std::any_of(offsets.begin(), offsets.end(), [&](int o) { return o < lowest || o > highest; });
    EXPECT_EQ(anyClamped, c.clamps);
    // Computes one place of the padded row on demand. With pad 2, index 10 holds frame 5 and index
    // 11 is an inserted zero.
    auto padded = [&](int channel, int index) {
      return index % pad == 0 ? static_cast<float>(std::lround(Signal(channel, index / pad))) * pad / 32768.0f : 0.0f;
    };
    std::vector<float> sum(static_cast<size_t>(reads), 0.0f);
    for (int ch = 0; ch < 4; ++ch) {
      ASSERT_TRUE(beamformer->IsInsideBuffer(offsets[ch] / pad));
      const int start = reference + std::clamp(offsets[ch], lowest, highest) - (taps - 1);
      for (int m = 0; m < reads; ++m) {
        sum[static_cast<size_t>(m)] += weight * padded(ch, start + m);
      }
    }
    const std::vector<float> kernel =
        pad == 1 ? std::vector<float>{1.0f}
                 : std::vector<float>{1 / 32.f, 5 / 32.f, 10 / 32.f, 10 / 32.f, 5 / 32.f, 1 / 32.f};
    for (int i = 0; i < kBlock; ++i) {
      float expected = 0.0f;
      for (int j = 0; j < taps; ++j) {
        // Moving on by pad places for each output sample filters and returns to the input rate in
        // one step: with pad 2, sample 3 uses the sums 6 to 11.
        expected += sum[static_cast<size_t>(i * pad + j)] * kernel[static_cast<size_t>(j)];
      }
      EXPECT_NEAR(out[static_cast<size_t>(i)], pad * expected, 1e-5f) << "sample " << i;
    }
  }
}

// A period missing from the buffer's window reads as silence wherever it falls in a channel's
// read window, and the sum is formed channel by channel in ascending order: the pulled beam
// equals, to the bit, the direct computation over the joined rows with zeros for the gaps.
TEST(SubarrayTest, DelayAndSumReadsMissingPeriodsAsSilence) {
  const std::vector<ZqPoint3<float>> positions = {
      {0.0f, 0.0f, 0.0f}, {0.02f, 0.01f, 0.0f}, {-0.03f, 0.0f, 0.0f}, {0.118f, 0.0f, 0.0f}};
  const struct {
    const char* steps;  // F: the next period is published, G: a trigger finds nothing (a gap)
    int interpolation;
    ZqPoint3<float> focus;
  } cases[] = {
      {"FFF", 1, {0.5f, 0.0f, 0.2f}},   {"FFF", 2, {100.0f, 0.0f, 0.0f}},  {"FFG", 2, {-100.0f, 0.0f, 0.0f}},
      {"FGF", 2, {100.0f, 0.0f, 0.0f}}, {"FGF", 1, {-100.0f, 0.0f, 0.0f}}, {"FFGF", 2, {0.5f, 0.0f, 0.2f}},
      {"FGG", 2, {0.0f, 0.0f, 1.0f}},   {"FGF", 3, {100.0f, 0.0f, 0.0f}},  {"FFG", 4, {-100.0f, 0.0f, 0.0f}},
      {"FGF", 8, {0.5f, 0.0f, 0.2f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << ", interpolation " << c.interpolation);
    SingleArrayRig rig(positions, kRate, kBlock);
    const float weight = 0.3f;  // inexact products: a changed order of additions shows
    auto beamformer = MakeBeamformer(rig, rig.Configuration(weight), c.interpolation);
    beamformer->SetMultiArrayFocalPoint(c.focus);
    std::vector<int> firstFrames;  // of each period, -1 for a gap
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'F') {
        // The frame has to be noted before Feed, which moves it on by one block. The steps FFGF
        // give 0, 16, -1, 32.
        firstFrames.push_back(rig.frame);
        rig.Feed(Signal);
      } else {
        firstFrames.push_back(-1);
        // With no new period published, the trigger still moves the window on by one place, and
        // that place is the gap.
        rig.buffer->TriggerData(AnyRange(), BeamformerBuffer::Sequential);
      }
    }
    // Only the last three periods are still in the buffer's window, so FFGF leaves 16, -1, 32. A
    // steps string needs at least three letters, or this would reach before the start of the
    // vector.
    const std::vector<int> window(firstFrames.end() - 3, firstFrames.end());
    const auto pulled = beamformer->GetProcessingSource("")->PullData(1);
    ASSERT_NE(pulled, nullptr);
    const auto out = Samples(pulled);
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));

    const int pad = c.interpolation;
    const int period = kBlock * pad;
    const int taps = 5 * (pad - 1) + 1;
    const int reads = (kBlock - 1) * pad + taps;
    const int lowest = (taps - 1) - period;
    const int highest = 3 * period - reads + (taps - 1) - period;
    auto padded = [&](int channel, int index) {
      // With pad 2 a period takes 32 places, so index 70 falls in period 2 at column 6, which is
      // frame first + 3. The gap is tested before the frame is used, so -1 never reaches Signal.
      const int first = window[static_cast<size_t>(index / period)];
      const int column = index % period;
      if (first < 0 || column % pad != 0) {
        return 0.0f;
      }
      return static_cast<float>(std::lround(Signal(channel, first + column / pad))) * pad / 32768.0f;
    };
    const auto offsets = beamformer->GetBufferSteeringOffsets();
    std::vector<float> sum(static_cast<size_t>(reads), 0.0f);
    for (int ch = 0; ch < 4; ++ch) {
      const int start = period + std::clamp(offsets[ch], lowest, highest) - (taps - 1);
      for (int m = 0; m < reads; ++m) {
        sum[static_cast<size_t>(m)] += weight * padded(ch, start + m);
      }
    }
    // The taps come from DelayAndSum itself because the comparison below is exact, and
    // hand-written fractions could differ in the last bit. Their values are checked in the kernel
    // test, within a tolerance.
    const auto kernel = DelayAndSum::MakeInterpolationKernel(pad);
    for (int i = 0; i < kBlock; ++i) {
      float expected = 0.0f;
      for (int j = 0; j < taps; ++j) {
        expected += sum[static_cast<size_t>(i * pad + j)] * kernel[j];
      }
      EXPECT_EQ(out[static_cast<size_t>(i)], static_cast<float>(pad) * expected) << "sample " << i;
    }
  }
}

// Each FIR filter here has a single unit tap at order / 2 and so delays by that many samples: 1
// for order 3, 32 for order 64. Orders 2 and 3 share a delay of one sample, but only order 3 is
// reported and moves the timestamp. The IIR filter of order 4 is reported with 2 samples, yet the
// timestamp stays where it was.
TEST(SubarrayTest, TheBandFiltersGroupDelayMovesTheTimestampOfFirFiltersOnly) {
  auto fir = [](int order) {
    ZqVector<float> taps(order + 1);
    taps[order / 2] = 1.0f;
    return std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(taps, 1));
  };
  const struct {
    const char* name;
    std::shared_ptr<ZqFilter> filter;
    bool reported;
    int delaySamples;
    bool moved;
  } cases[] = {
      {"FIR order 2", fir(2), false, 1, false},
      {"FIR order 3", fir(3), true, 1, true},
      {"FIR order 64", fir(64), true, 32, true},
      {"IIR order 4",
       std::shared_ptr<ZqFilter>(
           ZqFilter::CreateIirFilter(ZqVector<float>{1, 0, 0, 0, 0}, ZqVector<float>{1, 0, 0, 0, 0.5f}, 1)),
       true, 2, false},
  };
  const long long sampleNs = ArrayConfiguration::GetSamplePeriodForArraySampleRate(kRate).GetNanoSeconds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}}, kRate, kBlock);
    auto beamformer = MakeBeamformer(rig, rig.Configuration(0.5f, c.filter), 1);
    for (int i = 0; i < 3; ++i) {
      rig.Feed(Signal);
    }
    const auto delays = beamformer->GetProcessingDelays();
    // A filter that is not reported leaves just the buffer's entry. The assertion ends the test
    // before a missing second entry could be read.
    ASSERT_EQ(delays.size(), c.reported ? 2u : 1u);
    EXPECT_EQ(delays[0].description, "Beamformer buffer");
    if (c.reported) {
      EXPECT_EQ(delays[1].description, "Sub-array/-band filters");
      EXPECT_EQ(delays[1].sampleCount, c.delaySamples);
      EXPECT_EQ(delays[1].samplePeriod.GetNanoSeconds(), sampleNs);
    }
    const auto middle = rig.buffer->PullAudio(0)->GetTimestamp();
    const auto pulled = beamformer->GetProcessingSource("")->PullData(1);
    ASSERT_NE(pulled, nullptr);
    // Filtered sound comes out late, so the block's time is set back by the delay. The sample
    // period is already in whole nanoseconds when it is multiplied, so for order 64 its rounding
    // counts 32 times, and the exact match depends on the beamformer doing the same.
    EXPECT_EQ(pulled->GetTimestamp().GetNanoSeconds(),
              middle.GetNanoSeconds() - (c.moved ? c.delaySamples * sampleNs : 0));
  }
}

// The same index, beamformer and array go into each call, so the configuration alone decides the
// class.
TEST(SubarrayTest, CreateMakesTheKindTheConfigurationHolds) {
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}}, kRate, kBlock);
  auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1);
  const auto omni = Subarray::Create(0, SubarrayConfiguration(), beamformer.get(), rig.array);
  EXPECT_NE(dynamic_cast<OmniSubarray*>(omni.get()), nullptr);
  const auto delayAndSum =
      Subarray::Create(0, rig.Configuration(1.0f)->GetSubarrayConfiguration(kRate, 0), beamformer.get(), rig.array);
  EXPECT_NE(dynamic_cast<DelayAndSum*>(delayAndSum.get()), nullptr);
  // A filter-and-sum kind without a filter length cannot set up its window.
  EXPECT_EQ(ZqThrownText([&] {
              // The 16 in the expected text is kBlock, so a different block length changes the
              // message too.
              Subarray::Create(0, SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, FilterAndSumConfig{}),
                               beamformer.get(), rig.array);
            }),
            "invalid_argument: FilterAndSumBeamformer: the window of 0 samples is shorter than a block of 16 samples");
}

TEST(SubarrayTest, WeightsOutsideTheArrayAreRefused) {
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}}, kRate, kBlock);
  auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1);
  DelayAndSum subarray(*beamformer, 0, rig.Configuration(1.0f)->GetSubarrayConfiguration(kRate, 0), rig.array);
  // This has to run before the array setup below, since it checks the error for steering without
  // one. The text spells out the method's signature, so renaming the method or changing its
  // parameters means changing it here as well.
  EXPECT_EQ(ZqThrownText([&] { subarray.PerformSteeringConfigSetup({}); }),
            "runtime_error: virtual void DelayAndSum::PerformSteeringConfigSetup(ZqPoint3f): no config loaded. Call "
            "PerformArrayConfigSetup before calling PerformSteeringConfigSetup.");
  subarray.PerformArrayConfigSetup();
  // With two microphones, channels 0 and 1 are valid; -1 and 2 are the nearest values beyond each
  // end.
  for (int channel : {-1, 2}) {
    EXPECT_EQ(ZqThrownText([&] { subarray.SetSubarrayElementWeight(channel, 1.0f); }),
              "invalid_argument: void DelayAndSum::SetSubarrayElementWeight(int, float) channel index " +
                  std::to_string(channel) + " out of range");
  }
}

// A microphone switched off is left out of the sum unless it is the only weighted one.
TEST(SubarrayTest, DisabledMicrophonesAreLeftOutUnlessSoloWeighted) {
  // The active map goes from channel to weight. In the first case M1 has the only weight that is
  // not zero, so it stays although it is disabled. In the second its entry is gone, and channel 0
  // keeps 0.5 without being raised to make up for the loss. With all weights at zero no microphone
  // counts as solo, so M1 is dropped again. Enabled channels keep their entry even at weight zero.
  const struct {
    const char* name;
    std::vector<float> weights;
    std::map<int, float> active;
  } cases[] = {
      {"solo on the disabled microphone", {0.0f, 1.0f, 0.0f}, {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}},
      {"two weighted", {0.5f, 0.5f, 0.0f}, {{0, 0.5f}, {2, 0.0f}}},
      {"all zero", {0.0f, 0.0f, 0.0f}, {{0, 0.0f}, {2, 0.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, {-0.05f, 0.0f, 0.0f}}, kRate, kBlock);
    auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1);
    DelayAndSum subarray(*beamformer, 0, rig.Configuration(1.0f)->GetSubarrayConfiguration(kRate, 0), rig.array);
    subarray.PerformArrayConfigSetup();
    for (int ch = 0; ch < 3; ++ch) {
      subarray.SetSubarrayElementWeight(ch, c.weights[static_cast<size_t>(ch)]);
    }
    rig.array->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("M1")});
    // The map is read after this call, so that the weights and the disabled set from above are
    // both taken into account.
    subarray.SteeringHasChanged();
    EXPECT_EQ(subarray.GetActiveChannels(), c.active);
  }
}

TEST(SubarrayTest, FloatInputIsRefusedAndBeamformingErrorsGiveASilentBlock) {
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}}, kRate, kBlock);
  auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1);

  // Fails halfway on purpose: one sample is written before the exception, so the test can tell
  // output that was kept from output that was cleared.
  class Throwing : public Subarray {
   public:
    using Subarray::Subarray;
    void PerformArrayConfigSetup() override {}
    void PerformSteeringConfigSetup(ZqPoint3<float>) override {}
    void Beamform(std::shared_ptr<const AudioProcessingBlock>, std::shared_ptr<ZqDataBlock> output, int) override {
      static_cast<float*>(output->Data())[0] = 1.0f;
      throw std::runtime_error("no steering");
    }
  };
  Throwing throwing(*beamformer, 0, rig.array);
  throwing.GetProcessingSink("")->ConnectToSource(rig.buffer->GetProcessingSource(""));
  EXPECT_EQ(throwing.ProcessAudio(1), nullptr);  // nothing buffered yet
  for (int i = 0; i < 3; ++i) {
    rig.Feed(Signal);
  }
  // The capture starts after the empty pull and the feeding, so the single message counted below
  // belongs to the failing pull.
  ZqLogCapture log;
  const auto block = throwing.ProcessAudio(2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(log.Count("std::shared_ptr<const ProcessingBlock> Subarray::ProcessAudio(const uint64_t), no steering"),
            1u);
  const auto samples = Samples(block);
  EXPECT_EQ(samples[0], 1.0f);  // what Beamform wrote before it failed
  // Beamform wrote one sample only, so the zeros after it show that the output is cleared before
  // Beamform is called, not after it fails.
  EXPECT_TRUE(std::all_of(samples.begin() + 1, samples.end(), [](float s) { return s == 0.0f; }));

  // A source of float blocks.
  ZqProcessingNode floats("floats",
                          {{"out",
                            [](unsigned long long) -> std::shared_ptr<const ProcessingBlock> {
                              auto data = std::make_shared<ZqHeapDataBlock>(16, std::nullopt);
                              return std::make_shared<AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{}, data,
                                                                            AudioProcessingBlock::kAudioDataTypeFloat,
                                                                            kRate, 1, 0);
                            }}},
                          {});
  Throwing other(*beamformer, 0, rig.array);
  other.GetProcessingSink("")->ConnectToSource(floats.GetProcessingSource(""));
  // This error leaves ProcessAudio, while an exception from Beamform is logged and still gives a
  // block. As this subarray's Beamform would throw its own error, the text also shows that the
  // sample type is checked before Beamform runs.
  EXPECT_EQ(ZqThrownText([&] { other.ProcessAudio(1); }), "runtime_error: Only int16 allowed in beamforming");
}

// Both limits count as inside: with a period of 512 samples, an offset of 512 either way is
// accepted and 513 is not.
TEST(BeamformerTest, AnOffsetIsInsideTheBufferWithinOnePeriod) {
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}}, kRate, 512);
  auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1);
  const struct {
    int offset;
    bool inside;
  } cases[] = {{-513, false}, {-512, true}, {0, true}, {512, true}, {513, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(beamformer->IsInsideBuffer(c.offset), c.inside) << c.offset;
  }
}

// The endpoint side runs at 44100 here, so an array at that rate needs no extra effect. For 33075
// the factors are 3 down and 4 up, as 33075 * 4 / 3 = 44100, with the filter between them. For
// 22050 the filter stands alone in the list.
TEST(BeamformerTest, TheResamplingChainFollowsTheArrayRate) {
  const struct {
    double arrayRate;
    std::vector<std::string> inserted;  // downsampler, filter, upsampler as present
  } cases[] = {
      {44100.0, {}},
      {22050.0, {"filter"}},
      {33075.0, {"down 3", "filter", "up 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrayRate);
    SingleArrayRig rig({{0.0f, 0.0f, 0.0f}}, c.arrayRate, 64);
    auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f), 1, BeamformingComplexity::Reduced);
    std::vector<std::string> inserted;
    // Effects of other kinds are passed over without a trace, so the comparison covers the
    // presence and order of these three kinds and nothing else.
    for (const auto& effect : beamformer->GetInsertedEffects()) {
      if (auto down = std::dynamic_pointer_cast<AudioDownsampler>(effect)) {
        inserted.push_back("down " + std::to_string(down->GetFactor()));
      } else if (auto up = std::dynamic_pointer_cast<AudioUpsampler>(effect)) {
        inserted.push_back("up " + std::to_string(up->GetFactor()));
      } else if (auto compound = std::dynamic_pointer_cast<CompoundEffect>(effect)) {
        EXPECT_EQ(compound->GetAudioEffectsList().GetAudioEffects().size(), 5u);  // five sections
        inserted.push_back("filter");
      }
    }
    EXPECT_EQ(inserted, c.inserted);
    EXPECT_EQ(beamformer->GetNumberOfSubarrays(), 1u);
    // A null array takes the beamformer apart again: the inserted effects, the subarrays and the
    // mono effects all have to go.
    beamformer->SetArrayConfiguration(nullptr, BeamformingComplexity::Reduced);
    EXPECT_TRUE(beamformer->GetInsertedEffects().empty());
    EXPECT_EQ(beamformer->GetNumberOfSubarrays(), 0u);
    EXPECT_TRUE(beamformer->GetMonoEffects().GetAudioEffects().empty());
  }

  // A processing rate the chain cannot reach leaves nothing behind.
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}}, 22050.0, 64);
  rig.endpoint.SetProcessingRate(StreamGroupSource::OmniAudioRate);
  // Built directly, because MakeBeamformer calls SetArrayConfiguration itself: the exception would
  // destroy the beamformer before its state could be looked at.
  Beamformer beamformer(0, rig.Configuration(1.0f), rig.group, rig.vectors, &rig.endpoint, 343.0, rig.buffer, 1,
                        BeamformerType::Focused);
  EXPECT_EQ(ZqThrownText([&] { beamformer.SetArrayConfiguration(rig.array, BeamformingComplexity::Reduced); }),
            "invalid_argument: Unsupported combination of audio endpoint sample rate and beamformer sample rate");
  // The call failed, so the beamformer must look as it did before it, with no half-built chain and
  // no subarray.
  EXPECT_TRUE(beamformer.GetInsertedEffects().empty());
  EXPECT_EQ(beamformer.GetNumberOfSubarrays(), 0u);
}

}  // namespace subarray_test

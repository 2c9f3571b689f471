/*
 * Checks how focusing delays are computed for microphone elements and how delayed channels are
 * weighted and summed. A time delay is the path from the placed element to the focus minus the
 * path from the origin to the focus, over the speed of sound, less a multiplexing delay for the
 * element's channel group. Index delays are such times scaled by sample rate and upsampling and
 * rounded to whole samples. DelayWeightAndSum uses index delays as offsets into channels stored
 * one after another and adds onto the output it is given.
 */
#include <core/dsp/kernels/ZqDsp.h>

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The defaults give channel 0 and an empty sample delay, so tests that pass a position alone see
// the geometric part of the delay.
ArrayDescription::MicrophoneElement Element(ZqPoint3<float> position, int64_t index = 0,
                                            ArrayDescription::MicrophoneElement::SampleDelay delay = {}) {
  ArrayDescription::MicrophoneElement element;
  element.position = position;
  element.index = index;
  element.sampleDelay = delay;
  return element;
}

// Each test that changes this transform applies a single Translate or Rotate, so none of them
// depends on how several steps would be combined.
ZqAffineTransform<float> Identity() { return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend); }

}  // namespace

TEST(ZqDspTest, DelayIsTheExtraPathOverTheSpeedOfSound) {
  const ZqPoint3<float> point(0.0f, 0.0f, 4.0f);
  const auto delays =
      ZqDsp::CalculateTimeDelays({Element({0, 0, 0}), Element({3.0f, 0, 0})}, point, Identity(), 340.0f, 44100.0f);
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_FLOAT_EQ(delays[0], 0.0f);
  EXPECT_FLOAT_EQ(delays[1], 1.0f / 340.0f);  // 5 m against 4 m
}

TEST(ZqDspTest, SymmetricElementsHaveEqualDelays) {
  const auto delays = ZqDsp::CalculateTimeDelays({Element({-0.1f, 0, 0}), Element({0.1f, 0, 0})}, {0, 0, 1.0f},
                                                 Identity(), 343.5f, 48000.0f);
  ASSERT_EQ(delays.size(), 2u);
  // The path is sqrt(0.1 * 0.1 + 1) = sqrt(1.01) m against 1 m from the origin.
  const double expected = (std::sqrt(1.01) - 1.0) / 343.5;  // about 14.5 us
  EXPECT_NEAR(delays[0], expected, 1e-9);
  // Bit equality holds because the two elements differ only in the sign of x, which squaring
  // removes.
  EXPECT_EQ(delays[0], delays[1]);
}

TEST(ZqDspTest, FocusAtTheOriginGivesTheElementsDistances) {
  // With the focus at the origin the subtracted reference path is zero, so the plain distance
  // remains: (0.3, 0.4, 0) lies 0.5 m away.
  const auto delays = ZqDsp::CalculateTimeDelays({Element({0.3f, 0.4f, 0}), Element({0, 0, 2.0f})}, {0, 0, 0},
                                                 Identity(), 340.0f, 48000.0f);
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_FLOAT_EQ(delays[0], 0.5f / 340.0f);
  EXPECT_FLOAT_EQ(delays[1], 2.0f / 340.0f);
}

TEST(ZqDspTest, ElementAtTheOriginHasNoDelayForAnyFocus) {
  for (const ZqPoint3<float> point :
       {ZqPoint3<float>(0, 0, 1), ZqPoint3<float>(-3, 2, 0.5f), ZqPoint3<float>(100, 0, 0), ZqPoint3<float>(0, 0, 0)}) {
    // The element's path and the reference path are the same length, so the difference must be
    // exactly zero. Index 7 has no effect, since the default sample delay brings no multiplexing.
    const auto delays = ZqDsp::CalculateTimeDelays({Element({0, 0, 0}, 7)}, point, Identity(), 343.0f, 48000.0f);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], 0.0f) << point.x << " " << point.y << " " << point.z;
  }
}

TEST(ZqDspTest, PlacementMovesAndTurnsTheElements) {
  auto placement = Identity();
  placement.Translate(3.0f, 0.0f, 0.0f);
  // The shift puts the element at (3, 0, 0), so the path is 5 m against the reference of 4 m. The
  // reference is measured from the origin and does not move with the array.
  auto delays = ZqDsp::CalculateTimeDelays({Element({0, 0, 0})}, {0, 0, 4.0f}, placement, 340.0f, 44100.0f);
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_FLOAT_EQ(delays[0], 1.0f / 340.0f);

  // A quarter turn about z takes (3, 0, 0) to (0, 3, 0): the same path for a focus on the axis,
  // but 6 m instead of 0 m for a focus at (0, -3, 0).
  auto turn = Identity();
  turn.Rotate(ZqAngle<float>::Deg(90.0f), ZqFixedMatrix::Z);
  delays = ZqDsp::CalculateTimeDelays({Element({3.0f, 0, 0})}, {0, -3.0f, 0}, turn, 300.0f, 44100.0f);
  ASSERT_EQ(delays.size(), 1u);
  // The focus is 3 m from the origin, hence 6 - 3 and a delay of 0.01 s. A turn the other way
  // would put the element on the focus and give -0.01 s. The tolerance covers the rounding of the
  // 90 degree rotation.
  EXPECT_NEAR(delays[0], (6.0f - 3.0f) / 300.0f, 1e-6f);
}

TEST(ZqDspTest, SubtractsTheMultiplexingDelayByChannelGroup) {
  // The expected value is -(index / group size) * incrementOverSamplerate / sampleRateHz, with the
  // group size cut to a whole number and the division done in whole numbers. For index 9, size 4
  // and 0.25 at 48 kHz that is group 2, so -0.5 / 48000 s. A size that cuts to zero, such as 0.5,
  // must not be divided by and gives no delay.
  struct Case {
    int64_t index;
    double incrementIndex;
    double incrementOverSamplerate;
    float sampleRateHz;
    double expectedSeconds;
  };
  const std::vector<Case> cases = {
      {0, 1.0, 0.0, 1000.0f, 0.0},
      {5, 1.0, 0.5, 1000.0f, -2.5 / 1000.0},
      {5, 2.0, 0.5, 1000.0f, -1.0 / 1000.0},  // group 5 / 2 = 2 in whole numbers
      {5, 2.7, 1.0, 1000.0f, -2.0 / 1000.0},  // the increment taken as 2
      {9, 4.0, 0.25, 48000.0f, -0.25 * 2 / 48000.0},
      {3, 4.0, 0.25, 48000.0f, 0.0},  // channels 0 to 3 share the first group
      {0, 4.0, 0.25, 48000.0f, 0.0},
      {5, 0.0, 1.0, 1000.0f, 0.0},  // no group size: no multiplexing delay
      {5, 0.5, 1.0, 1000.0f, 0.0},
  };
  for (const auto& c : cases) {
    // The element sits at the origin, so its geometric delay is zero and the result is the
    // multiplexing part alone.
    const auto delays =
        ZqDsp::CalculateTimeDelays({Element({0, 0, 0}, c.index, {c.incrementIndex, c.incrementOverSamplerate})},
                                   {0, 0, 1.0f}, Identity(), 340.0f, c.sampleRateHz);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_FLOAT_EQ(delays[0], static_cast<float>(c.expectedSeconds)) << c.index << " " << c.incrementIndex;
  }
}

TEST(ZqDspTest, NoElementsGiveNoDelays) {
  EXPECT_TRUE(ZqDsp::CalculateTimeDelays({}, {0, 0, 1.0f}, Identity(), 340.0f, 44100.0f).empty());
  EXPECT_TRUE(ZqDsp::CalculateIndexDelays({}, 44100.0f, 44100.0f, {0, 0, 1.0f}, Identity(), 340.0f, 1).empty());
}

TEST(ZqDspTest, IndexDelaysRoundHalvesAwayFromZero) {
  struct Case {
    float delaySeconds;
    float sampleRateHz;
    int upsampling;
    int expected;
  };
  // 0.625 s at 4 Hz is exactly 2.5 samples and becomes 3, where rounding halves to even would give
  // 2. 2.4999998f is the next float below 2.5 and must stay 2. The upsampling is applied before
  // rounding: 1.25 samples times 2 gives 3, whereas rounding first would give 2.
  const std::vector<Case> cases = {
      {2.5f, 1.0f, 1, 3},          {-2.5f, 1.0f, 1, -3},     {0.625f, 4.0f, 1, 3},  // exactly 2.5 samples
      {-0.625f, 4.0f, 1, -3},      {2.4999998f, 1.0f, 1, 2}, {-2.4999998f, 1.0f, 1, -2},
      {1.25f, 1.0f, 2, 3},  // 2.5 after upsampling
      {31.25e-6f, 48000.0f, 2, 3}, {0.0f, 48000.0f, 4, 0},   {-1.0e-3f, 44100.0f, 1, -44},
  };
  for (const auto& c : cases) {
    const auto delays = ZqDsp::CalculateIndexDelays(std::vector<float>{c.delaySeconds}, c.sampleRateHz, c.upsampling);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], c.expected) << c.delaySeconds << " s at " << c.sampleRateHz << " x " << c.upsampling;
  }
}

TEST(ZqDspTest, IndexDelaysOfElementsUseTheGridRateAndTheArrayRateForMultiplexing) {
  // Element 5 lies 3 m off axis of a focus 4 m away (1 m extra path) and is sampled 0.5 array
  // sample periods late.
  const std::vector<ArrayDescription::MicrophoneElement> elements = {Element({0, 0, 0}, 0),
                                                                     Element({3.0f, 0, 0}, 5, {5.0, 0.5})};
  const float arrayRateHz = 1000.0f;
  const float gridRateHz = 2000.0f;
  const int upsampling = 3;
  const auto delays =
      ZqDsp::CalculateIndexDelays(elements, gridRateHz, arrayRateHz, {0, 0, 4.0f}, Identity(), 340.0f, upsampling);
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[0], 0);
  // Index 5 in groups of 5 is group 1, so half an array period, 0.5 ms, is subtracted from 1 / 340
  // s. The remaining 2.441 ms at 2000 Hz times 3 is 14.65, rounded to 15. Taking the multiplexing
  // period from the grid rate would give 16.
  const double seconds = 1.0 / 340.0 - 0.5 / 1000.0;
  EXPECT_EQ(delays[1], static_cast<int>(std::lround(seconds * gridRateHz * upsampling)));

  const auto omni = ZqDsp::CalculateVirtualOmniElementIndexDelays(elements, gridRateHz, arrayRateHz, {0, 0, 4.0f},
                                                                  Identity(), 340.0f, upsampling);
  ASSERT_EQ(omni.size(), delays.size());
  for (size_t i = 0; i < delays.size(); ++i) {
    // The virtual omni element form returns the same delays with the opposite sign, here 0 and
    // -15.
    EXPECT_EQ(omni[i], -delays[i]);
  }
}

namespace {

// The values run from -3 to 21 in steps of 0.25, all exact in float, and repeat after 97. Since 97
// does not divide the stride of 100 used below, a read from the wrong channel gives different
// values.
std::vector<float> Ramp(int n) {
  std::vector<float> values(n);
  for (int i = 0; i < n; ++i) {
    values[i] = static_cast<float>(i % 97) * 0.25f - 3.0f;
  }
  return values;
}

}  // namespace

TEST(ZqDspTest, DelayWeightAndSumAddsTheWeightedDelayedChannels) {
  const int stride = 100;
  const int samples = 20;
  const auto input = Ramp(3 * stride);
  // The largest delay plus the sample count, 7 + 20, stays below the stride of 100, so no channel
  // reads into the next one.
  const std::vector<int> delays = {1, 7, 3};

  struct Case {
    const char* name;
    std::map<int, float> weights;
  };
  const std::vector<Case> cases = {
      {"no weights", {}},
      {"channels 0 and 2", {{0, 0.5f}, {2, 0.5f}}},
      {"all channels", {{0, 1.0f}, {1, -2.0f}, {2, 0.25f}}},
  };
  for (const auto& c : cases) {
    std::vector<float> output(samples, 1.5f);  // accumulated onto what is there
    ZqDsp::DelayWeightAndSum(input.data(), c.weights, delays, output.data(), samples, stride);
    for (int j = 0; j < samples; ++j) {
      float expected = 1.5f;
      for (const auto& [channel, weight] : c.weights) {
        // Channel 2 with delay 3 starts at 2 * 100 + 3 = 203, where the ramp holds (203 % 97) *
        // 0.25 - 3 = -0.75. Channels without a weight add nothing, so an empty map leaves the
        // output at 1.5.
        expected += weight * input[channel * stride + delays[channel] + j];
      }
      ASSERT_FLOAT_EQ(output[j], expected) << c.name << ", sample " << j;
    }
  }
}

// Every form adds one rounded product per channel and sample in ascending channel order, with the
// bits of the plain loop on every processor (a fused multiply-add would pass a tolerance, not
// this); eleven channels take more than one group of the kernels, the lengths cover each vector
// loop and its remainder.
TEST(ZqDspTest, DelayWeightAndSumGivesTheBitsOfOneRoundedProductAddedPerChannel) {
  const int channels = 11;
  // The delays stay below 50 and the longest run is 1027 samples, so each read ends inside its own
  // channel of 1100.
  const int stride = 1100;
  std::vector<float> input(static_cast<size_t>(channels * stride));
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = std::sin(0.37f * static_cast<float>(i)) * 0.731f;
  }
  std::map<int, float> weights;
  std::vector<int> delays;
  for (int k = 0; k < channels; ++k) {
    delays.push_back((k * 37) % 50);
    // Channel 4 has a delay but no weight, which leaves a gap in the map; the pointer form gets
    // the ten remaining rows without it. The weights are negative up to channel 3 and positive
    // from channel 5 on.
    if (k != 4) weights[k] = 0.0913f * static_cast<float>(k + 1) - 0.41f;
  }
  for (int count : {1, 7, 8, 9, 17, 33, 1027}) {
    SCOPED_TRACE(count);
    std::vector<float> expected(static_cast<size_t>(count), 0.125f);
    std::vector<const float*> rows;
    std::vector<float> rowWeights;
    // The map iterates in ascending channel order. Float sums depend on their order, so the
    // expected bits and the row arrays must both follow it.
    for (const auto& [channel, weight] : weights) {
      const float* row = input.data() + channel * stride + delays[static_cast<size_t>(channel)];
      rows.push_back(row);
      rowWeights.push_back(weight);
      for (int j = 0; j < count; ++j) {
        // The product has its own float variable because the expected bits are those of a product
        // rounded before the add; written as one expression it could be contracted into a fused
        // multiply-add.
        const float product = weight * row[j];
        expected[static_cast<size_t>(j)] = expected[static_cast<size_t>(j)] + product;
      }
    }
    std::vector<float> mapped(static_cast<size_t>(count), 0.125f);
    ZqDsp::DelayWeightAndSum(input.data(), weights, delays, mapped.data(), count, stride);
    // memcmp compares the bits, so even a zero of the other sign would count as a difference.
    EXPECT_EQ(std::memcmp(mapped.data(), expected.data(), expected.size() * sizeof(float)), 0);
    std::vector<float> pointed(static_cast<size_t>(count), 0.125f);
    ZqDsp::DelayWeightAndSum(rows.data(), rowWeights.data(), static_cast<int>(rows.size()), pointed.data(), count);
    EXPECT_EQ(std::memcmp(pointed.data(), expected.data(), expected.size() * sizeof(float)), 0);
    std::vector<float> rowByRow(static_cast<size_t>(count), 0.125f);
    // The selected function adds one row per call, so the order of the channels is up to the
    // caller; the loop below keeps the ascending order of the other forms.
    const ZqDsp::DelayWeightAndSumRow addRow = ZqDsp::SelectDelayWeightAndSumRow();
    for (size_t r = 0; r < rows.size(); ++r) addRow(rowByRow.data(), rows[r], rowWeights[r], count);
    EXPECT_EQ(std::memcmp(rowByRow.data(), expected.data(), expected.size() * sizeof(float)), 0);
  }
}

TEST(ZqDspTest, DelayWeightAndSumReadsDelaysOfWeightedChannelsOnly) {
  const auto input = Ramp(200);
  std::vector<float> output(10, 0.0f);
  // Channel 1 has no delay entry and no weight: it is not looked at.
  ZqDsp::DelayWeightAndSum(input.data(), {{0, 2.0f}}, {4}, output.data(), 10, 100);
  for (int j = 0; j < 10; ++j) {
    // The sum starts from zero, so the first sample is 2 * input[4] = 2 * -2 = -4.
    EXPECT_FLOAT_EQ(output[j], 2.0f * input[4 + j]);
  }
}

TEST(ZqDspTest, DelayWeightAndSumRefusesAWeightedChannelWithoutDelay) {
  // 400 samples hold four channels of 100, so the data of channel 3 exists and the missing delay
  // entry is the sole reason to refuse.
  const auto input = Ramp(400);
  std::vector<float> output(10, 0.0f);
  EXPECT_NE(ZqErrorText<std::out_of_range>([&] {
              ZqDsp::DelayWeightAndSum(input.data(), {{0, 1.0f}, {3, 1.0f}}, {0, 0}, output.data(), 10, 100);
            }).find("no index delay for channel 3"),
            std::string::npos);
  // Nothing was added for channel 0 either.
  for (float value : output) {
    // The delays must be checked before the first addition. The ramp starts at -3, so adding
    // channel 0 before the throw would show here.
    EXPECT_EQ(value, 0.0f);
  }
}

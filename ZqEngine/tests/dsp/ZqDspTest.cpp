/*
 * Checks the delay computed for each microphone element towards a point: the extra path over the
 * speed of sound, less a delay for the channel's multiplexing slot. The geometric tests leave the
 * multiplexing delay at its default, and the multiplexing test puts the element at the origin so
 * that its path adds nothing.
 */
#include <core/dsp/ZqDsp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

ArrayDescription::MicrophoneElement Element(ZqPoint3<float> position, int64_t index = 0,
                                            ArrayDescription::MicrophoneElement::SampleDelay delay = {}) {
  ArrayDescription::MicrophoneElement element;
  element.position = position;
  element.index = index;
  element.sampleDelay = delay;
  return element;
}

ZqAffineTransform<float> Identity() { return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend); }

}  // namespace

TEST(ZqDspTest, DelayIsTheExtraPathOverTheSpeedOfSound) {
  const ZqPoint3<float> point(0.0f, 0.0f, 4.0f);
  const auto delays = ZqDsp::CalculateTimeDelays({Element({0, 0, 0}), Element({3.0f, 0, 0})}, point, Identity(),
                                                 340.0f, 44100.0f);
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_FLOAT_EQ(delays[0], 0.0f);
  EXPECT_FLOAT_EQ(delays[1], 1.0f / 340.0f);  // 5 m against 4 m
}

// The shifted element is 5 m from the point. Being alone it still gets (5 - 4) / 340 s, so the
// path is measured against the point's distance from the origin and not against another element.
TEST(ZqDspTest, PlacementMovesTheElements) {
  auto placement = Identity();
  placement.Translate(3.0f, 0.0f, 0.0f);
  const auto delays = ZqDsp::CalculateTimeDelays({Element({0, 0, 0})}, {0, 0, 4.0f}, placement, 340.0f, 44100.0f);
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_FLOAT_EQ(delays[0], 1.0f / 340.0f);
}

// The slot is the index divided by the whole part of the increment, and slot times the second
// value is a delay in samples. Index 5 with 1.0 and 0.5 gives 2.5 samples, or 2.5 ms at 1000 Hz.
// An increment of 0.5 truncates to 0 and must not be used as a divisor.
TEST(ZqDspTest, SubtractsTheMultiplexingDelayByChannelSlot) {
  struct Case {
    int64_t index;
    double incrementIndex;
    double incrementOverSamplerate;
    float expectedSeconds;
  };
  const std::vector<Case> cases = {
      {0, 1.0, 0.0, 0.0f},
      {5, 1.0, 0.5, -2.5f / 1000.0f},
      {5, 2.0, 0.5, -1.0f / 1000.0f},   // slot 5 / 2 = 2 in whole numbers
      {5, 2.7, 1.0, -2.0f / 1000.0f},   // the increment taken as 2
      {5, 0.0, 1.0, 0.0f},              // no slot size: no multiplexing delay
      {5, 0.5, 1.0, 0.0f},
  };
  for (const auto& c : cases) {
    const auto delays = ZqDsp::CalculateTimeDelays(
        {Element({0, 0, 0}, c.index, {c.incrementIndex, c.incrementOverSamplerate})}, {0, 0, 1.0f}, Identity(), 340.0f,
        1000.0f);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_FLOAT_EQ(delays[0], c.expectedSeconds) << c.index << " " << c.incrementIndex;
  }
}

TEST(ZqDspTest, NoElementsGiveNoDelays) {
  EXPECT_TRUE(ZqDsp::CalculateTimeDelays({}, {0, 0, 1.0f}, Identity(), 340.0f, 44100.0f).empty());
}

/*
 * Checks which microphone an omni subarray picks and what a beamformer built on one puts out. Each
 * case gets a fresh rig of four microphones, hands its group, vectors, endpoint and buffer to a
 * Beamformer and then calls SetArrayConfiguration. The picked channel is read from a subarray the
 * test makes itself; the sound comes from the beamformer's own subarray, once three periods are in
 * the buffer. The pick is renewed by SteeringHasChanged, so a change to the disabled set has no
 * effect before that call.
 */
#include <core/listening/beamformer/OmniSubarray.h>
#include <core/listening/beamformer/Subarray.h>

#include "listening/beamformer/BeamformerTestFakes.h"

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace omni_subarray_test {

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 16;

// The values are whole numbers that differ between all channels and frames used here, so a beam
// from the wrong microphone or period cannot pass. The largest, channel 3 at frame 47, is 4000 +
// 1739 = 5739 and fits in an int16.
double Signal(int channel, int frame) { return 1000.0 * (channel + 1) + 37.0 * frame; }

std::shared_ptr<const BeamformingConfiguration> MakeOmni(const SingleArrayRig& rig) {
  BeamformingConfiguration::SubarrayMap map;
  // The entry is filed under the array's own beamformer rate, and the default
  // SubarrayConfiguration in it is what gives an omni subarray.
  map[rig.array->GetBeamformerSampleRate()].emplace_back(
      SubarrayConfiguration(),
      BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, std::make_shared<FakeBandFilter>(1.0f)});
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"test", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

std::vector<ZqPoint3<float>> FourMicrophones() {
  return {{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, {0.0f, 0.05f, 0.0f}, {0.05f, 0.05f, 0.0f}};
}

std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  // Size() counts bytes, so a block of 64 bytes holds 16 floats.
  const auto* data = static_cast<const float*>(block->GetData()->Data());
  return std::vector<float>(data, data + block->GetData()->Size() / sizeof(float));
}

}  // namespace

TEST(OmniSubarrayTest, ListensToTheFirstEnabledMicrophone) {
  const struct {
    std::vector<std::string> disabled;
    int channel;
  } cases[] = {
      {{}, 0},
      {{"M0"}, 1},
      {{"M0", "M1"}, 2},
      {{"M1"}, 0},
      {{"M0", "M1", "M2"}, 3},
      {{"M0", "M1", "M2", "M3"}, 0},  // every microphone disabled: the first one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    SingleArrayRig rig(FourMicrophones(), kRate, kBlock);
    ArrayConfiguration::MicrophoneNameSet disabled;
    for (const auto& name : c.disabled) {
      disabled.insert(ArrayDescription::MicrophoneName(name));
    }
    rig.array->SetAutoDisabledMicrophones(disabled);
    Beamformer beamformer(0, MakeOmni(rig), rig.group, rig.vectors, &rig.endpoint, 343.0, rig.buffer, 1,
                          BeamformerType::Focused);
    beamformer.SetArrayConfiguration(rig.array, BeamformingComplexity::Full);

    auto subarray = Subarray::Create(0, SubarrayConfiguration(), &beamformer, rig.array);
    auto* omni = dynamic_cast<OmniSubarray*>(subarray.get());
    ASSERT_NE(omni, nullptr);
    // The disabled set is already in place, yet channel 0 is expected even with M0 switched off:
    // creating the subarray does not look at the set.
    EXPECT_EQ(omni->GetSelectedChannel(), 0);  // until the first steering
    subarray->SteeringHasChanged();
    EXPECT_EQ(omni->GetSelectedChannel(), c.channel);

    // The beam is the middle period of that microphone.
    for (int i = 0; i < 3; ++i) {
      rig.Feed(Signal);
    }
    // This pulls from the beamformer's own subarray, which the test has not steered, so it also
    // shows that SetArrayConfiguration leads to the same pick.
    const auto pulled = beamformer.GetProcessingSource("")->PullData(1);
    ASSERT_NE(pulled, nullptr);
    const auto out = Samples(pulled);
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));
    for (int k = 0; k < kBlock; ++k) {
      // For channel 0 the first value is (1000 + 37 * 16) / 32768 = 1592 / 32768, about 0.0486.
      EXPECT_FLOAT_EQ(out[static_cast<size_t>(k)], static_cast<float>(Signal(c.channel, kBlock + k) / 32768.0)) << k;
    }
  }
}

TEST(OmniSubarrayTest, AMicrophoneDisabledLaterIsReplacedAtTheNextSteering) {
  SingleArrayRig rig(FourMicrophones(), kRate, kBlock);
  Beamformer beamformer(0, MakeOmni(rig), rig.group, rig.vectors, &rig.endpoint, 343.0, rig.buffer, 1,
                        BeamformerType::Focused);
  beamformer.SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
  OmniSubarray subarray(beamformer, 0, rig.array);
  subarray.SteeringHasChanged();
  EXPECT_EQ(subarray.GetSelectedChannel(), 0);
  rig.array->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("M0")});
  EXPECT_EQ(subarray.GetSelectedChannel(), 0);
  subarray.SteeringHasChanged();
  EXPECT_EQ(subarray.GetSelectedChannel(), 1);
}

// In a group of several arrays only the first array's omni subarray is heard.
TEST(OmniSubarrayTest, OnlyTheFirstArrayOfAGroupIsHeard) {
  const struct {
    std::size_t groupIndex;
    bool heard;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groupIndex);
    SingleArrayRig rig(FourMicrophones(), kRate, kBlock);
    rig.group = MakeGroup({ZqPoint3<float>(0.0f, 0.0f, 0.0f), ZqPoint3<float>(1.0f, 0.0f, 0.0f)});
    // One vector for each array of the group, here with the same microphones. Both members must be
    // replaced before the Beamformer is built from them.
    rig.vectors = {rig.array->GetMicrophoneElements(), rig.array->GetMicrophoneElements()};
    Beamformer beamformer(c.groupIndex, MakeOmni(rig), rig.group, rig.vectors, &rig.endpoint, 343.0, rig.buffer, 1,
                          BeamformerType::Focused);
    beamformer.SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
    // This holds for both group indexes, so the silence at index 1 does not come from a missing
    // subarray.
    ASSERT_EQ(beamformer.GetNumberOfSubarrays(), 1u);
    for (int i = 0; i < 3; ++i) {
      rig.Feed(Signal);
    }
    const auto pulled = beamformer.GetProcessingSource("")->PullData(1);
    ASSERT_NE(pulled, nullptr);
    const auto out = Samples(pulled);
    ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));
    for (int k = 0; k < kBlock; ++k) {
      EXPECT_FLOAT_EQ(out[static_cast<size_t>(k)], c.heard ? static_cast<float>(Signal(0, kBlock + k) / 32768.0) : 0.0f)
          << k;
    }
  }
}

}  // namespace omni_subarray_test

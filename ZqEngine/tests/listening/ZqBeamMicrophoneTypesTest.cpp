#include <core/listening/ZqBeam.h>

#include "listening/ListeningBeamFixture.h"

#include <core/beam/listening/OmniBeamformerGraph.h>
#include <core/beam/listening/SingleMicrophoneListening.h>
#include <core/graph/ProcessingBlock.h>
#include <core/graph/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Int16 full scale: the beams deliver the array's samples divided by it.
constexpr double kFullScale = 32768.0;

// Pulls the beam period after period and answers the samples after the first warmUp periods.
std::vector<float> Listen(ListeningBeamFixture& f, ZqBeam& beam, const std::function<double(int, int)>& sample,
                          int periods, int warmUp) {
  std::vector<float> heard;
  for (int period = 0; period < periods; ++period) {
    f.rig.Feed(sample);
    ZqReadWriteLock::AutoReadLock lock(f.rig.endpoint.GetGraphLock());
    const auto block = beam.GetProcessingSource("")->PullData(static_cast<unsigned long long>(f.rig.block));
    if (period < warmUp) {
      continue;
    }
    EXPECT_NE(block, nullptr) << "period " << period;
    if (!block) {
      continue;
    }
    const auto* data = static_cast<const float*>(block->GetData()->Data());
    heard.insert(heard.end(), data, data + block->GetData()->Size() / sizeof(float));
  }
  return heard;
}

// The amplitude of the tone of the frequency in the samples (least squares over a Hann window).
double ToneAmplitude(const std::vector<float>& samples, double frequencyHz) {
  double in = 0.0;
  double quadrature = 0.0;
  double weights = 0.0;
  const size_t n = samples.size();
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    const double phase = 2.0 * M_PI * frequencyHz * static_cast<double>(i) / kBeamRigRate;
    in += w * samples[i] * std::sin(phase);
    quadrature += w * samples[i] * std::cos(phase);
    weights += w;
  }
  return 2.0 * std::hypot(in, quadrature) / weights;
}

}  // namespace

// Every microphone hears a tone of its own; the single-microphone beam plays the selected one at
// the array's level and none of the others.
TEST(ZqBeamMicrophoneTypesTest, SingleMicrophoneBeamPlaysTheSelectedMicrophone) {
  const double tonesHz[] = {1100.0, 1900.0, 2700.0, 3500.0};
  constexpr double kAmplitude = 8000.0;
  const auto tones = [&](int channel, int frame) {
    return kAmplitude * std::sin(2.0 * M_PI * tonesHz[channel] * frame / kBeamRigRate);
  };
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::SM);
  ASSERT_NE(std::dynamic_pointer_cast<SingleMicrophoneListening>(beam->GetProcessingBeam()), nullptr);
  EXPECT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 0u);
  const auto elements = f.rig.array->GetMicrophoneElements();
  // -1: the automatic choice, the first microphone.
  for (const int selected : {-1, 2, 0, 3, 1}) {
    if (selected >= 0) {
      beam->SetSelectedSoloMicrophone(0, elements.at(static_cast<size_t>(selected)));
    }
    const int heardChannel = selected < 0 ? 0 : selected;
    const auto heard = Listen(f, *beam, tones, 40, 8);
    ASSERT_FALSE(heard.empty());
    for (int channel = 0; channel < 4; ++channel) {
      const double gain = ToneAmplitude(heard, tonesHz[channel]) * kFullScale / kAmplitude;
      if (channel == heardChannel) {
        EXPECT_NEAR(gain, 1.0, 0.01) << "selected " << selected;
      } else {
        EXPECT_LT(gain, 1e-3) << "selected " << selected << ", heard channel " << channel;
      }
    }
  }
  beam->TerminateGraph();
  EXPECT_EQ(beam->GetProcessingBeam(), nullptr);
}

// The omni beam sums the array as one microphone at the virtual omni element, half the
// aperture in front of the array's centre: a tone from there is heard at about the level of one
// microphone below the crossovers of the configuration's bands, and steering does not move the
// beam.
TEST(ZqBeamMicrophoneTypesTest, OmniBeamHearsTheArrayAsOneMicrophoneAtTheVirtualElement) {
  ListeningBeamFixture f;
  auto beam = f.UpBeam(ZqBeam::OB);
  ASSERT_NE(std::dynamic_pointer_cast<OmniBeamformerGraph>(beam->GetProcessingBeam()), nullptr);
  ASSERT_EQ(beam->GetSpatialController()->GetSpatialControllableCount(), 1u);
  // The line of four microphones 5 cm apart spans 15 cm along x.
  const ZqPoint3<float> virtualElement(0.075f, 0.0f, 0.075f);
  constexpr double kAmplitude = 8000.0;
  const double tonesHz[] = {300.0, 600.0, 1000.0};
  std::vector<double> first;
  const ZqPoint3<float> steeredTo[] = {{0.0f, 0.0f, 10.0f}, {1.0f, 0.0f, 1.0f}, {-0.5f, 0.5f, 2.0f}};
  for (const auto& focus : steeredTo) {
    beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(focus);
    for (size_t k = 0; k < std::size(tonesHz); ++k) {
      const auto tone = [&](int channel, int frame) {
        const auto d = virtualElement - f.rig.microphones[static_cast<size_t>(channel)];
        const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.0;
        return kAmplitude * std::sin(2.0 * M_PI * tonesHz[k] * (frame / kBeamRigRate - delay));
      };
      const double gain = ToneAmplitude(Listen(f, *beam, tone, 40, 8), tonesHz[k]) * kFullScale / kAmplitude;
      EXPECT_GT(gain, 0.85) << tonesHz[k] << " Hz, steered to " << focus.x << " " << focus.y << " " << focus.z;
      EXPECT_LT(gain, 1.02) << tonesHz[k] << " Hz, steered to " << focus.x << " " << focus.y << " " << focus.z;
      if (first.size() < std::size(tonesHz)) {
        first.push_back(gain);
      } else {
        EXPECT_NEAR(gain, first[k], 1e-3) << "steering moved the omni beam: " << tonesHz[k] << " Hz";
      }
    }
  }
  beam->TerminateGraph();
  EXPECT_EQ(beam->GetProcessingBeam(), nullptr);
}

#include <core/listening/beam/ZqBeam.h>

#include "listening/beam/ListeningBeamFixture.h"

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/graph/OmniBeamformerGraph.h>
#include <core/listening/graph/SingleMicrophoneListening.h>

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
// aperture in front of the array's centre: at low frequencies a tone from there is heard at about
// the level of one microphone (the response across frequency is checked below), and steering does
// not move the beam.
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

// The omni beam sums the channels with the steering offsets of the virtual omni element negated:
// each microphone is read later by its extra path to that element, as if the microphones sent
// their signals on to it. The line's single band has equal weights and no band filter, so the
// gain of a tone is |sum of w_i exp(j 2 pi f (o_i / fs - a_i))| with the read offsets o_i and the
// arrival times a_i. For this line the offsets are 0, 3, 3, 0 samples: a tone from the virtual
// element (inner microphones 3.47 samples early, then read 3 later) sums with 6.47 samples
// between the pairs, null near 3.4 kHz; a far tone in front with 3, null near 7.35 kHz. A
// delay-and-sum beam steered at the source reads -3 and stays near 1 (the rounding's half
// sample). Expected gains from the model above, computed with numpy.
TEST(ZqBeamMicrophoneTypesTest, OmniAndDelayAndSumResponseAcrossFrequency) {
  const ZqPoint3<float> virtualElement(0.075f, 0.0f, 0.075f);
  const ZqPoint3<float> farInFront(0.075f, 0.0f, 50.0f);
  struct Row {
    ZqBeam::BeamformerType type;
    ZqPoint3<float> source;  // also the focus of the delay-and-sum beam
    double frequencyHz;
    double gain;
  };
  const Row rows[] = {
      {ZqBeam::OB, virtualElement, 250.0, 0.993},   {ZqBeam::OB, virtualElement, 1000.0, 0.896},
      {ZqBeam::OB, virtualElement, 2000.0, 0.604},  {ZqBeam::OB, virtualElement, 3000.0, 0.186},
      {ZqBeam::OB, virtualElement, 3400.0, 0.003},  {ZqBeam::OB, virtualElement, 4000.0, 0.270},
      {ZqBeam::OB, virtualElement, 5000.0, 0.670},  {ZqBeam::OB, virtualElement, 7000.0, 0.996},
      {ZqBeam::OB, virtualElement, 10000.0, 0.101}, {ZqBeam::OB, farInFront, 1000.0, 0.977},
      {ZqBeam::OB, farInFront, 3000.0, 0.801},      {ZqBeam::OB, farInFront, 5000.0, 0.479},
      {ZqBeam::OB, farInFront, 7000.0, 0.072},      {ZqBeam::OB, farInFront, 10000.0, 0.540},
      {ZqBeam::DAS, virtualElement, 1000.0, 0.999}, {ZqBeam::DAS, virtualElement, 3000.0, 0.995},
      {ZqBeam::DAS, virtualElement, 7000.0, 0.972}, {ZqBeam::DAS, virtualElement, 10000.0, 0.944},
      {ZqBeam::DAS, farInFront, 3000.0, 1.000},     {ZqBeam::DAS, farInFront, 7000.0, 1.000},
      {ZqBeam::DAS, farInFront, 10000.0, 1.000},
  };
  constexpr double kAmplitude = 8000.0;
  ListeningBeamFixture f;
  for (const auto type : {ZqBeam::OB, ZqBeam::DAS}) {
    auto beam = f.UpBeam(type);
    for (const auto& row : rows) {
      if (row.type != type) {
        continue;
      }
      beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(row.source);
      const auto tone = [&](int channel, int frame) {
        const auto d = row.source - f.rig.microphones[static_cast<size_t>(channel)];
        const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.0;
        return kAmplitude * std::sin(2.0 * M_PI * row.frequencyHz * (frame / kBeamRigRate - delay));
      };
      const double gain = ToneAmplitude(Listen(f, *beam, tone, 40, 8), row.frequencyHz) * kFullScale / kAmplitude;
      EXPECT_NEAR(gain, row.gain, 0.02) << (type == ZqBeam::OB ? "omni" : "delay-and-sum") << ", source at z "
                                        << row.source.z << ", " << row.frequencyHz << " Hz";
    }
    beam->TerminateGraph();
  }
}

// The generated "high-quality-audio" configuration of the line splits the spectrum into seven
// bands of the same FIR order (crossovers 650, 1000, 1475, 2125, 3250 and 5000 Hz). Steered at a
// tone's source, the bands add up to the gain of one flat band: at each crossover and inside the
// bands the gain is that of the rounded steering offsets alone (numpy, 0.97 to 1 up to 10 kHz).
TEST(ZqBeamMicrophoneTypesTest, BandsOfTheGeneratedConfigurationSumToAFlatResponse) {
  ListeningBeamFixture f;
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{f.rig.array->GetMicrophoneElements()};
  const auto configuration = BeamformingConfiguration::Create(BeamformingConfiguration::HighQualityAudio, vectors,
                                                              f.rig.source->GetArrayGroup(), {});
  ASSERT_NE(configuration, nullptr);
  ASSERT_EQ(configuration->GetNumberOfSubarrays(kBeamRigRate), 7u);
  auto beam =
      std::make_shared<ZqBeam>("beam", ZqBeam::DAS, BeamformingComplexity::Full, &f.rig.endpoint, 1, configuration);
  beam->SetupGraph(f.rig.Synced(), f.terminating);
  const ZqPoint3<float> source(0.075f, 0.0f, 1.0f);
  beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(source);
  struct Row {
    double frequencyHz;
    double gain;
  };
  const Row rows[] = {{300.0, 1.000},  {650.0, 1.000},  {800.0, 1.000},  {1000.0, 1.000}, {1475.0, 0.999},
                      {1800.0, 0.999}, {2125.0, 0.999}, {2700.0, 0.998}, {3250.0, 0.997}, {4000.0, 0.996},
                      {5000.0, 0.994}, {8000.0, 0.983}, {10000.0, 0.974}};
  constexpr double kAmplitude = 8000.0;
  for (const auto& row : rows) {
    const auto tone = [&](int channel, int frame) {
      const auto d = source - f.rig.microphones[static_cast<size_t>(channel)];
      const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.5;
      return kAmplitude * std::sin(2.0 * M_PI * row.frequencyHz * (frame / kBeamRigRate - delay));
    };
    // Warm-up beyond the 256 taps of the band filters.
    const double gain = ToneAmplitude(Listen(f, *beam, tone, 60, 20), row.frequencyHz) * kFullScale / kAmplitude;
    EXPECT_NEAR(gain, row.gain, 0.01) << row.frequencyHz << " Hz";
  }
  beam->TerminateGraph();
}

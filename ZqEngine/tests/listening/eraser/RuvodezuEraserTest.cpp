/*
 * Feeds synthetic microphone signals through a synchroniser into the eraser and pulls the result
 * from an output node, then examines the filters, the audio and the errors. EraserRig builds the
 * chain and keeps its running sample position; NoiseSource computes what each microphone hears
 * from a point. Every period is fed before it is pulled, and pulls hold the graph lock for
 * reading. Filters are computed by a direct call to UpdateFilters, in a pull or by a worker when a
 * point moves, and the tests cover all three ways, including failures that must leave the old
 * filters in use.
 */
#include <core/listening/eraser/RuvodezuEraser.h>

#include "listening/beamformer/BeamformerTestFakes.h"
#include "listening/graph/ListeningTestNodes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/math/linear/ZqVector.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
// In metres per second. With kRate it turns distance into samples: a path longer by 1 m arrives
// 44100 / 343.5, about 128 samples, later.
constexpr double kSoundSpeed = 343.5;

// A subarray configuration set at kRate: one subarray per filter, every microphone of the
// group at the weight, each subarray with its own FIR filter.
std::shared_ptr<const BeamformingConfiguration> MakeConfiguration(
    const ArrayGroup& group, const std::vector<ArrayDescription::MicrophoneElementVector>& vectors, float weight,
    const std::vector<std::vector<float>>& filters) {
  // The tap lists all go under the one rate, in order, so two lists make two subarrays. Tests use
  // this to give the two beams different subarray counts or filter lengths.
  BeamformingConfiguration::SubarrayMap map;
  for (const auto& taps : filters) {
    std::shared_ptr<ZqFilter> filter =
        ZqFilter::CreateFirFilter(ZqVector<float>(taps.data(), taps.data() + taps.size()), 1);
    map[kRate].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0},
                                                  WeightsFor(group, vectors, [&](size_t, size_t) { return weight; })),
                            BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, filter});
  }
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"test", ""}, "",
                                                          BeamformingConfiguration::DelayAndSum, std::move(map));
}

// A source with one array of the given microphones, its synchroniser, an endpoint, a spatial
// controller, an output node and the eraser on top, set up.
struct EraserRig {
  // Kept so that a test can place a NoiseSource's receivers exactly where the rig's microphones
  // are.
  std::vector<ZqPoint3<float>> microphones;
  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("rig");
  std::vector<std::shared_ptr<FakeArrayStreamGroup>> groups;  // one per array, in group order
  std::vector<std::shared_ptr<FakeBlockSource>> streams;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  // The eraser gets the addresses of the endpoint and the controller, so both are declared before
  // it and thus outlive it.
  AudioEndpoint endpoint;
  SpatialController controller;
  OutputTestNode output{{"in"}};
  std::unique_ptr<RuvodezuEraser> eraser;
  // Sample index at which the next period starts. It runs on across periods so that the signal has
  // no jump at block borders, which would spoil level measurements.
  int frame = 0;
  long long block = 0;

  // One array of the microphones at each offset (metres), the same configuration for all.
  EraserRig(const std::vector<ZqPoint3<float>>& positions, int blockSize,
            const std::vector<std::vector<float>>& filters = {{1.0f}}, bool setup = true,
            const std::vector<ZqPoint3<float>>& offsets = {{0.0f, 0.0f, 0.0f}})
      : microphones(positions), array(MakeArray(positions, kRate, blockSize)) {
    // With the defaults there is one array at the origin and one subarray whose single tap of 1
    // passes the signal unchanged. The same serial is used for a stream group and for its element
    // in the array group.
    std::vector<FakeElement> elements;
    for (size_t a = 0; a < offsets.size(); ++a) {
      const std::string serial = "array" + std::to_string(a);
      groups.push_back(std::make_shared<FakeArrayStreamGroup>(serial, array));
      groups.back()->SetGroupIndex(static_cast<int>(a));
      streams.push_back(groups.back()->AddStream("ArrayAudio"));
      source->AddInputStreamGroup(groups.back());
      elements.push_back(FakeElement{serial, offsets[a]});
    }
    // Has to come before Configuration is called below, since that reads the array group back from
    // the source to lay out the weights.
    source->SetArrayGroup(MakeArrayGroup(elements));
    source->SetSoundSpeed(kSoundSpeed);
    synchronizer = StreamDataSynchronizer::Create({source});
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
    eraser = std::make_unique<RuvodezuEraser>(&endpoint, &controller, 1, Configuration(filters));
    // Leaving this out gives an eraser without a graph, which the test of the graph-bound
    // operations needs.
    if (setup) {
      eraser->SetupGraph(Synced(), output, BeamformingComplexity::Full);
    }
  }
  // Tears the graph down while the nodes it is wired to still exist. The check is needed because a
  // test may have terminated it already.
  ~EraserRig() {
    if (eraser->IsGraphUp()) {
      eraser->TerminateGraph();
    }
  }

  SyncedSource Synced() const { return synchronizer->GetSyncedSources().at(0); }

  std::shared_ptr<const BeamformingConfiguration> Configuration(const std::vector<std::vector<float>>& filters) const {
    const std::vector<ArrayDescription::MicrophoneElementVector> vectors(groups.size(), array->GetMicrophoneElements());
    // The weights add up to 1 over all arrays: 8 microphones in one array get 1/8 each, 6 in each
    // of two arrays get 1/12. The tests of filter sums rely on this.
    return MakeConfiguration(*source->GetArrayGroup(), vectors,
                             1.0f / static_cast<float>(microphones.size() * groups.size()), filters);
  }

  // Publishes the next period on the array's stream and triggers it.
  void Feed(const std::function<double(int, int)>& sample) {
    const int channels = array->GetNumberOfChannels();
    const int frames = array->GetSamplesPerChannel();
    // The stamp follows from the period count and not from adding up rounded steps, so no error
    // builds up. With 64 frames, period 1 starts at 64e9 / 44100, about 1'451'247 ns.
    const long long timestamp = static_cast<long long>(block * frames * 1e9 / kRate);
    // Each array receives the same samples, whatever its offset; only the stream identifier
    // differs.
    for (const auto& stream : streams) {
      stream->PublishBlock(MakeArrayBlock(decoder, array, Interleaved(channels, frames, frame, sample),
                                          stream->GetStreamIdentifier(), timestamp));
    }
    // Comes after the publishing so that the period is already queued, and takes blocks in
    // sequence, so the range given does not choose among them.
    synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
    frame += frames;
    ++block;
  }

  // The eraser's output for the frame, pulled through the output node as the audio engine does.
  std::vector<float> Pull(unsigned long long frameNumber) {
    ZqReadWriteLock::AutoReadLock lock(endpoint.GetGraphLock());
    const auto pulled = output.GetProcessingSink("in")->PullSources(frameNumber, false);
    if (pulled.empty()) {
      return {};
    }
    const auto* data = static_cast<const float*>(pulled.front().second->GetData()->Data());
    // Size() counts bytes, hence the division. The samples are copied out before the lock is
    // released.
    return std::vector<float>(data, data + pulled.front().second->GetData()->Size() / sizeof(float));
  }
};

// Band-limited noise from a point: 40 tones of random frequency and phase between 300 and
// 1500 Hz, heard at each microphone with its exact (fractional) propagation delay. Sources of
// different seeds are uncorrelated.
struct NoiseSource {
  ZqPoint3<float> position;
  std::vector<ZqPoint3<float>> microphones;
  std::vector<double> frequencies;
  std::vector<double> phases;
  // Worked out once per microphone, in the order of the channels, because operator() needs them
  // for every sample.
  std::vector<double> distances;

  NoiseSource(ZqPoint3<float> where, std::vector<ZqPoint3<float>> mics, unsigned seed)
      : position(where), microphones(std::move(mics)) {
    // Seeded by the caller, so a run can be repeated exactly and the decibel limits do not meet
    // new signals each time.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> frequency(300.0, 1500.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    for (int k = 0; k < 40; ++k) {
      frequencies.push_back(frequency(random));
      phases.push_back(phase(random));
    }
    // Goes over the member, as the parameter has been moved from. The squares are summed in double
    // because a rounding error in the distance becomes a phase error of each tone.
    for (const auto& microphone : microphones) {
      const auto d = position - microphone;
      distances.push_back(std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z));
    }
  }

  double operator()(int channel, int frame) const {
    // Negative for the first frames, which is harmless: the tones have no beginning, so there is
    // no silent stretch while the sound travels.
    const double t = frame / kRate - distances[static_cast<size_t>(channel)] / kSoundSpeed;
    double value = 0.0;
    for (size_t k = 0; k < frequencies.size(); ++k) {
      value += std::sin(2.0 * M_PI * frequencies[k] * t + phases[k]);
    }
    // Forty tones of at most 1 each keep the result within 20'000 either way.
    return 500.0 * value;
  }
};

double Rms(const std::vector<float>& samples) {
  double sum = 0.0;
  for (const float s : samples) {
    sum += double(s) * s;
  }
  // An empty input gives 0 and avoids a division by zero.
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The two points lie 1.6 m apart sideways at the same height, so their delays across the array
// differ clearly.
const ZqPoint3<float> kListened{-0.8f, 0.0f, 1.0f};
const ZqPoint3<float> kErased{0.8f, 0.3f, 1.0f};

}  // namespace

TEST(RuvodezuEraserTest, SubtractDelaysRoundsHalfAwayFromZero) {
  struct Case {
    std::vector<float> mainDelays;
    std::vector<float> eraserDelays;
    double rate;
    RuvodezuEraser::DelayVector expected;
  };
  // Each result is (main - eraser) * rate, rounded. The halves tell this rounding from rounding to
  // even, which would turn 2.5 into 2 and 0.5 into 0. In the 44100 row 1e-3 s is 44.1 samples and
  // becomes 44, and -3e-4 s is -13.23 and becomes -13.
  const std::vector<Case> cases = {
      {{2.5f, -2.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0, {3, -3, 0}},
      {{1.5f, 0.5f, -0.5f, 0.49f}, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0, {2, 1, -1, 0}},
      {{3.0f, 1.0f}, {0.5f, 4.0f}, 1.0, {3, -3}},  // 2.5 and -3
      {{1.25f, -1.25f}, {0.0f, 0.0f}, 2.0, {3, -3}},
      {{1e-3f, -2e-4f}, {0.0f, 1e-4f}, 44100.0, {44, -13}},
      {{}, {}, 44100.0, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RuvodezuEraser::SubtractDelays(cases[i].mainDelays, cases[i].eraserDelays, cases[i].rate),
              cases[i].expected)
        << "case " << i;
  }
  // Delays are paired by position, so lists of different length have no meaning and are refused.
  EXPECT_EQ(
      ZqThrownText([] {
        RuvodezuEraser::SubtractDelays({1.0f, 2.0f}, {1.0f}, 44100.0);
      }),
      "runtime_error: DelayVector RuvodezuEraser::SubtractDelays(std::vector<float>, std::vector<float>, double): "
      "mainBeam.delays.size != eraserBeam.delays.size");
}

TEST(RuvodezuEraserTest, CrossFadeRunsOverTheFadeBlocks) {
  // main 1, eraser 1 at weight 1: the erased signal is 0, so the output is the fade gain.
  constexpr size_t n = 4;
  const std::vector<float> main(n, 1.0f);
  const std::vector<float> eraser(n, 1.0f);
  // The gain falls by this much per sample and reaches 0 after exactly n * kFadeBlocks samples.
  const float step = 1.0f / static_cast<float>(n * RuvodezuEraser::kFadeBlocks);
  RuvodezuEraser::Fade fade{true, 1.0f};
  std::vector<float> gains;
  // Runs two blocks past the end to show that the gain stays at 0 and does not go negative. The
  // fade object carries the gain from one block to the next.
  for (int block = 0; block < RuvodezuEraser::kFadeBlocks + 2; ++block) {
    std::vector<float> out = main;
    RuvodezuEraser::CombineWithFade(main.data(), eraser.data(), 1.0f, step, fade, out.data(), n);
    gains.insert(gains.end(), out.begin(), out.end());
  }
  // The gain is applied before it is lowered, so sample 0 still has 1 and the last sample of the
  // fade has one step left.
  const struct {
    size_t sample;
    float expected;
  } rows[] = {{0, 1.0f},           {1, 1.0f - step}, {n, 1.0f - n * step}, {64 * n, 0.5f},
              {128 * n - 1, step}, {128 * n, 0.0f},  {130 * n - 1, 0.0f}};
  for (const auto& row : rows) {
    EXPECT_NEAR(gains[row.sample], row.expected, 1e-4f) << "sample " << row.sample;
  }
  EXPECT_FALSE(fade.active);

  // Without a fade the output is the difference, at the weight given.
  RuvodezuEraser::Fade none;
  const std::vector<float> z = {2.0f, 4.0f, -2.0f, 0.0f};
  // Filled with 7 so that a sample left unwritten would show. The results are 1 - 0.5 * 2 = 0, 1 -
  // 0.5 * 4 = -1, 1 + 0.5 * 2 = 2 and 1 - 0 = 1.
  std::vector<float> out(n, 7.0f);
  RuvodezuEraser::CombineWithFade(main.data(), z.data(), 0.5f, step, none, out.data(), n);
  EXPECT_EQ(out, std::vector<float>({0.0f, -1.0f, 2.0f, 1.0f}));
}

TEST(RuvodezuEraserTest, SetUpWiresTwoBeamsAndTheirPoints) {
  EraserRig rig(SunflowerPositions(8, 0.2f), 64);
  auto& eraser = *rig.eraser;
  ASSERT_NE(eraser.GetMainBeamformer(), nullptr);
  ASSERT_EQ(eraser.GetEraserBeamformers().size(), 1u);
  EXPECT_EQ(rig.controller.GetSpatialControllable("main"), eraser.GetMainBeamformer());
  EXPECT_EQ(rig.controller.GetSpatialControllable("reference"), eraser.GetEraserBeamformers()[0]);
  // The two points must start apart: with equal ones both beams would hear the same and the
  // subtraction would remove the wanted sound.
  EXPECT_EQ(eraser.GetEraserBeamformers()[0]->GetFocalPoint(),
            eraser.GetMainBeamformer()->GetFocalPoint() + ZqPoint3<float>(1.0f, 1.0f, 0.0f));
  EXPECT_EQ(eraser.GetProcessingNodeName(), "RuvodezuEraser");
  EXPECT_EQ(eraser.ListProcessingSources(), std::vector<std::string>({"Ruvodezu Eraser source "}));
  EXPECT_EQ(eraser.ListProcessingSinks(), std::vector<std::string>({"eraser beam", "main beam"}));

  // Replacing the eraser beam hands the reference place to the new beam.
  const auto first = eraser.GetEraserBeamformers()[0];
  eraser.AddEraserBeam({0.3f, 0.0f, 1.0f}, rig.Synced());
  ASSERT_EQ(eraser.GetEraserBeamformers().size(), 1u);
  EXPECT_NE(eraser.GetEraserBeamformers()[0], first);
  EXPECT_EQ(rig.controller.GetSpatialControllable("reference"), eraser.GetEraserBeamformers()[0]);

  // Has to remove both names from the controller as well, which would otherwise go on offering
  // beams that the eraser has given up.
  eraser.TerminateGraph();
  EXPECT_EQ(rig.controller.GetSpatialControllableCount(), 0u);
  EXPECT_TRUE(eraser.GetEraserBeamformers().empty());
  EXPECT_EQ(eraser.GetMainBeamformer(), nullptr);
}

TEST(RuvodezuEraserTest, FiltersOfEqualPointsAndOfAShift) {
  EraserRig rig(SunflowerPositions(8, 0.2f), 64, {{0.25f, 0.5f, 0.25f}});
  auto& eraser = *rig.eraser;
  const auto beam = eraser.GetEraserBeamformers()[0];

  // Both points equal: no shift, the pattern holds the sum of the weights (1) in one tap.
  beam->SetFocalPoint(eraser.GetMainBeamformer()->GetFocalPoint());
  eraser.UpdateFilters();
  EXPECT_EQ(eraser.GetMainFilter(), std::vector<float>({0.25f, 0.5f, 0.25f}));
  const auto same = eraser.GetEraserFilter(beam);
  ASSERT_EQ(same.size(), 3u);
  EXPECT_NEAR(same[1], 0.5f, 1e-6f);

  // Apart: both filters have length 2M + 3, the main filter is the band filter delayed by M,
  // and the eraser filter keeps the weights' sum times the band filter's sum.
  beam->SetFocalPoint({0.2f, 0.0f, 0.5f});
  eraser.UpdateFilters();
  const auto mainFilter = eraser.GetMainFilter();
  const auto eraserFilter = eraser.GetEraserFilter(beam);
  ASSERT_GT(mainFilter.size(), 3u);
  ASSERT_EQ(eraserFilter.size(), mainFilter.size());
  // Undoes the length rule: a largest shift of M = 10 gives a pattern of 21 taps, convolved with 3
  // taps 23, and (23 - 3) / 2 is 10 again.
  const size_t m = (mainFilter.size() - 3) / 2;
  std::vector<float> expected(mainFilter.size(), 0.0f);
  expected[m] = 0.25f;
  expected[m + 1] = 0.5f;
  expected[m + 2] = 0.25f;
  EXPECT_EQ(mainFilter, expected);
  // Convolution multiplies sums, and both the weights and the band filter sum to 1.
  EXPECT_NEAR(std::accumulate(eraserFilter.begin(), eraserFilter.end(), 0.0f), 1.0f, 1e-5f);
  // The largest shift lands on an end of the pattern.
  EXPECT_TRUE(eraserFilter.front() != 0.0f || eraserFilter.back() != 0.0f);

  const auto delays = eraser.GetProcessingDelays();
  ASSERT_EQ(delays.size(), 1u);
  // The delay is the centre of the filter: for 23 taps it is 11, made of the shift M = 10 and the
  // one tap to the middle of the band filter.
  EXPECT_EQ(delays[0].sampleCount, static_cast<int64_t>((mainFilter.size() - 1) / 2));
  EXPECT_TRUE(delays[0].valid);
  EXPECT_EQ(delays[0].description, "Ruvodezu eraser filters");
}

// The eraser steered at one source with its eraser point on a second, uncorrelated one: the
// second source drops by at least 15 dB against the plain beam once the fade is over, while the
// first keeps its level.
TEST(RuvodezuEraserTest, SuppressesTheErasedSourceAndKeepsTheListenedOne) {
  constexpr int kBlock = 256;
  // Leaves 20 periods after the fade, enough for a measurement in which none of it remains.
  constexpr int kPeriods = RuvodezuEraser::kFadeBlocks + 20;
  const auto microphones = SunflowerPositions(16, 0.5f);
  // Each source is played alone, so the level that comes out belongs to it. A drop of 15 dB means
  // an RMS level about 5.6 times lower; the upper limit of 200 merely leaves that side open.
  const struct {
    const char* name;
    ZqPoint3<float> position;
    unsigned seed;
    double minDropDb;
    double maxDropDb;
  } cases[] = {
      {"erased source", kErased, 7, 15.0, 200.0},
      {"listened source", kListened, 11, -2.0, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case starts the fade from the beginning again.
    EraserRig rig(microphones, kBlock);
    rig.eraser->GetMainBeamformer()->SetFocalPoint(kListened);
    rig.eraser->GetEraserBeamformers()[0]->SetFocalPoint(kErased);
    // The yardstick: the same configuration and focal point as the main beam, fed from the same
    // synchroniser but with nothing subtracted.
    SuperBeamformer plain(&rig.endpoint, rig.Synced(), BeamformingComplexity::Full, false,
                          SuperBeamformer::Synchronized, 1, rig.Configuration({{1.0f}}), BeamformerType::Focused);
    plain.SetFocalPoint(kListened);
    const NoiseSource noise(c.position, microphones, c.seed);

    std::vector<float> erased;
    std::vector<float> reference;
    std::vector<float> earlyErased;  // while the fade has hardly begun
    std::vector<float> earlyReference;
    for (int period = 0; period < kPeriods; ++period) {
      rig.Feed(noise);
      const auto out = rig.Pull(static_cast<unsigned long long>(period + 1));
      ASSERT_EQ(out.size(), static_cast<size_t>(kBlock));
      std::shared_ptr<const ProcessingBlock> block;
      {
        // This beam is pulled directly and not through Pull, so the read lock has to be taken
        // here. It is released before the next period is fed.
        ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
        block = plain.GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
      }
      ASSERT_NE(block, nullptr);
      const auto* data = static_cast<const float*>(block->GetData()->Data());
      // Skips the first three periods, and ends while the fade has covered less than a twentieth
      // of its length.
      if (period >= 3 && period < 6) {
        earlyErased.insert(earlyErased.end(), out.begin(), out.end());
        earlyReference.insert(earlyReference.end(), data, data + kBlock);
      }
      // Starts four periods after the length of the fade, so the main beam's faded share is not
      // measured.
      if (period >= kPeriods - 16) {
        erased.insert(erased.end(), out.begin(), out.end());
        reference.insert(reference.end(), data, data + kBlock);
      }
    }
    plain.Terminate();
    // A silent reference would make the ratio below meaningless.
    ASSERT_GT(Rms(reference), 0.0);
    const double dropDb = 20.0 * std::log10(Rms(reference) / Rms(erased));
    EXPECT_GE(dropDb, c.minDropDb);
    EXPECT_LE(dropDb, c.maxDropDb);
    // The fade starts from the filtered main beam: early on both sources pass.
    EXPECT_NEAR(20.0 * std::log10(Rms(earlyReference) / Rms(earlyErased)), 0.0, 1.0);
  }
}

// The rig is built without its graph. Operations that pass through to the beams must then refuse
// with their own signature in the message, so a log tells which call came too early.
TEST(RuvodezuEraserTest, GraphBoundOperationsRequireTheGraph) {
  EraserRig rig(SunflowerPositions(4, 0.1f), 64, {{1.0f}}, false);
  auto& eraser = *rig.eraser;
  const std::string tail = " The beamformerGraph is not setup";
  EXPECT_EQ(ZqThrownText([&] { eraser.SetSoundSpeed(340.0); }),
            std::string("runtime_error: virtual void RuvodezuEraser::SetSoundSpeed(double)") + tail);
  EXPECT_EQ(ZqThrownText([&] { eraser.ConnectToBeamformerConfigurationChanged([] {}); }),
            std::string("runtime_error: virtual ZqScopedConnection "
                        "RuvodezuEraser::ConnectToBeamformerConfigurationChanged(std::function<void ()>) const") +
                tail);
  EXPECT_EQ(ZqThrownText([&] { eraser.GetCurrentBeamformingConfiguration(); }),
            std::string("runtime_error: virtual std::shared_ptr<const BeamformingConfiguration> "
                        "RuvodezuEraser::GetCurrentBeamformingConfiguration() const") +
                tail);
  EXPECT_EQ(
      ZqThrownText([&] { eraser.SetBeamformingConfiguration(nullptr); }),
      std::string("runtime_error: virtual void "
                  "RuvodezuEraser::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)") +
          tail);
  // Filter design reports the absent source and not the graph, so its text differs from the four
  // above.
  EXPECT_EQ(ZqThrownText([&] { eraser.UpdateFilters(); }),
            "runtime_error: void RuvodezuEraser::UpdateFilters() Requires a source");

  // Asking for the delay does not throw without a graph; it returns one entry marked invalid with
  // a count of 0, and callers have to look at the flag.
  const auto delays = eraser.GetProcessingDelays();
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_EQ(delays[0].sampleCount, 0);
  EXPECT_FALSE(delays[0].valid);
}

TEST(RuvodezuEraserTest, FilterDesignErrorsLeaveTheFiltersInUse) {
  EraserRig rig(SunflowerPositions(8, 0.2f), 64, {{1.0f}});
  auto& eraser = *rig.eraser;
  // Puts real filters in place first. Without them, unchanged filters after an error would only
  // mean empty ones stayed empty.
  eraser.UpdateFilters();
  const auto mainBefore = eraser.GetMainFilter();
  ASSERT_FALSE(mainBefore.empty());
  const auto beam = eraser.GetEraserBeamformers()[0];

  // In the first case the beams have one and two subarrays. In the second the counts agree, but
  // the main beam's filters have one and two taps, so their results cannot be added into one
  // filter.
  const struct {
    const char* name;
    std::vector<std::vector<float>> mainFilters;
    std::vector<std::vector<float>> eraserFilters;
    std::string error;
  } cases[] = {
      {"sub-array counts differ",
       {{1.0f}},
       {{1.0f}, {1.0f}},
       "runtime_error: void RuvodezuEraser::UpdateFilters(): mainBeam.numberOfSubarrays != "
       "eraserBeam.numberOfSubarrays"},
      {"filters of different tap counts",
       {{1.0f}, {0.5f, 0.5f}},
       {{1.0f}, {1.0f}},
       "runtime_error: void RuvodezuEraser::UpdateFilters(): Convolution resulted in filter term with a size not "
       "matching the cumulated filter length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eraser.GetMainBeamformer()->SetBeamformingConfiguration(rig.Configuration(c.mainFilters));
    beam->SetBeamformingConfiguration(rig.Configuration(c.eraserFilters));
    EXPECT_EQ(ZqThrownText([&] { eraser.UpdateFilters(); }), c.error);
    EXPECT_EQ(eraser.GetMainFilter(), mainBefore);
  }

  // A source without arrays.
  rig.source->RemoveInputStreamGroup(rig.groups.front());
  EXPECT_EQ(ZqThrownText([&] { eraser.UpdateFilters(); }),
            "runtime_error: void RuvodezuEraser::UpdateFilters(): No array configuration.");
  EXPECT_EQ(eraser.GetMainFilter(), mainBefore);
}

TEST(RuvodezuEraserTest, APullWithoutMainBlocksTouchesNothingAndTheFirstBlockComputesTheFilters) {
  EraserRig rig(SunflowerPositions(8, 0.2f), 64);
  // Nothing fed: the beams deliver nothing and no filter is computed.
  EXPECT_TRUE(rig.Pull(1).empty());
  // No filter was computed by the empty pull, so a missing period does not start the design work.
  EXPECT_TRUE(rig.eraser->GetMainFilter().empty());

  const NoiseSource noise(kErased, rig.microphones, 3);
  for (int period = 0; period < 4; ++period) {
    rig.Feed(noise);
    const auto out = rig.Pull(static_cast<unsigned long long>(period + 2));
    ASSERT_EQ(out.size(), 64u);
    // A value that is not finite would come from the filters or the fade, and later level checks
    // could hide it.
    for (const float s : out) {
      ASSERT_TRUE(std::isfinite(s));
    }
  }
  EXPECT_FALSE(rig.eraser->GetMainFilter().empty());
}

TEST(RuvodezuEraserTest, SoundSpeedChangeRecomputesOnTheNextPull) {
  EraserRig rig(SunflowerPositions(8, 0.3f), 64);
  auto& eraser = *rig.eraser;
  eraser.GetEraserBeamformers()[0]->SetFocalPoint({0.5f, 0.0f, 0.5f});
  const NoiseSource noise(kErased, rig.microphones, 5);
  rig.Feed(noise);
  ASSERT_EQ(rig.Pull(1).size(), 64u);
  const auto before = eraser.GetEraserFilter(eraser.GetEraserBeamformers()[0]);
  // A much slower sound makes longer delay differences, hence a longer filter.
  rig.source->SetSoundSpeed(200.0);
  EXPECT_DOUBLE_EQ(eraser.GetMainBeamformer()->GetSoundSpeed(), 200.0);
  rig.Feed(noise);
  ASSERT_EQ(rig.Pull(2).size(), 64u);
  // Delay differences grow by 343.5 / 200, about 1.7 times. The filter spans twice the largest
  // difference, so it must become longer.
  EXPECT_GT(eraser.GetEraserFilter(eraser.GetEraserBeamformers()[0]).size(), before.size());
}

// The points move on another thread while the graph is pulled; the worker recomputes the
// filters meanwhile. Run under the thread sanitizer.
TEST(RuvodezuEraserTest, FiltersFollowMovingPointsWhilePulling) {
  EraserRig rig(SunflowerPositions(8, 0.3f), 64);
  auto& eraser = *rig.eraser;
  const NoiseSource noise(kErased, rig.microphones, 9);
  rig.Feed(noise);
  ASSERT_EQ(rig.Pull(1).size(), 64u);

  std::atomic<bool> stop{false};
  // The two points repeat after five and three steps, so their combinations change all the time
  // and the filter length with them.
  std::thread steering([&] {
    for (int i = 0; !stop; ++i) {
      eraser.GetEraserBeamformers()[0]->SetFocalPoint({0.1f * static_cast<float>(i % 5), 0.2f, 0.8f});
      eraser.GetMainBeamformer()->SetFocalPoint({-0.1f * static_cast<float>(i % 3), 0.0f, 0.8f});
    }
  });
  for (int period = 0; period < 40; ++period) {
    rig.Feed(noise);
    const auto out = rig.Pull(static_cast<unsigned long long>(period + 2));
    // However the lengths change between periods, a pull has to deliver one whole block.
    ASSERT_EQ(out.size(), 64u);
  }
  stop = true;
  steering.join();

  // A last move is picked up by the worker: the filters become those of the final points.
  const auto beam = eraser.GetEraserBeamformers()[0];
  beam->SetFocalPoint(eraser.GetMainBeamformer()->GetFocalPoint());
  // Nothing is pulled any more, so it must be the worker that brings the new filters. The loop is
  // bounded so that a worker that never answers makes the test fail and not hang.
  for (int spin = 0; spin < 100000000 && eraser.GetMainFilter().size() != 1u; ++spin) {
    std::this_thread::yield();
  }
  // Equal points and a band filter of one tap leave a single tap of 1.
  EXPECT_EQ(eraser.GetMainFilter(), std::vector<float>({1.0f}));
  EXPECT_EQ(eraser.GetEraserFilter(beam).size(), 1u);
}

TEST(RuvodezuEraserTest, AFailedCalculationInAPullIsTriedAgainOnTheNext) {
  EraserRig rig(SunflowerPositions(8, 0.2f), 64);
  auto& eraser = *rig.eraser;
  const NoiseSource noise(kErased, rig.microphones, 13);
  rig.Feed(noise);
  ASSERT_EQ(rig.Pull(1).size(), 64u);
  const auto filterBefore = eraser.GetMainFilter();

  const auto beam = eraser.GetEraserBeamformers()[0];
  // Gives the eraser beam two subarrays against the main beam's one, which filter design rejects.
  beam->SetBeamformingConfiguration(rig.Configuration({{1.0f}, {1.0f}}));
  eraser.SetSoundSpeed(340.0);
  const std::string error =
      "runtime_error: void RuvodezuEraser::UpdateFilters(): mainBeam.numberOfSubarrays != "
      "eraserBeam.numberOfSubarrays";
  // Two pulls, because the second shows that the request for new filters survives the first
  // failure. If it were cleared on error, the second pull would quietly go on with outdated
  // filters.
  for (unsigned long long frame = 2; frame < 4; ++frame) {
    rig.Feed(noise);
    // The exception leaves through Pull, whose scoped read lock is released on the way; a lock
    // left held would block later changes to the graph.
    EXPECT_EQ(ZqThrownText([&] { rig.Pull(frame); }), error) << frame;
    EXPECT_EQ(eraser.GetMainFilter(), filterBefore);
  }

  // With the counts equal again the next pull succeeds and computes the filters.
  beam->SetBeamformingConfiguration(rig.Configuration({{1.0f}}));
  rig.Feed(noise);
  EXPECT_EQ(rig.Pull(4).size(), 64u);
  EXPECT_EQ(eraser.GetEraserFilter(beam).size(), eraser.GetMainFilter().size());
}

TEST(RuvodezuEraserTest, TwoArraysAddToTheEraserFilterButNotTwiceToTheMainFilter) {
  EraserRig rig(SunflowerPositions(6, 0.2f), 64, {{0.25f, 0.5f, 0.25f}}, true,
                {{-0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}});
  auto& eraser = *rig.eraser;
  // There is one inner beamformer per array, and their weights share a single sum of 1.
  ASSERT_EQ(eraser.GetMainBeamformer()->GetBeamformers().size(), 2u);
  const auto beam = eraser.GetEraserBeamformers()[0];
  const struct {
    const char* name;
    ZqPoint3<float> eraserPoint;
  } cases[] = {{"equal points", eraser.GetMainBeamformer()->GetFocalPoint()}, {"apart", {0.4f, 0.1f, 0.6f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beam->SetFocalPoint(c.eraserPoint);
    eraser.UpdateFilters();
    const auto mainFilter = eraser.GetMainFilter();
    const auto eraserFilter = eraser.GetEraserFilter(beam);
    ASSERT_EQ(eraserFilter.size(), mainFilter.size());
    // Both arrays' weights (12 at 1/12) reach the eraser filter; the band filter (sum 1) enters
    // the main filter once.
    EXPECT_NEAR(std::accumulate(eraserFilter.begin(), eraserFilter.end(), 0.0f), 1.0f, 1e-5f);
    // Adding the band filter once per array would give 2 here and double the main beam's level.
    EXPECT_NEAR(std::accumulate(mainFilter.begin(), mainFilter.end(), 0.0f), 1.0f, 1e-6f);
  }
}

// A new eraser beam replaces the old one while the graph is pulled on another thread: a pull
// holds the graph lock for reading while it waits for the filter lock, and the replacement
// takes the graph lock for writing.
TEST(RuvodezuEraserTest, ReplacesTheEraserBeamWhileAnotherThreadPulls) {
  // Shared with the body, which keeps it alive should it hang.
  auto rig = std::make_shared<EraserRig>(SunflowerPositions(8, 0.3f), 64);
  const NoiseSource noise(kErased, rig->microphones, 9);
  rig->Feed(noise);
  ASSERT_EQ(rig->Pull(1).size(), 64u);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto pulls = std::make_shared<std::atomic<int>>(0);
  // Captures by value so that the thread owns its share of everything it uses. From here on it
  // alone feeds the rig, whose counters have no lock.
  std::thread audio([rig, noise, stop, pulls] {
    for (unsigned long long frame = 2; !*stop; ++frame) {
      rig->Feed(noise);
      rig->Pull(frame);
      ++*pulls;
    }
  });
  const bool finished = ZqFinishesWithin(
      [rig, pulls] {
        for (int i = 0; i < 12; ++i) {
          // Read before the replacement. The first pull to finish afterwards may have been under
          // way already, so the loop waits for two: the second one began later.
          const int before = *pulls;
          rig->eraser->AddEraserBeam({0.1f * static_cast<float>(i % 4), 0.3f, 1.0f}, rig->Synced());
          // A failed assertion leaves just this lambda, so the code below still runs and stops the
          // audio thread.
          ASSERT_TRUE(ZqWaitUntil([&] { return *pulls > before + 1; })) << i;
        }
      },
      std::chrono::seconds(20));
  *stop = true;
  // After a deadlock the audio thread would not end either, so joining it would hang the test. It
  // has to be detached before FAIL returns, because destroying a joinable thread terminates the
  // program.
  if (!finished) {
    audio.detach();
    FAIL() << "replacing the eraser beam and pulling wait for each other";
  }
  audio.join();
  EXPECT_EQ(rig->eraser->GetEraserBeamformers().size(), 1u);
}

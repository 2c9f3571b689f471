// A recording rendered twice: by the live signal path, pulled block by block as the audio
// engine pulls it, and by a detached signal path with the live path's beams on an offline
// endpoint, which plays the recording through playback copies of its own. The offline samples
// are the live ones at the same instants, and the live recording is never moved.
#include "SignalPathTestSupport.h"
#include "listening/beam/ListeningBeamFixture.h"
#include "listening/beamformer/BeamRig.h"
#include "support/ZqErrorText.h"

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace offline_rendering_test {

namespace {

constexpr int kPeriodSamples = 64;
constexpr int kPeriods = 48;
const ZqTimeInterval kSamplePeriod(std::llround(1e9 / kBeamRigRate));
const ZqTimeInterval kPeriod(kPeriodSamples* kSamplePeriod.GetNanoSeconds());

// Tones between 4.5 and 8 kHz from a point, heard at each microphone with its delay: above the
// voice band, so that the speech muting, which is always on in a detached path, stays open.
struct HighTones {
  ZqPoint3<float> position;
  std::vector<ZqPoint3<float>> microphones;

  double operator()(int channel, int frame) const {
    const auto d = position - microphones[static_cast<size_t>(channel)];
    const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.0;
    const double t = frame / kBeamRigRate - delay;
    double value = 0.0;
    for (int k = 0; k < 12; ++k) {
      value += std::sin(2.0 * M_PI * (4500.0 + 300.0 * k) * t + k * 2.399963);
    }
    return 800.0 * value;
  }
};

// The periods of one array in memory, stamped one endpoint period apart, as a recording that
// plays: a trigger publishes the periods stamped inside its range to the array's stream.
class PlayingRecording : public FakeSeekableSource {
 public:
  PlayingRecording(const std::vector<ZqPoint3<float>>& microphones, const HighTones& signal)
      : FakeSeekableSource(ZqTimestamp(0LL), ZqTimestamp(0LL) + ZqTimeInterval(kPeriods * kPeriod.GetNanoSeconds())),
        array(MakeArray(microphones, kBeamRigRate, kPeriodSamples)) {
    auto group = AddGroup(std::make_shared<FakeArrayStreamGroup>("array", array));
    stream = group->AddStream("ArrayAudio");
    mArrayGroup = MakeArrayGroup({FakeElement{"array"}});
    const auto decoder = std::make_shared<FakeArrayDecoder>();
    for (int period = 0; period < kPeriods; ++period) {
      store.Add(MakeArrayBlock(
          decoder, array, Interleaved(array->GetNumberOfChannels(), kPeriodSamples, period * kPeriodSamples, signal),
          stream->GetStreamIdentifier(), period * kPeriod.GetNanoSeconds()));
    }
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "recording"; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return PlayStored(*stream, range); }

  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeBlockSource> stream;
};

// Left and right samples by the instant of each sample, in nanoseconds.
using Rendering = std::map<long long, std::pair<float, float>>;

void Add(Rendering& rendering, const float* left, const float* right, long long count, ZqTimestamp timestamp) {
  for (long long i = 0; i < count; ++i) {
    rendering[(timestamp + ZqTimeInterval(i * kSamplePeriod.GetNanoSeconds())).GetNanoSeconds()] = {left[i], right[i]};
  }
}

// The first float block a sink pulled for the frame; null when none.
std::shared_ptr<const AudioProcessingBlock> PulledBlock(ZqProcessingNode& node, const std::string& sink,
                                                        unsigned long long frame) {
  const auto pulled = node.GetProcessingSink(sink)->PullSources(frame, false);
  if (pulled.empty() || pulled.front().second == nullptr) return nullptr;
  return ProcessingBlock::As<AudioProcessingBlock>(pulled.front().second);
}

class OfflineRenderingTest : public testing::Test {
 protected:
  OfflineRenderingTest()
      : recording(std::make_shared<PlayingRecording>(ListeningBeamFixture::Line(4),
                                                     HighTones{{0.0f, 0.0f, 1.0f}, ListeningBeamFixture::Line(4)})),
        synchronizer(StreamDataSynchronizer::Create({recording})) {
    liveEndpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  // The live path pulled over the periods from first on, each pull after the recording and
  // the synchroniser were triggered with that period, as the audio engine does.
  Rendering RenderLive(ZqTimestamp first, int pulls) {
    Rendering rendering;
    unsigned long long frame = 123;
    for (int i = 0; i < pulls; ++i, ++frame) {
      const ZqTimeRange range(first + ZqTimeInterval(i * kPeriod.GetNanoSeconds()), kPeriod);
      recording->TriggerNextAudioFrame(range);
      synchronizer->TriggerTimerange(range, BeamformerBuffer::ByTimeRange);
      ZqReadWriteLock::AutoReadLock lock(liveEndpoint.GetGraphLock());
      const auto left = PulledBlock(liveNode, "left", frame);
      const auto right = PulledBlock(liveNode, "right", frame);
      if (left && right) {
        Add(rendering, static_cast<const float*>(left->GetData()->Data()),
            static_cast<const float*>(right->GetData()->Data()),
            static_cast<long long>(left->GetData()->SizeAs<float>()), left->GetTimestamp());
      }
    }
    return rendering;
  }

  std::shared_ptr<SignalPath> UpLivePath();

  ListeningBeamFixture environment;  // engine and platform that beams need
  std::shared_ptr<PlayingRecording> recording;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  AudioEndpoint liveEndpoint{kBeamRigRate};
  DetachedTerminatingNode liveNode;
};

// The live path with two beams steered at different points.
std::shared_ptr<SignalPath> OfflineRenderingTest::UpLivePath() {
  auto live =
      std::make_shared<SignalPath>(&liveEndpoint, SignalPath::LimiterOn, ZqSpatialProcessingGraph::MuteOnSpeechOn,
                                   SignalPath::UsageModeListening, SignalPath::BandFilterOn);
  live->SetupGraph(synchronizer, liveNode);
  const std::pair<std::string, ZqPoint3<float>> beams[] = {{"front", {0.0f, 0.0f, 1.0f}}, {"side", {0.5f, 0.0f, 1.0f}}};
  for (const auto& [key, point] : beams) {
    // No configuration, as the application makes its beams: both paths select the same one.
    auto beam = live->CreateNewBeam(key, "recording", BeamformingComplexity::Full, ZqBeam::DAS, 1, nullptr, {});
    for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
      controllable->SetFocalPoint(point);
    }
  }
  return live;
}

TEST_F(OfflineRenderingTest, DetachedPathRendersTheSamplesOfTheLivePath) {
  auto live = UpLivePath();

  // [start, end] straddles periods at both ends.
  const ZqTimestamp start = ZqTimestamp(0LL) + ZqTimeInterval(10 * kPeriod.GetNanoSeconds() + 700 * 1000);
  const ZqTimestamp end = ZqTimestamp(0LL) + ZqTimeInterval(30 * kPeriod.GetNanoSeconds() + 300 * 1000);

  OfflineAudioEndpoint offlineEndpoint;
  DetachedTerminatingNode offlineNode;
  auto detached = std::make_shared<DetachedSignalPath>(&offlineEndpoint, true, true, std::nullopt);
  detached->SetupGraph(synchronizer, offlineNode);
  detached->CloneBeamsFrom(live);
  Rendering offline;
  auto connection = offlineNode.ConnectToStereoOutputSamples(
      [&](const float* left, const float* right, long long count, ZqTimestamp timestamp) {
        Add(offline, left, right, count, timestamp);
      });
  EXPECT_FALSE(offlineEndpoint.RunEndpoint(*detached, offlineNode, start, end, {}));
  // The copies read the recording through selections; the recording itself did not move.
  EXPECT_FALSE(recording->windows.empty());
  EXPECT_EQ(recording->GetCurrentPosition(), ZqTimestamp(0LL));

  // The live path, pulled over the same periods up to the end of the recording. The graph
  // stamps its output with the instants of its input, so the samples of [start, end] come out
  // of pulls that lie up to its processing delays (buffer, band filters, limiter look-ahead)
  // later; the offline run went on for those delays to deliver all of [start, end].
  const Rendering rendered = RenderLive(start - kPeriod, 38);
  live->TerminateGraph();
  detached->TerminateGraph();

  // Every sample instant of [start, end) is there, and each sample is the live one.
  ASSERT_FALSE(offline.empty());
  EXPECT_GE(offline.begin()->first, start.GetNanoSeconds());
  EXPECT_LT(offline.begin()->first - start.GetNanoSeconds(), kSamplePeriod.GetNanoSeconds());
  EXPECT_LE(offline.rbegin()->first, end.GetNanoSeconds());
  EXPECT_GT(offline.rbegin()->first + 2 * kSamplePeriod.GetNanoSeconds(), end.GetNanoSeconds());
  double energy = 0.0;
  int compared = 0;
  for (const auto& [instant, samples] : offline) {
    const auto found = rendered.find(instant);
    ASSERT_NE(found, rendered.end()) << "no live sample at " << instant;
    EXPECT_EQ(samples.first, found->second.first) << "left at " << instant;
    EXPECT_EQ(samples.second, found->second.second) << "right at " << instant;
    energy += double(samples.first) * samples.first + double(samples.second) * samples.second;
    ++compared;
  }
  EXPECT_NEAR(compared, (end - start).GetSeconds() / kSamplePeriod.GetSeconds(), 1.0);  // no gap
  EXPECT_GT(energy / compared, 1e-6);  // the beams deliver sound, not silence
}

TEST_F(OfflineRenderingTest, RunAfterTheRecordingDeliversNothingAndEnds) {
  auto live = UpLivePath();
  OfflineAudioEndpoint offlineEndpoint;
  DetachedTerminatingNode offlineNode;
  auto detached = std::make_shared<DetachedSignalPath>(&offlineEndpoint, true, true, std::nullopt);
  detached->SetupGraph(synchronizer, offlineNode);
  detached->CloneBeamsFrom(live);
  long long emitted = 0;
  auto connection = offlineNode.ConnectToStereoOutputSamples(
      [&](const float*, const float*, long long count, ZqTimestamp) { emitted += count; });
  // No audio reaches the beams, so their delays are unknown and the run stops at end.
  const ZqTimestamp start = ZqTimestamp(0LL) + ZqTimeInterval((kPeriods + 4) * kPeriod.GetNanoSeconds());
  int blocks = 0;
  EXPECT_FALSE(offlineEndpoint.RunEndpoint(
      *detached, offlineNode, start, start + ZqTimeInterval(2 * kPeriod.GetNanoSeconds()), [&](double) { ++blocks; }));
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(blocks, 4);
  detached->TerminateGraph();
  live->TerminateGraph();
}

// The whole offline run in one call: the set-up gets the path's own copy of the recording and
// gives the path the live path's beams; the run reads the recording through that copy.
TEST_F(OfflineRenderingTest, DetachedProcessingRunsOverTheRecordingWithTheBeamsOfTheSetUp) {
  auto live = UpLivePath();
  int setups = 0;
  std::shared_ptr<const StreamGroupSource> given;
  RunDetachedProcessing(synchronizer, ZqTimestamp(0LL) + ZqTimeInterval(5 * kPeriod.GetNanoSeconds()),
                        ZqTimestamp(0LL) + ZqTimeInterval(15 * kPeriod.GetNanoSeconds()),
                        [&](std::shared_ptr<const StreamGroupSource> source, ZqSpatialProcessingGraph& path) {
                          ++setups;
                          given = source;
                          path.CloneBeamsFrom(live);
                          EXPECT_EQ(path.BeamCount(), 2u);
                        });
  EXPECT_EQ(setups, 1);
  ASSERT_TRUE(given);
  EXPECT_NE(given.get(), recording.get()) << "the path's copy";
  EXPECT_EQ(given->GetUniqueIdentifier(), "recording");
  EXPECT_FALSE(recording->windows.empty()) << "the run read the recording";
  EXPECT_EQ(recording->GetCurrentPosition(), ZqTimestamp(0LL)) << "without moving it";
  EXPECT_EQ(ZqErrorText<std::bad_function_call>(
                [&] { RunDetachedProcessing(synchronizer, ZqTimestamp(0LL), ZqTimestamp(0LL) + kPeriod, {}); }),
            "bad_function_call");
  live->TerminateGraph();
}

}  // namespace

}  // namespace offline_rendering_test

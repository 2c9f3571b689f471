// The order analysis of a recording through the session's live beams: the beam audio is
// rendered offline by a detached copy of the live signal path, and its spectrogram follows the
// order of the tone that the array recorded.
#include "RpmTestFixture.h"
#include "listening/beam/ListeningBeamFixture.h"
#include "listening/beamformer/BeamRig.h"
#include "listening/beamformer/BeamformerTestFakes.h"

#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <gtest/gtest.h>

#include "support/ZqWaitUntil.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPeriodSamples = 64;
constexpr double kSeconds = 1.5;
const int kPeriods = static_cast<int>(kSeconds * kBeamRigRate / kPeriodSamples);
const ZqTimeInterval kSamplePeriod(std::llround(1e9 / kBeamRigRate));
const ZqTimeInterval kPeriod(kPeriodSamples* kSamplePeriod.GetNanoSeconds());
// 1500 to 2100 rev/min; the tone at 10/3 Hz per rev/min runs from 5 to 7 kHz, above the voice
// band, so that the speech muting of the detached path stays open.
const SpeedRamp kRamp{1500.0, 2100.0, kSeconds};
constexpr double kOrder = 10.0 / 3.0;

// The array's audio (a tone from a point one metre in front, following the order of the ramp)
// in periods that a trigger publishes, and the pulses of its RPM sensor in selections.
class PlayingPulseRecording : public PulseRecording {
 public:
  PlayingPulseRecording()
      : PulseRecording(ZqTimestamp(0LL), ZqTimestamp(0LL) + ZqTimeInterval(kPeriods * kPeriod.GetNanoSeconds()), kRamp,
                       1000.0),
        array(MakeArray(ListeningBeamFixture::Line(4), kBeamRigRate, kPeriodSamples)) {
    auto group = AddGroup(std::make_shared<FakeArrayStreamGroup>("array", array));
    stream = group->AddStream("ArrayAudio");
    sensor = group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 1000.0, 0.1));
    mArrayGroup = MakeArrayGroup({FakeElement{"array"}});
    const auto microphones = ListeningBeamFixture::Line(4);
    const auto tone = [&](int channel, int frame) {
      const auto d = ZqPoint3<float>(0.0f, 0.0f, 1.0f) - microphones[static_cast<size_t>(channel)];
      const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.0;
      const double t = frame / kBeamRigRate - delay;
      return 8000.0 * std::sin(2.0 * M_PI * kOrder * 60.0 * kRamp.RevolutionsAt(t));
    };
    const auto decoder = std::make_shared<FakeArrayDecoder>();
    for (int period = 0; period < kPeriods; ++period) {
      store.Add(MakeArrayBlock(decoder, array,
                               Interleaved(array->GetNumberOfChannels(), kPeriodSamples, period * kPeriodSamples, tone),
                               stream->GetStreamIdentifier(), period * kPeriod.GetNanoSeconds()));
    }
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "recording"; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return PlayStored(*stream, range); }
  // The sensor alone is read as pulses; anything else from the stored audio.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    if (streams == std::set<StreamIdentifier>{sensor->GetStreamIdentifier()}) {
      return PulseRecording::NewSelection(std::move(streams), from, to);
    }
    return std::make_shared<FakeMemorySelection>(store.Select(streams, from, to));
  }

  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<FakeBlockSource> sensor;
};

// An array group with the attributes and configuration of another one and streams of its own.
class MirroredArrayGroup : public FakeGroupOf<ArrayInputStreamGroup> {
 public:
  explicit MirroredArrayGroup(const ArrayInputStreamGroup& original)
      : FakeGroupOf(original.GetInputStreamGroupAttributes()), mConfiguration(original.GetArrayConfiguration()) {
    SetGroupIndex(original.GetGroupIndex());
  }
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return mConfiguration; }

 private:
  std::shared_ptr<const ArrayConfiguration> mConfiguration;
};

// The playback copy that a detached path makes: it reads the recording through selections from
// a read position of its own and publishes what it read to streams of its own.
class PlayingCopy : public PlaybackStreamGroup {
 public:
  explicit PlayingCopy(std::shared_ptr<RemoteInputStreamsAdapter> adapter)
      : mAdapter(std::move(adapter)), mSource(mAdapter->GetSource()), mPosition(mSource->GetStartPosition()) {
    for (const auto& group : mSource->GetInputStreamGroups()) {
      auto mirrored = std::make_shared<MirroredArrayGroup>(dynamic_cast<const ArrayInputStreamGroup&>(*group));
      for (const auto& stream : group->GetBlockInputStreamsOfType("ArrayAudio")) {
        auto own = mirrored->AddStream(stream->GetType());
        mStreams.emplace(own->GetStreamIdentifier(), own);
      }
      AddInputStreamGroup(mirrored);
    }
    mArrayGroup = mSource->GetArrayGroup();
  }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mSource->GetUniqueIdentifier(); }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return mSource->GetStreamGroupSourceAttributes(); }
  bool IsSeekable() const override { return true; }
  ZqTimestamp GetStartPosition() const override { return mSource->GetStartPosition(); }
  ZqTimestamp GetEndPosition() const override { return mSource->GetEndPosition(); }
  ZqTimestamp GetCurrentPosition() const override { return mPosition; }
  void Start() override {}
  void Stop() override {}
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    mPosition = position;
    if (completion) completion();
  }
  void Rewind() override { JumpToPosition(GetStartPosition(), {}); }
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp::DistantPast(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp::DistantFuture(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    std::set<StreamIdentifier> identifiers;
    for (const auto& [identifier, stream] : mStreams) identifiers.insert(identifier);
    mSource->NewSelection(identifiers, range.GetStart(), range.GetEnd())
        ->ProcessBlocks(
            [this](StreamDataBlockPtr block) { mStreams.at(block->GetStreamIdentifier())->PublishBlock(block); });
    mPosition = range.GetEnd();
    return true;
  }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    return mSource->NewSelection(std::move(streams), from, to);
  }
  void AddSourceFile(ZqSourceFile) override {}
  void RemoveSourceFile(ZqSourceFile) override {}
  void UpdateSourceFile(ZqSourceFile) override {}

 private:
  std::shared_ptr<RemoteInputStreamsAdapter> mAdapter;
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  ZqTimestamp mPosition;
  std::map<StreamIdentifier, std::shared_ptr<FakeBlockSource>> mStreams;
};

TEST(RpmRenderingTest, SpectrogramOfTheSessionsBeamFollowsTheRecordedOrder) {
  ZqEngine engine(nullptr, false);   // where the session's signal path is found
  ListeningBeamFixture environment;  // the platform that beams need
  const auto recording = std::make_shared<PlayingPulseRecording>();
  const auto synchronizer = StreamDataSynchronizer::Create({recording});
  ZqScopedPlaybackStreamGroupReaderOpener opener{
      [](std::shared_ptr<MultiplexedInputStreams> reader, PlaybackStreamGroup::MessageFunction,
         std::optional<MicrophoneMonitorComplexity>) -> std::shared_ptr<PlaybackStreamGroup> {
        return std::make_shared<PlayingCopy>(std::dynamic_pointer_cast<RemoteInputStreamsAdapter>(reader));
      }};
  AudioEndpoint liveEndpoint{kBeamRigRate};
  liveEndpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  DetachedTerminatingNode liveNode;
  auto live =
      std::make_shared<SignalPath>(&liveEndpoint, SignalPath::LimiterOn, ZqSpatialProcessingGraph::MuteOnSpeechOn,
                                   SignalPath::UsageModeListening, SignalPath::BandFilterOn);
  live->SetupGraph(synchronizer, liveNode);
  auto beam = live->CreateNewBeam("front", "recording", BeamformingComplexity::Full, ZqBeam::DAS, 1, nullptr, {});
  for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
    controllable->SetFocalPoint({0.0f, 0.0f, 1.0f});
  }

  Session session;
  const auto file = std::make_shared<FileSessionResource>();
  file->SetStreamDataSynchronizer(synchronizer);
  ProvideSignalPath(engine, live);
  const auto signalPath = std::make_shared<SignalPathSessionResource>(&engine);
  signalPath->AddResource(file);
  signalPath->SelectResource(FileSessionResource::kResourceKey, "*", nullptr);
  session.AddSessionResource(file);
  session.AddSessionResource(signalPath);

  RpmProcessing processing(recording, &liveEndpoint, &session, recording->GetStartPosition(),
                           recording->GetStartPosition() + kSeconds, recording->Sensor(), "array", 4000.0f, 8000.0f,
                           60.0f, RpmProcessing::Sizes{32, 64, 1024}, nullptr);
  processing.Start();
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        const auto state = processing.GetCurrentState();
        return state == RpmProcessing::Finished || state == RpmProcessing::Error;
      },
      std::chrono::seconds(60)));
  processing.Stop();
  live->TerminateGraph();
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();

  // The beam audio covers the analysed interval, one sample per period of the endpoint.
  const auto& samples = processing.GetBeamSamples();
  const ZqTimestamp from = processing.GetStartValidInterval();
  const ZqTimestamp to = processing.GetEndValidInterval();
  ASSERT_FALSE(samples.empty());
  EXPECT_GT(samples.begin()->first, from);
  EXPECT_LE(samples.rbegin()->first - to, ZqTimeInterval::Seconds(1.5 / kBeamRigRate));
  EXPECT_NEAR(static_cast<double>(samples.size()), (to - from).GetSeconds() * kBeamRigRate, 2.0);

  // The peak of each speed bin lies at the tone's frequency at the bin's time (the measured
  // speed lags the true one by about 60 ms: 24 rev/min here).
  const int bins = processing.GetRpmCount();
  const int frequencies = processing.GetDftFrequencyCount();
  const float vmin = processing.GetRpmMin();
  const float step = (processing.GetRpmMax() - vmin) / static_cast<float>(bins - 1);
  const double df = 4000.0 / (frequencies - 1);
  const float* cells = processing.GetSpectrogram();
  int checked = 0;
  for (int r = 1; r + 1 < bins; ++r) {
    int peak = 0;
    for (int f = 1; f < frequencies; ++f) {
      if (cells[f * bins + r] > cells[peak * bins + r]) peak = f;
    }
    if (cells[peak * bins + r] == 0.0f) continue;
    ++checked;
    EXPECT_NEAR(peak, (kOrder * (vmin + r * step + 24.0) - 4000.0) / df, 1.5) << "bin " << r;
  }
  EXPECT_GE(checked, bins - 4);
}

}  // namespace

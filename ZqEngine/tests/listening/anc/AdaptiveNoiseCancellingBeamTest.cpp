/*
 * Drives the node with real beams over a simulated 16-microphone array and checks where its
 * reference beam ends up. The tests take the signal beam from the controller under the name "main"
 * and move it; the node then places the reference either on a worker thread, which MoveWatch waits
 * for, or within the call in manual mode. Blocks go from the fake stream through the synchroniser
 * and the beams to the node's source. A graph has to be set up before its beams can be fetched,
 * and each test takes it down while the rig is still alive.
 */
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>

#include "listening/beamformer/BeamformerTestFakes.h"
#include "listening/graph/ListeningTestNodes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/beamforming/beampattern/ZqBeampattern.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/anc/ReferenceBeamPlacement.h>
#include <core/listening/beamformer/SuperBeamformer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace adaptive_noise_cancelling_beam_test {

namespace {

using Node = AdaptiveNoiseCancellingNode;
// Array, beam configurations and block timestamps share this rate. The filter-and-sum test shows
// what a differing one does: a map keyed by 8000 Hz makes the preparation throw.
constexpr double kRate = 44100.0;

// A source with one array of 16 microphones, its synchroniser, an endpoint and a controller.
struct Rig {
  // Declaration order matters: the array is built from the microphones and the group from the
  // array, so each has to follow what it uses.
  std::vector<ZqPoint3<float>> microphones = SunflowerPositions(16, 0.3f);
  std::shared_ptr<ArrayConfiguration> array = MakeArray(microphones, kRate, 64);
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("rig");
  std::shared_ptr<FakeArrayStreamGroup> group = std::make_shared<FakeArrayStreamGroup>("array", array);
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  std::shared_ptr<FakeArrayDecoder> decoder = std::make_shared<FakeArrayDecoder>();
  AudioEndpoint endpoint;
  SpatialController controller;
  OutputTestNode output{{"in"}};
  int frame = 0;
  long long block = 0;

  Rig() {
    group->SetGroupIndex(0);
    stream = group->AddStream("ArrayAudio");
    source->AddInputStreamGroup(group);
    source->SetArrayGroup(MakeArrayGroup({FakeElement{"array"}}));
    // Created last, when the group already has its stream and the source its array group.
    synchronizer = StreamDataSynchronizer::Create({source});
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  // Builds a new object on each call, so a test that compares pointers has to keep the one it
  // passed in.
  std::shared_ptr<const BeamformingConfiguration> Configuration() const {
    const auto arrayGroup = source->GetArrayGroup();
    const std::vector<ArrayDescription::MicrophoneElementVector> vectors{array->GetMicrophoneElements()};
    // Equal weights that add up to 1: with 16 microphones each gets 1 / 16 = 0.0625.
    const float weight = 1.0f / static_cast<float>(vectors[0].size());
    return MakeDelayAndSum(kRate, {WeightsFor(*arrayGroup, vectors, [&](size_t, size_t) { return weight; })}, {1.0f});
  }

  std::unique_ptr<Node> MakeNode(bool automatic) {
    // The node gets plain pointers to the rig's endpoint and controller, so it has to be destroyed
    // before the rig. The tests declare the rig first, which gives that order.
    return std::make_unique<Node>(&endpoint, &controller, Node::PhaseInvert, automatic, 1, Configuration());
  }

  void SetUp(Node& node) {
    node.SetupGraph(synchronizer->GetSyncedSources().at(0), output, BeamformingComplexity::Full);
  }

  // Publishes the next period of noise on the array's stream and triggers it.
  void Feed() {
    const int channels = array->GetNumberOfChannels();
    const int frames = array->GetSamplesPerChannel();
    // Start of the block in nanoseconds, computed from the block count instead of summed up, so
    // rounding does not pile up. With 64 frames to a period, block 1 starts at 64e9 / 44100 =
    // 1451247.
    const long long timestamp = static_cast<long long>(block * frames * 1e9 / kRate);
    stream->PublishBlock(
        MakeArrayBlock(decoder, array,
                       Interleaved(channels, frames, frame, [](int c, int f) { return 300.0 * std::sin(0.3 * f + c); }),
                       stream->GetStreamIdentifier(), timestamp));
    // Publishing comes first, so that the trigger finds the new block on the stream.
    synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
    frame += frames;
    ++block;
  }
};

// Counts the moves of a beam; the bound on the wait only stops a broken worker from hanging the
// test.
class MoveWatch {
 public:
  explicit MoveWatch(SuperBeamformer& beam)
      : mConnection(ZqConnection(beam.mFocalPointChanged.connect([this](SpatialControllable& moved) {
          // The slot may run on the worker's thread while the test waits, so point and count
          // change together under the mutex.
          std::lock_guard<std::mutex> lock(mMutex);
          mPoint = moved.GetFocalPoint();
          ++mMoves;
          mCondition.notify_all();
        }))) {}

  // The point of move number `count` (1 for the first).
  ZqPoint3<float> WaitFor(int count) {
    // The wait also ends if the moves came before the call. What is returned is the newest point,
    // so a caller has to wait for one move before it causes the next. A time-out is recorded as a
    // failure and the last known point is still returned.
    std::unique_lock<std::mutex> lock(mMutex);
    EXPECT_TRUE(mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mMoves >= count; }));
    return mPoint;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  int mMoves = 0;
  ZqPoint3<float> mPoint;
  // Declared last so that it is initialised after the mutex, condition and counter which the slot
  // uses, and is destroyed, hence disconnected, before them.
  ZqScopedConnection mConnection;
};

// Tells by how many dB `point` lies below `focus` while the beam is steered at `focus`. Both
// points go into one calculation; a power ten times smaller at `point` gives +10.
double LevelDb(const std::shared_ptr<const ZqDsp::BeampatternCalculationArrayData>& data, ZqPoint3<float> focus,
               ZqPoint3<float> point) {
  const auto powers =
      ZqDsp::CalculateBeampattern(data, {focus, point}, ReferenceBeamPlacement::kFrequencyHz, focus, 343.5, {});
  return 10.0 * std::log10(powers[0] / powers[1]);
}

}  // namespace

TEST(AdaptiveNoiseCancellingBeamTest, AutomaticModePlacesTheReferenceWhereTheLevelHasDropped) {
  Rig rig;
  auto node = rig.MakeNode(true);
  rig.SetUp(*node);
  // In automatic mode the reference beam is not offered to the controller, so the signal beam is
  // the single entry.
  ASSERT_EQ(rig.controller.GetSpatialControllableCount(), 1u);
  const auto main = rig.controller.GetSpatialControllable("main");
  EXPECT_EQ(main->GetPointType(), SpatialControllable::AutoNoiseCancelling);
  const auto signal = node->GetSignalBeamformer();
  const auto reference = node->GetReferenceBeamformer();
  ASSERT_TRUE(signal && reference);
  EXPECT_EQ(main.get(), static_cast<SpatialControllable*>(signal.get()));

  // The test measures levels on its own data, made from the same source and the same weights as
  // the node's configuration, so its drops are comparable with the node's.
  const auto data = ZqDsp::BeampatternCalculationArrayData::Create(rig.source, rig.Configuration(),
                                                                   ReferenceBeamPlacement::kFrequencyHz);
  // On the axis the answer is the y sweep's edge, far off it the x sweep's edge: both where the
  // level has dropped by 10 dB (within the sweep's step). In between the two edges mix.
  struct Case {
    const char* name;
    ZqPoint3<float> focus;
    // A point mixed from two edges can lie further inside the main lobe than either of them, hence
    // the lower bound of 3 dB for that case.
    double minimumDropDb;
    double maximumDropDb;
    ZqPoint3<float> towardsAxis;  // the side the reference lies on
  };
  const Case cases[] = {
      {"on the axis", {0.0f, 0.0f, 2.0f}, 7.5, 12.5, {0.0f, -1.0f, 0.0f}},
      {"up and right: a mix", {0.3f, 0.4f, 2.0f}, 3.0, 12.5, {-1.0f, -1.0f, 0.0f}},
      {"far left", {-1.5f, -0.2f, 2.0f}, 7.5, 12.5, {1.0f, 0.0f, 0.0f}},
  };
  // Connected before the first move so that none is missed, and declared after `reference`, which
  // keeps the beam alive until the watch has disconnected.
  MoveWatch watch(*reference);
  int moves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main->SetFocalPoint(c.focus);
    const ZqPoint3<float> placed = watch.WaitFor(++moves);
    // Asking again on this thread has to give the very same point, without a tolerance: the result
    // follows from the current focus, not from the thread that computes it.
    EXPECT_EQ(placed, node->CalculateRefBeamPosition());
    // Near the main lobe's edge: about 10 dB down, not in a far sidelobe.
    const double drop = LevelDb(data, c.focus, placed);
    EXPECT_GT(drop, c.minimumDropDb);
    EXPECT_LT(drop, c.maximumDropDb);
    EXPECT_LT(placed.DistanceTo(c.focus), 1.5f);
    // `*` between two points is the dot product, so the offset from the focus needs a part of more
    // than 0.05 on the given side. For the far left focus an offset of (0.3, 0, 0) gives 0.3.
    EXPECT_GT((placed - c.focus) * c.towardsAxis, 0.05f);
  }

  node->TerminateGraph();
  EXPECT_EQ(rig.controller.GetSpatialControllableCount(), 0u);
  // The test's own shared pointers still hold the beams here; the node has let go of its own.
  EXPECT_EQ(node->GetSignalBeamformer(), nullptr);
}

TEST(AdaptiveNoiseCancellingBeamTest, ManualModePlacesTheReferenceOnlyOnce) {
  Rig rig;
  auto node = rig.MakeNode(false);
  rig.SetUp(*node);
  // Manual mode registers the reference beam as well, so that it can be steered by hand.
  ASSERT_EQ(rig.controller.GetSpatialControllableCount(), 2u);
  const auto main = rig.controller.GetSpatialControllable("main");
  const auto noise = rig.controller.GetSpatialControllable("reference");
  EXPECT_EQ(main->GetPointType(), SpatialControllable::NoiseReferenceMain);
  EXPECT_EQ(noise->GetPointType(), SpatialControllable::NoiseReferenceNoise);

  const ZqPoint3<float> first(1.0f, 0.5f, 2.0f);
  ZqLogCapture log;
  main->SetFocalPoint(first);
  // No wait is needed: the first move of the main beam places the reference before SetFocalPoint
  // returns.
  EXPECT_EQ(noise->GetFocalPoint(), ReferenceBeamPlacement::ManualReferencePoint(first));
  // The log holds the shifted point before it is scaled back to the focus's distance. For (1, 0.5,
  // 2) the logged x is about 0.771, while the beam ends up at about 0.803.
  EXPECT_EQ(log.Count("Setting reference beam focal point to: " +
                      ReferenceBeamPlacement::ShiftTowardsAxis(first).ToString(16)),
            1u);
  // Later moves leave the reference where the user puts it.
  const ZqPoint3<float> chosen(-0.5f, 0.0f, 2.0f);
  noise->SetFocalPoint(chosen);
  main->SetFocalPoint({0.0f, 1.0f, 2.0f});
  EXPECT_EQ(noise->GetFocalPoint(), chosen);
  EXPECT_EQ(log.Count("Setting reference beam focal point to: "), 1u);

  // The beams are gone after tear-down; a new set-up does not place again.
  node->TerminateGraph();
  EXPECT_EQ(rig.controller.GetSpatialControllableCount(), 0u);
  rig.SetUp(*node);
  // `main` and `noise` from above belong to the old graph, so both beams are looked up again. The
  // position is read before the move because the test asks just that it stays the same.
  const auto again = node->GetReferenceBeamformer()->GetFocalPoint();
  rig.controller.GetSpatialControllable("main")->SetFocalPoint(first);
  EXPECT_EQ(node->GetReferenceBeamformer()->GetFocalPoint(), again);
  node->TerminateGraph();
}

TEST(AdaptiveNoiseCancellingBeamTest, ForwardsConfigurationAndSoundSpeedToBothBeams) {
  Rig rig;
  auto node = rig.MakeNode(true);
  rig.SetUp(*node);
  int changes = 0;
  // The connection is scoped: without this variable it would be cut at once and no change would be
  // counted.
  const auto connection = node->ConnectToBeamformerConfigurationChanged([&] { ++changes; });
  const auto configuration = rig.Configuration();
  node->SetBeamformingConfiguration(configuration);
  // One notification, although two beams take the configuration.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(node->GetCurrentBeamformingConfiguration(), configuration);
  // Shared pointers are compared, so the beam has to hold this very object and not an equal one.
  EXPECT_EQ(node->GetReferenceBeamformer()->GetCurrentBeamformingConfiguration(), configuration);
  node->SetSoundSpeed(330.0);
  EXPECT_EQ(node->GetSignalBeamformer()->GetSoundSpeed(), 330.0);
  EXPECT_EQ(node->GetReferenceBeamformer()->GetSoundSpeed(), 330.0);
  // Placement still works on the new beampattern data.
  EXPECT_NE(node->CalculateRefBeamPosition(), ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  node->TerminateGraph();
}

// The graph is pulled period after period while the signal beam moves on another thread and the
// worker places the reference beam.
TEST(AdaptiveNoiseCancellingBeamTest, PullsWhileTheWorkerPlacesTheReference) {
  Rig rig;
  auto node = rig.MakeNode(true);
  rig.SetUp(*node);
  const auto main = rig.controller.GetSpatialControllable("main");
  std::atomic<bool> stop{false};
  // No ASSERT may stand between the start of this thread and its join: the early return would
  // destroy a joinable std::thread, which ends the process.
  std::thread steering([&] {
    for (int i = 0; !stop; ++i) {
      // Steps through a small grid, x from -0.3 to 0.3 and y from 0 to 0.1; i = 8 gives (-0.2,
      // 0.1, 1.5).
      main->SetFocalPoint({0.1f * static_cast<float>(i % 7) - 0.3f, 0.05f * static_cast<float>(i % 3), 1.5f});
      // Multiples of five alternate between even and odd, so the filter type changes each time: i
      // = 0 and 10 set adaptive cancelling, i = 5 and 15 phase inversion.
      if (i % 5 == 0) {
        node->SetState(std::make_shared<AdaptiveNoiseCancellingNodeState>(
            i % 2 ? Node::PhaseInvert : Node::AdaptiveNoiseCancelling, 0, 15));
      }
      std::this_thread::yield();
    }
  });
  int blocks = 0;
  const auto source = node->GetProcessingSource(Node::kSourceName);
  for (int period = 0; period < 40; ++period) {
    rig.Feed();
    // Held for one pull and given back at the end of the period; Feed has run before it is taken.
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    blocks += source->PullData(static_cast<unsigned long long>(period + 1)) ? 1 : 0;
  }
  // The thread uses `main` and `node`, so it has to end before the graph is taken down.
  stop = true;
  steering.join();
  // Up to nine of the 40 periods may pass without a block.
  EXPECT_GT(blocks, 30);
  node->TerminateGraph();
}

namespace {

// A filter-and-sum configuration at the rate whose one subarray weighs every microphone of the
// rig alike, or one whose subarray holds delay-and-sum settings.
std::shared_ptr<const BeamformingConfiguration> FilterAndSumFor(const Rig& rig, double rateHz, bool delayAndSumInside) {
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{rig.array->GetMicrophoneElements()};
  // Made for the keys, which are the microphone positions. The weight of 1.0 counts just when
  // these settings themselves go into the subarray.
  const DelayAndSumConfig keys = WeightsFor(*rig.source->GetArrayGroup(), vectors, [](size_t, size_t) { return 1.0; });
  FilterAndSumConfig settings;
  settings.filterSize = 64;
  for (const auto& [position, weight] : keys) {
    // A filter of size 64 has 64 / 2 + 1 = 33 bins from zero to half the rate; the loop over the
    // bins has to match.
    settings.broadsideElementWeighting[position] = std::vector<float>(33, 1.0f);
  }
  for (int bin = 0; bin < 33; ++bin) {
    // The key is 2 pi f / 343.5 with f = bin * rate / 64: bin 1 at 44100 Hz lies at 689.0625 Hz
    // and gives about 12.6.
    settings.phasemodeOrderMapping[static_cast<float>(2.0 * M_PI * bin * rateHz / 64.0 / 343.5)] = {{0, 1.0f}};
  }
  BeamformingConfiguration::SubarrayMap map;
  const BeamformingConfiguration::SubarrayFilter filter{{-1.0, -1.0}, std::make_shared<FakeBandFilter>(1.0f)};
  // The configuration's type stays FilterAndSum either way, so this branch yields a subarray whose
  // settings do not fit the type.
  if (delayAndSumInside) {
    map[rateHz].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, keys), filter);
  } else {
    map[rateHz].emplace_back(SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, settings), filter);
  }
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"fas", ""}, "",
                                                          BeamformingConfiguration::FilterAndSum, std::move(map));
}

}  // namespace

TEST(AdaptiveNoiseCancellingBeamTest, FilterAndSumPlacementPicksACandidateOfTheArc) {
  Rig rig;
  auto node = rig.MakeNode(false);
  rig.SetUp(*node);
  // Replaces the delay-and-sum data of the set-up. The test then asks for positions directly and
  // need not wait for the worker.
  node->InitializeBeampatternCalculations(FilterAndSumFor(rig, kRate, false));

  struct Case {
    const char* name;
    ZqPoint3<float> focus;
  };
  // The two cases take different arcs: the first focus is about 73 degrees above the array's
  // plane, the second about 5.5.
  const Case cases[] = {
      {"20 degrees and more off the plane", {0.4f, 0.2f, 1.5f}},
      {"near the plane", {2.0f, 0.5f, 0.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.controller.GetSpatialControllable("main")->SetFocalPoint(c.focus);
    const auto candidates = ReferenceBeamPlacement::FilterAndSumCandidates(c.focus);
    const ZqPoint3<float> placed = node->CalculateRefBeamPosition();
    const auto found = std::find(candidates.begin(), candidates.end(), placed);
    ASSERT_NE(found, candidates.end());
    // The first candidate lies in the direction of the focus itself, where the level has not
    // dropped yet.
    EXPECT_NE(found, candidates.begin());
  }

  // Errors of the preparation reach the caller; no beampattern input is left behind.
  EXPECT_EQ(ZqThrownText([&] {
              // The map's one key is now 8000 while the array runs at 44100. rfind with position 0
              // tests the start of the text, so the rest of the message is left open.
              node->InitializeBeampatternCalculations(FilterAndSumFor(rig, 8000.0, false));
            }).rfind("out_of_range: ", 0),
            0u);
  EXPECT_EQ(ZqThrownText([&] {
              node->InitializeBeampatternCalculations(FilterAndSumFor(rig, kRate, true));
            }).rfind("exception: ", 0),
            0u);
  // The origin is the answer when there is nothing to calculate from: a failed preparation also
  // drops the data that worked before.
  EXPECT_EQ(node->CalculateRefBeamPosition(), ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  node->TerminateGraph();
}

}  // namespace adaptive_noise_cancelling_beam_test

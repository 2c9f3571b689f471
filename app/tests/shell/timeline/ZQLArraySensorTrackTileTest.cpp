// The "RPM indication" tiles over a recording of a pulse sensor whose speed ramps up: averaged
// speeds per point, maxima that only grow and give the track its height, the listener told, and
// the cache on the second visit.
#include <shell/controls/ZQLScroller.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/timeline/ZQLArraySensorTrackTileProvider.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/timeline/ZQLTimelineTrackView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include "TimelineTestApplication.h"
#include "stream/block/SeekableTestFakes.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqWaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zqlarray_sensor_track_tile_test {

namespace {

// A fake seekable source computes pulse counts from a known speed curve, so the speeds a tile
// should show can be worked out by hand. The first two tests drive the provider directly: they ask
// for a tile, run the event loop until it is ready, then check its values, the registered maxima,
// the listener's count and the windows the source was asked for. The last test puts the same
// source into a session behind the timeline controller and waits for the track to grow. Waiting
// goes through TurnUntil, as queued work needs a running event loop.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
// Used both in the stream's attributes and for the counter, and the two must agree or the speeds
// come out scaled. At 600 rev/min this gives 10,000 pulses a second, or 100 between two readings.
constexpr double kPulsesPerRound = 1000;

// The speed ramps from 600 to 1800 rev/min over the first 3 s.
double RevolutionsAt(double t) {
  // The rounds are the integral of the speed 600 + 400 t, that is (600 t + 200 t²) / 60. At 3 s
  // this is 60 rounds; from there on 30 are added per second, so 4 s gives 90. Times before the
  // start count as 0.
  const double ramp = std::min(std::max(t, 0.0), 3.0);
  return (600 * ramp + 1200 * ramp * ramp / 6.0) / 60.0 + (t > 3 ? 1800 * (t - 3) / 60.0 : 0.0);
}

// The sensor stream of the array: its pulse inputs and their "SensorKeys".
class SensorStream : public FakeBlockSource {
 public:
  // The sensor's id 1 is the key under which the tests look up its maximum. The averaging time of
  // 0.1 s causes the lag behind the ramp that the expected values allow for.
  SensorStream(StreamIdentifier identifier, std::shared_ptr<const SensorDescription> description)
      : FakeBlockSource(
            identifier, "ArraySensor",
            ZqKeyValueList{
                {"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", 1},
                                                                          {"SensorType", "SensorTypeRpm"},
                                                                          {"SensorPulsesPerRound", kPulsesPerRound},
                                                                          {"SensorPulsesAverageTime", 0.1}})})}}),
        mDescription(std::move(description)) {}
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }

 private:
  std::shared_ptr<const SensorDescription> mDescription;
};

// Wraps a single stream as a microphone array's group, the shape in which the source offers its
// streams.
class SensorGroup : public InputStreamGroup {
 public:
  explicit SensorGroup(std::shared_ptr<BlockInputStream> stream) : mStream(std::move(stream)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}};
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {mStream}; }

 private:
  std::shared_ptr<BlockInputStream> mStream;
};

// A 10 s recording with one packed pulse reading (input 1) every 10 ms.
class PulseSource : public FakeSeekableSource {
 public:
  // The description is set before the body runs, so the stream and the blocks made later share the
  // same object.
  PulseSource()
      : FakeSeekableSource(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 10.0),
        description(std::make_shared<const SensorDescription>(ArrayDescription())) {
    AddGroup(std::make_shared<SensorGroup>(std::make_shared<SensorStream>(StreamIdentifier{0, 0}, description)));
  }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    // Counts the reads, which lets a test tell a tile served from the cache (count unchanged) from
    // one that was loaded.
    ++selections;
    windows.emplace_back(from, to);
    std::vector<StreamDataBlockPtr> blocks;
    // Readings lie on a grid fixed to the recording's start, so a reading has the same time and
    // count in whichever window it is asked for. The window includes its start and excludes its
    // end: from 1.995 s the first reading is i = 200, at 2.00 s.
    for (int64_t i = 0;; ++i) {
      const ZqTimestamp time(kStartNs + i * 10'000'000);
      if (!(time < to)) break;
      if (time < from) continue;
      // A running total since the start and not a count per reading; speeds come from differences.
      // At 1 s it is 13333.
      const auto counter = static_cast<uint32_t>(std::floor(kPulsesPerRound * RevolutionsAt(i * 0.01)));
      std::vector<uint8_t> bytes = {1, 0, 1, 0};
      // The counter goes in lowest byte first: 13333 is 0x3415 and becomes 0x15, 0x34, 0, 0.
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(counter >> (8 * b)));
      // The blocks carry the first requested identifier, so the set of streams must not be empty.
      auto stored = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{*streams.begin(), time}, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())});
      blocks.push_back(StreamDataBlock::Create("ArraySensor", std::move(stored), StreamEvent{0}, nullptr, nullptr,
                                               description, nullptr, false, time, nullptr));
    }
    return std::make_shared<FakeMemorySelection>(std::move(blocks));
  }

  std::shared_ptr<const SensorDescription> description;
  std::atomic<int> selections{0};
};

// The count is atomic, so the test can read it even while another thread raises it.
struct Listener : TileProviderUpdateListener {
  void updateIsRequired() override { ++updates; }
  std::atomic<int> updates{0};
};

// Events are handled for up to 10 ms before each check, so the condition sees the effect of work
// that was just delivered.
bool TurnUntil(const std::function<bool()>& condition) {
  return ZqWaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  });
}

ZQLStreamTimestamp At(double seconds) { return ZQLStreamTimestamp(kStartNs).timestampByAddingTimeInterval(seconds); }

TEST(ZQLArraySensorTrackTileTest, AveragedSpeedsScaleByMaximaThatOnlyGrow) {
  timeline_test::Application();
  const auto source = std::make_shared<PulseSource>();
  Listener listener;
  const auto provider = std::make_shared<ZQLArraySensorTrackTileProvider>(source, StreamIdentifier{0, 0});
  provider->setTileUpdateDelegate(&listener);
  EXPECT_EQ(provider->trackTileHeight(), 0) << "no sensor above 10 yet";

  auto tile = provider->getTrackTileFrom(At(1), At(2));
  ASSERT_TRUE(TurnUntil([&] { return tile->isReady(); }));
  const auto* sensors = dynamic_cast<ZQLArraySensorTrackTile*>(tile.get());
  ASSERT_NE(sensors, nullptr);
  EXPECT_EQ(sensors->sensorIds(), std::vector<uint16_t>{1});
  // One point per block from the tile's start on (the block at its start included).
  ASSERT_EQ(sensors->pointCount(), 100);
  const std::vector<float>& values = *sensors->values();
  // The speed averaged over 0.1 s (two speeds of readings at least 50 ms apart) lags the ramp
  // (600 + 400 t rev/min) by about 0.1 s.
  EXPECT_NEAR(values.front(), 600 + 400 * 0.9, 20);
  // The last of the 100 points is the reading at 1.99 s; less the lag of 0.1 s, the ramp stands at
  // 600 + 400 * 1.89 = 1356 rev/min.
  EXPECT_NEAR(values[99], 600 + 400 * 1.89, 20);
  // The ramp gains 4 rev/min from one point to the next, so no value may fall below its neighbour
  // by more than float noise.
  for (int i = 1; i < 100; ++i) EXPECT_GE(values[static_cast<std::size_t>(i)], values[i - 1] - 1e-3f) << i;
  const float maximum = provider->getMaxValueForSensorKey(1);
  // The range ends at the 100 points checked above and not at the vector's size.
  EXPECT_FLOAT_EQ(maximum, *std::max_element(values.begin(), values.begin() + 100));
  EXPECT_EQ(provider->trackTileHeight(), 50);
  EXPECT_GE(listener.updates, 1);

  // An earlier, slower stretch leaves the maximum as it was: maxima only grow.
  const int updates = listener.updates;
  // Up to 0.8 s the ramp stays below 920 rev/min, well under the maximum of the first tile, so
  // neither the maximum nor the listener's count may change.
  auto earlier = provider->getTrackTileFrom(At(0.2), At(0.8));
  ASSERT_TRUE(TurnUntil([&] { return earlier->isReady(); }));
  EXPECT_FLOAT_EQ(provider->getMaxValueForSensorKey(1), maximum);
  EXPECT_EQ(listener.updates, updates);
  provider->registerValueForSensorKey(1, maximum - 100);
  EXPECT_FLOAT_EQ(provider->getMaxValueForSensorKey(1), maximum);
  // A higher value raises the maximum and tells the listener exactly once; the total of updates +
  // 1 also shows that the lower value before it told nobody.
  provider->registerValueForSensorKey(1, maximum + 100);
  EXPECT_FLOAT_EQ(provider->getMaxValueForSensorKey(1), maximum + 100);
  EXPECT_EQ(listener.updates, updates + 1);
  EXPECT_FLOAT_EQ(provider->getMaxValueForSensorKey(7), 10) << "a sensor not seen yet";

  // The same stretch again comes from the cache.
  const int read = source->selections;
  auto again = provider->getTrackTileFrom(At(1), At(2));
  ASSERT_TRUE(TurnUntil([&] { return again->isReady(); }));
  EXPECT_EQ(source->selections, read);
  // This compares the pointers and not the numbers: the second tile must share the first one's
  // values.
  EXPECT_EQ(dynamic_cast<ZQLArraySensorTrackTile*>(again.get())->values(), sensors->values());
  // The provider was given the address of a local, so it is detached before the listener goes out
  // of scope.
  provider->setTileUpdateDelegate(nullptr);
}

TEST(ZQLArraySensorTrackTileTest, TheLeadBeforeAnEarlyTileIsCutAtTheRecordingsStart) {
  timeline_test::Application();
  const auto source = std::make_shared<PulseSource>();
  const auto provider = std::make_shared<ZQLArraySensorTrackTileProvider>(source, StreamIdentifier{0, 0});
  auto tile = provider->getTrackTileFrom(At(1), At(1.5));
  ASSERT_TRUE(TurnUntil([&] { return tile->isReady(); }));
  // Without a recorded window, back() in the next line would be undefined.
  ASSERT_FALSE(source->windows.empty());
  EXPECT_EQ(source->windows.back().GetStart(), ZqTimestamp(kStartNs)) << "2 s before 1 s";
}

}  // namespace

namespace {

class QtQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  // The queued connection makes Post return at once, even on the main thread; the task runs when
  // the event loop next turns, here inside TurnUntil.
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(&timeline_test::Application(), std::move(task), Qt::QueuedConnection);
  }
};

TEST(ZQLArraySensorTrackTileTest, TheTimelinesRpmTrackTakesRoomOnceASensorExceedsTen) {
  // Qt needs the application object before the first widget is made, and the controller's view is
  // one.
  timeline_test::Application();
  // Declared before the scope object that refers to it, so that it is destroyed after it.
  QtQueue queue;
  const ZQLCocoaDispatch::ScopedMainQueue mainQueue(queue);
  const auto source = std::make_shared<PulseSource>();
  auto file = std::make_shared<FileSessionResource>();
  file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({source}));
  auto session = std::make_shared<Session>();
  session->AddSessionResource(file);
  auto controller = std::make_shared<ZQLTimelineViewController>();
  controller->setSession(session, nullptr);
  controller->view()->resize(1000, 200);
  controller->view()->show();
  controller->selectedSourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(FileSessionResource::kResourceKey)},
                                                   {"streamGroupSourceIdentifier", ZqValue(std::string("*"))}});
  // grab() renders the widget at once and so runs its painting without waiting for a paint event;
  // the picture itself is not used.
  controller->horizontalScroller()->grab();
  // The source has one sensor stream and nothing else, so one track is expected, and the index 0
  // below is valid.
  ASSERT_EQ(controller->contentView()->trackViews().size(), 1u);
  ZQLTimelineTrackView* track = controller->contentView()->trackViews()[0];
  EXPECT_EQ(track->title().toStdString(), "RPM indication");
  // The tiles' speeds raise the maximum above 10: the provider asks for a layout.
  EXPECT_TRUE(TurnUntil([&] { return track->height() == 66; })) << track->height();
  // The controller lets go of the session while the session, the source and the queue still exist;
  // they are locals that end with the test.
  controller->willClearSession();
  controller->clearSession();
}

}  // namespace

}  // namespace zqlarray_sensor_track_tile_test

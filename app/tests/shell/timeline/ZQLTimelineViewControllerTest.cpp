// The timeline controller over a real file session (an int16 recording played back): the zoom
// and window a recording opens with, the commands a click and a drag send to the playback, the
// play-head following playback, the hidden timeline of a live source; and the sound level tiles
// of the recording against numpy's reduction of its samples, the second visit from the cache.
#include <shell/controls/ZQLScroller.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>
#include <shell/timeline/ZQLTimeRuler.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineTrackView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTilingLayer.h>

#include "TimelineRecording.h"
#include "TimelineTestApplication.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zqltimeline_view_controller_test {

namespace {

using timeline_test::kRecordingStartNs;

// Where a stopped playback lands when it is moved to t: the nearest audio pull (5,804,988 ns,
// counted from 1970).
ZqTimestamp OnPullGrid(ZqTimestamp t) {
  // The period is taken from the session resource itself, so the expected landing spots move with
  // it if the pull period ever changes.
  constexpr int64_t kPullNs = FileSessionResource::kPullPeriodNs;
  // Adding half a period before the integer division rounds to the nearest multiple instead of
  // down. With a period of 5,804,988, 8,000,000 becomes 10,902,494 / 5,804,988 = 1 and lands on
  // 5,804,988, while 9,000,000 lands on 11,609,976. The division truncates toward zero, so this
  // rounds correctly for times from 1970 on.
  return ZqTimestamp((t.GetNanoSeconds() + kPullNs / 2) / kPullNs * kPullNs);
}

// Stands in for the main queue by handing each task to Qt's event loop. A posted task therefore
// runs when a test turns the loop through Drain or TurnUntil, on the application object's thread,
// whichever thread posted it.
class QtMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    // The queued connection matters even for a post from the main thread: a direct call would run
    // the task inside Post, before the caller has finished its own work.
    QMetaObject::invokeMethod(&timeline_test::Application(), std::move(task), Qt::QueuedConnection);
  }
};

// The recording is expected to open without a password. If the opening asks for one all the same,
// the exception makes the test fail rather than go on with an empty answer.
MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

void Drain() {
  // Several passes, because handling one event may queue another. Each pass ends early when
  // nothing is pending, so this does not wait for work on other threads; such results need
  // TurnUntil.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits, turning the event loop, until the condition holds.
template <typename Condition>
bool TurnUntil(Condition condition) {
  return ZqWaitUntil([&] {
    // The loop is turned before each check, since many conditions here become true through a
    // queued task or a timer that runs on this very thread.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  });
}

// A 5 s recording (500 blocks) played back through the session's file resource.
class ZQLTimelineViewControllerTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    // The 500 blocks hold 480 samples each at 48 kHz, 10 ms a block, so the last one starts 4.99 s
    // after the first. The raw file is the copy of the samples that numpy reads in the tile test.
    timeline_test::WriteRecording((folder / "timeline.zqlint16").string(), (folder / "timeline.raw").string(), 500);
    group = PlaybackStreamGroup::Open((folder / "timeline.zqlint16").string(), NoPassword(), {}, {}, std::nullopt);
    synchronizer = StreamDataSynchronizer::Create({group});
    file->SetStreamDataSynchronizer(synchronizer);
    session->AddSessionResource(file);
    // Connected before the session is set, so that an area announced from then on is recorded.
    // Tests that count announcements clear the list after Select, because opening the file
    // announces the whole recording.
    areaConnection = ZqScopedConnection::Create(
        controller->getMarkerAreaSelectionChangedSignal().connect([this](ZqTimestamp start, ZqTimestamp end) {
          areas.push_back({start, end});
        }));
    controller->setSession(session, &engine);
    // The fixed width gives the points used by the tests a known scale: with 4.99 s visible on
    // 1000 points, one point is about 5 ms.
    controller->view()->resize(1000, 160);
    controller->view()->show();
    Drain();
  }
  void TearDown() override {
    // The controller is told of the coming change before the session is cleared, and the loop is
    // drained last so that tasks queued by the clearing run while the fixture's members still
    // exist.
    controller->willClearSession();
    controller->clearSession();
    Drain();
  }
  void Select(const std::string& resource) {
    // As the signal path announces a new selected source.
    controller->selectedSourceChanged(ZqKeyValueList{
        {"selectedsource", ZqValue(resource)}, {"streamGroupSourceIdentifier", ZqValue(group->GetUniqueIdentifier())}});
    Drain();
    // Grabbing renders the scroller at once instead of waiting for a paint event. The second Drain
    // then delivers whatever that rendering has queued.
    controller->horizontalScroller()->grab();
    Drain();
  }
  void Mouse(QEvent::Type type, QPointF at) {
    QWidget& overlay = *controller->overlayView();
    // Follows Qt's convention for mouse events: a move carries no causing button but reports the
    // left one as held, and a release names the button while none is held any more. The y here
    // counts down from the top of the overlay.
    QMouseEvent event(type, at, at, overlay.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton),
                      Qt::NoModifier);
    // Delivered synchronously, so whatever the overlay does directly in its handlers has happened
    // when this returns. Effects on the playback's thread still have to be awaited.
    QApplication::sendEvent(&overlay, &event);
  }
  // The stream time at x of the overlay, as the overlay computes it.
  ZqTimestamp TimeAt(double x) const { return controller->overlayView()->timeForPoint(x).streamTimestamp(); }

  // The queue and its scope come first, so they are built before the engine, session and
  // controller and destroyed after them; a task posted while those go away still finds a queue.
  QtMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZqTestTempFolder folder;
  ZqEngine engine{nullptr, false};
  std::shared_ptr<PlaybackStreamGroup> group;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLTimelineViewController> controller = std::make_shared<ZQLTimelineViewController>();
  std::vector<std::pair<ZqTimestamp, ZqTimestamp>> areas;
  // Declared after the list its callback writes to, so it is destroyed first and no announcement
  // can reach a dead vector.
  ZqScopedConnection areaConnection;
};

TEST_F(ZQLTimelineViewControllerTest, AShortRecordingOpensWhollyVisibleAndLoopedAsAWhole) {
  EXPECT_TRUE(controller->overlayView()->isHidden()) << "no source yet";
  Select(FileSessionResource::kResourceKey);
  ASSERT_EQ(controller->source(), ZQLTimelineViewController::kFileSource);
  const double duration =
      group->GetEndPosition().GetSecondsSince1970() - group->GetStartPosition().GetSecondsSince1970();
  EXPECT_NEAR(duration, 4.99, 0.011);
  // The smallest slider value is the logarithm of 12 ms over the duration: 0.012 / 4.99 is about
  // 0.0024, whose log10 is about -2.62. The slider standing there goes with the window 0 to 1, the
  // whole recording.
  EXPECT_DOUBLE_EQ(controller->zoomSliderMinimum(), std::log10(0.012 / duration));
  EXPECT_NEAR(controller->zoomSliderMinimum(), std::log10(0.0024), 0.002);
  EXPECT_DOUBLE_EQ(controller->zoomSliderValue(), controller->zoomSliderMinimum());
  EXPECT_DOUBLE_EQ(controller->selectionStart(), 0);
  EXPECT_DOUBLE_EQ(controller->selectionEnd(), 1);
  EXPECT_DOUBLE_EQ(controller->timeRuler()->selectionEnd(), 1);
  // The content view keeps its window as stream times while the controller keeps fractions of the
  // recording, so fraction 1 has to come out as exactly the end position.
  EXPECT_EQ(controller->contentView()->selectionEnd().streamTimestamp(), group->GetEndPosition());
  EXPECT_FALSE(controller->overlayView()->isHidden());
  EXPECT_TRUE(controller->isTimerActive());
  EXPECT_TRUE(controller->lockFollowControl()->isEnabled());
  // "SetLooping" over the whole recording, and the area announced.
  EXPECT_TRUE(TurnUntil([&] {
    return group->HasLoop() && group->GetLoopStart() == group->GetStartPosition() &&
           group->GetLoopEnd() == group->GetEndPosition();
  }));
  // Asserted before back() is called, which is undefined on an empty vector. The last entry is
  // compared, so earlier announcements during the opening do no harm.
  ASSERT_FALSE(areas.empty());
  EXPECT_EQ(areas.back(), (std::pair<ZqTimestamp, ZqTimestamp>{group->GetStartPosition(), group->GetEndPosition()}));
  // One sound level track for the plain audio stream.
  ASSERT_EQ(controller->contentView()->trackViews().size(), 1u);
  EXPECT_EQ(controller->contentView()->trackViews()[0]->title().toStdString(), "Sound level indication");
}

TEST_F(ZQLTimelineViewControllerTest, AClickInTheStripMovesThePlaybackAndThePlayHeadFollows) {
  Select(FileSessionResource::kResourceKey);
  // Counted on the playback's reading thread.
  std::atomic<int> jumps{0};
  // The connection is declared after the counter it increments and is therefore cut first when the
  // test ends; the reading thread cannot count into a variable that is gone.
  const ZqScopedConnection jumped(ZqConnection(file->GetFilePositionChangedSignal().connect([&jumps] { ++jumps; })));
  const double x = controller->overlayView()->width() * 0.6;
  // Read before the press, because timeForPoint depends on the window at the time of the call. At
  // 0.6 of the width the target lies about 3 s into the recording.
  const ZqTimestamp target = TimeAt(x);
  Mouse(QEvent::MouseButtonPress, QPointF(x, 10));
  Mouse(QEvent::MouseButtonRelease, QPointF(x, 10));
  // "SetFilePosition": the stopped playback lands on the audio pull grid and reports that as its
  // position while it reads up to it.
  const ZqTimestamp landed = OnPullGrid(target);
  // Waiting for exactly one also catches a click that sends its command twice, unless the second
  // change comes after the check. The position is read afterwards, once the playback has reported
  // the jump.
  ASSERT_TRUE(TurnUntil([&] { return jumps == 1; })) << "SetFilePosition";
  EXPECT_EQ(std::get<2>(file->GetStartStopCurrentTimestamp()), landed);
  // The play-head timer takes the playback's position.
  ASSERT_TRUE(TurnUntil([&] {
    // The overlay may have no current time yet, so the value is tested for presence before it is
    // dereferenced.
    const auto& current = controller->overlayView()->currentTimestamp();
    return current && current->streamTimestamp() == landed;
  }));
}

TEST_F(ZQLTimelineViewControllerTest, ADragBelowTheStripLoopsThePlaybackOverItsStretch) {
  Select(FileSessionResource::kResourceKey);
  areas.clear();
  // Five points above the bottom edge, clear of the strip at the top, where a press would jump
  // instead of selecting.
  const double y = controller->overlayView()->height() - 5.0;
  Mouse(QEvent::MouseButtonPress, QPointF(100, y));
  Mouse(QEvent::MouseMove, QPointF(300, y));
  Mouse(QEvent::MouseButtonRelease, QPointF(300, y));
  // The press, the move and the release together announce a single area, so the playback is not
  // sent a new loop for each step of the pointer.
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].first, TimeAt(100));
  EXPECT_EQ(areas[0].second, TimeAt(300));
  // The playback takes its commands on its own thread.
  EXPECT_TRUE(TurnUntil([&] { return group->GetLoopStart() == TimeAt(100) && group->GetLoopEnd() == TimeAt(300); }));
  // A drag of less than 10 ms still loops 10 ms.
  areas.clear();
  // Half a point is about 2.5 ms at this zoom, well under the shortest loop. The length is
  // compared in whole nanoseconds, so the widening to 10,000,000 ns must be exact.
  Mouse(QEvent::MouseButtonPress, QPointF(500, y));
  Mouse(QEvent::MouseMove, QPointF(500.5, y));
  Mouse(QEvent::MouseButtonRelease, QPointF(500.5, y));
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].second - areas[0].first, ZqTimeInterval(10'000'000LL));
  // Lock-follow is off while the gesture lasts and comes back 100 ms after it.
  EXPECT_FALSE(controller->lockFollowUserState());
  EXPECT_TRUE(TurnUntil([&] { return controller->lockFollowUserState(); }));
}

TEST_F(ZQLTimelineViewControllerTest, ALiveSourceHidesTheTimelineAndResetsLockFollow) {
  Select(FileSessionResource::kResourceKey);
  // Switches lock-follow off first; otherwise the last expectation of this test would hold even if
  // the live source left the setting untouched.
  controller->lockFollowClick();
  EXPECT_FALSE(controller->lockFollowUserState());
  // Select passes the same stream group identifier as before, so it is the resource name alone
  // that turns the timeline off.
  Select("com.brellix.session.LiveSessionResource");
  EXPECT_EQ(controller->source(), ZQLTimelineViewController::kLiveSource);
  EXPECT_TRUE(controller->overlayView()->isHidden());
  EXPECT_TRUE(controller->timeRuler()->isHidden());
  EXPECT_TRUE(controller->horizontalScroller()->isHidden());
  EXPECT_TRUE(controller->contentView()->trackViews().empty());
  EXPECT_FALSE(controller->isTimerActive());
  EXPECT_FALSE(controller->zoomSlider()->isEnabled());
  EXPECT_FALSE(controller->lockFollowControl()->isEnabled());
  EXPECT_TRUE(controller->lockFollowUserState());
}

TEST_F(ZQLTimelineViewControllerTest, ZoomToTheMarkerAreaFillsMostOfTheWindow) {
  Select(FileSessionResource::kResourceKey);
  const ZqTimestamp start = group->GetStartPosition();
  // Sets a marker area of half a second without a mouse gesture; zoomToSelection takes its stretch
  // from it.
  controller->updateTimeline(start + 1.0, start + 1.5);
  controller->zoomToSelection();
  controller->horizontalScroller()->grab();
  Drain();
  const double duration = group->GetEndPosition().GetSecondsSince1970() - start.GetSecondsSince1970();
  // The window is 1.12 times the area: 0.56 s of 4.99 s, a fraction of about 0.112. It opens 5% of
  // its own width before the area, at about 0.2004 - 0.0056 = 0.195, which leaves a slightly
  // larger margin on the right.
  const double f = 1.12 * 0.5 / duration;
  EXPECT_NEAR(controller->selectionEnd() - controller->selectionStart(), f, 1e-3);
  EXPECT_NEAR(controller->selectionStart(), 1.0 / duration - 0.05 * f, 1e-3);
  EXPECT_FALSE(controller->lockFollowUserState());
}

TEST(ZQLTimelineViewControllerCameraTest, TakesANewCameraOnlyWhenItDiffersAndIsNotNone) {
  ZQLTimelineViewController timeline;
  struct Case {
    StreamIdentifier given;
    StreamIdentifier expected;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}},
      {{2, 1}, {2, 1}},
      {{0, 0}, {2, 1}},
      {{3, 0}, {3, 0}},
  };
  // The cases run in order on one controller, and each builds on the one before. The second {0, 0}
  // is ignored and leaves {2, 1} in place, while {3, 0} is taken: a zero stream index alone does
  // not mean no camera.
  for (const Case& c : cases) {
    timeline.setSelectedCameraId(c.given.groupIndex, c.given.streamIndex);
    EXPECT_EQ(timeline.selectedVideoStream(), c.expected) << c.given.groupIndex << "," << c.given.streamIndex;
  }
}

TEST_F(ZQLTimelineViewControllerTest, SoundLevelTilesEqualNumpysReductionAndComeFromTheCacheTheSecondTime) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const auto provider = std::make_shared<ZQLAudioTrackTileProvider>(group, StreamIdentifier{0, 0});
  const ZQLStreamTimestamp start(kRecordingStartNs + 1'000'000'000);
  // The tile covers 1.0 to 3.75 s of the recording, wholly inside its 4.99 s, so no clamping
  // disturbs the comparison.
  const ZQLStreamTimestamp end = start.timestampByAddingTimeInterval(2.75);
  auto first = provider->getTrackTileFrom(start, end);
  ASSERT_TRUE(TurnUntil([&] { return first->isReady(); }));
  EXPECT_DOUBLE_EQ(first->opacity(), 1.0);
  const auto* tile = dynamic_cast<ZQLArrayAudioTrackTile*>(first.get());
  ASSERT_NE(tile, nullptr);
  // numpy: the blocks the tile accepts (at least 1/257 of it apart, at most 256), each one's
  // mean absolute sample as a fraction of full scale.
  const auto sizes = ZQLArrayAudioTrackTileProvider::sizesFor(2'750'000'000, 48000, 480);
  // A block is accepted when it lies more than the spacing after the last accepted one; the very
  // low starting value of last lets the first block in. Times count from the start of the
  // recording, and repr prints the doubles without loss.
  const std::string script =
      "import numpy as np,sys\n"
      "b=np.fromfile(sys.argv[1],dtype='<i2').astype(np.float64).reshape(-1,480)\n"
      "f,t,sp,n=(int(v) for v in sys.argv[2:6])\n"
      "last=-10**18\nacc=[]\n"
      "for j in range(len(b)):\n"
      " tj=j*10000000\n"
      " if tj<f or tj>t: continue\n"
      " if acc and len(acc)>=n: break\n"
      " if last+sp<tj or tj<last:\n  acc.append(j); last=tj\n"
      "for j in acc: print(repr(np.abs(b[j]/32768.0).mean()))\n";
  // The spacing is 2,750,000,000 / 257 = 10,700,389 ns, a little over one 10 ms block, so each
  // block right after an accepted one is dropped. From 1.00 to 3.74 s in steps of 20 ms that gives
  // 138 blocks, below the limit of 256.
  const auto result = zqtest::RunForOutput(
      "/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + zqtest::Quoted((folder / "timeline.raw").string()) +
      " 1000000000 3750000000 " + std::to_string(2'750'000'000 / 257) + " " + std::to_string(sizes.numberOfBlocks));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<double> expected;
  std::istringstream lines(result.output);
  for (double value; lines >> value;) expected.push_back(value);
  // Compared before the loop, which indexes the levels by the size of numpy's list and would read
  // past the end of a shorter tile.
  ASSERT_EQ(tile->pointCount(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(expected.size(), 138u) << "every second block of 2.75 s";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR((*tile->levels())[i], expected[i], 1e-5) << i;
  }
  // The counter is the evidence for the cache: it must stand still over the second request and
  // rise with the third.
  const int64_t reduced = provider->reducedBlockCount();
  EXPECT_EQ(provider->cacheSize(), 1u);
  // The same stretch again: drawn from the cache, nothing read.
  auto second = provider->getTrackTileFrom(start, end);
  ASSERT_TRUE(TurnUntil([&] { return second->isReady(); }));
  EXPECT_EQ(provider->reducedBlockCount(), reduced);
  EXPECT_EQ(dynamic_cast<ZQLArrayAudioTrackTile*>(second.get())->levels(), tile->levels());
  // One nanosecond off reads the recording again.
  auto third = provider->getTrackTileFrom(start.timestampByAddingTimestampInterval(1), end);
  ASSERT_TRUE(TurnUntil([&] { return third->isReady(); }));
  EXPECT_GT(provider->reducedBlockCount(), reduced);
  // A stretch before the recording is cut at its start.
  auto early = provider->getTrackTileFrom(ZQLStreamTimestamp(kRecordingStartNs - 1'000'000'000), start);
  // Checked without waiting for the tile to be ready, so the cut must already be made when the
  // request returns.
  EXPECT_EQ(early->start(), ZQLStreamTimestamp(kRecordingStartNs));
}

TEST(ZQLArrayAudioTrackTileProviderTest, SizesTheTilesOverTheirBlocks) {
  struct Case {
    int64_t durationNs;
    int32_t blocks;
    int32_t pointsPerBlock;
  };
  for (const Case& c : std::vector<Case>{{100'000'000, 4, 64}, {1'000'000'000, 46, 5}, {10'000'000'000, 256, 1}}) {
    SCOPED_TRACE(c.durationNs);
    const auto sizes = ZQLArrayAudioTrackTileProvider::sizesFor(c.durationNs, 48000, 1024);
    // The spacings are whole nanoseconds, truncated step by step: 1,000,000,000 / 48,000 gives
    // 20,833, and 1024 of those give 21,332,992.
    EXPECT_EQ(sizes.sampleSpacingInNanos, 20'833);
    EXPECT_EQ(sizes.blockSpacingInNanos, 21'332'992);
    // The blocks are the whole spacings that fit, at most 256: 100 ms holds 4, 1 s holds 46, and
    // 10 s would hold 468 and is capped. The points per block share out 256 in turn: 256 / 4 = 64,
    // 256 / 46 = 5, 256 / 256 = 1.
    EXPECT_EQ(sizes.numberOfBlocks, c.blocks);
    EXPECT_EQ(sizes.pointsPerBlock, c.pointsPerBlock);
  }
}

TEST(ZQLArrayAudioTrackTileProviderTest, PointsAreMeansOfTheirSampleGroups) {
  // Five samples into three points: groups {0}, {1, 2}, {3, 4} (k = round(2i/4)), halves up.
  const std::vector<int16_t> mono{16384, -16384, 8192, 32767, -32768};
  std::vector<float> points(3, 0);
  // Samples count by their size, not their sign: the middle point is (0.5 + 0.25) / 2 = 0.375. The
  // last group holds -32768, whose absolute value does not fit an int16, and must still come out
  // near 1.
  ZQLArrayAudioTrackTileProvider::reduceBlock(mono.data(), 5, 1, 0, 3, points.data());
  EXPECT_FLOAT_EQ(points[0], 0.5f);
  EXPECT_FLOAT_EQ(points[1], 0.375f);
  EXPECT_NEAR(points[2], 1.0, 1e-4);
  // Four channels read in turn: 0, 1, 2, 3, 0.
  const std::vector<int16_t> four{8192, 0, 0, 0, 0, 16384, 0, 0, 0, 0, 32767, 0, 0, 0, 0, -32768, 8192, 0, 0, 0};
  std::vector<float> one(1, 0);
  // Channel -1 asks for the channels in turn. In each frame just the sample whose turn it is
  // differs from zero, so reading a wrong channel would pull the mean below the expected 3.0 / 5 =
  // 0.6.
  ZQLArrayAudioTrackTileProvider::reduceBlock(four.data(), 5, 4, -1, 1, one.data());
  EXPECT_NEAR(one[0], (0.25 + 0.5 + 1.0 + 1.0 + 0.25) / 5, 1e-4);
}

}  // namespace

namespace {

TEST_F(ZQLTimelineViewControllerTest, TheTrackShowsTheRecordingsLevelsOnceItsTilesAreIn) {
  Select(FileSessionResource::kResourceKey);
  ASSERT_EQ(controller->contentView()->trackViews().size(), 1u);
  ZQLTrackTilingLayer* tiling = controller->contentView()->trackViews()[0]->tilingLayer();
  ASSERT_TRUE(TurnUntil([&] {
    // A layer without tiles counts as not ready; otherwise the loop below would have nothing to
    // check and the wait would end before any tile exists. Hidden tiles are passed over.
    bool ready = !tiling->tileLayers().empty();
    for (ZQLTrackTileLayer* tile : tiling->tileLayers()) ready = ready && (tile->isHidden() || tile->isReady());
    return ready;
  }));
  const QImage picture = controller->view()->grab().toImage();
  // The level colour (a light blue) fills part of the track.
  int level = 0;
  const QRect track = controller->contentView()->trackViews()[0]->geometry();
  // The track's geometry is relative to the content view, whereas the picture is of the whole
  // controller view, so the corner is mapped before pixels are read. Points and pixels agree at a
  // device pixel ratio of 1.
  const QPoint origin = controller->contentView()->mapTo(controller->view(), track.topLeft());
  // Starts below the 16 points of the track's header, so that its title cannot be counted as part
  // of the curve.
  for (int y = origin.y() + 16; y < origin.y() + track.height(); ++y) {
    for (int x = origin.x(); x < origin.x() + track.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.blue() > 150 && c.green() > 100 && c.red() < 150) ++level;
    }
  }
  // Asks for more than five coloured pixels per column on average, which a blank track or a
  // hairline would not reach.
  EXPECT_GT(level, track.width() * 5) << "a level curve across the track";
}

}  // namespace

namespace {

bool InRealWindow() {
  // getenv gives null for an unset variable, and building a std::string from null is undefined, so
  // the pointer is tested first.
  const char* value = std::getenv("ZQ_TIMELINE_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

// Runs this program again on an Xvfb of its own, where the timeline's window is driven with
// xdotool.
TEST(ZQLTimelineRealWindowTest, AClickAndADragOfARealWindowReachThePlayback) {
  // Keeps the inner run from starting yet another copy of the program, whatever filter it is
  // given.
  if (InRealWindow()) GTEST_SKIP() << "the window's own run";
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display(1200, 400);
  ZQ_REQUIRE_DISPLAY(display);
  // On Linux this link names the running executable, so the inner run uses the same binary
  // regardless of the working directory or how it was started.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " QT_QPA_PLATFORM=xcb ZQ_TIMELINE_REAL_WINDOW=1 " +
                  zqtest::Quoted(program) + " --gtest_filter=ZQLTimelineViewControllerTest.DrivenByXdotool");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The exit code alone is not enough: GoogleTest also returns 0 when the test was skipped or the
  // filter matched nothing. The summary line proves that one test really ran and passed.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST_F(ZQLTimelineViewControllerTest, DrivenByXdotool) {
  if (!InRealWindow())
    GTEST_SKIP() << "runs on the display of ZQLTimelineRealWindowTest.AClickAndADragOfARealWindowReachThePlayback";
  QWidget* window = controller->view();
  window->setWindowTitle("Timeline");
  window->setGeometry(50, 50, 1000, 160);
  window->show();
  // The window has to be on the screen before anything is clicked; until then its global
  // coordinates are not settled and the X server has no window to send the pointer events to.
  ASSERT_TRUE(TurnUntil([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }));
  Select(FileSessionResource::kResourceKey);
  ZQLTimelineOverlayView* overlay = controller->overlayView();
  const auto at = [&](double x, double y) {
    const QPoint global = overlay->mapToGlobal(QPoint(static_cast<int>(x), static_cast<int>(y)));
    return std::to_string(global.x()) + " " + std::to_string(global.y());
  };
  // A click in the top strip moves the playback there.
  const ZqTimestamp target = TimeAt(600);
  // xdotool returns once the X server has the events, not once Qt has handled them, so each result
  // below is awaited by turning the loop.
  EXPECT_EQ(zqtest::Run("xdotool mousemove " + at(600, 10) + " click 1").exitCode, 0);
  EXPECT_TRUE(TurnUntil([&] { return std::get<2>(file->GetStartStopCurrentTimestamp()) == OnPullGrid(target); }));
  // A drag below it loops the playback over the dragged stretch.
  areas.clear();
  const double y = overlay->height() - 5.0;
  // The pointer passes through 300 on its way to 400, so the overlay gets a drag with a step in
  // between and must keep the start from the press at 200.
  EXPECT_EQ(zqtest::Run("xdotool mousemove " + at(200, y) + " mousedown 1 mousemove " + at(300, y) + " mousemove " +
                        at(400, y) + " mouseup 1")
                .exitCode,
            0);
  ASSERT_TRUE(TurnUntil([&] { return !areas.empty(); }));
  EXPECT_EQ(areas.back().first, TimeAt(200));
  EXPECT_EQ(areas.back().second, TimeAt(400));
  EXPECT_TRUE(TurnUntil([&] { return group->GetLoopStart() == TimeAt(200) && group->GetLoopEnd() == TimeAt(400); }));
}

}  // namespace

}  // namespace zqltimeline_view_controller_test

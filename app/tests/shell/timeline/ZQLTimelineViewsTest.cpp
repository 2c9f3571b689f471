// The timeline's views: the markers' offsets and lines, the overlay's marker area, jumps,
// handles, dimming and touches, the content view's window and the stacking of its tracks.
#include <shell/controls/ZQLTextLayer.h>
#include <shell/timeline/ZQLMarkerLayer.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineTrackView.h>
#include <shell/timeline/ZQLTrackTilingLayer.h>

#include "FakeTileProvider.h"
#include "TimelineTestApplication.h"

#include <core/view/image/ZqImageUtil.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zqltimeline_views_test {

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMs;
constexpr int64_t kBase = 1'700'000'000 * kSecond;

// Test times are milliseconds after a fixed base, so the expectations can use small numbers while
// the views work on full nanosecond stamps.
ZQLStreamTimestamp At(int64_t ms) { return ZQLStreamTimestamp(kBase + ms * kMs); }
// To the nearest millisecond.
int64_t Ms(const ZQLStreamTimestamp& stamp) { return (stamp.nanoSecondsSince1970() - kBase + kMs / 2) / kMs; }

struct Images {
  // Held for as long as a test draws markers, because they look their handle pictures up in this
  // folder.
  ZqImageUtil::ScopedImageFolder folder{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
};

TEST(ZQLMarkerLayerTest, OffsetsFollowTheWidthAtTheMomentTheKindIsSet) {
  timeline_test::Application();
  const Images images;
  struct Case {
    int32_t type;
    int width;
    double xOffset;
    double lineX;
  };
  for (const Case& c : std::vector<Case>{{ZQLMarkerLayer::kSelectionEnd, 0, -5, -5},
                                         {ZQLMarkerLayer::kSelectionStart, 0, 4, 4},
                                         {ZQLMarkerLayer::kCursor, 0, 0, -1},
                                         {ZQLMarkerLayer::kSelectionEnd, 15, 2.5, 17.5},
                                         {ZQLMarkerLayer::kSelectionStart, 15, -3.5, -3.5},
                                         {ZQLMarkerLayer::kCursor, 15, 0, 6}}) {
    SCOPED_TRACE(c.type * 100 + c.width);
    ZQLMarkerLayer marker;
    // The width comes before the kind, since the offsets are worked out in setMarkerType. For the
    // end marker the offset is half the width less 5, 7.5 - 5 = 2.5, with the line at the far
    // edge, 2.5 + 15 = 17.5; for the start marker it is 4 - 7.5 = -3.5, with the line at the
    // offset itself.
    marker.resize(c.width, 100);
    marker.setMarkerType(c.type);
    EXPECT_DOUBLE_EQ(marker.xOffset(), c.xOffset);
    EXPECT_DOUBLE_EQ(marker.lineX(), c.lineX);
    EXPECT_FALSE(marker.handleImage().isNull());
  }
}

TEST(ZQLMarkerLayerTest, RefusesOtherKindsAndDrawsRedBeforeItHasOne) {
  timeline_test::Application();
  ZQLMarkerLayer marker;
  EXPECT_EQ(ZqErrorText([&] { marker.setMarkerType(3); }), "invalid marker type: -[ZQLMarkerLayer setMarkerType:]");
  // The refused call leaves the marker without a kind, and that is the state whose red drawing is
  // checked next.
  EXPECT_EQ(marker.markerType(), -1);
  marker.resize(15, 40);
  const QImage picture = marker.grab().toImage();
  // Column 7 is the middle of the 15 points and row 20 lies well down the marker, clear of the
  // edges.
  EXPECT_EQ(picture.pixelColor(7, 20), QColor(Qt::red));
}

TEST(ZQLMarkerLayerTest, AMissingPictureIsLoggedAndTheMarkerGoesOn) {
  timeline_test::Application();
  const ZqImageUtil::ScopedImageFolder empty{std::filesystem::temp_directory_path() / "no-timeline-images"};
  ZqLogCapture log;
  ZQLMarkerLayer marker;
  marker.setMarkerType(ZQLMarkerLayer::kCursor);
  EXPECT_EQ(log.Count("ERROR: -[ZQLMarkerLayer setMarkerType:] : Could not load image named: timelineCursorHead"), 1u);
  // The kind is set although its picture could not be loaded, so a missing file costs the handle's
  // look and not the marker.
  EXPECT_EQ(marker.markerType(), ZQLMarkerLayer::kCursor);
}

// The overlay over a 10 s stream, all of it visible on 1000 x 100 points: 1 point is 10 ms.
class ZQLTimelineOverlayViewTest : public timeline_test::UsesApplication,
                                   public ::testing::Test,
                                   public ZQLTimelineOverlayDelegate,
                                   public ZQLTouchInProgressDelegate {
 protected:
  void SetUp() override {
    overlay.resize(1000, 100);
    overlay.setDelegate(this);
    overlay.addTouchInProgressDelegate(this);
    overlay.setStartSelection(0, 1);
    overlay.setStartTimestamp(At(0), At(10'000));
    // Setting the stream bounds above already announces the whole stream as the area; clearing
    // here lets each test begin with an empty record.
    events.clear();
  }
  // Areas, jumps and touches go into one list, so the tests check not just which calls arrive but
  // also their order, such as the area coming before the end of the touch.
  void markerAreaSelected(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) override {
    events.push_back("area " + std::to_string(Ms(start)) + " " + std::to_string(Ms(end)));
  }
  void jumpHitPressed(const ZQLStreamTimestamp& time) override { events.push_back("jump " + std::to_string(Ms(time))); }
  void touchStarted(QObject*) override { events.push_back("touch started"); }
  void touchEnded(QObject*) override { events.push_back("touch ended"); }

  // Mouse events at a point given unflipped (y up from the bottom), as the overlay counts.
  void Mouse(QEvent::Type type, double x, double y) {
    // Qt counts y from the top, so it is flipped: 90 becomes row 10, inside the strip, and 20
    // becomes row 80, below it.
    const QPointF at(x, overlay.height() - y);
    QMouseEvent event(type, at, at, overlay.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton),
                      Qt::NoModifier);
    QApplication::sendEvent(&overlay, &event);
  }
  void Drag(double fromX, double toX, double y) {
    Mouse(QEvent::MouseButtonPress, fromX, y);
    // A move is sent even when both ends are equal, so a click made with Drag also covers a
    // pointer event that goes nowhere.
    Mouse(QEvent::MouseMove, toX, y);
    Mouse(QEvent::MouseButtonRelease, toX, y);
  }

  // Declared before the overlay, so the image folder is in place while the overlay is built and
  // until it is destroyed.
  Images images;
  ZQLTimelineOverlayView overlay;
  std::vector<std::string> events;
};

TEST_F(ZQLTimelineOverlayViewTest, NewStreamBoundsMakeTheWholeStreamTheArea) {
  ZQLTimelineOverlayView fresh;
  fresh.setDelegate(this);
  EXPECT_FALSE(fresh.selectionEnabled());
  // The delegate is set beforehand, since the area is announced from within this call.
  fresh.setStartTimestamp(At(0), At(5'000));
  EXPECT_TRUE(fresh.selectionEnabled());
  EXPECT_EQ(events, (std::vector<std::string>{"area 0 5000"}));
}

TEST_F(ZQLTimelineOverlayViewTest, GesturesChangeTheAreaOrJump) {
  struct Case {
    const char* what;
    double fromX;
    double toX;
    double y;
    std::vector<std::string> events;
    int64_t areaStart;
    int64_t areaEnd;
  };
  for (const Case& c : std::vector<Case>{
           {"a drag below the strip", 200, 400, 20, {"touch started", "area 2000 4000", "touch ended"}, 2000, 4000},
           {"a click below the strip", 300, 300, 20, {"touch started", "touch ended"}, 0, 10'000},
           {"a drag back to the left", 300, 100, 20, {"touch started", "touch ended"}, 0, 10'000},
           {"a click in the strip", 500, 500, 90, {"jump 5000", "touch ended"}, 0, 10'000},
           {"a drag of less than 10 ms",
            600,
            600.5,
            20,
            {"touch started", "area 5995 6005", "touch ended"},
            5995,
            6005}}) {
    SCOPED_TRACE(c.what);
    // Gives the whole stream back as the area before each case, as the earlier cases change it.
    // That call announces an area of its own, which is why the events are cleared after it and not
    // before.
    overlay.setStartTimestamp(At(0), At(10'000));
    events.clear();
    Drag(c.fromX, c.toX, c.y);
    // The short drag ends at 6005 ms and is widened backwards, so its start becomes 6005 - 10 =
    // 5995. A press in the strip reports the end of a touch without a start, and a drag to the
    // left leaves the area alone.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(Ms(overlay.selectedAreaStart()), c.areaStart);
    EXPECT_EQ(Ms(overlay.selectedAreaEnd()), c.areaEnd);
  }
}

TEST_F(ZQLTimelineOverlayViewTest, HandlesMoveTheirEndOfTheArea) {
  overlay.setSelectedAreaStart(At(2'000), At(4'000));
  // The start line at 200 (frame from 196), the end line at 400 (frame 390..405).
  EXPECT_EQ(overlay.markerFrame(overlay.startSelectionMarker()), QRectF(196, 0, 15, 100));
  EXPECT_EQ(overlay.markerFrame(overlay.endSelectionMarker()), QRectF(390, 0, 15, 100));
  events.clear();
  // Row 10 lies in the strip, where a press elsewhere would jump; on a handle the press takes the
  // handle instead. The start cannot pass the end, so dragging it to 5000 stops at 4000 - 10 =
  // 3990.
  Drag(200, 500, 90);
  EXPECT_EQ(events, (std::vector<std::string>{"touch started", "area 3990 4000", "touch ended"}))
      << "a start dragged onto the end leaves 10 ms before the old end";
  // Restores the area, because the first drag has moved the start line away from 200 and close to
  // the end handle.
  overlay.setSelectedAreaStart(At(2'000), At(4'000));
  events.clear();
  Drag(400, 700, 90);
  EXPECT_EQ(events, (std::vector<std::string>{"touch started", "area 2000 7000", "touch ended"}));
}

// A press on the play-head's head grabs the play-head: it follows the pointer and its release
// jumps there. The start handle's flag, lower down at the same place, still takes a press there,
// and a handle scrolled out of the window takes none where it was last drawn.
TEST_F(ZQLTimelineOverlayViewTest, ThePlayHeadIsDraggedByItsHeadAndHiddenHandlesTakeNoPress) {
  overlay.setSelectedAreaStart(At(2'000), At(4'000));
  overlay.setCurrentTimestamp(At(2'000));
  events.clear();
  // The head takes the top 12 rows (from 88 up), the handles' flags the rows from 8 to 20 below the top.
  Mouse(QEvent::MouseButtonPress, 201, 95);
  EXPECT_TRUE(overlay.playHeadDragged());
  Mouse(QEvent::MouseMove, 300, 95);
  EXPECT_EQ(overlay.markerFrame(overlay.currentMarker()), QRectF(292, 0, 16, 100)) << "it follows the pointer";
  Mouse(QEvent::MouseButtonRelease, 300, 95);
  EXPECT_FALSE(overlay.playHeadDragged());
  EXPECT_EQ(events, (std::vector<std::string>{"touch started", "jump 3000", "touch ended"}));
  EXPECT_EQ(Ms(overlay.selectedAreaStart()), 2000) << "the area stays";

  // Puts the play-head back over the start handle, so the next press has both under it again. Row
  // 18 is below the head and on the flag, and this time the area's start moves.
  overlay.setCurrentTimestamp(At(2'000));
  events.clear();
  Drag(201, 250, 82);
  EXPECT_EQ(events, (std::vector<std::string>{"touch started", "area 2500 4000", "touch ended"}));

  // The window 5..10 s: the start handle at 2.5 s is hidden, its last frame 246..261.
  overlay.setStartSelection(0.5, 1.0);
  ASSERT_FALSE(overlay.isMarkerShown(overlay.startSelectionMarker()));
  events.clear();
  // The window is now 5 s wide, 5 ms a point, so x = 250 is 5000 + 1250 = 6250 ms. The press lands
  // where the hidden handle was last drawn and has to count as a plain click in the strip.
  Drag(250, 250, 82);
  EXPECT_EQ(events, (std::vector<std::string>{"jump 6250", "touch ended"}));
  EXPECT_EQ(Ms(overlay.selectedAreaStart()), 2500);
}

TEST_F(ZQLTimelineOverlayViewTest, SwitchedOffJumpsAndSelectionsChangeNothing) {
  overlay.setSelectedAreaStart(At(2'000), At(4'000));
  overlay.setTimeJumpsEnabled(false);
  events.clear();
  // x = 700 is away from both handles, so the press would be a jump if jumps were on; the end of
  // the touch is still reported.
  Drag(700, 700, 90);
  EXPECT_EQ(events, (std::vector<std::string>{"touch ended"}));
  overlay.setSelectionsEnabled(false);
  events.clear();
  // The first drag starts on the start handle and the second on free ground below the strip, which
  // covers both ways of changing an area.
  Drag(200, 500, 90);
  Drag(100, 500, 20);
  EXPECT_EQ(events, (std::vector<std::string>{"touch ended", "touch ended"}));
  EXPECT_EQ(Ms(overlay.selectedAreaStart()), 2000);
}

TEST_F(ZQLTimelineOverlayViewTest, DimsOutsideTheArea) {
  overlay.setSelectedAreaStart(At(2'000), At(4'000));
  EXPECT_TRUE(overlay.areaBeforeSelectionShown());
  // The frames count y from the bottom and are 75 high, which leaves the top 25 points, the strip,
  // undimmed. The right part starts at 401, one point past the end line at 400.
  EXPECT_EQ(overlay.areaBeforeSelectionFrame(), QRectF(0, 0, 200, 75));
  EXPECT_TRUE(overlay.areaAfterSelectionShown());
  EXPECT_EQ(overlay.areaAfterSelectionFrame(), QRectF(401, 0, 599, 75));
  // The window 0..2 s with the area wholly to its right: all of it dimmed.
  overlay.setStartSelection(0, 0.1);
  overlay.setSelectedAreaStart(At(5'000), At(6'000));
  // Nothing of the window lies after the area, but everything lies outside it, and one rectangle
  // has to cover that: the part for the area's far side takes the full width and the other stays
  // hidden.
  EXPECT_FALSE(overlay.areaBeforeSelectionShown());
  EXPECT_TRUE(overlay.areaAfterSelectionShown());
  EXPECT_EQ(overlay.areaAfterSelectionFrame(), QRectF(0, 0, 1000, 75));
  // An area covering the window: nothing dimmed.
  overlay.setSelectedAreaStart(At(0), At(10'000));
  // The window is 2 to 3 s, inside an area of 0 to 10 s, so neither edge of the area is in view.
  overlay.setStartSelection(0.2, 0.3);
  EXPECT_FALSE(overlay.areaBeforeSelectionShown());
  EXPECT_FALSE(overlay.areaAfterSelectionShown());
}

TEST_F(ZQLTimelineOverlayViewTest, ThePlayHeadIsCentredOnItsTimeWhileInTheWindow) {
  overlay.setCurrentTimestamp(At(5'000));
  EXPECT_TRUE(overlay.isMarkerShown(overlay.currentMarker()));
  EXPECT_EQ(overlay.markerFrame(overlay.currentMarker()), QRectF(492, 0, 16, 100)) << "492.5 made integral";
  // The window now ends at 4 s and the play-head stays at 5 s, so it must be hidden rather than
  // held at the edge.
  overlay.setStartSelection(0, 0.4);
  EXPECT_FALSE(overlay.isMarkerShown(overlay.currentMarker()));
}

TEST(ZQLTimelineContentViewTest, ClampsTheWindowToTheStreamWithWarnings) {
  timeline_test::Application();
  ZQLTimelineContentView content;
  content.setStartTime(At(0));
  content.setEndTime(At(10'000));
  ZqLogCapture log;
  // Values outside 0 to 1 are not refused: each end is clamped on its own with a warning of its
  // own, and the window becomes the whole stream.
  content.setStartSelection(-0.1, 1.2);
  EXPECT_EQ(log.Count("WARNING ZQLTimelineContentView -setStartSelection start: -0.1 is less than 0"), 1u);
  EXPECT_EQ(log.Count("WARNING ZQLTimelineContentView -setStartSelection end: 1.2 is grater than 1"), 1u);
  EXPECT_EQ(content.selectionStart(), At(0));
  EXPECT_EQ(content.selectionEnd(), At(10'000));
}

TEST(ZQLTimelineContentViewTest, StacksTracksFromTheTopAndFlatTracksTakeNoRoom) {
  timeline_test::Application();
  ZQLTimelineContentView content;
  content.resize(1000, 300);
  content.setStartTime(At(0));
  content.setEndTime(At(10'000));
  auto tall = std::make_shared<timeline_test::FakeTileProvider>(300, 800, At(0), At(10'000));
  auto flat = std::make_shared<timeline_test::FakeTileProvider>(300, 800, At(0), At(10'000));
  // A provider height of 1 marks a track with nothing to draw. The track is still created and
  // keeps its place in the list, but takes no height and hides its header.
  flat->height = 1;
  auto last = std::make_shared<timeline_test::FakeTileProvider>(160, 213, At(0), At(10'000));
  ZQLTimelineTrackView* first = content.addTrackWithTileProvider(tall, "Sound level indication");
  ZQLTimelineTrackView* second = content.addTrackWithTileProvider(flat, "RPM indication");
  ZQLTimelineTrackView* third = content.addTrackWithTileProvider(last, "Video");
  EXPECT_EQ(first->geometry(), QRect(0, 0, 1000, 66)) << "50 points of tiles under a 16-point header";
  EXPECT_EQ(second->geometry().height(), 0);
  EXPECT_TRUE(second->headerLayer()->isHidden());
  // Directly below the first track at 66, which shows that the flat one in between has added
  // nothing.
  EXPECT_EQ(third->geometry(), QRect(0, 66, 1000, 66));
  EXPECT_EQ(first->title().toStdString(), "Sound level indication");
  content.setStartSelection(0, 1);
  // Layout is asked for directly instead of waiting for an event, so the tile width can be read in
  // the next lines.
  first->tilingLayer()->layoutSublayers();
  EXPECT_EQ(first->tilingLayer()->width(), 1000);
  // The tile width is midway between the two widths given to the provider: (300 + 800) / 2 = 550,
  // and for the video (160 + 213) / 2 = 186.5, rounded up to whole points.
  EXPECT_DOUBLE_EQ(first->tilingLayer()->tileWidth(), 550);
  third->tilingLayer()->layoutSublayers();
  EXPECT_DOUBLE_EQ(third->tilingLayer()->tileWidth(), 187) << "186.5 rounded up";
  content.clearTracks();
  EXPECT_TRUE(content.trackViews().empty());
}

}  // namespace

}  // namespace zqltimeline_views_test

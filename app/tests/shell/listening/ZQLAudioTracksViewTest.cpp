// The tracks view's layout of tabs, strips, scroll area, side view and "+" button, its order and
// selection.
#include "ListeningPanelFixture.h"

#include "support/ZqErrorText.h"

#include <shell/listening/ZQLAudioTracksView.h>

#include <QObject>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zqlaudio_tracks_view_test {

namespace {

struct Track {
  explicit Track(int width) {
    tab->setFixedSize(width, 20);
    control->setFixedSize(width, 100);
  }
  QObject key;
  QWidget* tab = new QWidget();
  QWidget* control = new QWidget();
  ~Track() {
    delete tab;
    delete control;
  }
};

class ZQLAudioTracksViewTest : public ::testing::Test {
 protected:
  ZQLAudioTracksViewTest() { view.resize(400, 300); }
  // Before any widget.
  QApplication& application = listening_test::Application();
  Track a{60}, b{70}, c{80};
  ZQLAudioTracksView view;
};

TEST_F(ZQLAudioTracksViewTest, TracksAreLaidOutInTheGivenOrderWithThePlusButtonAfterTheLastTab) {
  EXPECT_TRUE(view.scrollView()->isHidden()) << "no tracks";
  for (Track* t : {&a, &b, &c}) view.addBeamControls(t->control, t->tab, &t->key, Qt::red);
  EXPECT_FALSE(view.scrollView()->isHidden());
  view.setBeamsOrder({&c.key, &a.key, &b.key});
  EXPECT_EQ(c.tab->x(), 1);
  EXPECT_EQ(a.tab->x(), 1 + 80 + 1);
  EXPECT_EQ(b.tab->x(), 1 + 80 + 1 + 60 + 1);
  EXPECT_EQ(b.control->x(), b.tab->x());
  EXPECT_EQ(view.addBeamButton()->x(), b.tab->geometry().right() + 1 + 1);
  EXPECT_EQ(c.tab->y(), 1);
  EXPECT_EQ(c.control->geometry().bottom(), 300 - 1 - 1);
  EXPECT_EQ(view.scrollView()->y(), 1 + 20 + 1);
  EXPECT_EQ(view.scrollView()->geometry().bottom() + 1, 300 - 1 - 100 - 1);
}

TEST_F(ZQLAudioTracksViewTest, RemovingTheSelectedTrackClearsTheSelectionAndTheLastHidesTheScrollArea) {
  view.addBeamControls(a.control, a.tab, &a.key, Qt::red);
  view.addBeamControls(b.control, b.tab, &b.key, Qt::blue);
  view.selectBeamWithKey(&b.key);
  view.clearControlsForKey(&b.key);
  EXPECT_EQ(view.selectedTrackId(), nullptr);
  EXPECT_FALSE(view.scrollView()->isHidden());
  view.clearControlsForKey(&a.key);
  EXPECT_TRUE(view.scrollView()->isHidden());
  EXPECT_EQ(a.tab->parent(), nullptr) << "the views stay their owner's";
}

TEST_F(ZQLAudioTracksViewTest, ClearingAKeyThatIsNotInTheOrderFails) {
  view.addBeamControls(a.control, a.tab, &a.key, Qt::red);
  EXPECT_EQ(ZqErrorText([&] { view.clearControlsForKey(&b.key); }),
            "-[ZQLAudioTracksView clearControlsForKey:] Asssertion failed: did not find track key in _trackOrder");
}

TEST_F(ZQLAudioTracksViewTest, ShrinkableStripsGiveTheScrollAreaItsWantedHeightDownToTheirMinimum) {
  view.show();  // resizes reach a shown view at once
  for (Track* t : {&a, &b}) {
    t->control->setMinimumHeight(60);
    t->control->setMaximumHeight(100);
    view.addBeamControls(t->control, t->tab, &t->key, Qt::red);
  }
  view.setWantedScrollHeight(150);
  struct Case {
    int viewHeight;
    int stripHeight;
  };
  // Above the scroll area: the tabs (1 + 20) and a gap; under it a gap, the strips and a gap.
  for (const Case& c : {Case{300, 100}, Case{260, 86}, Case{200, 60}, Case{400, 100}}) {
    view.resize(400, c.viewHeight);
    for (Track* t : {&a, &b}) {
      EXPECT_EQ(t->control->height(), c.stripHeight) << c.viewHeight;
      EXPECT_EQ(t->control->geometry().bottom(), c.viewHeight - 1 - 1) << c.viewHeight;
    }
    EXPECT_EQ(view.scrollView()->y(), 1 + 20 + 1) << c.viewHeight;
    EXPECT_EQ(view.scrollView()->geometry().bottom() + 1, c.viewHeight - 1 - c.stripHeight - 1) << c.viewHeight;
  }
  view.setWantedScrollHeight(0);
  EXPECT_EQ(a.control->height(), 100) << "without a wanted height the strips take their full height";
}

// The side view lies right of the last strip, as high as its minimum and bottom-aligned with the
// strips, while the row leaves it its minimum width; otherwise across the view under the strips,
// which rise with the scroll area. Hidden, it gives its room back.
TEST_F(ZQLAudioTracksViewTest, TheSideViewLiesBesideTheStripsWhereTheyLeaveRoomAndUnderThemOtherwise) {
  view.show();
  QWidget side;
  side.setFixedHeight(50);
  view.setStripSideView(&side);
  side.show();
  struct Case {
    std::vector<Track*> tracks;
    int sideMinimumWidth;
    QRect sideGeometry;
    int stripsBottom;
  };
  // One strip leaves 400 - 1 - 62 = 337 points, three leave 400 - 1 - 214 = 185.
  const std::vector<Case> cases = {
      {{}, 150, QRect(1, 249, 398, 50), 298},
      {{&a}, 150, QRect(62, 249, 337, 50), 298},
      {{&a, &b, &c}, 150, QRect(214, 249, 185, 50), 298},
      {{&a, &b, &c}, 185, QRect(214, 249, 185, 50), 298},
      {{&a, &b, &c}, 186, QRect(1, 249, 398, 50), 247},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (QObject* key : view.trackOrder()) view.clearControlsForKey(key);
    for (Track* t : c.tracks) view.addBeamControls(t->control, t->tab, &t->key, Qt::red);
    side.setMinimumWidth(c.sideMinimumWidth);
    view.updateConstraints();
    EXPECT_EQ(side.geometry(), c.sideGeometry) << i;
    for (Track* t : c.tracks) EXPECT_EQ(t->control->geometry().bottom(), c.stripsBottom) << i;
    if (!c.tracks.empty()) {
      EXPECT_EQ(view.scrollView()->geometry().bottom() + 1, c.stripsBottom + 1 - 100 - 1) << i;
    }
  }
  side.hide();
  EXPECT_EQ(a.control->geometry().bottom(), 298) << "a hidden side view takes no room";
  EXPECT_EQ(view.scrollView()->geometry().bottom() + 1, 300 - 1 - 100 - 1);
  side.show();
  EXPECT_EQ(a.control->geometry().bottom(), 247) << "shown again under the three strips";
  view.setStripSideView(nullptr);
  side.setParent(nullptr);
}

// A side view with a height for its width: a low row from rowFrom points on, a column of
// columnHeight from columnFrom on, nothing narrower.
class ShapedSide : public QWidget {
 public:
  int rowFrom = 200;
  int columnFrom = 150;
  int columnHeight = 95;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (width >= rowFrom) return 50;
    return width >= columnFrom ? columnHeight : -1;
  }
};

// Beside the strips the side view takes its height for the room they leave, as long as it is no
// higher than the strips; otherwise it lies under them at its height for the view's width.
TEST_F(ZQLAudioTracksViewTest, ASideViewWithAHeightForItsWidthTakesTheShapeTheRoomBesideTheStripsGives) {
  view.show();
  ShapedSide side;
  side.setMinimumWidth(80);
  view.setStripSideView(&side);
  side.show();
  for (Track* t : {&a, &b, &c}) view.addBeamControls(t->control, t->tab, &t->key, Qt::red);
  struct Case {
    int columnFrom;
    int columnHeight;
    QRect sideGeometry;
    int stripsBottom;
  };
  // Three strips leave 185 points beside them.
  for (const Case& k : {Case{150, 95, QRect(214, 204, 185, 95), 298}, Case{150, 100, QRect(214, 199, 185, 100), 298},
                        Case{150, 101, QRect(1, 249, 398, 50), 247}, Case{186, 95, QRect(1, 249, 398, 50), 247}}) {
    side.columnFrom = k.columnFrom;
    side.columnHeight = k.columnHeight;
    view.updateConstraints();
    EXPECT_EQ(side.geometry(), k.sideGeometry) << k.columnFrom << " " << k.columnHeight;
    EXPECT_EQ(c.control->geometry().bottom(), k.stripsBottom) << k.columnFrom << " " << k.columnHeight;
  }
  view.setStripSideView(nullptr);
  side.setParent(nullptr);
}

}  // namespace

}  // namespace zqlaudio_tracks_view_test

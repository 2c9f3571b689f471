// The segmented control: count and error badges, a tool tip per segment, the pressed segment
// over the reversed gradient, selection by the mouse, "On"/"Off" image pairs, dimming.
#include <shell/controls/ZQLSegmentedControl.h>

#include "ControlsTestApplication.h"

#include "support/ZqErrorText.h"

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqlsegmented_control_test {

namespace {

using controls_test::Grab;
using controls_test::Press;
using controls_test::Release;

// A new QImage has undefined pixels until it is filled.
QImage Filled(QColor color) {
  QImage image(10, 10, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// Compares the three colour channels one by one and ignores alpha. The tolerance absorbs small
// differences from drawing and blending.
bool Near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The control is built before SetUp runs, so the application has to exist by the time the base
// classes are constructed. The width of 182 is 3 · 60 points plus one at each side.
class ZQLSegmentedControlTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    control.resize(182, 24);  // three segments of 60 points from x = 1
    // The count comes first because the tool tips below are stored by segment index.
    control.setSegmentCount(3);
    for (int i = 0; i < 3; ++i) control.setToolTip(QString("Tip %1").arg(i), i);
    QObject::connect(&control, &ZQLSegmentedControl::selectionChanged,
                     [this](ZQLSegmentedControl* sender) { selections.push_back(sender->selectedSegment()); });
  }
  // Showing and activating a window take effect through events, so they are processed before the
  // caller looks at the control.
  void ShowActive() {
    control.show();
    QApplication::setActiveWindow(&control);
    QApplication::processEvents();
  }
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  ZQLSegmentedControl control;
  std::vector<int> selections;
};

// Any negative count stands for an error and shows "!", so -1 and -7 look the same. Besides the
// layout, one pixel of the drawn control is compared with the theme, which ties badgeLayout to
// what is really painted.
TEST_F(ZQLSegmentedControlTest, BadgesShowACountInAPillOrAnErrorMark) {
  struct Case {
    int64_t count;
    std::string text;
    bool error;
  };
  for (const Case& c : std::vector<Case>{{3, "3", false}, {120, "120", false}, {-1, "!", true}, {-7, "!", true}}) {
    SCOPED_TRACE(c.count);
    control.setBadgeCount(c.count, 1);
    const ZQLSegmentedControl::Badge badge = control.badgeLayout(1);
    EXPECT_EQ(badge.text.toStdString(), c.text);
    EXPECT_EQ(badge.error, c.error);
    EXPECT_GE(badge.rect.width(), badge.rect.height()) << "at least as wide as high";
    EXPECT_DOUBLE_EQ(badge.rect.right(), control.segmentFrame(1).right()) << "in the right corner";
    EXPECT_DOUBLE_EQ(badge.rect.top(), control.segmentFrame(1).top());
    const QImage picture = Grab(control);
    // The pill's colour at its left end, the triangle's near its bottom left corner: beside the text.
    const QPoint inside = c.error
                              ? QPoint(static_cast<int>(badge.rect.x() + 4), static_cast<int>(badge.rect.bottom() - 2))
                              : QPoint(static_cast<int>(badge.rect.x() + 3), static_cast<int>(badge.rect.center().y()));
    const QColor expected = ZQLQtTheme::Color(c.error ? theme.segmentedControlBadgeErrorBackgroundColor()
                                                      : theme.segmentedControlBadgeBackgroundColor());
    EXPECT_TRUE(Near(picture.pixelColor(inside), expected))
        << picture.pixelColor(inside).name().toStdString() << " at " << inside.x() << "," << inside.y();
  }
  // The loop ended with the count -7, so this is the width of the error mark, which has to differ
  // from that of the pill for 120.
  const double wide = control.badgeLayout(1).rect.width();
  control.setBadgeCount(120, 1);
  const ZQLSegmentedControl::Badge wideBadge = control.badgeLayout(1);
  EXPECT_GT(wideBadge.rect.width(), wideBadge.rect.height()) << "120 is wider than high";
  EXPECT_NE(wide, wideBadge.rect.width());
  control.setBadgeCount(0, 1);
  const QImage none = Grab(control);
  // Segment 2 has had no count so far, so an identical picture means that storing 0 there adds
  // nothing.
  control.setBadgeCount(0, 2);
  EXPECT_EQ(none, Grab(control)) << "a count of 0 draws nothing";
  // With three segments the valid indices are 0 to 2; 3 is the first one refused, and the error
  // names it.
  EXPECT_EQ(ZqErrorText([&] { control.setBadgeCount(1, 3); }), "Segment index beyond the badges: 3");
}

TEST_F(ZQLSegmentedControlTest, EachSegmentShowsItsOwnToolTip) {
  ShowActive();
  for (int i = 0; i < 3; ++i) {
    const QPoint at = control.segmentFrame(i).center().toPoint();
    // The event is sent directly, so the test does not depend on the mouse resting over the
    // control for the usual delay.
    QHelpEvent help(QEvent::ToolTip, at, control.mapToGlobal(at));
    QApplication::sendEvent(&control, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "Tip " + std::to_string(i));
  }
  // The tool tip is shared by the whole application and would otherwise stay up for the tests that
  // follow.
  QToolTip::hideText();
}

// Pressing only highlights; the selection and its action wait for the release over the same
// segment. Colours are sampled 15 points from the segment's left edge, away from its centre, at y
// = 4 and y = 19 of 24, near both ends of the gradient.
TEST_F(ZQLSegmentedControlTest, APressedSegmentIsDrawnOverTheReversedGradientAndSelectedOnRelease) {
  ShowActive();
  const QImage before = Grab(control);
  Press(control, control.segmentFrame(1).center());
  EXPECT_EQ(control.cell().highlightedSegment(), 1);
  const QImage pressed = Grab(control);
  // The product theme's pressed gradient is its background gradient reversed: lighter at the top.
  const int x = static_cast<int>(control.segmentFrame(1).x() + 15);
  const QColor top = pressed.pixelColor(x, 4);
  const QColor bottom = pressed.pixelColor(x, 19);
  EXPECT_GT(top.lightness(), bottom.lightness()) << "pressed";
  EXPECT_LT(before.pixelColor(x, 4).lightness(), before.pixelColor(x, 19).lightness()) << "not pressed";
  const int other = static_cast<int>(control.segmentFrame(0).x() + 15);
  EXPECT_EQ(pressed.pixelColor(other, 4), before.pixelColor(other, 4)) << "the other segments stay";
  EXPECT_TRUE(selections.empty());
  Release(control, control.segmentFrame(1).center());
  EXPECT_EQ(control.cell().highlightedSegment(), -1);
  EXPECT_EQ(selections, std::vector<int>{1});
  Press(control, control.segmentFrame(1).center());
  // The segment is already selected, so a complete click on it sends nothing.
  Release(control, control.segmentFrame(1).center());
  EXPECT_EQ(selections, std::vector<int>{1}) << "no change, no action";
  Press(control, control.segmentFrame(2).center());
  Release(control, control.segmentFrame(0).center());
  EXPECT_EQ(selections, std::vector<int>{1}) << "released elsewhere";
}

// Released over the same segment, these clicks would select an ordinary one, so the empty list
// shows that such segments refuse the selection as well as the highlight.
TEST_F(ZQLSegmentedControlTest, DisabledSegmentsAndSegmentsWithAMenuAreNotHighlighted) {
  control.setSegmentEnabled(false, 0);
  control.setSegmentHasMenu(true, 2);
  for (int i : {0, 2}) {
    Press(control, control.segmentFrame(i).center());
    EXPECT_EQ(control.cell().highlightedSegment(), -1) << i;
    Release(control, control.segmentFrame(i).center());
  }
  EXPECT_TRUE(selections.empty());
}

// A selected segment wants the image whose name ends in "On", the others the one ending in "Off".
// The lookup is asked only when the stored name has the wrong ending, so the unselected "stopOff"
// causes no question at first.
TEST_F(ZQLSegmentedControlTest, OnAndOffImagesFollowTheSelection) {
  std::vector<std::string> asked;
  control.setImageLookup([&](const QString& name) {
    asked.push_back(name.toStdString());
    // A null image says that there is no counterpart, and the segment then keeps both its image
    // and its name.
    return name == "playOn" ? Filled(Qt::red) : name == "playOff" ? Filled(Qt::blue) : QImage();
  });
  control.setImage(Filled(Qt::blue), "playOff", false, 0);
  control.setImage(Filled(Qt::green), "stopOff", false, 1);
  control.setSelectedSegment(0);
  Grab(control);
  EXPECT_EQ(control.segment(0).imageName.toStdString(), "playOn");
  EXPECT_EQ(control.segment(1).imageName.toStdString(), "stopOff") << "not selected";
  control.setSelectedSegment(1);
  Grab(control);
  EXPECT_EQ(control.segment(0).imageName.toStdString(), "playOff");
  EXPECT_EQ(control.segment(1).imageName.toStdString(), "stopOff") << "no counterpart: the image stays";
  // "playOn" comes from selecting segment 0; moving the selection to segment 1 asks for "playOff"
  // and, in vain, for "stopOn".
  EXPECT_EQ(asked, (std::vector<std::string>{"playOn", "playOff", "stopOn"}));
}

// Full opacity needs three things at once: an active window, an enabled control and an enabled
// segment. The test takes them away one at a time, and each loss alone gives 0.3.
TEST_F(ZQLSegmentedControlTest, SegmentsAreDimmedOutsideTheActiveWindow) {
  EXPECT_EQ(control.segmentAlpha(0), 0.3f) << "not shown";
  ShowActive();
  EXPECT_EQ(control.segmentAlpha(0), 1.0f);
  control.setSegmentEnabled(false, 1);
  EXPECT_EQ(control.segmentAlpha(1), 0.3f);
  control.setEnabled(false);
  EXPECT_EQ(control.segmentAlpha(0), 0.3f);
}

// The actions hold the state and the segments mirror it: a click triggers the action, and a change
// of the action comes back to the segment. Neither side keeps a choice of its own that could drift
// from the other.
TEST_F(ZQLSegmentedControlTest, SegmentsAndAMenuOfTheSameActionsCannotDisagree) {
  QActionGroup group(nullptr);
  group.setExclusive(true);
  std::vector<QAction*> actions;
  for (const char* name : {"Running", "Finished"}) {
    // The group becomes the parent of the actions it creates and deletes them, so nothing is freed
    // here.
    QAction* action = group.addAction(name);
    action->setCheckable(true);
    action->setToolTip(QString(name) + " tasks");
    actions.push_back(action);
  }
  actions[1]->setChecked(true);
  std::vector<std::string> triggered;
  QObject::connect(&group, &QActionGroup::triggered,
                   [&triggered](QAction* action) { triggered.push_back(action->text().toStdString()); });
  // Attaching the group replaces the three segments from SetUp with one per action and takes over
  // the action already checked.
  control.setActionGroup(&group);
  EXPECT_EQ(control.segmentCount(), 2);
  EXPECT_EQ(control.segment(0).label.toStdString(), "Running");
  EXPECT_EQ(control.segment(0).toolTip.toStdString(), "Running tasks");
  EXPECT_EQ(control.selectedSegment(), 1);
  // The mouse triggers the action; the menu's choice selects the segment.
  Press(control, control.segmentFrame(0).center());
  Release(control, control.segmentFrame(0).center());
  EXPECT_TRUE(actions[0]->isChecked());
  // Exactly one entry: the selection that follows from the triggered action must not trigger it
  // again.
  EXPECT_EQ(triggered, std::vector<std::string>{"Running"});
  actions[1]->trigger();
  EXPECT_EQ(control.selectedSegment(), 1);
  actions[0]->setEnabled(false);
  EXPECT_FALSE(control.segment(0).enabled);
  // Only the click on segment 0 is listed; neither attaching the group nor triggering the second
  // action from outside counts as the user's choice in the control.
  EXPECT_EQ(selections, std::vector<int>{0}) << "the control's own action only for the mouse";
}

}  // namespace

}  // namespace zqlsegmented_control_test

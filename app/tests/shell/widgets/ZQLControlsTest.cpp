// The toggle button, the press-and-hold button and its bezel, the button bar.
#include <shell/widgets/ZQLButton.h>
#include <shell/widgets/ZQLButtonBar.h>
#include <shell/widgets/ZQLButtonCell.h>
#include <shell/widgets/ZQLToggleButton.h>

#include "OffscreenApplication.h"

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

namespace zqlcontrols_test {

namespace {

// Sends the event straight to the widget and returns once it is handled, so no window has to be
// shown. On a release the set of buttons still held is empty, as Qt reports the state after the
// event.
void Press(QWidget& widget, QEvent::Type type = QEvent::MouseButtonPress) {
  QMouseEvent event(type, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &event);
}

// Each test gets the application from SetUp before it makes a widget. The theme reference is bound
// earlier, when the fixture is constructed, so currentTheme() may run before there is an
// application.
class ZQLControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { widget_test::Application(); }
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
};

TEST_F(ZQLControlsTest, AToggleButtonsKnobSitsLeftWhenOffAndRightWhenOn) {
  ZQLToggleButton button;
  EXPECT_EQ(button.sizeHint(), QSize(26, 16));
  EXPECT_EQ(button.size(), QSize(26, 16));
  // The track is the 26 by 16 button less 1 on each side. The knob keeps 2 more from the track: it
  // starts at 3 when off, and when on at 25 - 2 - 10 = 13.
  EXPECT_EQ(button.layoutFrames().track, QRectF(1, 1, 24, 14));
  EXPECT_EQ(button.layoutFrames().knob, QRectF(3, 3, 10, 10));
  button.setSelected(true);
  EXPECT_EQ(button.layoutFrames().knob, QRectF(13, 3, 10, 10));
}

TEST_F(ZQLControlsTest, APressTogglesCallsTheHandlerThenTheActionAndCodeOnlyChangesTheLook) {
  ZQLToggleButton button;
  std::vector<std::string> calls;
  button.setToggleChangedBlock(
      [&](ZQLToggleButton& sender) { calls.push_back(std::string("handler ") + (sender.selected() ? "on" : "off")); });
  button.setSelected(true);
  EXPECT_TRUE(calls.empty()) << "from code: no handler";
  Press(button);
  // The button was switched on from code, so this first press switches it off.
  EXPECT_FALSE(button.selected());
  EXPECT_EQ(calls, std::vector<std::string>{"handler off"}) << "without a target only the handler";
  QObject::connect(&button, &ZQLToggleButton::toggled, [&](ZQLToggleButton*) { calls.push_back("action"); });
  Press(button);
  // The second press adds two entries in a fixed order: the handler first, then the signal's
  // receiver.
  EXPECT_EQ(calls, (std::vector<std::string>{"handler off", "handler on", "action"}));
  button.setEnabled(false);
  Press(button);
  EXPECT_TRUE(button.selected()) << "a disabled button ignores presses";
  EXPECT_EQ(calls.size(), 3u);
  for (const QColor& color : {button.borderColor(), button.bgColor(), button.knobColor()}) {
    // The tolerance is narrow: an alpha rounded to 8 bits, such as 77/255 or about 0.302, would
    // already fall outside it.
    EXPECT_NEAR(color.alphaF(), 0.3, 1e-3) << "disabled colours";
  }
}

TEST_F(ZQLControlsTest, ASelectedColourReplacesOnlyTheOnTrack) {
  ZQLToggleButton button;
  button.setSelectedColor(QColor(Qt::green));
  // QColor compares the colour model as well as the values, so the theme colour is converted to
  // RGB before the comparison.
  EXPECT_EQ(button.bgColor(), ZQLQtTheme::Color(theme.toggleButtonOffColor()).toRgb()) << "off: transparent black";
  EXPECT_EQ(button.bgColor().alpha(), 0);
  button.setSelected(true);
  EXPECT_EQ(button.bgColor(), QColor(Qt::green));
  // No value removes the override, and the theme's colour for the on state returns.
  button.setSelectedColor(std::nullopt);
  EXPECT_EQ(button.bgColor(), ZQLQtTheme::Color(theme.toggleButtonOnColor()));
}

TEST_F(ZQLControlsTest, AButtonReportsEachChangeOfItsPushedStateOnce) {
  ZQLButton button;
  std::vector<bool> states;
  button.setPushDownBlock([&](bool pushed) { states.push_back(pushed); });
  Press(button, QEvent::MouseButtonRelease);
  EXPECT_TRUE(states.empty()) << "a release of a button not pushed calls nothing";
  Press(button);
  Press(button, QEvent::MouseButtonRelease);
  button.setPushedState(true);
  button.setPushedState(true);
  // The press gives true, the release false and the first setPushedState(true) true again;
  // repeating it changes nothing and reports nothing.
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  button.setPushedState(false);
  button.setEnabled(false);
  Press(button);
  EXPECT_FALSE(button.getPushedState()) << "disabled";
  // The fourth entry is from setPushedState(false); the press on the disabled button adds none.
  EXPECT_EQ(states.size(), 4u);
}

TEST_F(ZQLControlsTest, TheBezelIsTheInsetRoundedRectangleInTheGradientForItsState) {
  ZQLButtonCell cell;
  // The path is inset by 1 on each side, so 100 by 24 becomes 98 by 22, starting at (1, 1).
  EXPECT_EQ(ZQLButtonCell::bezelPath(QRectF(0, 0, 100, 24)).boundingRect(), QRectF(1, 1, 98, 22));
  const ZQLGradient normal = theme.segmentedControlBackgroundGradient();
  const ZQLGradient pressed = theme.segmentedControlPressedBackgroundGradient();
  using Colors = std::pair<QColor, QColor>;
  EXPECT_EQ(cell.bezelColors(), (Colors{ZQLQtTheme::Color(normal.start), ZQLQtTheme::Color(normal.end)}));
  cell.setIsPressed(true);
  EXPECT_EQ(cell.bezelColors(), (Colors{ZQLQtTheme::Color(pressed.start), ZQLQtTheme::Color(pressed.end)}));
  cell.setPressedColor(QColor(Qt::blue));
  // A colour of its own takes the place of both ends of the pressed gradient, so the bezel has a
  // single colour.
  EXPECT_EQ(cell.bezelColors(), (Colors{QColor(Qt::blue), QColor(Qt::blue)})) << "flat";
  ZQLPopUpButtonCell popUp;
  popUp.setIsPressed(true);
  EXPECT_EQ(popUp.bezelColors(), (Colors{ZQLQtTheme::Color(normal.start), ZQLQtTheme::Color(normal.end)}))
      << "never pressed";
}

TEST_F(ZQLControlsTest, TheButtonBarRunsFromItsTopColourAtTheTopToItsBottomColour) {
  ZQLButtonBar bar;
  bar.resize(40, 100);
  QImage image(40, 100, QImage::Format_ARGB32);
  // Paints the bar into the image without showing it on a screen.
  bar.render(&image);
  const QColor top = ZQLQtTheme::Color(theme.buttonBarTopColor());
  const QColor bottom = ZQLQtTheme::Color(theme.buttonBarBottomColor());
  // Column 20 is the middle of the bar, and rows 0 and 99 are its first and last. A gradient need
  // not reach its exact end colours at these pixels, so a difference of 2 is allowed.
  EXPECT_NEAR(QColor(image.pixel(20, 0)).red(), top.red(), 2);
  EXPECT_NEAR(QColor(image.pixel(20, 99)).red(), bottom.red(), 2);
}

}  // namespace

}  // namespace zqlcontrols_test

// The controls in a real window on an X server without a screen: the test starts an Xvfb of its
// own (which picks a free display itself; xvfb-run's guessing collides with the servers of other
// programs on a shared machine) and runs this program again on it, where the window's controls are
// driven with xdotool and what the screen shows (ImageMagick's import) is compared with the
// control's own picture.
#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/controls/ZQLKnobView.h>
#include <shell/controls/ZQLMeterView.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/controls/ZQLScroller.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/controls/ZQLValidatedTextAlertController.h>

#include "ControlsTestApplication.h"

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zqlcontrols_real_window_test {

namespace {

constexpr const char* kChildFilter = "ZQLControlsInRealWindow.*";

TEST(ZQLControlsRealWindowTest, TheControlsFollowXdotoolInARealWindow) {
  if (controls_test::InRealWindow()) GTEST_SKIP() << "the window's own run";
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("import");
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_TOOL("convert");
  ZqXvfbDisplay display(800, 600);
  ZQ_REQUIRE_DISPLAY(display);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display.Display() + " ZQ_CONTROLS_REAL_WINDOW=1 " +
                                                   zqtest::Quoted(program) + " --gtest_filter=" + kChildFilter);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Runs a tool on the display of the environment (the test's Xvfb).
zqtest::CommandResult OnDisplay(const std::string& command) {
  const zqtest::CommandResult result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
  return result;
}

// "x y" of a point of the widget on the screen.
std::string At(QWidget& widget, QPointF point) {
  const QPoint global = widget.mapToGlobal(point.toPoint());
  return std::to_string(global.x()) + " " + std::to_string(global.y());
}

// Accepts texts of three characters or more.
class ThreeLetters : public ZQLValidatedTextAlertDelegate {
 public:
  bool isTextInputValid(const QString& text) override { return text.size() >= 3; }
};

template <typename Condition>
bool Eventually(Condition condition) {
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return condition();
  });
}

TEST(ZQLControlsInRealWindow, DrivenByXdotool) {
  if (!controls_test::InRealWindow())
    GTEST_SKIP() << "runs on the display of ZQLControlsRealWindowTest.TheControlsFollowXdotoolInARealWindow";
  controls_test::Application();
  QWidget window;
  window.setWindowTitle("Controls");
  auto* segmented = new ZQLSegmentedControl(&window);
  segmented->setGeometry(10, 10, 182, 24);
  segmented->setSegmentCount(3);
  segmented->setLabel("List", 0);
  segmented->setLabel("Grid", 1);
  segmented->setLabel("Map", 2);
  segmented->setSelectedSegment(0);
  segmented->setBadgeCount(2, 1);
  auto* knob = new ZQLKnobView(&window);
  knob->setGeometry(10, 50, 60, 60);
  knob->setStyle(0);
  knob->setDoubleValue(0);
  auto* slider = new ZQLRangedSlider(&window);
  slider->setGeometry(90, 70, 300, 20);
  slider->setStrokeWidth(3);
  slider->setMinValue(20);
  slider->setMaxValue(20000);
  slider->setLogarithmic(true);
  slider->setLowerBoundValue(300);
  slider->setUpperBoundValue(5000);
  auto* scroller = new ZQLScroller(&window);
  scroller->setGeometry(10, 130, 204, 12);
  scroller->setContentSize(1000);
  auto* meter = new ZQLMeterView(&window);
  meter->setGeometry(400, 10, 12, 80);
  auto* panel = new ZQLDisclosureViewController(&window);
  auto* content = new QLabel("Delay and sum");
  content->setMinimumHeight(60);
  panel->setDisclosedView(content);
  panel->setTitle("Beam type");
  panel->setGeometry(10, 160, 200, ZQLDisclosureViewController::kHeaderHeight + 60);
  window.setGeometry(50, 50, 420, 300);
  window.show();
  ASSERT_TRUE(Eventually([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }));
  window.activateWindow();
  ASSERT_TRUE(Eventually([&] { return window.isActiveWindow(); }));

  // The segmented control: a click selects the segment.
  OnDisplay("xdotool mousemove " + At(*segmented, segmented->segmentFrame(2).center()) + " click 1");
  EXPECT_TRUE(Eventually([&] { return segmented->selectedSegment() == 2; }));

  // The knob: a drag of 60 points over 60 + 60 moves 30 % of the range, a wheel notch a
  // sixtieth, Alt-click back to the neutral value.
  OnDisplay("xdotool mousemove " + At(*knob, {30, 30}) + " mousedown 1 mousemove " + At(*knob, {90, 34}) +
            " mouseup 1");
  EXPECT_TRUE(Eventually([&] { return std::abs(knob->currentValue() - 0.3) < 1e-9; })) << knob->currentValue();
  OnDisplay("xdotool mousemove " + At(*knob, {30, 30}) + " click 4");
  EXPECT_TRUE(Eventually([&] { return std::abs(knob->currentValue() - (0.3 + 2.0 / 60)) < 1e-9; }))
      << knob->currentValue();
  OnDisplay("xdotool keydown alt click 1 keyup alt");
  EXPECT_TRUE(Eventually([&] { return knob->currentValue() == 0; })) << knob->currentValue();

  // The ranged slider: the lower thumb dragged by a third of the usable width moves a decade.
  const double usable = slider->width() - 7.5 * slider->strokeWidth();
  const double pressX = 7.5 + slider->calculateValueNormalized(300) * (slider->width() - 15);
  OnDisplay("xdotool mousemove " + At(*slider, {pressX, 10}) + " mousedown 1 mousemove " +
            At(*slider, {pressX + usable / 3, 10}) + " mouseup 1");
  EXPECT_TRUE(Eventually([&] { return slider->lowerBoundValue() > 2500 && slider->lowerBoundValue() < 3500; }))
      << slider->lowerBoundValue();
  EXPECT_NEAR(slider->upperBoundValue(), 5000, 1e-6);

  // The scroller: a click on the empty track moves the handle there and is reported as a touch.
  int touches = 0;
  double reportedStart = -1;
  QObject::connect(scroller, &ZQLScroller::touchEnded, [&touches](ZQLScroller*) { ++touches; });
  QObject::connect(scroller, &ZQLScroller::selectionChanged,
                   [&reportedStart](ZQLScroller*, double start, double) { reportedStart = start; });
  OnDisplay("xdotool mousemove " + At(*scroller, {62, 6}) + " click 1");
  EXPECT_TRUE(Eventually([&] { return touches == 1 && std::abs(reportedStart - 0.3) < 1e-9; })) << reportedStart;

  // The disclosure panel folds to its header.
  bool folded = false;
  QObject::connect(panel, &ZQLDisclosureViewController::stateChanged,
                   [&folded](ZQLDisclosureViewController*, bool closed) { folded = closed; });
  OnDisplay("xdotool mousemove " + At(*panel->disclosureButton(), QPointF(panel->disclosureButton()->rect().center())) +
            " click 1");
  EXPECT_TRUE(Eventually([&] { return folded; }));
  EXPECT_EQ(panel->height(), ZQLDisclosureViewController::kHeaderHeight);

  // The validated alert as a sheet on the window: typed text enables OK once the delegate
  // accepts it, and Return ends the sheet with 1.
  ZQLValidatedTextAlertController alert;
  ThreeLetters delegate;
  alert.setDelegate(&delegate);
  std::optional<int> code;
  QObject::connect(&alert, &QDialog::finished, [&code](int result) { code = result; });
  alert.beginSheet(&window);
  ASSERT_TRUE(Eventually([&] { return alert.windowHandle() != nullptr && alert.windowHandle()->isExposed(); }));
  alert.activateWindow();
  ASSERT_TRUE(Eventually([&] { return alert.isActiveWindow() && alert.textField()->hasFocus(); }));
  EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
  OnDisplay("xdotool mousemove " + At(*alert.textField(), {10, 5}) + " type ab");
  ASSERT_TRUE(Eventually([&] { return alert.textField()->text() == "ab"; })) << alert.textField()->text().toStdString();
  EXPECT_FALSE(alert.okButton()->isEnabled());
  OnDisplay("xdotool key Return");
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  EXPECT_FALSE(code.has_value()) << "Return does nothing while OK is disabled";
  OnDisplay("xdotool type c");
  EXPECT_TRUE(Eventually([&] { return alert.okButton()->isEnabled(); }));
  OnDisplay("xdotool key Return");
  EXPECT_TRUE(Eventually([&] { return code.has_value(); }));
  EXPECT_EQ(code.value_or(-1), 1);
  window.activateWindow();
  ASSERT_TRUE(Eventually([&] { return window.isActiveWindow(); }));

  // What the screen shows of each control is the control's own picture (over the window's
  // background, which the grab of a translucent control leaves out).
  meter->setFloatValue(-2);
  meter->setFloatValue(-16);  // a critical peak over a bar into the warning zone
  OnDisplay("xdotool mousemove 700 500");
  ASSERT_TRUE(Eventually([&] { return segmented->cell().highlightedSegment() == -1; }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  ZqTestTempFolder folder;
  const QColor background = window.palette().color(QPalette::Window);
  for (QWidget* control : std::vector<QWidget*>{segmented, knob, slider, scroller, meter}) {
    const std::string name = control->metaObject()->className();
    SCOPED_TRACE(name);
    const std::string own = (folder / (name + "-own.png")).string();
    const std::string flattened = (folder / (name + "-own-flat.png")).string();
    const std::string screen = (folder / (name + "-screen.png")).string();
    ASSERT_TRUE(control->grab().toImage().save(QString::fromStdString(own)));
    OnDisplay("convert " + zqtest::Quoted(own) + " -background '" + background.name().toStdString() + "' -flatten " +
              zqtest::Quoted(flattened));
    const QPoint origin = control->mapToGlobal(QPoint(0, 0));
    OnDisplay("import -window root -crop " + std::to_string(control->width()) + "x" +
              std::to_string(control->height()) + "+" + std::to_string(origin.x()) + "+" + std::to_string(origin.y()) +
              " +repage " + zqtest::Quoted(screen));
    const zqtest::CommandResult compared = zqtest::Run("compare -metric AE -fuzz 8% " + zqtest::Quoted(screen) + " " +
                                                       zqtest::Quoted(flattened) + " null:");
    ASSERT_NE(compared.exitCode, 2) << compared.output;
    EXPECT_LE(std::stod(compared.output), control->width() * control->height() / 100.0) << compared.output;
  }
}

}  // namespace

}  // namespace zqlcontrols_real_window_test

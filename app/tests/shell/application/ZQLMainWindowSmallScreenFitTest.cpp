// The main window over the demo simulation on a screen of 1024 x 600, driven with xdotool: the
// window fits the screen, and every control of it lies on the screen, whole, where the pointer
// finds it (a control in a panel that scrolls once that panel is scrolled to it); the beam
// panel's "Mic", the right of the spectrum and the preset buttons take a click.
#include "DemoWindowFixture.h"

#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>

#include <string>
#include <vector>

namespace zqlmain_window_small_screen_fit_test {

namespace {

class ZQLMainWindowSmallScreenFitTest : public demo_window_test::DemoWindowTest {
 protected:
  ZQLMainWindowSmallScreenFitTest() : DemoWindowTest(1024, 600) {}

  static bool IsControl(QWidget* widget) {
    return qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) != nullptr ||
           qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<ZQLSegmentedControl*>(widget) != nullptr || qobject_cast<ZQLToggleButton*>(widget) != nullptr;
  }
  // Whether the widget and each of its parents up to the window show, each with some size.
  static bool Shown(QWidget* widget) {
    for (QWidget* up = widget; up != nullptr && !up->isWindow(); up = up->parentWidget()) {
      if (!up->isVisible() || up->width() <= 0 || up->height() <= 0) return false;
    }
    return true;
  }
  // The control scrolled into sight where a panel of it scrolls, as a user scrolls to it.
  static void ScrollTo(QWidget& control) {
    for (QWidget* up = control.parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(&control, 0, 0);
    }
    Spin();
  }
  // What is wrong with where the control lies: off the screen, cut by a parent, or under
  // something else where the pointer meets it; empty when it lies whole where the pointer finds it.
  std::string Unreachable(QWidget& control) {
    const QRect global(control.mapToGlobal(QPoint(0, 0)), control.size());
    const QRect screen = control.screen()->geometry();
    if (!screen.contains(global)) return "lies off the screen";
    if (control.visibleRegion().boundingRect() != control.rect()) return "is cut by a parent";
    const QPoint centre = global.center();
    xdotool_pointer::XdotoolPointer(display.Display()).MoveTo(centre);
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    // The tip of the control hovered before may still show there: it is no part of the window.
    while (under != nullptr && under->window()->windowType() == Qt::ToolTip) {
      under->window()->hide();
      under = QApplication::widgetAt(QCursor::pos());
    }
    if (under != &control && !control.isAncestorOf(under)) {
      return std::string("is under ") + (under != nullptr ? under->metaObject()->className() : "nothing");
    }
    return "";
  }
};

TEST_F(ZQLMainWindowSmallScreenFitTest, EveryControlOfTheWindowLiesOnTheScreenWhereThePointerFindsIt) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    ASSERT_NE(view, nullptr);
    auto* window = qobject_cast<QMainWindow*>(view->window());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Settles([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController);
    QWidget* stack = main->audioStackController->view();
    ASSERT_TRUE(Settles([&] { return Shown(stack) && stack->findChild<QPushButton*>() != nullptr; }))
        << "the listening panel";
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << "the window at " << window->frameGeometry().x() << ", " << window->frameGeometry().y() << " sized "
        << window->frameGeometry().width() << " x " << window->frameGeometry().height();

    int checked = 0;
    for (QWidget* control : window->findChildren<QWidget*>()) {
      if (control->window() != window || !IsControl(control) || !Shown(control)) continue;
      ScrollTo(*control);
      const std::string wrong = Unreachable(*control);
      EXPECT_EQ(wrong, "") << control->metaObject()->className() << " \"" << control->objectName().toStdString()
                           << "\" \"" << control->property("text").toString().toStdString() << "\"";
      ++checked;
    }
    EXPECT_GT(checked, 40) << "the window's controls";

    // The beam panel's single-microphone button.
    QPushButton* mic = nullptr;
    for (QPushButton* button : stack->findChildren<QPushButton*>()) {
      if (button->text() == "Mic" && Shown(button)) mic = button;
    }
    ASSERT_NE(mic, nullptr);
    ScrollTo(*mic);
    ClickAt(*mic, mic->rect().center());
    // The right end of the spectrum.
    ZQLSpectrumPlotView* spectrum = main->audioStackController->spectrumPlotView();
    ASSERT_NE(spectrum, nullptr);
    ScrollTo(*spectrum);
    EXPECT_EQ(Unreachable(*spectrum), "");
    ClickAt(*spectrum, QPoint(spectrum->width() - 8, spectrum->height() / 2));
    // The presets, each opening its file panel, which Escape closes.
    for (const char* name : {"loadPresetButton", "savePresetButton"}) {
      auto* button = window->findChild<QPushButton*>(name);
      ASSERT_NE(button, nullptr) << name;
      ASSERT_TRUE(Settles([&] { return Shown(button); })) << name << " shows with the live source";
      bool opened = false;
      // The panel runs a loop of its own: it is looked for from a timer of that loop.
      auto* watch = new QTimer(window);
      QObject::connect(watch, &QTimer::timeout, window, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* panel = qobject_cast<QFileDialog*>(top);
          if (panel == nullptr || !panel->isVisible()) continue;
          opened = true;
          panel->reject();
        }
      });
      watch->start(50);
      ClickAt(*button, button->rect().center());
      EXPECT_TRUE(Settles([&] { return opened; }, std::chrono::seconds(20))) << name << " opens its panel";
      delete watch;
    }
  });
}

}  // namespace

}  // namespace zqlmain_window_small_screen_fit_test

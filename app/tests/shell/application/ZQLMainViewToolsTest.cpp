// The main view's tools in the real window over the demo simulation, on an Xvfb display of the
// test's own: segments and their menu items are the same checkable actions, so choosing either
// sets both and the engine; the sliders and fields reach the sources and the beam; the view
// preferences are a popup; the camera export writes the view's read-back upright; a paused recording
// shows the map of its position.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLControlViews.h>
#include <shell/listening/SpectrogramPanelView.h>
#include <shell/listening/SpectrogramView.h>
#include <shell/listening/SpectrogramViewTools.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLTimeRuler.h>
#include <shell/timeline/ZQLTimeView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/widgets/ZQLQtTheme.h>

#include "DemoWindowFixture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpeedBounds.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/signalpath/SignalPath.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/task/TaskManager.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>
#include <core/weightings/ZqWeightings.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPoint>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zqlmain_view_tools_test {

namespace {

// Where the demo's 1 kHz tone lies in the camera's frame (60 degrees, at the array).
constexpr double kToneX = -1.5;
constexpr double kToneY = 0.5;
constexpr double kToneZ = 5.0;

struct Pixel {
  double x = 0;
  double y = 0;
};

// The middle of the reddest part (rows from the bottom): the top of the heat map is red. Each
// pixel weighs by how far its redness lies above nine tenths of the reddest: a 1 kHz tone's broad
// lobe at a few dB of dynamic range paints a wide plateau of the top colour, whose few reddest
// pixels scatter over it.
Pixel HottestPixel(const RawRgbImage& frame) {
  auto redness = [&](int x, int y) {
    const uint8_t* p =
        frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
    return int(p[0]) - int(p[1]);
  };
  int best = -1000;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) best = std::max(best, redness(x, y));
  }
  const double floor = 0.9 * best;
  double sumX = 0, sumY = 0, weight = 0;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) {
      const double w = redness(x, y) - floor;
      if (w > 0) {
        sumX += w * x;
        sumY += w * y;
        weight += w;
      }
    }
  }
  return {sumX / weight, sumY / weight};
}

// The grey pixels of the post-processing progress box, 200 x 50 points at the top middle of the
// picture (rows from the bottom).
int ProgressBoxPixels(const RawRgbImage& frame) {
  int count = 0;
  for (int y = std::max(0, frame.size.height - 50); y < frame.size.height; ++y) {
    for (int x = std::max(0, frame.size.width / 2 - 100); x < std::min(frame.size.width, frame.size.width / 2 + 100);
         ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      const bool neutral = std::abs(int(p[0]) - int(p[1])) <= 3 && std::abs(int(p[1]) - int(p[2])) <= 3;
      if (neutral && p[0] >= 70 && p[0] <= 122) ++count;
    }
  }
  return count;
}

// A main queue of the window's event loop that runs a check after each of its tasks, on the
// main thread: the check sees the views as each task leaves them, however many tasks one turn of
// the event loop runs. The check is set and cleared on the main thread; a task still queued when
// the queue goes runs without it.
class CheckedMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void SetCheck(std::function<void()> check) { mCheck->function = std::move(check); }
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task = std::move(task), check = mCheck] {
          task();
          if (check->function) check->function();
        },
        Qt::QueuedConnection);
  }
  ~CheckedMainQueue() override { mCheck->function = nullptr; }

 private:
  struct Check {
    std::function<void()> function;
  };
  const std::shared_ptr<Check> mCheck = std::make_shared<Check>();
};

// The application's activation and focus changes while this lives, as "<ms> active [<focus>]".
class ActivationLog {
 public:
  ActivationLog() {
    mState = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState state) {
      Add(state == Qt::ApplicationActive ? "active" : "inactive");
    });
    mFocus = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [this](QWindow*) { Add("focus"); });
  }
  ~ActivationLog() {
    QObject::disconnect(mState);
    QObject::disconnect(mFocus);
  }
  ActivationLog(const ActivationLog&) = delete;
  ActivationLog& operator=(const ActivationLog&) = delete;
  const std::string& Text() const { return mText; }

 private:
  void Add(const char* what) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart);
    const QWindow* focus = QGuiApplication::focusWindow();
    mText += "; " + std::to_string(since.count()) + " ms " + what + " [" +
             (focus != nullptr ? focus->title().toStdString() : std::string("none")) + "]";
  }

  const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
  QMetaObject::Connection mState;
  QMetaObject::Connection mFocus;
  std::string mText;
};

// A window of another X client on the display: Tk's, run by Debian's python3, until this goes.
class OtherClientWindow {
 public:
  explicit OtherClientWindow(const std::string& display) {
    const std::string script =
        "import os, tkinter; root = tkinter.Tk(); root.title('another program'); root.geometry('240x120+0+0'); "
        "root.wait_visibility(root); print(os.getpid(), int(root.wm_frame(), 16), flush=True); root.mainloop()";
    mOutput = ::popen(("DISPLAY=" + display + " exec /usr/bin/python3 -c " + zqtest::Quoted(script)).c_str(), "r");
    char line[128] = {};
    if (mOutput != nullptr && std::fgets(line, sizeof line, mOutput) != nullptr) {
      unsigned long window = 0;
      if (std::sscanf(line, "%d %lu", &mPid, &window) == 2) mWindow = std::to_string(window);
    }
  }
  ~OtherClientWindow() {
    if (mPid > 0) ::kill(mPid, SIGTERM);
    if (mOutput != nullptr) ::pclose(mOutput);
  }
  OtherClientWindow(const OtherClientWindow&) = delete;
  OtherClientWindow& operator=(const OtherClientWindow&) = delete;

  // The X window, in decimal; empty when it did not come up.
  const std::string& Window() const { return mWindow; }

 private:
  FILE* mOutput = nullptr;
  pid_t mPid = -1;
  std::string mWindow;
};

// Whether the X server shows the window (viewable, not merely known), by xdotool's search of
// the windows of that title.
bool Viewable(const std::string& display, const QWidget& window) {
  const zqtest::CommandResult listed =
      zqtest::RunForOutput("DISPLAY=" + display + " xdotool search --onlyvisible --name " +
                           zqtest::Quoted("^" + window.windowTitle().toStdString() + "$"));
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == std::to_string(window.winId())) return true;
  }
  return false;
}

// Pillow compares the screenshot of a button with its icon's file blended at the opacity over
// the background, the icon centred; prints the largest difference of a channel.
constexpr const char* kBlendedIconCheck =
    "import sys\n"
    "from PIL import Image\n"
    "shot = Image.open(sys.argv[1]).convert('RGB')\n"
    "icon = Image.open(sys.argv[2]).convert('RGBA')\n"
    "background = tuple(int(v) for v in sys.argv[3:6])\n"
    "opacity = float(sys.argv[6])\n"
    "left = (shot.width - icon.width) // 2\n"
    "top = (shot.height - icon.height) // 2\n"
    "worst = 0\n"
    "for y in range(shot.height):\n"
    "    for x in range(shot.width):\n"
    "        inside = 0 <= x - left < icon.width and 0 <= y - top < icon.height\n"
    "        colour = icon.getpixel((x - left, y - top)) if inside else (0, 0, 0, 0)\n"
    "        a = opacity * colour[3] / 255.0\n"
    "        wanted = [b * (1 - a) + c * a for b, c in zip(background, colour[:3])]\n"
    "        worst = max([worst] + [abs(s - w) for s, w in zip(shot.getpixel((x, y)), wanted)])\n"
    "print(round(worst, 1))\n";

class MainViewToolsWindowTest : public demo_window_test::DemoWindowTest {
 protected:
  MainViewToolsWindowTest() : MainViewToolsWindowTest(1400, 900) {}
  MainViewToolsWindowTest(int screenWidth, int screenHeight) : DemoWindowTest(screenWidth, screenHeight) {}

  static QWidget* Window() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->findChild<QMenuBar*>() != nullptr) return window;
    }
    return nullptr;
  }
  // The menu entry of that text.
  static QAction* MenuAction(const QString& text) {
    QWidget* window = Window();
    if (window == nullptr) return nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }
};

TEST_F(MainViewToolsWindowTest, MenuItemsAndSegmentsAreTheSameChoice) {
  RunWindow([&](ZQLCocoaApplication&) {
    ASSERT_TRUE(Settles([&] { return MenuAction("Slow") != nullptr; }));
    QAction* weightingC = MenuAction("dB(C)");
    QAction* weightingPa = MenuAction("Pa");
    QAction* octave = MenuAction("Oct");
    QAction* slow = MenuAction("Slow");
    ASSERT_TRUE(weightingC && weightingPa && octave && slow);
    ASSERT_TRUE(weightingC->actionGroup() && weightingC->actionGroup() == weightingPa->actionGroup())
        << "one group for the segments and their menu items";
    weightingC->trigger();
    Settles([&] {
      return Visualization().GetSoundWeighting() == ZqWeightings::CWeighting && weightingC->isChecked() &&
             weightingC->actionGroup()->checkedAction() == weightingC;
    });
    EXPECT_EQ(Visualization().GetSoundWeighting(), ZqWeightings::CWeighting);
    EXPECT_TRUE(weightingC->isChecked());
    EXPECT_EQ(weightingC->actionGroup()->checkedAction(), weightingC);
    weightingPa->trigger();
    Settles(
        [&] { return Visualization().GetSoundWeighting() == ZqWeightings::NoWeightingPa && !weightingC->isChecked(); });
    EXPECT_EQ(Visualization().GetSoundWeighting(), ZqWeightings::NoWeightingPa);
    EXPECT_FALSE(weightingC->isChecked());
    octave->trigger();
    Settles([&] { return octave->isChecked(); });
    EXPECT_TRUE(octave->isChecked());
    slow->trigger();
    Settles([&] { return Visualization().GetSoundPowerAverage() == ZqWeightings::Slow; });
    EXPECT_EQ(Visualization().GetSoundPowerAverage(), ZqWeightings::Slow);
    Visualization().SetSoundPowerAverage(ZqWeightings::Impulse);
    Settles([&] { return MenuAction("Impulse")->isChecked(); });
    EXPECT_TRUE(MenuAction("Impulse")->isChecked()) << "the map's averaging set elsewhere reaches the control";
  });
}

// The band filter is a single toggle: it starts on, so the first beam keeps its equaliser on, and
// the toggle and its menu item switch it off and on again.
TEST_F(MainViewToolsWindowTest, TheBandFilterStartsOnAndSwitchesTheFirstBeamsEqualiser) {
  RunWindow([&](ZQLCocoaApplication&) {
    std::shared_ptr<ParametricEqualizerConfig> equalizer;
    ASSERT_TRUE(Settles([&] {
      const auto beam = FirstBeam();
      const auto output = beam ? beam->GetOutputEffectNode() : nullptr;
      equalizer = output ? output->GetParametricEqualizerConfig() : nullptr;
      return equalizer != nullptr;
    }));
    QAction* band = MenuAction("Band Filter");
    ASSERT_NE(band, nullptr);
    Settles([&] { return band->isChecked() && equalizer->IsEnabled(); });
    EXPECT_TRUE(band->isChecked());
    EXPECT_TRUE(equalizer->IsEnabled()) << "the first beam takes the toggle's state, which starts on";
    band->trigger();
    Settles([&] { return !band->isChecked() && !equalizer->IsEnabled(); });
    EXPECT_FALSE(band->isChecked());
    EXPECT_FALSE(equalizer->IsEnabled());
    band->trigger();
    Settles([&] { return equalizer->IsEnabled(); });
    EXPECT_TRUE(equalizer->IsEnabled());
  });
}

TEST_F(MainViewToolsWindowTest, TheFieldsAndTheDistanceSliderReachTheSourcesAndTheBeam) {
  RunWindow([&](ZQLCocoaApplication&) {
    ASSERT_TRUE(Settles([&] { return FirstBeam() != nullptr; }));
    QWidget* window = Window();
    auto* temperature = window->findChild<QLineEdit*>("temperatureLabel");
    auto* speed = window->findChild<QLabel*>("soundSpeedLabel");
    auto* distanceField = window->findChild<QLineEdit*>("distanceLabel");
    auto* distance = window->findChild<QSlider*>("distanceSlider");
    ASSERT_TRUE(temperature && speed && distanceField && distance);
    EXPECT_EQ(temperature->text(), "20.0");
    EXPECT_EQ(speed->text(), "343.5 m/s");
    temperature->setText("-10");
    emit temperature->editingFinished();
    Settles([&] { return speed->text() == "325.5 m/s" && temperature->text() == "-10.0"; });
    EXPECT_EQ(speed->text(), "325.5 m/s");
    EXPECT_EQ(temperature->text(), "-10.0");
    distanceField->setText("9");
    emit distanceField->editingFinished();
    Settles([&] {
      return std::abs(FirstBeam()->GetSpatialController()->GetMainControllable()->GetFocalPoint().Abs() - 9.0f) <=
                 0.2f &&
             distanceField->text().left(1) == "9";
    });
    const auto focus = FirstBeam()->GetSpatialController()->GetMainControllable()->GetFocalPoint();
    EXPECT_NEAR(focus.Abs(), 9.0f, 0.2f) << "the beam's focal point follows the distance";
    EXPECT_EQ(distanceField->text().left(1), "9");
    // The slider's ends move the beam as far and as near as it goes; the field then shows the
    // focal point's distance from the array, where the stored distance put the slider back.
    const auto focalDistance = [&] {
      return FirstBeam()->GetSpatialController()->GetMainControllable()->GetFocalPoint().Abs();
    };
    distance->setValue(distance->maximum());
    Settles([&] {
      return focalDistance() > 20.0f && std::abs(distanceField->text().toDouble() - focalDistance()) <= 0.051;
    });
    const float far = focalDistance();
    EXPECT_GT(far, 20.0f);
    EXPECT_NEAR(distanceField->text().toDouble(), far, 0.051);
    distance->setValue(distance->minimum());
    Settles([&] { return focalDistance() < 1.0f && distanceField->text() == "0.5"; });
    EXPECT_LT(focalDistance(), 1.0f);
    EXPECT_EQ(distanceField->text(), "0.5") << "a distance below the slider's range shows its nearest";
  });
}

TEST_F(MainViewToolsWindowTest, TheViewPreferencesAreAPopupThatSwitchesTheCameraView) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(Settles([&] { return MenuAction("View Preferences…") != nullptr; }));
    QAction* preferences = MenuAction("View Preferences…");
    ASSERT_TRUE(preferences);
    preferences->trigger();
    Settles([&] {
      QWidget* shown = Window()->findChild<QWidget*>("viewPreferencesPopover");
      return shown != nullptr && shown->isVisible();
    });
    QWidget* popup = Window()->findChild<QWidget*>("viewPreferencesPopover");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(popup->isVisible());
    const auto main = Main(application);
    CameraView* camera = main->videoController->mainView()->GetCameraView();
    auto* colour = popup->findChild<QWidget*>("colorModeButton");
    auto* contours = popup->findChild<QWidget*>("showContoursButton");
    ASSERT_TRUE(colour && contours);
    const bool grey = camera->IsGrayscale();
    const bool contoursOn = Visualization().GetContoursOn();
    // Clicks on the switches, each waiting until its change has arrived.
    const std::function<bool()> turnedGrey = [&] { return camera->IsGrayscale() != grey; };
    const std::function<bool()> contoursSwitched = [&] { return Visualization().GetContoursOn() != contoursOn; };
    for (const auto& [toggle, switched] :
         {std::pair<QWidget*, std::function<bool()>>{colour, turnedGrey}, {contours, contoursSwitched}}) {
      const QPointF centre(toggle->width() / 2.0, toggle->height() / 2.0);
      QMouseEvent press(QEvent::MouseButtonPress, centre, toggle->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(toggle, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, centre, toggle->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(toggle, &release);
      Settles(switched);
    }
    EXPECT_NE(camera->IsGrayscale(), grey) << "the colour switch turned the picture";
    EXPECT_NE(Visualization().GetContoursOn(), contoursOn) << "the contour switch reached the map";
  });
}

// The live spectrum reaches the plot under the equaliser with its frequency resolution in the row
// under it, on the screen, and "Export Spectrum Image…" writes that plot as a PNG file of its
// size.
TEST_F(MainViewToolsWindowTest, TheSpectrumImageExportWritesThePlot) {
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("import");
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    ASSERT_TRUE(main && main->spectrumPlotController && main->spectrumPlotView);
    auto* plotView = Window()->findChild<QWidget*>("spectrumPlotView");
    ASSERT_NE(plotView, nullptr);
    ASSERT_TRUE(
        Settles([&] { return !main->spectrumPlotController->getCurrentPlotData().empty(); }, std::chrono::seconds(60)))
        << "the first beam's spectrum reaches the plot";

    // The resolution of the sets the plot draws: the listening rate over the FFT length of the
    // spectrum's 125 ms frames, the power of two at or above them.
    const double rate = FindModule<RuvodezuCameraModule>(*engine)->GetSignalPath()->GetAudioEndpoint()->GetSampleRate();
    const auto frame = static_cast<uint64_t>(rate * 0.125);
    uint64_t length = 1;
    while (length < frame) length *= 2;
    const auto drawn = main->spectrumPlotController->activeValueSet();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->GetSampleRate(), rate);
    EXPECT_EQ(drawn->GetSpectrum().size(), length / 2 + 1);
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "Resolution: %.2f Hz", rate / static_cast<double>(length));
    QLabel* resolution = main->spectrumPlotController->plotResolutionLabel;
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->objectName().toStdString(), "plotResolutionLabel");
    EXPECT_EQ(resolution->text().toStdString(), wanted);
    // On the screen under the plot: the screenshot of its place is the label as it draws itself,
    // and holds its light text.
    const QPoint labelAt = resolution->mapToGlobal(QPoint(0, 0));
    EXPECT_GE(labelAt.y(), plotView->mapToGlobal(QPoint(0, plotView->height())).y()) << "under the plot";
    ASSERT_TRUE(resolution->isVisible());
    Spin();
    const std::string labelShot = (folders.Path() / "spectrum-resolution-shot.png").string();
    const zqtest::CommandResult shot =
        zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " +
                    std::to_string(resolution->width()) + "x" + std::to_string(resolution->height()) + "+" +
                    std::to_string(labelAt.x()) + "+" + std::to_string(labelAt.y()) + " " + zqtest::Quoted(labelShot));
    ASSERT_EQ(shot.exitCode, 0) << shot.output;
    const QImage onScreen = QImage(QString::fromStdString(labelShot)).convertToFormat(QImage::Format_RGB32);
    const QImage drawnLabel = resolution->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(onScreen.size(), drawnLabel.size());
    int worst = 0;
    int light = 0;
    for (int y = 0; y < onScreen.height(); ++y) {
      for (int x = 0; x < onScreen.width(); ++x) {
        const QColor a = onScreen.pixelColor(x, y);
        const QColor b = drawnLabel.pixelColor(x, y);
        worst = std::max(
            {worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        if (a.lightness() > 160) ++light;
      }
    }
    EXPECT_LE(worst, 2) << "the screen shows the label " << labelShot;
    EXPECT_GT(light, 20) << "its text " << labelShot;
    QAction* exportImage = MenuAction("Export Spectrum Image…");
    ASSERT_NE(exportImage, nullptr);
    exportImage->trigger();
    Settles([&] { return Window()->findChild<QFileDialog*>("exportSavePanel") != nullptr; });
    auto* panel = Window()->findChild<QFileDialog*>("exportSavePanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->selectedFiles().value(0).contains("FFT-Export-"))
        << panel->selectedFiles().value(0).toStdString();
    panel->setDirectory(QString::fromStdString(folders.Path().string()));
    std::filesystem::path path;
    QObject::connect(panel, &QFileDialog::fileSelected, [&](const QString& file) { path = file.toStdString(); });
    static_cast<QDialog*>(panel)->accept();
    Settles([&] { return !path.empty() && std::filesystem::exists(path); });
    EXPECT_EQ(path.parent_path(), folders.Path());
    EXPECT_EQ(path.filename().string().rfind("FFT-Export-", 0), 0u) << path;
    ASSERT_TRUE(std::filesystem::exists(path));
    // The PNG's header holds its width and height, big-endian, at bytes 16 and 20.
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> header(24);
    file.read(reinterpret_cast<char*>(header.data()), 24);
    const auto number = [&](int at) {
      return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    EXPECT_EQ(number(16), plotView->width());
    EXPECT_EQ(number(20), plotView->height());
    EXPECT_EQ(std::system(("pngcheck -q '" + path.string() + "' >/dev/null").c_str()), 0);
  });
}

// "Show Spectrogram" opens the spectrogram window over the listening beam's spectra, where the
// demo's 1 kHz tone is the brightest row of the screen's picture; its export button is the icon
// at 80 % over the panel. Another program's window taking the focus hides it, the main window
// taking it back shows it with its range; closing it lets go of its calculator, and the next
// request opens a new window.
TEST_F(MainViewToolsWindowTest, TheSpectrogramWindowShowsTheListeningBeamsSpectra) {
  ZQ_REQUIRE_TOOL("import");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZQ_REQUIRE_PYTHON_MODULE("tkinter");
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    ASSERT_TRUE(main);
    ASSERT_TRUE(Settles([&] { return FirstBeam() != nullptr; }, std::chrono::seconds(60)));
    QAction* show = MenuAction("Show Spectrogram");
    ASSERT_NE(show, nullptr);
    const ActivationLog activation;
    show->trigger();
    Settles([&] {
      QWidget* shown = SpectrogramViewTools::openWindow();
      auto* view = shown != nullptr ? shown->findChild<SpectrogramPanelView*>() : nullptr;
      return view != nullptr && view->isVisible() && main->spectrogramController()->IsShown();
    });
    QWidget* window = SpectrogramViewTools::openWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = window->findChild<SpectrogramPanelView*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(main->spectrogramController()->IsShown());
    EXPECT_TRUE(Settles(
        [&] {
          // A second of history: the newest few rows are left out of the picture.
          const std::shared_ptr<SpectrogramData> data = panel->spectrogramData();
          if (!data || data->rows() < 40 || panel->view()->framesDrawn() < 2) return false;
          const float* row = data->data() + 20 * data->bins();
          return std::any_of(row, row + data->bins(), [](float v) { return v > 0.0f; });
        },
        std::chrono::seconds(30)))
        << "the history of the spectra arrives and is drawn";
    // A linear axis around the tone, and the gain that brings the history's peak to the top.
    panel->logarithmicSwitch()->setChecked(false);
    panel->minimumField()->setText("500");
    emit panel->minimumField()->returnPressed();
    panel->maximumField()->setText("1500");
    emit panel->maximumField()->returnPressed();
    const uint64_t drawn = panel->view()->framesDrawn();
    const int ticks = panel->view()->refreshTicks();
    const SpectrogramData* history = panel->spectrogramData().get();
    ASSERT_TRUE(Settles([&] { return panel->view()->framesDrawn() > drawn + 2; }))
        << "frames " << drawn << " -> " << panel->view()->framesDrawn() << ", refresh ticks " << ticks << " -> "
        << panel->view()->refreshTicks() << ", new data " << (panel->spectrogramData().get() != history)
        << ", view shown " << panel->view()->isVisible() << ", window exposed "
        << (window->windowHandle() != nullptr && window->windowHandle()->isExposed()) << ", since the request"
        << activation.Text();
    SpectrogramView* view = panel->view();
    const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
    const std::string shot = ::testing::TempDir() + "spectrogram-shot-" + std::to_string(getpid()) + ".png";
    const zqtest::CommandResult result =
        zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(view->width()) +
                    "x" + std::to_string(view->height()) + "+" + std::to_string(topLeft.x()) + "+" +
                    std::to_string(topLeft.y()) + " " + zqtest::Quoted(shot));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    QImage picture(QString::fromStdString(shot));
    ASSERT_FALSE(picture.isNull());
    // The brightest row in the right half: the colours' places along the map (black, cyan,
    // yellow, orange, red) summed, the grid's grey lines left out.
    int brightest = -1;
    double best = -1.0;
    for (int y = 0; y < picture.height(); ++y) {
      double sum = 0.0;
      for (int x = picture.width() / 2; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.red() == c.green() && c.green() == c.blue()) continue;
        sum += c.red() < 128 ? c.green() / 255.0 : 2.0 + (255 - c.green()) / 127.5;
      }
      if (sum > best) {
        best = sum;
        brightest = y;
      }
    }
    // 500 to 1500 Hz: 1 kHz lies half-way up.
    EXPECT_NEAR(brightest, picture.height() / 2.0, picture.height() / 20.0);

    // The export button, away from the pointer: its icon at 0.8 over the panel's background.
    QToolButton* exportButton = panel->exportButton();
    ASSERT_NE(exportButton, nullptr);
    xdotool_pointer::XdotoolPointer(display.Display()).MoveTo(view->mapToGlobal(view->rect().center()));
    Settles([&] { return !exportButton->underMouse(); });
    EXPECT_FALSE(exportButton->hasFocus()) << "no focus frame over the icon";
    const QPoint buttonAt = exportButton->mapToGlobal(QPoint(0, 0));
    const std::string buttonShot = (folders.Path() / "spectrogram-export-button.png").string();
    const zqtest::CommandResult grabbed = zqtest::Run(
        "DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(exportButton->width()) + "x" +
        std::to_string(exportButton->height()) + "+" + std::to_string(buttonAt.x()) + "+" +
        std::to_string(buttonAt.y()) + " " + zqtest::Quoted(buttonShot));
    ASSERT_EQ(grabbed.exitCode, 0) << grabbed.output;
    const std::string check = (folders.Path() / "blended-icon.py").string();
    std::ofstream(check) << kBlendedIconCheck;
    const QColor background = ZQLQtTheme::Color(ZQLThemeManager::currentTheme().zqlViewBackgroundColor());
    const zqtest::CommandResult compared = zqtest::Run(
        "/usr/bin/python3 " + zqtest::Quoted(check) + " " + zqtest::Quoted(buttonShot) + " " +
        zqtest::Quoted((std::filesystem::path(ZQ_APP_DATA_DIR) / "images" / "exportTemplate.png").string()) + " " +
        std::to_string(background.red()) + " " + std::to_string(background.green()) + " " +
        std::to_string(background.blue()) + " 0.8");
    ASSERT_EQ(compared.exitCode, 0) << compared.output;
    EXPECT_LE(std::stod(compared.output), 2.0) << "the largest difference of a channel";

    // Another program's window takes the focus: the window hides, still open.
    ASSERT_TRUE(Viewable(display.Display(), *window)) << "open and mapped";
    const OtherClientWindow other(display.Display());
    ASSERT_FALSE(other.Window().empty()) << "Tk's window came up";
    Xdotool("windowfocus --sync " + other.Window());
    EXPECT_TRUE(Settles(
        [&] {
          return QGuiApplication::applicationState() != Qt::ApplicationActive && !window->isVisible() &&
                 !Viewable(display.Display(), *window);
        },
        std::chrono::seconds(30)))
        << "hidden while the application is inactive";
    EXPECT_EQ(SpectrogramViewTools::openWindow(), window);
    EXPECT_TRUE(main->spectrogramController()->IsShown()) << "hidden, not closed";
    // The main window takes it back: the window shows again with its range.
    Xdotool("windowfocus --sync " + std::to_string(Window()->winId()));
    EXPECT_TRUE(Settles(
        [&] {
          return QGuiApplication::applicationState() == Qt::ApplicationActive && window->isVisible() &&
                 Viewable(display.Display(), *window);
        },
        std::chrono::seconds(30)))
        << "shown again when the application is active";
    EXPECT_EQ(panel->frequencyRange().minFreqValue, 500.0f);
    EXPECT_EQ(panel->frequencyRange().maxFreqValue, 1500.0f);
    EXPECT_EQ(panel->minimumField()->text().toStdString(), "500");
    EXPECT_EQ(panel->maximumField()->text().toStdString(), "1500");
    EXPECT_FALSE(panel->logarithmicSwitch()->isChecked());
    window->close();
    Settles([&] { return !main->spectrogramController()->IsShown() && SpectrogramViewTools::openWindow() == nullptr; });
    EXPECT_FALSE(main->spectrogramController()->IsShown());
    EXPECT_EQ(SpectrogramViewTools::openWindow(), nullptr);
  });
}

// The gain and the range apply to the whole history: columns drawn long before a change of the
// gain slider or of the range fields show under the new gain and range as the newest do, live
// after the window has been hidden and shown again, and with the history standing still.
TEST_F(MainViewToolsWindowTest, TheSpectrogramsOldColumnsFollowTheGainAndTheRange) {
  ZQ_REQUIRE_TOOL("import");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_PYTHON_MODULE("tkinter");
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    ASSERT_TRUE(main);
    ASSERT_TRUE(Settles([&] { return FirstBeam() != nullptr; }, std::chrono::seconds(60)));
    QAction* show = MenuAction("Show Spectrogram");
    ASSERT_NE(show, nullptr);
    show->trigger();
    ASSERT_TRUE(Settles([&] {
      QWidget* shown = SpectrogramViewTools::openWindow();
      auto* view = shown != nullptr ? shown->findChild<SpectrogramPanelView*>() : nullptr;
      return view != nullptr && view->isVisible() && main->spectrogramController()->IsShown();
    }));
    auto* panel = SpectrogramViewTools::openWindow()->findChild<SpectrogramPanelView*>();
    ASSERT_NE(panel, nullptr);
    panel->logarithmicSwitch()->setChecked(false);
    panel->minimumField()->setText("500");
    emit panel->minimumField()->returnPressed();
    panel->maximumField()->setText("1500");
    emit panel->maximumField()->returnPressed();
    SpectrogramView* view = panel->view();
    // Thirteen seconds of history: from 0.45 to 0.7 of the width, columns 6 to 11 s before any change.
    // The history grows by the spectra the engine computes in time, so how soon it fills is a speed.
    ASSERT_TRUE(Settles(
        [&] {
          const std::shared_ptr<SpectrogramData> data = panel->spectrogramData();
          if (!data || data->rows() < 300) return false;
          const float* row = data->data() + 260 * data->bins();
          return std::any_of(row, row + data->bins(), [](float v) { return v > 0.0f; });
        },
        ZqSpeedBound(std::chrono::seconds(60))))
        << "the history fills";
    const auto grab = [&](const std::string& name) {
      const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
      const std::string shot = ::testing::TempDir() + name;
      const zqtest::CommandResult result =
          zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(view->width()) +
                      "x" + std::to_string(view->height()) + "+" + std::to_string(topLeft.x()) + "+" +
                      std::to_string(topLeft.y()) + " " + zqtest::Quoted(shot));
      EXPECT_EQ(result.exitCode, 0) << result.output;
      return QImage(QString::fromStdString(shot));
    };
    // A colour's place along the map (black 0, cyan 1, yellow 2, red 4); the grid's grey is none.
    const auto place = [](const QColor& c) -> std::optional<double> {
      if (c.red() == c.green() && c.green() == c.blue() && c.red() != 0) return std::nullopt;
      return c.red() < 128 ? c.green() / 255.0 : 2.0 + (255 - c.green()) / 127.5;
    };
    // The mean place over columns from..to (fractions of the width), all rows.
    const auto meanPlace = [&](const QImage& picture, double from, double to) {
      double sum = 0.0;
      int count = 0;
      for (int x = static_cast<int>(picture.width() * from); x < static_cast<int>(picture.width() * to); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
          if (const std::optional<double> p = place(picture.pixelColor(x, y))) {
            sum += *p;
            ++count;
          }
        }
      }
      return count > 0 ? sum / count : 0.0;
    };
    // The row of the largest summed place over the columns from..to.
    const auto brightestRow = [&](const QImage& picture, double from, double to) {
      int brightest = -1;
      double best = -1.0;
      for (int y = 0; y < picture.height(); ++y) {
        double sum = 0.0;
        for (int x = static_cast<int>(picture.width() * from); x < static_cast<int>(picture.width() * to); ++x) {
          sum += place(picture.pixelColor(x, y)).value_or(0.0);
        }
        if (sum > best) {
          best = sum;
          brightest = y;
        }
      }
      return brightest;
    };
    const auto redrawn = [&](const std::function<void()>& change) {
      const uint64_t drawn = view->framesDrawn();
      change();
      return Settles([&] { return view->framesDrawn() > drawn; });
    };

    // Another program takes the focus and gives it back: the window hides and shows again, and
    // the view goes on drawing.
    QWidget* window = SpectrogramViewTools::openWindow();
    const OtherClientWindow other(display.Display());
    ASSERT_FALSE(other.Window().empty()) << "Tk's window came up";
    Xdotool("windowfocus --sync " + other.Window());
    ASSERT_TRUE(Settles([&] { return !window->isVisible(); }, std::chrono::seconds(30)));
    Xdotool("windowfocus --sync " + std::to_string(Window()->winId()));
    ASSERT_TRUE(
        Settles([&] { return window->isVisible() && Viewable(display.Display(), *window); }, std::chrono::seconds(30)));
    ASSERT_TRUE(redrawn([] {})) << "frames after showing again";

    // Live: 20 dB more gain brightens the old columns as much as the newest.
    QSlider* gain = panel->gainSlider();
    ASSERT_LE(gain->value() + 200, gain->maximum()) << "room for 20 dB more from the suggested gain";
    const QImage before = grab("spectrogram-gain-before.png");
    ASSERT_TRUE(redrawn([&] { gain->setValue(gain->value() + 200); }));
    const QImage brighter = grab("spectrogram-gain-after.png");
    const double oldBefore = meanPlace(before, 0.45, 0.7);
    const double oldAfter = meanPlace(brighter, 0.45, 0.7);
    const double newBefore = meanPlace(before, 0.9, 1.0);
    const double newAfter = meanPlace(brighter, 0.9, 1.0);
    EXPECT_GT(oldAfter - oldBefore, 0.5) << "old columns " << oldBefore << " -> " << oldAfter << ", newest "
                                         << newBefore << " -> " << newAfter;
    EXPECT_NEAR(oldAfter - oldBefore, newAfter - newBefore, 0.5) << "old and new columns move alike";

    // Still: every column is old; less gain darkens them all, a new range moves the tone in them.
    main->spectrogramController()->SetPaused(true);
    ASSERT_TRUE(Settles([&] { return main->spectrogramController()->calculator()->IsPaused(); }));
    const QImage still = grab("spectrogram-still.png");
    ASSERT_TRUE(redrawn([&] { gain->setValue(gain->value() - 200); }));
    const QImage darker = grab("spectrogram-still-darker.png");
    EXPECT_LT(meanPlace(darker, 0.45, 0.9) - meanPlace(still, 0.45, 0.9), -0.5)
        << meanPlace(still, 0.45, 0.9) << " -> " << meanPlace(darker, 0.45, 0.9);
    EXPECT_NEAR(brightestRow(darker, 0.45, 0.7), darker.height() / 2.0, darker.height() / 20.0)
        << "1 kHz half-way up 500 to 1500 Hz";
    ASSERT_TRUE(redrawn([&] {
      panel->maximumField()->setText("3500");
      emit panel->maximumField()->returnPressed();
    }));
    const QImage wider = grab("spectrogram-still-wider.png");
    EXPECT_NEAR(brightestRow(wider, 0.45, 0.7), wider.height() * 5.0 / 6.0, wider.height() / 20.0)
        << "1 kHz a sixth up 500 to 3500 Hz";
    main->spectrogramController()->SetPaused(false);
  });
}

// On a screen with room for the video area at the picture's shape.
class MainViewToolsLargeScreenTest : public MainViewToolsWindowTest {
 protected:
  MainViewToolsLargeScreenTest() : MainViewToolsWindowTest(1920, 1200) {}
};

// A recording opened from the recordings panel plays; paused, one post-processing pass computes
// the map of the paused position, which the main picture then shows, peaking on the demo's tone,
// and its progress shows over the picture while it runs. A step forward while paused makes one
// more pass.
TEST_F(MainViewToolsLargeScreenTest, APausedRecordingShowsTheMapOfItsPosition) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (view == nullptr) view = window->findChild<ZQLCocoaOpenGlView*>("mainVideoOpenGlView");
    }
    ASSERT_NE(view, nullptr);
    const auto main = Main(application);
    ASSERT_TRUE(main && main->videoController);
    const auto record = main->videoController->mainView();
    const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
    ASSERT_TRUE(plotting);
    std::atomic<int> plots{0};
    // Plots published while a pass runs that has not delivered yet: the pass's own.
    std::atomic<int> passPlots{0};
    std::atomic<int64_t> base{-1};
    const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
      if (!plot) return;
      ++plots;
      const int64_t passes = base.load();
      if (passes >= 0 && main->startedPasses() > passes && main->deliveredPasses() == passes) ++passPlots;
    });
    // Spectra shown while a pass runs that has not delivered yet: the pass's own (the live
    // spectrum stops with the playback).
    std::mutex spectrumMutex;
    std::vector<std::shared_ptr<FFTValueTransformer::FFTValueSet>> passSpectra;
    const ZqScopedConnection spectra =
        ZqScopedConnection::Create(main->fftValueTransformer()->ConnectToFFTValueSetUpdated(
            [&](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
              const int64_t passes = base.load();
              if (!set || passes < 0 || main->startedPasses() <= passes || main->deliveredPasses() != passes) return;
              std::lock_guard<std::mutex> lock(spectrumMutex);
              passSpectra.push_back(set);
            }));
    const auto waitForPlots = [&](int more) {
      const int target = plots.load() + more;
      return ZqWaitUntil(
          [&] {
            QApplication::processEvents();
            return plots.load() >= target;
          },
          std::chrono::seconds(90));
    };
    ASSERT_TRUE(waitForPlots(1)) << "the live demo runs first";
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    const std::string folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path recording = demo_window_test::PlaceDemoSimulation(folder);
    browser->openFile(recording.string());
    const auto session = FindModule<RuvodezuCameraModule>(*engine)->GetSession();
    const auto file = session->GetSessionResource<FileSessionResource>();
    ASSERT_TRUE(file);
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return main->selectedSource() == FileSessionResource::kResourceKey && file->GetPlaybackState() == "Playing";
        },
        std::chrono::seconds(60)))
        << "the recording plays";
    // The video area at the picture's shape (the timeline took its room), so that the camera's
    // frame fills it.
    for (int attempt = 0; attempt < 5 && std::abs(view->width() * 9 - view->height() * 16) > 32; ++attempt) {
      const int wanted = view->window()->width() + view->height() * 16 / 9 - view->width();
      view->window()->resize(wanted, view->window()->height());
      Settles([&] { return view->window()->width() == wanted; }, std::chrono::seconds(10));
      // The bars take their rows at the new width.
      ASSERT_TRUE(WindowLaidOut(application));
    }

    ASSERT_TRUE(waitForPlots(10)) << "the recording's map reaches the window";
    // The selection controls work for the recording: the edit button opens the range editor.
    Settles([&] {
      return MenuAction("Clear Selection")->isEnabled() &&
             !Window()->findChild<QMenu*>("privacyRestrictionsMenu")->menuAction()->isEnabled();
    });
    EXPECT_TRUE(MenuAction("Clear Selection")->isEnabled());
    EXPECT_FALSE(Window()->findChild<QMenu*>("privacyRestrictionsMenu")->menuAction()->isEnabled());
    auto* edit = Window()->findChild<QToolButton*>("editSelectionButton");
    ASSERT_TRUE(edit && edit->isEnabled());
    edit->click();
    Settles([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "selectionEditPopover") return top->isVisible() && edit->isChecked();
      }
      return false;
    });
    QWidget* editor = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "selectionEditPopover") editor = top;
    }
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(edit->isChecked());
    editor->hide();
    Settles([&] { return !edit->isChecked(); });
    EXPECT_FALSE(edit->isChecked());
    EXPECT_EQ(main->startedPasses(), 0) << "no pass while the recording plays";

    EXPECT_FALSE(plotting->IsPaused());
    base = main->deliveredPasses();
    QAction* pause = MenuAction("Pause");
    ASSERT_NE(pause, nullptr);
    // The picture while the pass has reported progress and not yet its end: read right after
    // the main thread took a progress report, so that a starved main thread that takes the whole
    // pass's reports in one turn still sees one of them.
    std::shared_ptr<RawRgbImage> during;
    CheckedMainQueue checked;
    checked.SetCheck([&] {
      if (!during && plotting->IsPaused() && plotting->GetProgress() < 0.99) {
        EXPECT_EQ(plotting->GetProgressText(), "Calculating...");
        during = view->readPixelBuffer(3);
      }
    });
    {
      const ZQLCocoaDispatch::ScopedMainQueue checking(checked);
      pause->trigger();
      // The pass posts its reports before it counts as delivered: a task posted after that runs
      // after all of them.
      auto reported = std::make_shared<std::atomic<bool>>(false);
      bool posted = false;
      ASSERT_TRUE(ZqWaitUntil(
          [&] {
            QApplication::processEvents();
            if (!posted && main->deliveredPasses() == base.load() + 1) {
              posted = true;
              ZQLCocoaDispatch::dispatchAsync([reported] { *reported = true; });
            }
            return reported->load();
          },
          std::chrono::seconds(60)))
          << "pausing computes a pass";
    }
    checked.SetCheck(nullptr);
    EXPECT_TRUE(plotting->IsPaused()) << "the sound map knows the recording is paused";
    ASSERT_TRUE(during) << "the pass's progress reached the sound map";
    EXPECT_GT(ProgressBoxPixels(*during), 4000) << "the pass's progress shows over the picture";
    EXPECT_EQ(file->GetPlaybackState(), "Not playing");
    EXPECT_EQ(main->startedPasses(), base.load() + 1) << "one pass";
    EXPECT_GE(passPlots.load(), 1) << "the pass's map went to the picture";
    {
      // The pass's spectrum of the listening beam peaks at the tone.
      std::lock_guard<std::mutex> lock(spectrumMutex);
      ASSERT_EQ(passSpectra.size(), 1u) << "the pass's spectrum is shown";
      const std::vector<float>& bins = passSpectra.front()->GetSpectrum();
      const auto peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
      EXPECT_NEAR(static_cast<double>(peak) * passSpectra.front()->GetFrequencyResolution(), 1000.0, 20.0);
      EXPECT_EQ(main->fftValueTransformer()->GetCurrentValueSet(), passSpectra.front());
    }
    const ZqTimestamp paused = std::get<2>(file->GetStartStopCurrentTimestamp());

    // The picture draws the pass's map: its hottest point lies on the tone.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    const std::shared_ptr<RawRgbImage> frame = view->readPixelBuffer(3);
    ASSERT_TRUE(frame);
    const double width = frame->size.width;
    const double height = frame->size.height;
    ASSERT_NEAR(width / height, 16.0 / 9.0, 0.02) << "the video area keeps the picture's shape";
    const double halfFieldTangent = std::tan(30.0 * M_PI / 180.0);
    const double toneX = (kToneX / kToneZ / halfFieldTangent + 1.0) * width / 2.0;
    const double toneY = (kToneY / kToneZ / halfFieldTangent * width / height + 1.0) * height / 2.0;
    const Pixel hottest = HottestPixel(*frame);
    EXPECT_NEAR(hottest.x, toneX, width / 13.0) << "hottest at " << hottest.x << ", " << hottest.y;
    EXPECT_NEAR(hottest.y, toneY, height / 9.0) << "hottest at " << hottest.x << ", " << hottest.y;
    EXPECT_LT(ProgressBoxPixels(*frame), 400) << "the finished pass's progress is gone";

    // A step while paused moves the position and makes the map of the new one.
    base = main->deliveredPasses();
    const int stepPlots = passPlots.load();
    MenuAction("Step Forward")->trigger();
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return main->deliveredPasses() == base.load() + 1;
        },
        std::chrono::seconds(60)))
        << "the step computes a pass";
    EXPECT_GT(passPlots.load(), stepPlots);
    EXPECT_EQ(file->GetPlaybackState(), "Not playing") << "a step leaves the recording paused";
    EXPECT_NEAR((std::get<2>(file->GetStartStopCurrentTimestamp()) - paused).GetSeconds(), 0.125, 0.01);
  });
}

}  // namespace

namespace {

// The bar's time display is the timeline's: a click moves it to the next mode, whose zone the
// timeline's ruler takes; the timeline's lock-follow, zoom and marker-area items are in the
// window's "Timeline" menu, the marker-area ones usable on a recording only.
TEST_F(MainViewToolsWindowTest, TheTimeDisplayDrivesTheRulerAndTheTimelineHasItsMenu) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(
        Settles([&] { return Window() != nullptr && Window()->findChild<ZQLTimeView*>("timeView") != nullptr; }));
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    auto* time = window->findChild<ZQLTimeView*>("timeView");
    ASSERT_NE(time, nullptr);
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto timeline =
        root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
    ASSERT_TRUE(timeline && timeline->timeRuler());
    ASSERT_TRUE(Settles([&] { return time->timeString() != ZQLTimeView::kNoTime; }))
        << "the live source's time is shown";
    ASSERT_EQ(time->timeShowing(), 0) << "live time";
    ASSERT_EQ(time->activeTimeMode(), 1);
    const QPoint centre(time->width() / 2, time->height() / 2);
    for (const int mode : {0, 1}) {
      QMouseEvent press(QEvent::MouseButtonPress, centre, time->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(time, &press);
      Settles([&] { return time->activeTimeMode() == mode && timeline->timeRuler()->timeRulerPresentation() == mode; });
      EXPECT_EQ(time->activeTimeMode(), mode);
      EXPECT_EQ(timeline->timeRuler()->timeRulerPresentation(), mode) << "the ruler shows the display's zone";
    }
    QMenu* menu = window->findChild<QMenu*>("timelineMenu");
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"Clear Selection", "Zoom to Selection", "Set Start of Selection",
                                  "Set End of Selection", "Lock Follow", "Zoom In", "Zoom Out"}));
    EXPECT_EQ(menu->actions().at(5), timeline->lockFollowMenuItem());
    EXPECT_FALSE(MenuAction("Zoom to Selection")->isEnabled()) << "a live source has no marker area";
    auto* edit = window->findChild<QWidget*>("editSelectionButton");
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isEnabled());
  });
}

// With a recording playing, the edit button opens the range editor over the timeline with the
// recording's range; a typed start moves the timeline's marker area; "Done" closes the editor
// and releases the button.
TEST_F(MainViewToolsWindowTest, TheRangeEditorOfARecordingSetsTheTimelinesMarkerArea) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(Settles([&] { return application.productController() && application.sourceBrowserPane(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser =
        root ? std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController) : nullptr;
    const auto timeline =
        root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(browser && timeline && pane);
    const std::string folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    demo_window_test::PlaceDemoSimulation(folder);
    ZQLFileBrowserView* view = pane->fileBrowserView();
    ASSERT_TRUE(Settles([&] { return view->fileListModel()->rowCount() == 1; }));
    const QPoint at = view->visualRect(view->fileListModel()->index(0)).topLeft() + QPoint(20, 10);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton),
                        Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &event);
    }
    QWidget* window = Window();
    auto* edit = window->findChild<QToolButton*>("editSelectionButton");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(Settles([&] {
      return timeline->source() == ZQLTimelineViewController::kFileSource && edit->isEnabled();
    })) << "the recording plays and its marker area can be edited";
    ASSERT_TRUE(Settles([&] { return MenuAction("Zoom to Selection")->isEnabled(); }));
    // The overlay takes the recording's range a moment after the source changes.
    ASSERT_TRUE(Settles([&] {
      const auto first = timeline->overlayView()->startTimestamp();
      const auto last = timeline->overlayView()->endTimestamp();
      return first && last && last->nanoSecondsSince1970() - first->nanoSecondsSince1970() > 2'000'000'000;
    })) << "the recording's range reaches the timeline";
    const ZQLStreamTimestamp start = *timeline->overlayView()->startTimestamp();
    const ZQLStreamTimestamp end = *timeline->overlayView()->endTimestamp();

    edit->click();
    Settles([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "selectionEditPopover") return top->isVisible() && edit->isChecked();
      }
      return false;
    });
    QWidget* popover = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "selectionEditPopover") popover = top;
    }
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(edit->isChecked());
    auto* startField = popover->findChild<QLineEdit*>("selectionStartMillisField");
    ASSERT_NE(startField, nullptr);
    // The start's own second, at .999 of it: inside the recording unless it starts later still.
    const int64_t second = start.nanoSecondsSince1970() / 1'000'000'000 * 1'000'000'000;
    const ZQLStreamTimestamp typed(second + 999'000'000);
    ASSERT_TRUE(typed.compare(start) >= 0 && typed.compare(end) < 0);
    startField->setText(".999");
    Q_EMIT startField->editingFinished();
    Settles([&] { return timeline->overlayView()->selectedAreaStart() == typed && startField->text() == ".999"; });
    EXPECT_EQ(timeline->overlayView()->selectedAreaStart(), typed);
    EXPECT_EQ(startField->text(), ".999");

    auto* done = popover->findChild<QToolButton*>("selectionEditPopoverCloseButton");
    ASSERT_NE(done, nullptr);
    done->click();
    Settles([&] { return !popover->isVisible() && !edit->isChecked(); });
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(edit->isChecked());
  });
}

}  // namespace

}  // namespace zqlmain_view_tools_test

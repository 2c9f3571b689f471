// The sound map's display in the main window over the demo simulation, driven with xdotool and
// read back with import: the dynamics axis's labels are the spans the map then shows, the
// colour scale's unit follows the weighting chosen over the picture, contour lines stand only
// over the map's range, home and the strip's reset turn a rotated picture upright, and the
// band's labels on the map agree with its fields over the picture.
#include "ListeningDemoWindowFixture.h"

#include <shell/controls/ZQLSegmentedControl.h>

#include <core/session/PlottingResource.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <QImage>
#include <QLabel>
#include <QToolButton>

#include <unistd.h>
#include <cmath>
#include <string>
#include <vector>

namespace zqlmain_window_map_display_test {

namespace {

using namespace demowindow;

class ZQLMainWindowMapDisplayTest : public DemoWindowTest {
 protected:
  void SetUp() override {
    DemoWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ZQ_REQUIRE_TOOL("import");
  }

  ZqSoundVisualization& Visualization() {
    return *GetSession()->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }
  // A point of the main view in view pixels (y up) as a screen point.
  static QPoint OnScreen(ZqPoint2<float> point) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    return view->mapToGlobal(QPoint(int(std::lround(point.x)), view->height() - int(std::lround(point.y))));
  }
  static QPoint CentreOnScreen(const ZqRectangle2<float>& rectangle) {
    return OnScreen(ZqPoint2<float>(rectangle.GetCenterX(), rectangle.GetCenterY()));
  }
  // The main view as the screen shows it.
  QImage Shot() {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    const std::string shot = ::testing::TempDir() + "map-display-shot-" + std::to_string(getpid()) + ".png";
    const zqtest::CommandResult result =
        zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(view->width()) +
                    "x" + std::to_string(view->height()) + "+" + std::to_string(at.x()) + "+" + std::to_string(at.y()) +
                    " " + zqtest::Quoted(shot));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
  }
  // The mean difference of two shots over a rectangle (x, y from the top, as fractions).
  static double MeanDifference(const QImage& a, const QImage& b, double left, double top, double right, double bottom) {
    double sum = 0;
    int count = 0;
    for (int y = int(top * a.height()); y < int(bottom * a.height()); ++y) {
      for (int x = int(left * a.width()); x < int(right * a.width()); ++x) {
        const QColor p = a.pixelColor(x, y);
        const QColor q = b.pixelColor(x, y);
        sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        ++count;
      }
    }
    return count > 0 ? sum / count : 0;
  }
  // The pixels of a rectangle of the view (y up) in a shot.
  static QImage Crop(const QImage& shot, const ZqRectangle2<float>& rectangle) {
    return shot.copy(QRect(int(rectangle.origin.x) - 2, shot.height() - int(rectangle.GetMaxY()) - 2,
                           int(rectangle.size.width) + 4, int(rectangle.size.height) + 4));
  }
  // Clicks the segment of a segmented control over the picture.
  void ClickSegment(const char* control, int segment) {
    auto* segments = MainVideoView()->window()->findChild<ZQLSegmentedControl*>(control);
    ASSERT_NE(segments, nullptr) << control;
    Click(segments->mapToGlobal(segments->segmentFrame(segment).center().toPoint()));
  }
};

TEST_F(ZQLMainWindowMapDisplayTest, TheMapsControlsShowWhatTheMapShows) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    QWidget* window = view->window();
    ASSERT_TRUE(WaitForPlots(application, 5));
    const auto record = MainRecord(application);
    const std::shared_ptr<PlottingControllerLayer> plotting = record->GetPlottingControllerLayer();
    PlotRangeAndFrequencySelectors& selectors = plotting->selectors;
    // The controls over the picture leave the map's own controls along its top edge in sight.
    QWidget* bar = window->findChild<QWidget*>("environmentBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())
                     .intersects(QRect(view->mapToGlobal(QPoint(0, 0)), view->size())))
        << "the bar over the view covers the dynamic's caption and the preferences";

    // Each label of the dynamics axis is the span the map shows with the grip on it.
    for (const float label : {10.0f, 1.0f, 30.0f, 3.0f}) {
      Drag(CentreOnScreen(selectors.GetPlotDynamicsHandleRect()), OnScreen(selectors.GetDynamicsAxisPoint(label)));
      ASSERT_TRUE(WaitForPlots(application, 2));
      const double dynamic = Visualization().GetPlotDynamicSettingsIndB().dynamic;
      EXPECT_NEAR(dynamic, label, label * 0.05) << "the grip on the label " << label;
      const float low = plotting->GetDbLow();
      const float high = plotting->GetDbHigh();
      EXPECT_NEAR(high - low, label, label * 0.05) << "the map's span with the grip on " << label;
      const std::vector<float> ticks = PlotRangeAndFrequencySelectors::GetColorScaleTickValues(low, high);
      ASSERT_FALSE(ticks.empty());
      EXPECT_NEAR(ticks.back() - ticks.front(), high - low, 1e-3) << "the scale's ticks span the map's range";
    }

    // The colour scale's unit follows the weighting chosen over the picture, its labels too.
    struct Weighting {
      int segment;
      int type;
      const char* unit;
    };
    const Weighting weightings[] = {{0, ZqWeightings::NoWeighting, "dB"},
                                    {2, ZqWeightings::CWeighting, "dB(C)"},
                                    {3, ZqWeightings::NoWeightingPa, "mPa"},
                                    {1, ZqWeightings::AWeighting, "dB(A)"}};
    std::vector<QImage> units;
    QImage decibelLabels, pressureLabels;
    for (const Weighting& w : weightings) {
      ASSERT_NO_FATAL_FAILURE(ClickSegment("weightingSegmentedControl", w.segment));
      ASSERT_TRUE(Settles([&] { return Visualization().GetSoundWeighting() == w.type; })) << w.unit;
      ASSERT_TRUE(WaitForPlots(application, 3));
      EXPECT_EQ(PlotRangeAndFrequencySelectors::GetColorScaleUnit(Visualization().GetSoundWeighting()), w.unit);
      const QImage shot = Shot();
      units.push_back(Crop(shot, selectors.GetColorScaleUnitRect()));
      // The scale's labels, right of its bar.
      const ZqRectangle2<float> unit = selectors.GetColorScaleUnitRect();
      const ZqRectangle2<float> labels(unit.origin.x + 16.0f, unit.GetMaxY() + 8.0f, 40.0f,
                                       static_cast<float>(selectors.GetDbTrackLength()));
      if (w.type == ZqWeightings::NoWeighting) decibelLabels = Crop(shot, labels);
      if (w.type == ZqWeightings::NoWeightingPa) pressureLabels = Crop(shot, labels);
    }
    for (size_t i = 0; i < units.size(); ++i) {
      int bright = 0;
      for (int y = 0; y < units[i].height(); ++y) {
        for (int x = 0; x < units[i].width(); ++x) bright += units[i].pixelColor(x, y).lightness() > 150;
      }
      EXPECT_GT(bright, 8) << weightings[i].unit << " is written under the scale";
      for (size_t j = 0; j < i; ++j) {
        EXPECT_NE(units[i], units[j]) << weightings[i].unit << " reads as " << weightings[j].unit;
      }
    }
    EXPECT_NE(decibelLabels, pressureLabels) << "the pressure's labels are not the levels'";

    // Contour lines: where the heat map leaves the picture clear (up right, away from the
    // sources, at a 3 dB range) they leave it clear too; around the tone they are drawn.
    const QImage heat = Shot();
    Click(CentreOnScreen(selectors.GetPreferencesImageSelectionRect()));
    QWidget* popup = nullptr;
    ASSERT_TRUE(Settles([&] {
      popup = window->findChild<QWidget*>("viewPreferencesPopover");
      return popup != nullptr && popup->isVisible();
    })) << "the picture's preferences open";
    QWidget* contours = popup->findChild<QWidget*>("showContoursButton");
    ASSERT_NE(contours, nullptr);
    Click(contours->mapToGlobal(contours->rect().center()));
    ASSERT_TRUE(Settles([&] { return Visualization().GetContoursOn(); })) << "\"Contour lines\" switched on";
    Xdotool("key Escape");
    ASSERT_TRUE(WaitForPlots(application, 3));
    const QImage lines = Shot();
    Visualization().SetVisualizationMode(ZqSoundVisualization::VisualizationModeOff);
    const uint64_t drawn = view->framesDrawn();
    ASSERT_TRUE(Settles([&] { return view->framesDrawn() > drawn + 3; }));
    const QImage bare = Shot();
    EXPECT_LT(MeanDifference(heat, bare, 0.62, 0.22, 0.85, 0.36), 4.0) << "the heat map is clear there";
    EXPECT_LT(MeanDifference(lines, bare, 0.62, 0.22, 0.85, 0.36), 4.0) << "and so are the contour lines";
    const Pixel tone = PixelOf(kTone[0], kTone[1], kTone[2], view->width(), view->height());
    const double toneX = tone.x / view->width();
    const double toneY = 1.0 - tone.y / view->height();
    int drawnLines = 0;
    for (int y = int((toneY - 0.08) * lines.height()); y < int((toneY + 0.08) * lines.height()); ++y) {
      for (int x = int((toneX - 0.08) * lines.width()); x < int((toneX + 0.08) * lines.width()); ++x) {
        const QColor p = lines.pixelColor(x, y);
        const QColor q = bare.pixelColor(x, y);
        drawnLines +=
            std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 90;
      }
    }
    EXPECT_GT(drawnLines, 40) << "the lines stand around the tone";
    Visualization().SetContoursOn(false);
    Visualization().SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);

    // Home, over the picture, and the strip's reset turn the picture upright again.
    CameraView* camera = record->GetCameraView();
    ASSERT_NE(camera, nullptr);
    const auto upright = [&] { return std::abs(std::remainder(camera->GetCurrentRotation().Deg(), 360.0f)) < 0.5f; };
    auto* right = window->findChild<QToolButton*>("rotateRightButton");
    auto* home = window->findChild<QToolButton*>("resetPanZoomButton");
    ASSERT_TRUE(right && home);
    const std::shared_ptr<ZoomPanRotationControllerLayer> strip = record->GetZoomPanRotationControllerLayer();
    ASSERT_TRUE(strip);
    struct Reset {
      const char* name;
      std::function<QPoint()> at;
    };
    for (const Reset& reset :
         {Reset{"home", [&] { return home->mapToGlobal(home->rect().center()); }},
          Reset{"the strip's reset", [&] { return CentreOnScreen(strip->GetTextureRect("ResetButton")); }}}) {
      Click(right->mapToGlobal(right->rect().center()));
      ASSERT_TRUE(Settles([&] { return !upright() && !camera->IsRotationAnimating(); })) << "turned";
      Click(reset.at());
      EXPECT_TRUE(Settles([&] { return upright() && !camera->IsRotationAnimating(); })) << reset.name;
    }

    // The band's labels on the map agree with its fields over the picture, to the hertz.
    Drag(CentreOnScreen(selectors.GetFrequencyRangeHighHandleRect()),
         CentreOnScreen(selectors.GetFrequencyRangeHighHandleRect()) - QPoint(37, 0));
    ASSERT_TRUE(WaitForPlots(application, 2));
    const std::pair<float, float> band = Visualization().GetFrequencySelection();
    EXPECT_NE(band.second, std::round(band.second)) << "a band edge between two hertz";
    auto* lowField = window->findChild<QLabel*>("minValueTextField");
    auto* highField = window->findChild<QLabel*>("maxValueTextField");
    ASSERT_TRUE(lowField && highField);
    const auto spaced = [](std::string label) { return label.insert(label.size() - 2, " "); };
    EXPECT_TRUE(Settles([&] {
      return highField->text().toStdString() == spaced(PlotRangeAndFrequencySelectors::GetFrequencyLabel(band.second));
    })) << highField->text().toStdString()
        << " over the picture, " << PlotRangeAndFrequencySelectors::GetFrequencyLabel(band.second) << " on the map";
    EXPECT_EQ(lowField->text().toStdString(), spaced(PlotRangeAndFrequencySelectors::GetFrequencyLabel(band.first)));
  });
}

}  // namespace

}  // namespace zqlmain_window_map_display_test

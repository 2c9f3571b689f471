// The beams' markers in the main window over the demo simulation, driven with xdotool: beside
// each marker its own beam's level, read against a spectrum the test measures on that beam
// itself, through a table of set-ups (one beam, two beams, a beam erasing a noise on another
// source); a beam added with "+" beside a beam near the picture's edge shows its marker at
// once; Delete removes the selected beam; a click beside the picture moves no beam; the Mic and
// Noise buttons say that they listen while held.
#include "ListeningDemoWindowFixture.h"

#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/widgets/ZQLButton.h>

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/session/PlottingResource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPushButton>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zqlmain_window_beam_level_test {

namespace {

using namespace demowindow;
using PointKey = BeamControlLayer::PointKey;

// The A-weighted level in dB of what leaves a beam's processing, measured by a spectrum effect of
// the test's own put first in the beam's output effects (where the window measures too).
class BeamMeter {
 public:
  explicit BeamMeter(const std::shared_ptr<ZqBeam>& beam) : mOutput(beam->GetOutputEffectNode()) {
    mEffect->SetEnabled(true);
    mConnections.push_back(ZqScopedConnection::Create(mEffect->mOutputDataSignal.connect(
        [this](const FFTCalculatorEffect::OutputData& data) { mValues.AddFFTData(data); })));
    mConnections.push_back(ZqScopedConnection::Create(
        mValues.ConnectToFFTValueSetUpdated([this](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
          mLevel = set->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level;
        })));
    mOutput->PrependAudioEffect(mEffect);
  }
  ~BeamMeter() {
    mOutput->RemoveAudioEffect(mEffect);
    mConnections.clear();
    mEffect->WaitUntilPublished();
  }
  std::optional<double> Level() const {
    const double level = mLevel;
    return std::isnan(level) ? std::nullopt : std::optional<double>(level);
  }

 private:
  std::shared_ptr<OutputEffectNode> mOutput;
  std::shared_ptr<FFTCalculatorEffect> mEffect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  FFTValueTransformer mValues;
  std::atomic<double> mLevel{NAN};
  std::list<ZqScopedConnection> mConnections;
};

// The number after the label ("Beam: 66.5 dBA..." with "Beam"); empty while there is none.
std::optional<double> LevelIn(const std::string& text, const std::string& label) {
  double level = 0;
  const std::string format = label + ": %lf dBA";
  if (std::sscanf(text.c_str(), format.c_str(), &level) != 1) return std::nullopt;
  return level;
}

class ZQLMainWindowBeamLevelTest : public DemoWindowTest {
 protected:
  void SetUp() override {
    DemoWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ZQ_REQUIRE_TOOL("import");
  }

  // The marker of a beam's point, as a screen point.
  std::optional<QPoint> MarkerOnScreen(BeamControlLayer& layer, const PointKey& point) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    for (const auto& [key, rectangle] : layer.GetPointMarkers()) {
      if (key != point) continue;
      return view->mapToGlobal(
          QPoint(int(rectangle.GetCenterX()), view->height() - int(std::lround(rectangle.GetCenterY()))));
    }
    return std::nullopt;
  }
  // Where the picture shows a point of the camera's frame, as a screen point.
  QPoint OnScreen(const double (&point)[3]) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const Pixel at = PixelOf(point[0], point[1], point[2], view->width(), view->height());
    return view->mapToGlobal(QPoint(int(at.x), int(view->height() - at.y)));
  }
  // Drags the marker of the point to the screen point and waits until the point has moved and
  // two seconds of the stream have played there.
  void DragMarker(ZQLCocoaApplication& application, BeamControlLayer& layer, const std::shared_ptr<ZqBeam>& beam,
                  const std::string& pointKey, QPoint to) {
    const std::optional<QPoint> from = MarkerOnScreen(layer, PointKey(beam->Key(), pointKey));
    ASSERT_TRUE(from) << beam->Key() << " " << pointKey << " has a marker";
    std::shared_ptr<SpatialControllable> point;
    for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
      if (controllable->GetKey() == pointKey) point = controllable;
    }
    ASSERT_TRUE(point);
    const ZqPoint3<float> before = point->GetFocalPoint();
    Drag(*from, to);
    ASSERT_TRUE(Settles([&] { return !(point->GetFocalPoint() == before); })) << "the point follows its marker";
    ASSERT_TRUE(WaitForPlotTime(application, 2.0));
  }
  // The means of eight pairs, a quarter of a second of the stream apart: the level beside the
  // marker of the point and the level the meter measures at the same time.
  std::pair<double, double> Levels(ZQLCocoaApplication& application, BeamControlLayer& layer, const PointKey& point,
                                   const std::string& label, const BeamMeter& meter) {
    double shown = 0, measured = 0;
    for (int i = 0; i < 8; ++i) {
      std::optional<double> text, level;
      EXPECT_TRUE(Settles([&] {
        text = LevelIn(layer.GetExtraTextForPoint(point), label);
        level = meter.Level();
        return text && level;
      })) << point.first
          << " " << point.second << ": \"" << layer.GetExtraTextForPoint(point) << "\"";
      if (!text || !level) return {0, 0};
      shown += *text / 8;
      measured += *level / 8;
      EXPECT_TRUE(WaitForPlotTime(application, 0.25));
    }
    return {shown, measured};
  }
  // The pixels of the screen's rectangle (x, y, width, height).
  QImage Screen(QRect area) {
    const std::string shot = ::testing::TempDir() + "beam-level-shot-" + std::to_string(getpid()) + ".png";
    const zqtest::CommandResult result =
        zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(area.width()) +
                    "x" + std::to_string(area.height()) + "+" + std::to_string(area.x()) + "+" +
                    std::to_string(area.y()) + " " + zqtest::Quoted(shot));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return QImage(QString::fromStdString(shot));
  }
};

TEST_F(ZQLMainWindowBeamLevelTest, EachMarkerGivesItsOwnBeamsLevelAndTheBeamsFollowTheMouseAndTheKeys) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController);
    const auto list = main->audioStackController->beamformerListController();
    ASSERT_TRUE(list);
    ASSERT_TRUE(WaitForPlots(application, 10));
    const std::shared_ptr<BeamControlLayer> layer = MainRecord(application)->GetBeamControlLayer();
    ASSERT_TRUE(layer);
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 1; }));
    const std::shared_ptr<ZqBeam> first = Listening()->GetBeams().begin()->second;

    // One beam, on the sawtooth down right: its text is the beam's level over the omni level.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, first, "main", OnScreen(kSawtooth)));
    std::optional<BeamMeter> firstMeter(first);
    {
      const auto [shown, measured] = Levels(application, *layer, {first->Key(), "main"}, "Beam", *firstMeter);
      EXPECT_NEAR(shown, measured, 1.5) << "one beam";
      const std::string text = layer->GetExtraTextForPoint({first->Key(), "main"});
      EXPECT_NE(text.find("\nOmni: "), std::string::npos) << text;
    }

    // "+" copies it 20 degrees to its right, off the picture: its marker comes onto the picture
    // at once and shows in its colour (orange, the second of the palette).
    QPushButton* add = main->audioStackController->tracksView()->addBeamButton();
    ASSERT_NE(add, nullptr);
    Click(add->mapToGlobal(add->rect().center()));
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 2; })) << "\"+\" adds a beam";
    std::shared_ptr<ZqBeam> second;
    for (const auto& [key, beam] : Listening()->GetBeams()) {
      if (beam != first) second = beam;
    }
    ASSERT_TRUE(WaitForPlots(application, 2));
    const std::optional<QPoint> added = MarkerOnScreen(*layer, {second->Key(), "main"});
    ASSERT_TRUE(added);
    const QRect viewArea(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_TRUE(viewArea.contains(*added)) << added->x() << ", " << added->y();
    {
      const QImage around = Screen(QRect(*added - QPoint(50, 40), QSize(100, 80)));
      int orange = 0;
      for (int y = 0; y < around.height(); ++y) {
        for (int x = 0; x < around.width(); ++x) {
          const QColor c = around.pixelColor(x, y);
          if (c.red() > 200 && c.green() > 140 && c.green() < 210 && c.blue() < 120) ++orange;
        }
      }
      EXPECT_GT(orange, 30) << "the new beam's marker shows in its colour";
    }

    // Two beams, the new one on the tone: each marker gives its own beam's level.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, second, "main", OnScreen(kTone)));
    std::optional<BeamMeter> secondMeter(second);
    struct Row {
      const char* setUp;
      std::shared_ptr<ZqBeam> beam;
      std::string point;
      const char* label;
      BeamMeter* meter;
    };
    std::map<std::string, double> shownLevels;
    for (const Row& row : {Row{"two beams: on the sawtooth", first, "main", "Beam", &*firstMeter},
                           Row{"two beams: on the tone", second, "main", "Beam", &*secondMeter}}) {
      const auto [shown, measured] = Levels(application, *layer, {row.beam->Key(), row.point}, row.label, *row.meter);
      EXPECT_NEAR(shown, measured, 1.5) << row.setUp;
      shownLevels[row.setUp] = shown;
    }
    EXPECT_GT(shownLevels["two beams: on the tone"], shownLevels["two beams: on the sawtooth"] + 3.0)
        << "each marker its own level";

    // The new beam erases a noise: its noise point on the sawtooth, its main point on the tone.
    // The first beam goes to the top left corner, away from both.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, first, "main",
                                       view->mapToGlobal(QPoint(view->width() / 4, view->height() / 3))));
    // A click on its marker selects the new beam again.
    const std::optional<QPoint> secondMarker = MarkerOnScreen(*layer, {second->Key(), "main"});
    ASSERT_TRUE(secondMarker);
    Click(*secondMarker);
    ASSERT_TRUE(Settles([&] {
      const auto strip = list->selectedBeamController();
      return strip && strip->beam() == second;
    })) << "the click selects the beam";
    QComboBox* type = list->beamTypePopup();
    Click(type->mapToGlobal(type->rect().center()));
    ASSERT_TRUE(Settles([&] { return type->view()->isVisible(); }));
    const int eraser = type->findData(int(ZqBeam::AEB));
    ASSERT_GE(eraser, 0);
    Click(type->view()->viewport()->mapToGlobal(
        type->view()->visualRect(type->view()->model()->index(eraser, 0)).center()));
    ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::AEB; })) << "chosen in the popup";
    ASSERT_TRUE(Settles([&] { return MarkerOnScreen(*layer, {second->Key(), "reference"}).has_value(); }));
    secondMeter.reset();
    secondMeter.emplace(second);
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, second, "reference", OnScreen(kSawtooth)));
    const auto [mainShown, mainMeasured] = Levels(application, *layer, {second->Key(), "main"}, "Beam", *secondMeter);
    EXPECT_NEAR(mainShown, mainMeasured, 1.5) << "the noise beam's main marker: what it plays";
    double noiseShown = 0;
    for (int i = 0; i < 8; ++i) {
      std::optional<double> level;
      ASSERT_TRUE(Settles([&] {
        return (level = LevelIn(layer->GetExtraTextForPoint({second->Key(), "reference"}), "Noise")).has_value();
      })) << layer->GetExtraTextForPoint({second->Key(), "reference"});
      noiseShown += *level / 8;
      ASSERT_TRUE(WaitForPlotTime(application, 0.25));
    }
    EXPECT_GT(mainShown, noiseShown + 3.0) << "the noise point's own level, not the main beam's";
    // Held, "Noise" listens at the noise point as a plain beam: the level measured there then.
    ZQLButton* noise = list->noiseBeamListenButton();
    ASSERT_TRUE(noise->isVisible());
    EXPECT_NE(noise->toolTip().indexOf("Hold"), -1) << noise->toolTip().toStdString();
    EXPECT_NE(list->singleMicListenButton()->toolTip().indexOf("Hold"), -1);
    {
      xdotool_pointer::XdotoolPointer pointer(display.Display());
      pointer.MoveTo(noise->mapToGlobal(noise->rect().center()));
      pointer.Press();
      ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::DAS; })) << "held";
      ASSERT_TRUE(WaitForPlotTime(application, 1.0));
      double measured = 0;
      for (int i = 0; i < 8; ++i) {
        std::optional<double> level;
        ASSERT_TRUE(Settles([&] { return (level = secondMeter->Level()).has_value(); }));
        measured += *level / 8;
        ASSERT_TRUE(WaitForPlotTime(application, 0.25));
      }
      pointer.Release();
      EXPECT_NEAR(noiseShown, measured, 2.0) << "the noise marker's level is the level heard at its point";
      ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::AEB; })) << "released";
    }

    // Delete removes the selected beam, the noise beam.
    secondMeter.reset();
    Xdotool("key Delete");
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 1 && !Listening()->HasBeam(second->Key()); }))
        << "Delete removes the selected beam";
    EXPECT_TRUE(Listening()->HasBeam(first->Key()));
    ASSERT_TRUE(Settles([&] { return layer->GetPointMarkers().size() == 1; }));

    // Beside the picture there is nothing to aim at: a click in the black under it (the map
    // switched off to find it) moves no beam.
    firstMeter.reset();
    GetSession()->GetSessionResource<PlottingResource>()->GetSoundVisualization()->SetVisualizationMode(
        ZqSoundVisualization::VisualizationModeOff);
    const uint64_t drawn = view->framesDrawn();
    ASSERT_TRUE(Settles([&] { return view->framesDrawn() > drawn + 3; })) << "frames without the map";
    const QImage shown = Screen(viewArea);
    // Down the middle from the picture's centre to its first black row, the gap under it.
    int below = -1;
    for (int y = shown.height() / 2; y < shown.height() && below < 0; ++y) {
      const QColor c = shown.pixelColor(shown.width() / 2, y);
      if (c.red() + c.green() + c.blue() < 10) below = y + 15;
    }
    ASSERT_GT(below, 0) << "the picture's lower edge";
    const ZqPoint3<float> aimed = first->GetSpatialController()->GetMainControllable()->GetFocalPoint();
    Click(viewArea.topLeft() + QPoint(shown.width() / 2, below));
    const uint64_t clicked = view->framesDrawn();
    ASSERT_TRUE(Settles([&] { return view->framesDrawn() > clicked + 2; }));
    EXPECT_EQ(first->GetSpatialController()->GetMainControllable()->GetFocalPoint(), aimed)
        << "a click under the picture moves nothing";
  });
}

}  // namespace

}  // namespace zqlmain_window_beam_level_test

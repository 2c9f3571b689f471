// The level beside the beam's marker in the main window over the demo simulation: the beam's own
// level, which follows the marker dragged with xdotool, over the array's omni level.
#include "ListeningDemoWindowFixture.h"

#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/view/beam/BeamControlLayer.h>

#include <QPushButton>

#include <cstdio>
#include <map>
#include <string>

namespace zqlmain_window_beam_level_test {

namespace {

using namespace demowindow;

class ZQLMainWindowBeamLevelTest : public DemoWindowTest {
 protected:
  // The one text beside the markers, once both its levels are known; empty otherwise.
  static std::string LevelText(BeamControlLayer& layer) {
    const std::map<std::string, std::string> texts = layer.GetBeamExtraText();
    if (texts.size() != 1) return {};
    const std::string& text = texts.begin()->second;
    return text.find("Recalculating") == std::string::npos && text.find("Initializing") == std::string::npos
               ? text
               : std::string();
  }
  // The numbers of "Beam: <level> dBA\nOmni: <level> dBA".
  static std::pair<double, double> Levels(const std::string& text) {
    double beam = 0, omni = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "Beam: %lf dBA\nOmni: %lf dBA", &beam, &omni), 2) << text;
    return {beam, omni};
  }
};

TEST_F(ZQLMainWindowBeamLevelTest, TheLevelBesideTheMarkerIsTheBeamsAndFollowsIt) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    WidenToThePicturesShape(application);
    const auto main = Main(application);
    ASSERT_TRUE(WaitForPlots(application, 10));
    const std::shared_ptr<BeamControlLayer> beams = MainRecord(application)->GetBeamControlLayer();
    ASSERT_TRUE(beams);
    std::string text;
    ASSERT_TRUE(Settles([&] { return !(text = LevelText(*beams)).empty(); })) << "the first beam's levels are shown";
    const auto focus = Listening()->GetBeams().begin()->second->GetSpatialController()->GetMainControllable();

    // The marker dragged onto a spot of the picture (pixels from the view's top left), and the
    // text once two seconds of the stream have played there: the level's spectrum lags the drag
    // by the listening path's latency and its own frame.
    auto aimAt = [&](QPoint spot) {
      const std::vector<ZqRectangle2<float>> markers = beams->GetMarkerRectangles();
      EXPECT_EQ(markers.size(), 1u);
      if (markers.empty()) return std::string();
      const ZqRectangle2<float>& marker = markers.front();
      const ZqPoint3<float> before = focus->GetFocalPoint();
      Drag(view->mapToGlobal(
               QPoint(int(marker.origin.x + marker.size.width / 2), int(marker.origin.y + marker.size.height / 2))),
           view->mapToGlobal(spot));
      EXPECT_TRUE(Settles([&] { return !(focus->GetFocalPoint() == before); })) << "the beam follows its marker";
      EXPECT_TRUE(WaitForPlotTime(application, 2.0));
      return LevelText(*beams);
    };
    const double width = view->width();
    const double height = view->height();
    const Pixel tone = PixelOf(kTone[0], kTone[1], kTone[2], width, height);
    const std::string onTone = aimAt(QPoint(int(tone.x), int(height - tone.y)));
    // Up right, away from every source.
    const std::string inCorner = aimAt(QPoint(int(width * 0.85), int(height * 0.15)));
    const auto [toneBeam, toneOmni] = Levels(onTone);
    const auto [cornerBeam, cornerOmni] = Levels(inCorner);
    EXPECT_GT(toneBeam, cornerBeam + 10.0) << onTone << " / " << inCorner;
    EXPECT_NEAR(toneOmni, cornerOmni, 3.0) << "the omni level stays the array's: " << onTone << " / " << inCorner;

    // With a second beam the spectrum is no longer the one beam's: no level is shown.
    QPushButton* add = main->audioStackController->tracksView()->addBeamButton();
    ASSERT_NE(add, nullptr);
    Click(add->mapToGlobal(add->rect().center()));
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 2; })) << "\"+\" adds a beam";
    EXPECT_TRUE(Settles([&] { return beams->GetBeamExtraText().empty(); }));
  });
}

}  // namespace

}  // namespace zqlmain_window_beam_level_test

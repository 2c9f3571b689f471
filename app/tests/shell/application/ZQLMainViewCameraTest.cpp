// The main view's camera picture in the real window over the demo simulation, on an Xvfb display
// of the test's own: a privacy restriction chosen in the menu darkens the picture outside it and
// keeps the beam inside it until it is taken back; the zoom strip's buttons, clicked with
// xdotool, zoom the picture and step to the next camera; a frozen picture stays whole when the
// view zooms out or turns.
#include "DemoWindowFixture.h"
#include "WindowSteps.h"
#include "XdotoolPointer.h"
#include "support/ZqTestTools.h"
#include "view/camera/CameraViewFakes.h"

#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/mainview/ZQLVideoController.h>

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/signalpath/SignalPath.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zqlmain_view_camera_test {

using demo_window_test::DemoWindowTest;

namespace {

// The mean of the three channels over a part of a frame, in fractions of its size (rows from the
// bottom).
double MeanBrightness(const RawRgbImage& frame, double left, double right, double bottom, double top) {
  double sum = 0;
  int count = 0;
  for (int y = static_cast<int>(bottom * frame.size.height); y < static_cast<int>(top * frame.size.height); ++y) {
    for (int x = static_cast<int>(left * frame.size.width); x < static_cast<int>(right * frame.size.width); ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++count;
    }
  }
  return count > 0 ? sum / count : 0.0;
}

class ZQLMainViewCameraTest : public DemoWindowTest {
 protected:
  ZQLMainViewCameraTest() : DemoWindowTest(1920, 1200) {}

  // The main record once the main picture shows the demo's camera (a lens known, a picture
  // drawn); null when it does not.
  static std::shared_ptr<VideoSourceView> ShowTheDemosCamera(ZQLCocoaApplication& application) {
    const bool shown = Settles([&] {
      const auto record = MainRecord(application);
      CameraView* camera = record ? record->GetCameraView() : nullptr;
      return camera != nullptr && camera->GetCameraLens() && camera->GetPrimaryCameraImagePlane()->HasTexture() &&
             camera->GetPrimaryCameraImagePlane()->IsConnected();
    });
    return shown ? MainRecord(application) : nullptr;
  }
  // The demo's camera picture, from now on unchanged, without the sound map over it (its
  // controls stay at the view's edges) and, unless asked, without the beam's marker.
  void FreezeThePicture(VideoSourceView& record, bool markers) {
    Visualization().SetVisualizationMode(ZqSoundVisualization::VisualizationModeOff);
    record.GetBeamControlLayer()->SetBeamDisplayEnabled(markers);
    record.GetCameraView()->SetImageFreeze(true);
    Spin();
  }
  // Whether a point of a frame (rows from the bottom) lies clear of the sound map's controls,
  // which stand at the left and bottom edges, and of the zoom strip at the right one.
  static bool ClearOfTheControls(const RawRgbImage& frame, int x, int y) {
    return x >= 130 && x < frame.size.width - 60 && y >= 60 && y < frame.size.height - 30;
  }
  // xdotool's pointer, each step waiting until the window has taken its event.
  xdotool_pointer::XdotoolPointer Pointer() { return xdotool_pointer::XdotoolPointer(display.Display()); }
  // Drags a slider's handle to x (points in the slider) in four steps, aiming each step at where
  // the slider stands then. When the slider has moved between the aim and the press (the
  // listening panel's slow-processing strip slides in and pushes it down), the pointer goes after
  // the handle again; a press on a handle that stood still must take it.
  void DragTheHandle(QSlider& slider, int x) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const QPoint handle = window_steps::SliderHandle(slider).center();
      const QPoint aim = slider.mapToGlobal(handle);
      Pointer().MoveTo(aim);
      Pointer().Press();
      const bool taken = slider.isSliderDown();
      if (taken) {
        for (int step = 1; step <= 4; ++step) {
          Pointer().MoveTo(slider.mapToGlobal(QPoint(handle.x() + (x - handle.x()) * step / 4, handle.y())));
        }
      }
      Pointer().Release();
      if (taken) return;
      ASSERT_NE(slider.mapToGlobal(window_steps::SliderHandle(slider).center()), aim)
          << "a press on the handle, which stood still, did not take it";
    }
    FAIL() << "the slider kept moving under the pointer";
  }
};

// The privacy restrictions of the live demo: the whole view, and the part of it left of the
// camera's axis (x/z <= 0); the whole view is chosen.
class ZQLMainViewPrivacyTest : public ZQLMainViewCameraTest {
 protected:
  static constexpr float kEdge = 0.0f;

  void SetUp() override {
    const auto polygon = [](const std::string& name, const std::vector<ZqPoint3<float>>& corners) {
      ZqValueList points;
      for (const auto& corner : corners) points.push_back(ZqPoint3Serializer<float>::AsValue(corner));
      return ZqValue(ZqKeyValueList{{"name", name}, {"polygon", ZqKeyValueList{{"points", ZqValue(points)}}}});
    };
    ZqKeyValueAtomicStore store;
    store.Store(
        "LimitationPolygonStoredInPreferences",
        ZqKeyValueList{{"polygons",
                        ZqValue(ZqValueList{
                            polygon("Whole view", {{-100, -100, 10}, {100, -100, 10}, {100, 100, 10}, {-100, 100, 10}}),
                            polygon("Left part",
                                    {{-100, -100, 10}, {10 * kEdge, -100, 10}, {10 * kEdge, 100, 10}, {-100, 100, 10}}),
                        })}});
    store.Store("SelectedLimitaitonPolygon", ZqKeyValueList{{"selectedLimitation", "Whole view"}});
    ZQLMainViewCameraTest::SetUp();
  }
  static QMenu* PrivacyMenu() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* menu = window->findChild<QMenu*>("privacyRestrictionsMenu")) return menu;
    }
    return nullptr;
  }
  // Chooses the restriction in the menu and waits until the main picture has it (told by its
  // second vertex's x).
  static void Choose(const std::string& name, CameraView& camera, float secondX) {
    QMenu* menu = PrivacyMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text().toStdString() == name) item = action;
    }
    ASSERT_NE(item, nullptr) << name;
    item->trigger();
    ASSERT_TRUE(Settles([&] {
      const auto vertices = camera.GetLimitationPolygon().GetVertices();
      return vertices.size() == 4 && vertices[1].x == secondX;
    })) << name;
    Spin();
  }
  // Drags the first beam's marker to the point of the view (points, from the top-left), waits
  // until the beam has moved and returns the direction of its focal point seen from the camera,
  // x / z.
  float DragTheBeamTo(ZQLCocoaOpenGlView& view, VideoSourceView& record, QPoint to) {
    const std::shared_ptr<ZqBeam> beam = FirstBeam();
    const std::shared_ptr<const CameraLens> lens = record.GetCameraView()->GetCameraLens();
    if (!beam || !lens) {
      ADD_FAILURE() << "no beam or no lens";
      return 0.0f;
    }
    const auto direction = [&] {
      const ZqPoint3<float> camera =
          lens->ArrayToCamera(beam->GetSpatialController()->GetMainControllable()->GetFocalPoint());
      return camera.x / camera.z;
    };
    const float before = direction();
    const std::vector<ZqRectangle2<float>> markers = record.GetBeamControlLayer()->GetMarkerRectangles();
    if (markers.empty()) {
      ADD_FAILURE() << "no marker";
      return before;
    }
    const QPoint from(static_cast<int>(markers.front().GetCenterX()),
                      view.height() - static_cast<int>(markers.front().GetCenterY()));
    Pointer().Drag(view.mapToGlobal(from), view.mapToGlobal(to));
    EXPECT_TRUE(Settles([&] { return std::abs(direction() - before) > 0.01f; })) << "the beam stays at " << before;
    Spin();
    return direction();
  }
};

TEST_F(ZQLMainViewPrivacyTest, ARestrictionDarkensThePictureOutsideItAndKeepsTheBeamInsideUntilItIsTakenBack) {
  ZQ_REQUIRE_TOOL("xdotool");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    const auto record = ShowTheDemosCamera(application);
    ASSERT_TRUE(view && record);
    CameraView& camera = *record->GetCameraView();
    ASSERT_TRUE(Settles([&] { return camera.GetLimitationPolygon().GetVertices().size() == 4; }))
        << "the live source's restriction reaches the picture";
    EXPECT_EQ(camera.GetLimitationPolygon().GetVertices()[1].x, 100.0f) << "the whole view";
    QMenu* menu = PrivacyMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Settles([&] { return menu->menuAction()->isEnabled() && menu->actions().size() == 2; }));
    FreezeThePicture(*record, true);
    // A strip right of the middle lies well outside the left part (short of the zoom strip at
    // the edge); one left of the middle inside it (clear of the map's controls at the left
    // edge). Both in the picture's band.
    const auto outside = [](const RawRgbImage& frame) { return MeanBrightness(frame, 0.75, 0.92, 0.42, 0.58); };
    const auto inside = [](const RawRgbImage& frame) { return MeanBrightness(frame, 0.22, 0.38, 0.42, 0.58); };
    // The beam aimed left of the middle, where it may go.
    EXPECT_LT(DragTheBeamTo(*view, *record, QPoint(view->width() * 3 / 10, view->height() / 2)), kEdge - 0.1f);
    const std::shared_ptr<RawRgbImage> whole = view->readPixelBuffer(3);
    ASSERT_TRUE(whole);
    ASSERT_GT(outside(*whole), 20.0) << "the demo's picture";

    ASSERT_NO_FATAL_FAILURE(Choose("Left part", camera, 10 * kEdge));
    const std::shared_ptr<RawRgbImage> restricted = view->readPixelBuffer(3);
    EXPECT_LT(outside(*restricted), 0.5 * outside(*whole)) << "darkened outside the restriction";
    EXPECT_NEAR(inside(*restricted), inside(*whole), 1.0) << "unchanged inside it";
    // Dragged far into the restricted part, the beam stops at its edge.
    const QPoint far(view->width() * 17 / 20, view->height() / 2);
    EXPECT_NEAR(DragTheBeamTo(*view, *record, far), kEdge, 0.01f);

    ASSERT_NO_FATAL_FAILURE(Choose("Whole view", camera, 100.0f));
    const std::shared_ptr<RawRgbImage> restored = view->readPixelBuffer(3);
    EXPECT_NEAR(outside(*restored), outside(*whole), 1.0) << "the picture is whole again";
    EXPECT_GT(DragTheBeamTo(*view, *record, far), kEdge + 0.3f) << "the beam goes past the edge";
  });
}

// The strip at the right edge of the picture, over every other layer, where the first frame
// showed it: its zoom-in button zooms by the fourth root of 2, and with two cameras its camera
// button steps to the next one. The second camera stands a metre to the right of the first: the
// lens that comes with it reaches the listening stack, and the beam panel's distance moves the
// beam to that distance from the second camera, along its line of sight from there.
TEST_F(ZQLMainViewCameraTest, TheZoomStripsButtonsZoomAndStepToTheNextCamera) {
  ZQ_REQUIRE_TOOL("xdotool");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    const auto record = ShowTheDemosCamera(application);
    ASSERT_TRUE(view && record);
    const std::shared_ptr<ZoomPanRotationControllerLayer> strip = record->GetZoomPanRotationControllerLayer();
    ASSERT_TRUE(strip);
    CameraView& camera = *record->GetCameraView();
    Spin();
    // The picture, and the strip with it, stand where the first frame showed them.
    ASSERT_TRUE(firstFrameView) << "the window draws";
    EXPECT_EQ(OnTheScreen(*view), *firstFrameView) << "the picture moved after its first frame";
    const auto clickOn = [&](const std::string& button) {
      ASSERT_TRUE(WindowLaidOut(application));
      const ZqRectangle2<float> rectangle = strip->GetTextureRect(button);
      Pointer().Click(view->mapToGlobal(
          QPoint(static_cast<int>(rectangle.GetCenterX()), view->height() - static_cast<int>(rectangle.GetCenterY()))));
    };
    EXPECT_FLOAT_EQ(camera.GetZoom(), 1.0f);
    clickOn("ZoomInButton");
    EXPECT_TRUE(Settles([&] { return std::abs(camera.GetZoom() - 1.1892071f) < 1e-4f; })) << camera.GetZoom();

    // A group of two cameras in the main picture.
    auto group = std::make_shared<camera_test::FakeGroup>();
    auto first = group->AddVideo(camera_test::Lens(60));
    const auto beside = std::make_shared<const CameraLens>(
        camera_test::Lens(60)->AsList().AddOrOverwrite({CameraLens::kCameraPosition, "1.0, 0.0, 0.0"}), "test");
    auto second = group->AddVideo(beside);
    Main(application)->videoController->connectMainVideoGroup(group, "two cameras");
    ASSERT_TRUE(camera.MultiCameraSupport());
    EXPECT_EQ(camera.GetSelectedCameraIndex(), 0u);
    Spin();
    clickOn("SelectCameraButton");
    EXPECT_TRUE(Settles([&] { return camera.GetSelectedCameraIndex() == 1u; }));
    EXPECT_EQ(camera.GetSelectedCameraStreamIdentifier(), second->GetStreamIdentifier());
    ASSERT_TRUE(Settles([&] { return camera.GetCameraLens() == beside; })) << "with the second camera's lens";

    // The beam panel's distance, dragged from its handle to a quarter of its groove.
    QWidget* stack = Main(application)->audioStackController->view();
    QSlider* slider = nullptr;
    QLineEdit* shown = nullptr;
    for (QSlider* candidate : stack->findChildren<QSlider*>("distanceSlider")) {
      if (candidate->isVisible()) slider = candidate;
    }
    for (QLineEdit* candidate : stack->findChildren<QLineEdit*>("distanceLabel")) {
      if (candidate->isVisible()) shown = candidate;
    }
    ASSERT_TRUE(slider && shown) << "the beam panel's distance";
    const std::shared_ptr<SpatialControllable> point = FirstBeam()->GetSpatialController()->GetMainControllable();
    const ZqPoint3<float> before = point->GetFocalPoint();
    const ZqPoint3<float> from = beside->GetCameraPosition();
    ASSERT_NO_FATAL_FAILURE(DragTheHandle(*slider, slider->width() / 4));
    ASSERT_TRUE(Settles([&] { return !(point->GetFocalPoint() == before); }))
        << "the beam follows the distance " << shown->text().toStdString();
    EXPECT_NEAR((point->GetFocalPoint() - from).Abs(), shown->text().toDouble(), 0.051) << "from the second camera";
    const ZqPoint3<float> ray = (before - from).Normalize();
    const ZqPoint3<float> direction = (point->GetFocalPoint() - from).Normalize();
    EXPECT_NEAR(direction.x, ray.x, 1e-4) << "along its line of sight";
    EXPECT_NEAR(direction.y, ray.y, 1e-4);
    EXPECT_NEAR(direction.z, ray.z, 1e-4);

    clickOn("SelectCameraButton");
    EXPECT_TRUE(Settles([&] { return camera.GetSelectedCameraIndex() == 0u; })) << "and round to the first";
    EXPECT_EQ(camera.GetSelectedCameraStreamIdentifier(), first->GetStreamIdentifier());
  });
}

// With the picture frozen, zooming out (to 0.5 and to 0.9) and turning the view at zoom 1 (by 5
// and 30 degrees) show the same picture, moved as the view moved it, as the unzoomed frame. The
// view is a little wider than the picture, so that it is minified only then.
TEST_F(ZQLMainViewCameraTest, AFrozenPictureStaysWholeWhenTheViewZoomsOutOrTurns) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    const auto record = ShowTheDemosCamera(application);
    ASSERT_TRUE(view && record);
    CameraView& camera = *record->GetCameraView();
    // The demo's 1280 x 720 picture on 1344 x 756 pixels.
    for (int attempt = 0; attempt < 5 && (view->width() != 1344 || view->height() != 756); ++attempt) {
      view->window()->resize(view->window()->width() + 1344 - view->width(),
                             view->window()->height() + 756 - view->height());
      Settles([&] { return view->width() == 1344 && view->height() == 756; }, std::chrono::seconds(10));
    }
    ASSERT_EQ(view->width(), 1344);
    ASSERT_EQ(view->height(), 756);
    ASSERT_TRUE(Settles([&] { return MeanBrightness(*view->readPixelBuffer(3), 0.1, 0.9, 0.1, 0.9) > 20.0; }))
        << "the demo's picture is shown";
    FreezeThePicture(*record, false);
    // In grey the frozen picture is uploaded anew, as the picture of another camera or format
    // is: the new texture has no smaller levels until it is shown minified.
    camera.SetGrayscale(true);
    const std::shared_ptr<RawRgbImage> unzoomed = view->readPixelBuffer(3);
    ASSERT_TRUE(unzoomed);
    const int width = unzoomed->size.width;
    const int height = unzoomed->size.height;
    const auto pixel = [](const RawRgbImage& frame, int x, int y) {
      return frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
    };
    struct Case {
      const char* what;
      float zoom;
      float degrees;
    };
    for (const Case& c : {Case{"zoom 0.5", 0.5f, 0.0f}, Case{"zoom 0.9", 0.9f, 0.0f},
                          Case{"turned 5 degrees", 1.0f, 5.0f}, Case{"turned 30 degrees", 1.0f, 30.0f}}) {
      SCOPED_TRACE(c.what);
      // Unzoomed first: the picture is drawn without its smaller levels before each change.
      camera.SetViewRotation(ZqAngle<float>::Deg(0.0f), false, true);
      camera.SetZoom(1.0f);
      view->readPixelBuffer(3);
      camera.SetZoom(c.zoom);
      camera.SetViewRotation(ZqAngle<float>::Deg(c.degrees), false, true);
      const std::shared_ptr<RawRgbImage> moved = view->readPixelBuffer(3);
      ASSERT_TRUE(moved);
      // Each point of the moved frame against the point of the unzoomed one that the view moved
      // there (counter-clockwise turns, about the middle), clear of the controls over both.
      const double turn = c.degrees * M_PI / 180.0;
      double difference = 0;
      double shown = 0;
      double expected = 0;
      int count = 0;
      for (int y = 0; y < height; y += 6) {
        for (int x = 0; x < width; x += 6) {
          const double dx = x - width / 2.0;
          const double dy = y - height / 2.0;
          const int sx =
              static_cast<int>(std::lround(width / 2.0 + (dx * std::cos(turn) + dy * std::sin(turn)) / c.zoom));
          const int sy =
              static_cast<int>(std::lround(height / 2.0 + (-dx * std::sin(turn) + dy * std::cos(turn)) / c.zoom));
          if (!ClearOfTheControls(*moved, x, y) || !ClearOfTheControls(*unzoomed, sx, sy)) continue;
          const uint8_t* a = pixel(*moved, x, y);
          const uint8_t* b = pixel(*unzoomed, sx, sy);
          for (int channel = 0; channel < 3; ++channel) {
            difference += std::abs(int(a[channel]) - int(b[channel]));
            shown += a[channel];
            expected += b[channel];
          }
          count += 3;
        }
      }
      ASSERT_GT(count, 3000);
      EXPECT_GT(shown, 0.9 * expected) << "not black: " << shown / count << " of " << expected / count;
      EXPECT_LT(difference / count, 6.0) << "the same picture";
    }
    camera.SetImageFreeze(false);
  });
}

// A beam added to the listening graph takes the spectrum, whether the listening panel's button
// or the engine (a restored state, a command) added it: the spectrum's calculator leaves the
// last beam's output for the new one's.
TEST_F(ZQLMainViewCameraTest, EveryBeamAddedTakesTheSpectrum) {
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController && main->audioStackController->tracksView());
    ASSERT_TRUE(ShowTheDemosCamera(application));
    const std::shared_ptr<ZqBeam> first = FirstBeam();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Settles([&] { return main->lastSelectedBeam() == first; })) << "the demo's one beam has it first";
    const auto holdsTheCalculator = [&](const ZqBeam& beam) {
      const auto effects = beam.GetOutputEffectNode()->GetAudioEffects();
      return std::find(effects.begin(), effects.end(), main->fftCalculatorEffect()) != effects.end();
    };
    EXPECT_TRUE(holdsTheCalculator(*first));
    const auto path = FindModule<RuvodezuCameraModule>(*engine)->GetSignalPath();
    const auto expectTheSpectrumMovesTo = [&](const std::shared_ptr<ZqBeam>& from, const std::shared_ptr<ZqBeam>& to) {
      ASSERT_TRUE(to);
      EXPECT_TRUE(Settles([&] { return main->lastSelectedBeam() == to; })) << "the spectrum follows the new beam";
      EXPECT_TRUE(holdsTheCalculator(*to));
      EXPECT_FALSE(holdsTheCalculator(*from));
    };
    emit main->audioStackController->tracksView()->addBeamButton()->pressed();
    std::shared_ptr<ZqBeam> second;
    ASSERT_TRUE(Settles([&] {
      for (const auto& [key, beam] : path->GetBeams()) {
        if (beam != first) second = beam;
      }
      return second != nullptr;
    })) << "a second beam";
    expectTheSpectrumMovesTo(first, second);
    const std::shared_ptr<ZqBeam> third = path->CreateNewBeamIdenticalTo(path->GenerateUniqueBeamIdentifier(), first);
    expectTheSpectrumMovesTo(second, third);
  });
}

}  // namespace

}  // namespace zqlmain_view_camera_test

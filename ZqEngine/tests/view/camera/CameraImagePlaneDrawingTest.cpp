#include <core/view/camera/CameraImagePlane.h>

#include "CameraViewFakes.h"
#include "view/opengl/ViewTestImages.h"

#include "camera/lens/ZqLensLists.h"
#include "support/ZqLogCapture.h"

#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace camera_image_plane_drawing_test {

using camera_test::Lens;
using camera_test::Picture;
using view_test::PixelAt;
using view_test::Rgb;

namespace {

// A picture of four quadrants (red top-left, green top-right, blue bottom-left, white
// bottom-right) with a yellow cross through its centre.
std::shared_ptr<RawRgbImage> Quadrants(int width, int height) {
  auto image = Picture(width, height, {0, 0, 0});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->Data() + static_cast<size_t>(y) * image->rowStride + static_cast<size_t>(x) * 3;
      const bool left = x < width / 2;
      const bool top = y < height / 2;
      const Rgb colour =
          top ? (left ? Rgb{220, 30, 30} : Rgb{30, 200, 30}) : (left ? Rgb{30, 30, 220} : Rgb{230, 230, 230});
      const bool cross = std::abs(x - width / 2) < 2 || std::abs(y - height / 2) < 2;
      p[0] = cross ? 240 : static_cast<uint8_t>(colour.r);
      p[1] = cross ? 220 : static_cast<uint8_t>(colour.g);
      p[2] = cross ? 0 : static_cast<uint8_t>(colour.b);
    }
  }
  return image;
}

// The largest difference of one colour component between two frames of the same size.
int LargestDifference(const RawRgbImage& first, const RawRgbImage& second) {
  int largest = 0;
  for (int y = 0; y < first.size.height; ++y) {
    for (int x = 0; x < first.size.width; ++x) {
      const Rgb a = PixelAt(first, x, y);
      const Rgb b = PixelAt(second, x, y);
      largest = std::max({largest, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  }
  return largest;
}

class CameraImagePlaneDrawingTest : public ::testing::Test {
 protected:
  void Attach(int width, int height, int scale = 1) {
    context = std::make_unique<OffscreenOpenGlContext>(width, height);
    context->SetScaleFactor(scale);
    context->SetContent(&view);
  }
  // Pictures pushed by the test through a lens of 60 degrees (a 4:3 picture then fills a 4:3 view).
  void PushMode(std::shared_ptr<const CameraLens> lens = Lens(60)) {
    plane->SetManualPushEnabled(true);
    plane->SetCameraLens(std::move(lens));
  }
  std::shared_ptr<RawRgbImage> Draw() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  void TearDown() override { context.reset(); }

  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  std::unique_ptr<OffscreenOpenGlContext> context;
};

TEST_F(CameraImagePlaneDrawingTest, ANewPlaneDrawsABlackPicture) {
  Attach(320, 240);
  const auto frame = Draw();
  EXPECT_NEAR(plane->GetVideoAspect(), 4.0f / 3.0f, 1e-6f);
  EXPECT_TRUE(plane->HasTexture());
  EXPECT_TRUE(plane->HasMipmaps()) << "1600 pixels shown on 320 are minified";
  EXPECT_EQ(PixelAt(*frame, 160, 120), (Rgb{0, 0, 0}));
  view_test::ExpectMatchesGolden("camera_black", *frame);
}

TEST_F(CameraImagePlaneDrawingTest, DrawsThePictureUprightThroughTheLens) {
  PushMode();
  Attach(320, 240);
  plane->GiveFrameForDrawing(Quadrants(160, 120));
  const auto frame = Draw();
  EXPECT_FALSE(plane->HasMipmaps()) << "a magnified picture samples itself alone";
  // Rows from the bottom: the top-left quadrant is red.
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 40, 200), Rgb{220, 30, 30}, 4)) << PixelAt(*frame, 40, 200);
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 280, 200), Rgb{30, 200, 30}, 4)) << PixelAt(*frame, 280, 200);
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 40, 40), Rgb{30, 30, 220}, 4)) << PixelAt(*frame, 40, 40);
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 280, 40), Rgb{230, 230, 230}, 4)) << PixelAt(*frame, 280, 40);
  view_test::ExpectMatchesGolden("camera_picture", *frame);
}

// A picture first shown magnified, then, without a new one, minified (zoomed out, or turned so
// that its texels crowd the view): the plane makes its smaller levels then and still shows it.
TEST_F(CameraImagePlaneDrawingTest, AShownPictureStaysWhenTheViewMinifiesItLater) {
  struct Case {
    const char* what;
    float zoom;
    float rotationDegrees;
  };
  const Case cases[] = {{"zoom 0.5", 0.5f, 0.0f}, {"zoom 0.9", 0.9f, 0.0f}, {"turned 30 degrees", 1.0f, 30.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.ResetPanZoomRotation();
    PushMode();
    // 336 texels across 352 pixels: magnified at zoom 1, minified at 0.9.
    Attach(352, 264);
    plane->GiveFrameForDrawing(Quadrants(336, 252));
    Draw();
    ASSERT_FALSE(plane->HasMipmaps()) << "magnified first";
    view.SetZoom(c.zoom);
    view.SetViewRotation(ZqAngle<float>::Deg(c.rotationDegrees), false, true);
    const auto frame = Draw();
    if (c.rotationDegrees == 0.0f) {
      EXPECT_TRUE(plane->HasMipmaps()) << "minified now";
    }
    // The centre of each quadrant, turned with the view; rows from the bottom.
    const double turn = c.rotationDegrees * M_PI / 180.0;
    struct Quadrant {
      double x;
      double y;
      Rgb colour;
    };
    for (const Quadrant& q : {Quadrant{-1, 1, {220, 30, 30}}, Quadrant{1, 1, {30, 200, 30}},
                              Quadrant{-1, -1, {30, 30, 220}}, Quadrant{1, -1, {230, 230, 230}}}) {
      const double x = q.x * 88.0 * c.zoom;
      const double y = q.y * 66.0 * c.zoom;
      const int px = static_cast<int>(std::lround(176.0 + x * std::cos(turn) - y * std::sin(turn)));
      const int py = static_cast<int>(std::lround(132.0 + x * std::sin(turn) + y * std::cos(turn)));
      EXPECT_TRUE(view_test::Near(PixelAt(*frame, px, py), q.colour, 8))
          << PixelAt(*frame, px, py) << " at " << px << ", " << py;
    }
    context.reset();
  }
}

// A picture red to three quarters of its width, green beyond.
std::shared_ptr<RawRgbImage> RedThenGreen(int width, int height) {
  auto image = Picture(width, height, {200, 20, 20});
  for (int y = 0; y < height; ++y) {
    for (int x = 3 * width / 4; x < width; ++x) {
      uint8_t* p = image->Data() + static_cast<size_t>(y) * image->rowStride + static_cast<size_t>(x) * 3;
      p[0] = 20;
      p[1] = 200;
      p[2] = 20;
    }
  }
  return image;
}

TEST_F(CameraImagePlaneDrawingTest, DrawsThePictureThroughItsLensProjection) {
  // Both lenses span 60 degrees across, so the view shows the whole width of either picture. The
  // boundary lies at lens x = 0.5: 15 degrees off the axis through the fisheye, tan(30) / 2
  // through the rectilinear lens, which the view draws at 160 + 160 tan(15) / tan(30) = 234.3
  // and at 240 pixels.
  struct Case {
    const char* what;
    std::shared_ptr<const CameraLens> lens;
    int lastRed;
    int firstGreen;
  };
  const Case cases[] = {
      {"rectilinear", Lens(60), 237, 243},
      {"fisheye",
       std::make_shared<const CameraLens>(
           ZqWholeLensList({{"Lens projection", "Equidistant fisheye (f-theta)"},
                            {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 30.0}}}}),
           "test"),
       231, 237},
  };
  for (const Case& c : cases) {
    PushMode(c.lens);
    Attach(320, 240);
    plane->GiveFrameForDrawing(RedThenGreen(160, 120));
    const auto frame = Draw();
    for (int row : {120, 60, 180}) {
      EXPECT_TRUE(view_test::Near(PixelAt(*frame, c.lastRed, row), Rgb{200, 20, 20}, 8))
          << c.what << " " << row << " " << PixelAt(*frame, c.lastRed, row);
      EXPECT_TRUE(view_test::Near(PixelAt(*frame, c.firstGreen, 120), Rgb{20, 200, 20}, 8))
          << c.what << " " << PixelAt(*frame, c.firstGreen, 120);
    }
    context.reset();
  }
}

TEST_F(CameraImagePlaneDrawingTest, UploadsRowsThatAreNoMultipleOfFourBytesUnskewed) {
  PushMode();
  Attach(320, 240);
  struct Case {
    int width;
    int pixelSize;
    int rowStride;
  };
  // 15-byte rows; rows padded to 16 bytes; 4-byte pixels.
  const Case cases[] = {{5, 3, 15}, {5, 3, 16}, {7, 4, 28}, {6, 3, 20}};
  for (const Case& c : cases) {
    plane->GiveFrameForDrawing(Picture(c.width, 4, {250, 10, 10}, c.pixelSize, c.rowStride));
    const auto frame = Draw();
    // Inside the picture: at its edges the texels blend with the border.
    for (const auto& [x, y] : {std::pair{100, 80}, {160, 120}, {220, 160}, {220, 80}}) {
      EXPECT_TRUE(view_test::Near(PixelAt(*frame, x, y), Rgb{250, 10, 10}, 3))
          << c.width << " pixels, " << c.rowStride << " bytes a row: " << PixelAt(*frame, x, y) << " at " << x << ","
          << y;
    }
  }
}

TEST_F(CameraImagePlaneDrawingTest, GreyScaleUploadsTheShownPictureAgain) {
  PushMode();
  Attach(320, 240);
  plane->GiveFrameForDrawing(Quadrants(160, 120));
  Draw();
  view.SetGrayscale(true);
  const auto grey = Draw();
  // The red component as luminance.
  EXPECT_TRUE(view_test::Near(PixelAt(*grey, 40, 200), Rgb{220, 220, 220}, 4)) << PixelAt(*grey, 40, 200);
  EXPECT_TRUE(view_test::Near(PixelAt(*grey, 40, 40), Rgb{30, 30, 30}, 4)) << PixelAt(*grey, 40, 40);
  view_test::ExpectMatchesGolden("camera_grayscale", *grey);
  view.SetGrayscale(false);
  const auto colour = Draw();
  EXPECT_TRUE(view_test::Near(PixelAt(*colour, 40, 40), Rgb{30, 30, 220}, 4)) << PixelAt(*colour, 40, 40);
}

TEST_F(CameraImagePlaneDrawingTest, DarkensThePictureWithTheDistanceOutsideTheLimitationPolygon) {
  PushMode();
  Attach(320, 240);
  plane->GiveFrameForDrawing(Picture(160, 120, {200, 200, 200}));
  // A square of 0.2 around the centre, at depth 1.
  view.SetLimitationPolygon(
      ZqPolygon<ZqPoint3<float>>({{-0.1f, -0.1f, 1}, {0.1f, -0.1f, 1}, {0.1f, 0.1f, 1}, {-0.1f, 0.1f, 1}}));
  struct Case {
    ZqPoint3<float> point;
    float alpha;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 1.0f}, 1.0f},
      {{0.2f, 0.0f, 1.0f}, 0.5f},
      {{1.1f, 0.0f, 1.0f}, 0.05f},
      // At depth 2 the square is twice as large.
      {{0.3f, 0.0f, 2.0f}, 0.5f},
      {{0.1f, 0.0f, 1.0f}, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    const float alpha = plane->GetAlphaForPoint(c.point);
    if (std::isinf(c.alpha)) {
      EXPECT_EQ(alpha, c.alpha) << "on the boundary the distance is 0";
    } else {
      EXPECT_NEAR(alpha, c.alpha, 1e-5f) << c.point.ToString(3);
    }
  }
  const auto frame = Draw();
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 160, 120), Rgb{200, 200, 200}, 2)) << PixelAt(*frame, 160, 120);
  EXPECT_LT(PixelAt(*frame, 5, 5).r, 40) << "far outside the square the picture is dark";
  view_test::ExpectMatchesGolden("camera_polygon", *frame);
}

TEST_F(CameraImagePlaneDrawingTest, AChangedLimitationPolygonTakesEffectAtTheNextFrame) {
  PushMode();
  Attach(320, 240);
  plane->GiveFrameForDrawing(Picture(160, 120, {200, 200, 200}));
  view.SetLimitationPolygon(ZqPolygon<ZqPoint3<float>>({{-0.5f, -0.5f, 1}, {-0.3f, -0.5f, 1}, {-0.3f, -0.3f, 1}}));
  const auto before = Draw();
  EXPECT_LT(PixelAt(*before, 160, 120).r, 200);
  // The same depth, another polygon around the centre.
  view.SetLimitationPolygon(
      ZqPolygon<ZqPoint3<float>>({{-0.1f, -0.1f, 1}, {0.1f, -0.1f, 1}, {0.1f, 0.1f, 1}, {-0.1f, 0.1f, 1}}));
  const auto after = Draw();
  EXPECT_TRUE(view_test::Near(PixelAt(*after, 160, 120), Rgb{200, 200, 200}, 2)) << PixelAt(*after, 160, 120);
  view.SetLimitationPolygon({});
  const auto none = Draw();
  EXPECT_TRUE(view_test::Near(PixelAt(*none, 5, 5), Rgb{200, 200, 200}, 2)) << "no polygon, no darkening";
}

TEST_F(CameraImagePlaneDrawingTest, DividesTheQuadByTheViewSize) {
  PushMode();
  struct Case {
    ZqSize2<float> size;
    int scale;
    int quads;
  };
  const Case cases[] = {
      {{1920, 1080}, 2, 16384},
      {{800, 600}, 1, 1024},
      {{30, 20}, 1, 4},
      {{0, 0}, 1, 4},
  };
  for (const Case& c : cases) {
    Attach(64, 32, c.scale);
    plane->GiveFrameForDrawing(Picture(16, 12, {1, 2, 3}));
    plane->GLViewSizeUpdated(c.size);
    plane->SetImageQuad(plane->GetImageQuad());
    Draw();
    EXPECT_EQ(plane->GetQuadCount(), c.quads) << c.size.width << "x" << c.size.height << " at " << c.scale;
    context.reset();
  }
}

TEST_F(CameraImagePlaneDrawingTest, DrawsTheQuadWholeOnlyWhereTheDivisionWouldDrawTheSame) {
  PushMode();
  Attach(320, 240);
  plane->GiveFrameForDrawing(Quadrants(160, 120));
  view.SetViewRotation(ZqAngle<float>::Deg(20.0f), false, true);
  view.SetZoom(1.5f);
  const auto whole = Draw();
  EXPECT_TRUE(plane->DrawsWholeQuad()) << "a rectilinear lens on the flat quad, nothing darkened";
  EXPECT_EQ(plane->GetQuadCount(), 256) << "the division follows the view size all the same";
  // A polygon around everything darkens nothing but makes the plane draw the division.
  view.SetLimitationPolygon(ZqPolygon<ZqPoint3<float>>({{-5, -5, 1}, {5, -5, 1}, {5, 5, 1}, {-5, 5, 1}}));
  const auto divided = Draw();
  EXPECT_FALSE(plane->DrawsWholeQuad());
  EXPECT_LE(LargestDifference(*whole, *divided), 1) << "the same pixels, to the rounding of the interpolation";
}

// An opaque picture whose filter stays inside it at every pixel is drawn without blending, and one
// magnified over the whole view is blended only in a ring along the view's edges; that must give
// the pixels of the blend with the transparent border to the rounding of the filter, and a view
// that shows the picture's edge or what lies past it must keep the blend.
TEST_F(CameraImagePlaneDrawingTest, DrawsTheSamePixelsOpaqueWhereTheFilterStaysInsideThePicture) {
  struct Case {
    const char* what;
    int width;
    int height;
    int pixelSize;
    bool grey;
    float zoom;
    float rotationDegrees;
    bool opaque;
    int ring;
  };
  const Case cases[] = {
      {"laid over the view texel for pixel", 320, 240, 3, false, 1.0f, 0.0f, true, 0},
      {"grey", 320, 240, 3, true, 1.0f, 0.0f, true, 0},
      {"zoomed in", 160, 120, 3, false, 1.37f, 0.0f, true, 0},
      {"zoomed in and turned", 160, 120, 3, false, 1.5f, 20.0f, true, 0},
      {"with alpha", 320, 240, 4, false, 1.0f, 0.0f, false, 0},
      // The outer pixel centres a quarter texel from the edge: the filter reaches the border there.
      {"magnified over the view", 160, 120, 3, false, 1.0f, 0.0f, false, 1},
      // The second ring's centres at 3/8 of a texel: two pixels along the edges are blended.
      {"magnified four times", 80, 60, 3, false, 1.0f, 0.0f, false, 2},
      {"magnified, with alpha", 160, 120, 4, false, 1.0f, 0.0f, false, 0},
      {"a little smaller than the view", 320, 240, 3, false, 0.995f, 0.0f, false, 0},
      {"zoomed out", 160, 120, 3, false, 0.8f, 0.0f, false, 0},
      {"turned, showing its corners", 160, 120, 3, false, 1.0f, 20.0f, false, 0},
      // The smaller levels reach further past the edges.
      {"minified", 1600, 1200, 3, false, 1.13f, 0.0f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PushMode();
    Attach(320, 240);
    auto picture = Picture(c.width, c.height, {0, 0, 0}, c.pixelSize, c.width * c.pixelSize);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        uint8_t* p =
            picture->Data() + static_cast<size_t>(y) * picture->rowStride + static_cast<size_t>(x) * c.pixelSize;
        p[0] = static_cast<uint8_t>(40 + x * 7);
        p[1] = static_cast<uint8_t>(60 + y * 5);
        p[2] = static_cast<uint8_t>(255 - (x ^ y));
        if (c.pixelSize == 4) {
          p[3] = 255;
        }
      }
    }
    view.SetGrayscale(c.grey);
    view.SetZoom(c.zoom);
    view.SetViewRotation(ZqAngle<float>::Deg(c.rotationDegrees), false, true);
    plane->SetOpaqueDrawingAllowed(true);
    plane->GiveFrameForDrawing(picture);
    const auto chosen = Draw();
    EXPECT_TRUE(plane->DrawsWholeQuad());
    EXPECT_EQ(plane->DrawsOpaque(), c.opaque);
    EXPECT_EQ(plane->BlendedRingWidth(), c.ring);
    plane->SetOpaqueDrawingAllowed(false);
    plane->GiveFrameForDrawing(picture);
    const auto blended = Draw();
    EXPECT_FALSE(plane->DrawsOpaque());
    EXPECT_EQ(plane->BlendedRingWidth(), 0);
    EXPECT_LE(LargestDifference(*chosen, *blended), 1) << "the blend's pixels, to the rounding of the filter";
    context.reset();
  }
}

TEST_F(CameraImagePlaneDrawingTest, DrawsTheLensGridWhileAPushedLensHasNoPicture) {
  PushMode(Lens(120));
  Attach(640, 480);
  // Zoomed out so that the whole grid with its ring labels shows.
  view.SetZoom(0.55f);
  const auto frame = Draw();
  EXPECT_FALSE(plane->HasTexture());
  // The lighter upper half, the darker lower half, away from the lines.
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 620, 470), Rgb{89, 89, 89}, 1)) << PixelAt(*frame, 620, 470);
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 620, 10), Rgb{64, 64, 64}, 1)) << PixelAt(*frame, 620, 10);
  view_test::ExpectMatchesGolden("camera_lens_grid", *frame, true, {16, 0.01});
}

TEST_F(CameraImagePlaneDrawingTest, ClearingTheVideoWhileDrawingOnAnotherThreadIsSafe) {
  PushMode();
  auto group = std::make_shared<camera_test::FakeGroup>();
  auto camera = group->AddVideo(Lens(60));
  std::atomic<bool> done{false};
  std::thread drawing([&] {
    Attach(64, 32);
    for (int frame = 0; frame < 200; ++frame) {
      Draw();
    }
    context.reset();
    done = true;
  });
  for (int round = 0; !done; ++round) {
    plane->Connect(group, camera->GetStreamIdentifier());
    plane->GiveFrameForDrawing(Picture(8, 6, {9, 9, 9}));
    plane->ClearVideo();
  }
  drawing.join();
}

TEST_F(CameraImagePlaneDrawingTest, APlaneDestroyedWithoutGLDestroyLogsAndDeletesNothing) {
  ZqLogCapture log;
  auto lone = std::make_shared<CameraImagePlane>(nullptr);
  struct Host : OpenGlContent {
    std::shared_ptr<CameraImagePlane> plane;
    void GLInit(OpenGlView&) override { plane->GLInit(); }
    void GLDestroy() override {}
    void GLDraw() override {}
  } host;
  host.plane = lone;
  {
    OffscreenOpenGlContext hosting(64, 32);
    hosting.SetContent(&host);
  }
  host.plane.reset();
  lone.reset();
  EXPECT_EQ(log.Count("CameraImagePlane::~CameraImagePlane() WARNING GLDestroy() has not been called, resources "
                      "might have been leaked"),
            1u);
}

}  // namespace

}  // namespace camera_image_plane_drawing_test

/*
 * Draws textures into an offscreen surface and checks single pixels, whole frames against golden
 * images, and the texture's size, name and error state. Each test hands its steps to a content as
 * callbacks: loading happens in GLInit, drawing in GLDraw and unloading in GLDestroy, the calls in
 * which the surface lets the content work with GL. SetContent already runs the init step, so sizes
 * can be checked before a frame is read. Steps can be exchanged between frames to try a reload.
 */
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>

#include "ViewImages.h"
#include "ViewTestImages.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zq_open_gl_rectangular_texture_test {

using view_test::PixelAt;
using view_test::Rgb;

namespace {

// Runs its steps in GLInit and GLDraw, in window pixels (origin bottom-left), over a dark
// background.
class TextureContent : public OpenGlContent {
 public:
  // An empty step is skipped. The steps capture locals of the test by reference, so those locals
  // must live as long as the steps can run.
  std::function<void(OpenGlView&)> init;
  std::function<void()> draw;
  std::function<void()> destroy;

  void GLInit(OpenGlView& view) override {
    mView = &view;
    if (init) init(view);
  }
  void GLDestroy() override {
    // The step runs before the view is dropped, so textures are unloaded while the content is
    // still attached.
    if (destroy) destroy();
    mView = nullptr;
  }
  void GLDraw() override {
    // 0.15 * 255 is 38.25, so untouched background reads back as 38 in each channel, the value the
    // pixel checks expect.
    glClearColor(0.15f, 0.15f, 0.15f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
    gl.LoadIdentity();
    gl.Ortho(0, mView->GetViewWidth(), 0, mView->GetViewHeight(), -1, 1);
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
    gl.LoadIdentity();
    // The step starts with identity modelview and one unit per pixel, whatever the frame before
    // left behind.
    if (draw) draw();
  }

 private:
  OpenGlView* mView = nullptr;
};

// The images are registered anew for each test, since GoogleTest builds a fixture object per test.
class ZqOpenGlRectangularTextureTest : public ::testing::Test {
 protected:
  view_test::ViewImages images;
};

// The two pictures at their own size: the logo (transparent around its shapes) anchored at its
// top-left corner, a tinted and half transparent copy below it, and the idle picture anchored at
// its bottom-left corner (upward).
std::shared_ptr<RawRgbImage> RenderTextures(int scale) {
  // Locals are destroyed in reverse order: the context goes first, while the content and the
  // textures its steps refer to still exist.
  ZqOpenGlRectangularTexture logo;
  ZqOpenGlRectangularTexture idle;
  TextureContent content;
  OffscreenOpenGlContext context(320 * scale, 160 * scale);
  // Must come before SetContent: the init step loads there, and the scale factor decides which
  // size of image is taken.
  context.SetScaleFactor(scale);
  content.init = [&](OpenGlView& view) {
    logo.Load("Velmark_logo", view);
    idle.Load("videoIdle", view);
    idle.upward = true;
  };
  content.draw = [&] {
    const float s = static_cast<float>(scale);
    logo.tint = ZqColor();
    // The y passed is the top edge: 152 of 160 leaves 8 units above the logo. Positions are
    // multiplied by the scale, while the sizes come from the loaded image and are in pixels
    // already.
    logo.Draw(8 * s, 152 * s, static_cast<float>(logo.GetWidth()), static_cast<float>(logo.GetHeight()), 1.0f);
    logo.tint = ZqColor(1.0f, 0.5f, 0.5f, 0.0f);
    logo.Draw(8 * s, 80 * s, static_cast<float>(logo.GetWidth()), static_cast<float>(logo.GetHeight()), 0.75f);
    idle.Draw(150 * s, 20 * s, static_cast<float>(idle.GetWidth()), static_cast<float>(idle.GetHeight()), 1.0f);
  };
  content.destroy = [&] {
    logo.Unload();
    idle.Unload();
  };
  context.SetContent(&content);
  // Checked before any frame is read, so the load must have happened inside SetContent.
  EXPECT_EQ(logo.GetWidth(), 128 * scale) << "a 2x image is twice as wide in pixels";
  EXPECT_EQ(idle.GetHeight(), 120 * scale);
  return context.ReadPixelBuffer(3);
}

// Image rows count down from the top edge at y = 152: row 0 fills window row 151, so row 3 lies at
// 148, and column 3 at 8 + 3 = 11.
TEST_F(ZqOpenGlRectangularTextureTest, DrawsUprightAtScaleOne) {
  ZQ_REQUIRE_VIEW_IMAGES(images);
  const auto frame = RenderTextures(1);
  // The logo's ring begins 2 pixels into the image: its image pixel (3, 3) lies at (11, 148).
  EXPECT_EQ(PixelAt(*frame, 11, 148), (Rgb{64, 128, 192}));
  // Outside the ring the logo is transparent: the background shows.
  EXPECT_EQ(PixelAt(*frame, 8 + 100, 152 - 2), (Rgb{38, 38, 38}));
  // The idle picture's top row (its frame's grey) is the upper edge of the upward quad.
  EXPECT_EQ(PixelAt(*frame, 150 + 80, 20 + 120 - 5), (Rgb{90, 90, 90}));
  view_test::ExpectMatchesGolden("textures_scale1", *frame);
}

TEST_F(ZqOpenGlRectangularTextureTest, DrawsTheTwoTimesImagesAtScaleTwo) {
  ZQ_REQUIRE_VIEW_IMAGES(images);
  const auto frame = RenderTextures(2);
  // Both positions are doubled: left edge 16, top edge 304. Image pixel (6, 6) lies at (22, 297)
  // and shows the same spot of the ring as (3, 3) does at scale one.
  EXPECT_EQ(PixelAt(*frame, 16 + 6, 304 - 7), (Rgb{64, 128, 192}));
  view_test::ExpectMatchesGolden("textures_scale2", *frame);
}

// Three stages: a reload before the first load does nothing, a reload at an unchanged scale keeps
// the size, and a reload after the scale changed fetches the larger image. The texture name stays
// the same throughout.
TEST_F(ZqOpenGlRectangularTextureTest, ReloadsOnlyWhenTheScaleFactorChanged) {
  ZQ_REQUIRE_VIEW_IMAGES(images);
  ZqOpenGlRectangularTexture texture;
  TextureContent content;
  OffscreenOpenGlContext context(64, 32);
  uint32_t firstName = 0;
  content.init = [&](OpenGlView& view) {
    texture.ReloadIfScaleFactorChanged();
    EXPECT_EQ(texture.GetTextureName(), 0u) << "no load before the first";
    texture.Load("Velmark_logo", view);
    firstName = texture.GetTextureName();
  };
  content.draw = [&] {
    texture.ReloadIfScaleFactorChanged();
    // Loading again keeps the texture object.
    texture.Load("Velmark_logo", context);
    EXPECT_EQ(texture.GetTextureName(), firstName);
  };
  content.destroy = [&] { texture.Unload(); };
  context.SetContent(&content);
  EXPECT_EQ(texture.GetWidth(), 128);
  context.ReadPixelBuffer(3);
  EXPECT_EQ(texture.GetWidth(), 128);
  context.SetScaleFactor(2);
  // The new step no longer calls Load, so the width of 256 can only come from the reload.
  content.draw = [&] { texture.ReloadIfScaleFactorChanged(); };
  context.RequestRedraw();
  context.ReadPixelBuffer(3);
  EXPECT_EQ(texture.GetWidth(), 256);
  EXPECT_EQ(texture.GetLoadedScaleFactor(), 2);
  EXPECT_EQ(texture.GetTextureName(), firstName);
}

// Needs no script images: the test writes its own file into a folder it registers. The
// registration is declared after the folder and therefore ends before the folder goes.
TEST_F(ZqOpenGlRectangularTextureTest, AnOpaqueImageDrawsOpaqueAndALoadAgainUploadsTheNewPixels) {
  ZqTestTempFolder folder;
  const ZqImageUtil::ScopedImageFolder registration(folder.Path());
  view_test::WritePngFile(folder / "swatch.png", view_test::SolidImage(5, 3, 3, {200, 100, 50, 0}));
  ZqOpenGlRectangularTexture texture;
  TextureContent content;
  OffscreenOpenGlContext context(64, 32);
  content.init = [&](OpenGlView& view) { texture.Load("swatch", view); };
  // The quad covers columns 10 to 14 and rows 17 to 19, so (12, 18) is its middle and (16, 18)
  // lies just to its right.
  content.draw = [&] { texture.Draw(10, 20, 5, 3, 1.0f); };
  content.destroy = [&] { texture.Unload(); };
  context.SetContent(&content);
  auto frame = context.ReadPixelBuffer(3);
  EXPECT_EQ(PixelAt(*frame, 12, 18), (Rgb{200, 100, 50}));
  EXPECT_EQ(PixelAt(*frame, 16, 18), (Rgb{38, 38, 38}));
  view_test::WritePngFile(folder / "swatch.png", view_test::SolidImage(5, 3, 4, {0, 255, 0, 255}));
  // The file was rewritten under the same name, so a load that kept the earlier pixels would still
  // show the first colour.
  content.draw = [&] {
    texture.Load("swatch", context);
    texture.Draw(10, 20, 5, 3, 1.0f);
  };
  context.RequestRedraw();
  frame = context.ReadPixelBuffer(3);
  EXPECT_EQ(PixelAt(*frame, 12, 18), (Rgb{0, 255, 0}));
}

TEST_F(ZqOpenGlRectangularTextureTest, AFailedLoadLeavesTheLoaderWithTheImageError) {
  ZqOpenGlRectangularTexture texture;
  TextureContent content;
  OffscreenOpenGlContext context(64, 32);
  std::string error;
  content.init = [&](OpenGlView& view) {
    // The exception is caught inside the step, so GLInit returns normally and the surface can go
    // on to destroy the content.
    error = ZqErrorText<ZqException>([&] { texture.Load("no such image", view); });
  };
  content.destroy = [&] { texture.Unload(); };
  context.SetContent(&content);
  EXPECT_EQ(error, "ZqImageUtil::DecodeJpegDataToRaw representation not created");
  EXPECT_NE(texture.GetTextureName(), 0u) << "the name made before the failure stays";
  EXPECT_EQ(texture.GetWidth(), 0);
}

// No destroy step is set, so nothing unloads the texture before it is destroyed. The log capture
// starts before the texture is made.
TEST_F(ZqOpenGlRectangularTextureTest, ATextureLeftLoadedIsLoggedOnceWhenDestroyed) {
  ZQ_REQUIRE_VIEW_IMAGES(images);
  ZqLogCapture log;
  auto texture = std::make_unique<ZqOpenGlRectangularTexture>();
  TextureContent content;
  OffscreenOpenGlContext context(64, 32);
  content.init = [&](OpenGlView& view) { texture->Load("videoIdle", view); };
  context.SetContent(&content);
  // Destroys the texture while its context still exists. The init step refers to this pointer, so
  // it must not run again afterwards.
  texture.reset();
  EXPECT_EQ(log.Count("ZqOpenGlTextureBase::~ZqOpenGlTextureBase() Texture not unloaded, possibly orphaned in "
                      "OpenGL-context"),
            1u);
}

}  // namespace

}  // namespace zq_open_gl_rectangular_texture_test

/*
 * Checks OpenGlTextRenderer's glyph metrics, line handling, anchoring and life cycle on a real
 * offscreen context. A small content forwards GLInit, GLDraw and GLDestroy to functions each test
 * sets, so renderer calls that need a current context run inside those callbacks. Frames come back
 * as RGB images with the bottom row first and are judged by their lit pixels, by comparison with
 * another frame or against a golden image. The renderer must get GLInit before it draws and
 * GLDestroy before it or the context goes away.
 */
#include <core/view/opengl/OpenGlTextRenderer.h>

#include "ViewTestImages.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace open_gl_text_renderer_test {

using view_test::PixelAt;

namespace {

// Renders its steps on black, in window pixels.
class TextContent : public OpenGlContent {
 public:
  std::function<void(OpenGlView&)> init;
  std::function<void()> draw;
  std::function<void()> destroy;

  void GLInit(OpenGlView& view) override {
    // GLDraw reads the view's size through this pointer, so GLInit has to come first; setting the
    // content on a context sees to that.
    mView = &view;
    if (init) init(view);
  }
  void GLDestroy() override {
    if (destroy) destroy();
  }
  void GLDraw() override {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
    gl.LoadIdentity();
    // One unit is one pixel with the origin at the bottom left, so the positions the tests pass to
    // DrawString2f can be compared directly with pixel coordinates in the frame.
    gl.Ortho(0, mView->GetViewWidth(), 0, mView->GetViewHeight(), -1, 1);
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
    gl.LoadIdentity();
    if (draw) draw();
  }

 private:
  OpenGlView* mView = nullptr;
};

// A renderer initialised on an offscreen context for the test's lifetime.
class OpenGlTextRendererTest : public ::testing::Test {
 protected:
  // The scale has to be set before SetContent, which runs GLInit at once: the renderer builds its
  // atlas there for the scale the view has at that moment. The width of 256 is a multiple of 32,
  // as reading back requires.
  void Attach(int scale = 1) {
    context = std::make_unique<OffscreenOpenGlContext>(256, 64);
    context->SetScaleFactor(scale);
    content.init = [&](OpenGlView& view) { renderer.GLInit(view); };
    content.destroy = [&] { renderer.GLDestroy(); };
    context->SetContent(&content);
  }
  std::shared_ptr<RawRgbImage> Render(std::function<void()> draw) {
    // The function stays stored after the return, along with whatever it captured by reference. It
    // runs again only if another redraw is requested, so a test that does so must set a new one or
    // keep the captures alive.
    content.draw = std::move(draw);
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  // The lit pixels' bounding box of a frame: {minX, minY, maxX, maxY}, y from the bottom.
  static std::array<int, 4> InkBox(const RawRgbImage& frame) {
    // Starts inside out, so the first lit pixel sets all four sides. A frame with no lit pixel
    // returns {width, height, -1, -1}.
    std::array<int, 4> box = {frame.size.width, frame.size.height, -1, -1};
    for (int y = 0; y < frame.size.height; ++y) {
      for (int x = 0; x < frame.size.width; ++x) {
        // Looks at red only, which suits the default text colour; text without red would count as
        // unlit.
        if (PixelAt(frame, x, y).r > 0) {
          box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
      }
    }
    return box;
  }

  OpenGlTextRenderer renderer{"LucidaGrande", 10};
  TextContent content;
  // Declared last so that it is destroyed first: its destructor calls content.destroy, which uses
  // the renderer, and both must still exist then.
  std::unique_ptr<OffscreenOpenGlContext> context;
};

TEST_F(OpenGlTextRendererTest, BuildsItsAtlasFromTheRoundedAdvances) {
  Attach();
  int widths = 0;
  int tallest = 0;
  for (int c = 32; c <= 126; ++c) {
    const int w = renderer.GetGlyphWidth(static_cast<unsigned char>(c));
    EXPECT_GT(w, 0) << c;
    // Each of the 95 glyphs takes its width plus 2 pixels in the atlas, which makes 190 pixels on
    // top of the sum of the widths.
    widths += w + 2;
    // The font height follows from the widest glyph: 1.5 times its width, with halves rounded up.
    // A width of 11 gives 16.5 and so 17.
    tallest = std::max(tallest, static_cast<int>(std::lround(1.5 * w)));
  }
  EXPECT_EQ(renderer.GetAtlasWidth(), widths);
  EXPECT_EQ(renderer.GetFontHeight(), static_cast<float>(tallest));
}

TEST_F(OpenGlTextRendererTest, MeasuresLinesByTheirGlyphWidths) {
  Attach();
  const float h = renderer.GetFontHeight();
  auto w = [&](const char* text) {
    int sum = 0;
    for (const char* c = text; *c; ++c) sum += renderer.GetGlyphWidth(static_cast<unsigned char>(*c));
    return static_cast<float>(sum);
  };
  struct Case {
    std::string text;
    ZqSize2<float> size;
  };
  // The widest line gives the width, and every newline adds a line even at the end: "Wide\n" is
  // two lines high and "\n\n" three. Empty text still has the height of one line.
  const Case cases[] = {
      {"", {0.0f, h}},
      {"ab\ncde", {std::max(w("ab"), w("cde")), 2 * h}},
      {"Wide\n", {w("Wide"), 2 * h}},
      {"\n\n", {0.0f, 3 * h}},
      // Characters without a glyph measure as the fallback '?', the bytes of UTF-8 each.
      {"\xc3\xa9", {2 * w("?"), h}},
      {std::string("a\x01\x7f\xff", 4), {w("a") + 3 * w("?"), h}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderer.MeasureText(c.text), c.size) << "\"" << c.text << "\"";
  }
}

TEST(OpenGlTextRendererSplitTest, SplitsLinesAsGetlineDoes) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A final newline ends the last line and starts no new one, and empty text has no lines. That
  // differs from MeasureText, for which "a\n\nb\n" would be four lines high.
  const Case cases[] = {
      {"", {}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"one", {"one"}},
      {"\nx", {"", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenGlTextRenderer::SplitTextLines(c.text), c.lines) << "\"" << c.text << "\"";
  }
}

// Attach is not called, so there is no context and no atlas; the refusal has to come before any
// OpenGL call.
TEST_F(OpenGlTextRendererTest, RefusesToDrawBeforeGLInit) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              renderer.DrawString2f(0, 0, "x", OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft);
            }),
            "OpenGlTextRenderer::DrawString2f GLInit not called");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              renderer.DrawString3f(0, 0, 0, "x", OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft);
            }),
            "OpenGlTextRenderer::DrawString3f GLInit not called");
}

TEST_F(OpenGlTextRendererTest, PutsTheTopRightCornerOfATopRightAnchoredLineOnTheRoundedPoint) {
  Attach();
  const auto frame = Render([&] {
    // Both coordinates round to the nearest pixel: 100.4 becomes 100 and 50.6 becomes 51. Cutting
    // off the fraction would put the top edge at 50.
    renderer.DrawString2f(100.4f, 50.6f, "WW", OpenGlTextRenderer::AnchorTop, OpenGlTextRenderer::AnchorRight);
  });
  const std::array<int, 4> ink = InkBox(*frame);
  // The quads span [100 - width, 100) x [51 - height, 51): the ink lies inside, near the corner.
  const int width = 2 * renderer.GetGlyphWidth('W');
  const int height = static_cast<int>(renderer.GetFontHeight());
  EXPECT_GE(ink[0], 100 - width);
  EXPECT_LE(ink[2], 99);
  // Allows the last W up to two empty columns before its right edge at 100.
  EXPECT_GE(ink[2], 97);
  EXPECT_GE(ink[1], 51 - height);
  EXPECT_LE(ink[3], 50);
}

TEST_F(OpenGlTextRendererTest, DrawsACharacterWithoutGlyphAsTheFallback) {
  Attach();
  const auto fallback = Render(
      [&] { renderer.DrawString2f(10, 10, "?", OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft); });
  // One character below the glyph range 32 to 126, the one right after it, and the highest byte
  // value.
  for (const std::string& text : {std::string("\x01", 1), std::string("\x7f"), std::string("\xff")}) {
    const auto drawn = Render(
        [&] { renderer.DrawString2f(10, 10, text, OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft); });
    EXPECT_EQ(0, std::memcmp(drawn->Data(), fallback->Data(), drawn->SizeInBytes()))
        << static_cast<int>(static_cast<unsigned char>(text[0]));
  }
}

TEST_F(OpenGlTextRendererTest, MakesTheAtlasInDevicePixels) {
  Attach(1);
  const int singleW = renderer.GetGlyphWidth('W');
  const float singleHeight = renderer.GetFontHeight();
  // Destroying the context runs GLDestroy on the renderer, so the second Attach initialises it
  // afresh at the new scale.
  context.reset();
  Attach(2);
  // Each scale rounds on its own, so doubling is not exact. An advance of 10.5 gives a width of 11
  // and a height of 17; at scale 2 it gives 21 and 32 instead of 22 and 34, hence the tolerances
  // of 1 and 2.
  EXPECT_NEAR(renderer.GetGlyphWidth('W'), 2 * singleW, 1);
  EXPECT_NEAR(renderer.GetFontHeight(), 2 * singleHeight, 2);
}

TEST_F(OpenGlTextRendererTest, UpdateSizeFollowsTheViewsScaleFactor) {
  Attach(1);
  const int singleW = renderer.GetGlyphWidth('M');
  context->SetScaleFactor(2);
  // UpdateSize runs as the draw step because rebuilding the atlas needs the context current. The
  // read below only triggers it; its picture is ignored.
  content.draw = [&] { renderer.UpdateSize(); };
  context->RequestRedraw();
  context->ReadPixelBuffer(3);
  EXPECT_NEAR(renderer.GetGlyphWidth('M'), 2 * singleW, 1);
  EXPECT_TRUE(renderer.IsInitialised());
}

TEST_F(OpenGlTextRendererTest, DrawsLabelsAsTheGoldenImageShows) {
  OpenGlTextRenderer bold("LucidaGrande-Bold", 11);
  OpenGlTextRenderer large("LucidaGrande", 16);
  context = std::make_unique<OffscreenOpenGlContext>(256, 64);
  content.init = [&](OpenGlView& view) {
    renderer.GLInit(view);
    bold.GLInit(view);
    large.GLInit(view);
  };
  content.destroy = [&] {
    renderer.GLDestroy();
    bold.GLDestroy();
    large.GLDestroy();
  };
  context->SetContent(&content);
  const auto frame = Render([&] {
    renderer.SetTextColor(ZqOpenGlColor(1, 1, 1, 1));
    renderer.DrawString2f(4, 60, "-30 deg  60 deg\nline two", OpenGlTextRenderer::AnchorTop,
                          OpenGlTextRenderer::AnchorLeft);
    bold.SetTextColor(ZqOpenGlColor(1.0f, 0.8f, 0.2f, 1.0f));
    bold.DrawString2f(250, 60, "95.3 dB", OpenGlTextRenderer::AnchorTop, OpenGlTextRenderer::AnchorRight);
    large.SetTextColor(ZqOpenGlColor(0.4f, 0.7f, 1.0f, 0.8f));
    large.DrawString2f(128, 16, "Velmark 1 kHz", OpenGlTextRenderer::AnchorVerticalCenter,
                       OpenGlTextRenderer::AnchorHorizontalCenter);
  });
  // The context must end inside the test: content.destroy refers to the local renderers bold and
  // large, which are gone before the fixture's members are destroyed. The frame holds its own
  // pixels and remains usable.
  context.reset();
  view_test::ExpectMatchesGolden("text_renderers", *frame);
}

TEST_F(OpenGlTextRendererTest, ARendererLeftInitialisedIsLoggedWhenDestroyed) {
  ZqLogCapture log;
  auto left = std::make_unique<OpenGlTextRenderer>("LucidaGrande", 10);
  context = std::make_unique<OffscreenOpenGlContext>(64, 32);
  // No destroy step is set, so nothing calls GLDestroy on this renderer, and it is deleted below
  // while its context still exists.
  content.init = [&](OpenGlView& view) { left->GLInit(view); };
  context->SetContent(&content);
  left.reset();
  EXPECT_EQ(log.Count("OpenGlTextRenderer::~OpenGlTextRenderer() GLDestroy not called, resources leaked in gl-context"),
            1u);
  context.reset();
}

}  // namespace

}  // namespace open_gl_text_renderer_test

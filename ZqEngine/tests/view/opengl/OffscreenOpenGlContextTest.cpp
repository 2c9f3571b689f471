/*
 * Drives OffscreenOpenGlContext with contents that write each callback into a shared log, then
 * checks both the log and the pixels read back. Control runs from a read or RenderAhead through
 * the context to GLInit, Tick and GLDraw of the content and its layers. The log shows how often
 * and in which order that happened, the pixels show what ended up in the frame. Contents are
 * declared before their context, because the context calls GLDestroy on them when it is destroyed
 * and locals go in reverse order.
 */
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include "RecordingContent.h"
#include "ViewTestImages.h"
#include "support/ZqErrorText.h"

#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace offscreen_open_gl_context_test {

using view_test::PixelAt;
using view_test::RecordingContent;
using view_test::Rgb;

namespace {

class OffscreenOpenGlContextTest : public ::testing::Test {
 protected:
  // Compares whole entries, so "content GLDraw" counts the draws of that one content. Tick entries
  // carry their times and are not found by a bare prefix.
  size_t Count(const std::string& entry) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
  }

  // A fixture member, so it outlives the contexts and contents in the test bodies and can still
  // take the GLDestroy entries written while those are torn down.
  std::vector<std::string> log;
};

TEST_F(OffscreenOpenGlContextTest, ReadsRgbRowsBottomUp) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(1280, 720);
  content.SetClears(true);
  // Red over the bottom 10 rows only.
  content.SetRectangle(0, 0, 1280, 10, 1, 0, 0);
  context.SetContent(&content);
  context.RequestRedraw();
  const std::shared_ptr<RawRgbImage> image = context.ReadPixelBuffer(3);
  ASSERT_EQ(image->size.width, 1280);
  ASSERT_EQ(image->size.height, 720);
  EXPECT_EQ(image->pixelSize, 3);
  EXPECT_EQ(image->rowStride, 3 * 1280);
  // Rows 0 to 9 are red and row 10 is the first black one, so an image delivered top first would
  // fail here and at row 719.
  EXPECT_EQ(PixelAt(*image, 640, 0), (Rgb{255, 0, 0})) << "the first row is the bottom of the drawing";
  EXPECT_EQ(PixelAt(*image, 640, 9), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(*image, 640, 10), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(*image, 640, 719), (Rgb{0, 0, 0}));
}

TEST_F(OffscreenOpenGlContextTest, ReadsRgbaWithOpaqueAlphaForOtherChannelCounts) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(64, 32);
  content.SetClears(true);
  content.SetRectangle(0, 0, 64, 32, 0, 1, 0);
  context.SetContent(&content);
  // Only 3 asks for RGB. Every other count in this list, even 0 and 7, has to give four bytes per
  // pixel instead of an error.
  for (int channels : {4, 1, 0, 7}) {
    context.RequestRedraw();
    const std::shared_ptr<RawRgbImage> image = context.ReadPixelBuffer(channels);
    ASSERT_EQ(image->pixelSize, 4) << channels;
    EXPECT_EQ(image->rowStride, 4 * 64) << channels;
    const uint8_t* pixel = image->Data();
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[3], 255) << channels;
  }
}

TEST_F(OffscreenOpenGlContextTest, RendersOnlyWhenARedrawWasRequestedOrAnimationRuns) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(1280, 720);
  context.SetContent(&content);
  // The content is initialised by SetContent itself, before any read, unlike layers, which wait
  // for their first render.
  EXPECT_EQ(Count("content GLInit"), 1u);
  context.ReadPixelBuffer(3);  // a new context starts with a redraw requested
  EXPECT_EQ(Count("content GLDraw"), 1u);
  context.ReadPixelBuffer(3);
  EXPECT_EQ(Count("content GLDraw"), 1u) << "a read without a request draws nothing";
  context.RequestRedraw();
  context.ReadPixelBuffer(3);
  EXPECT_EQ(Count("content GLDraw"), 2u);
  // Animation stands in for the request: the two reads below raise the count from 2 to 4 without a
  // RequestRedraw.
  context.SetAnimationEnabled(true);
  context.ReadPixelBuffer(3);
  context.ReadPixelBuffer(3);
  EXPECT_EQ(Count("content GLDraw"), 4u) << "with animation every read renders";
}

// A frame rendered ahead is read later as it was drawn, whatever the content became meanwhile;
// the read renders nothing, and a second read gives the same frame.
TEST_F(OffscreenOpenGlContextTest, AFrameRenderedAheadIsReadAsItWasDrawn) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(64, 32);
  content.SetClears(true);
  content.SetRectangle(0, 0, 64, 32, 1, 0, 0);
  context.SetContent(&content);
  context.RequestRedraw();
  context.RenderAhead();
  EXPECT_EQ(Count("content GLDraw"), 1u);
  content.SetRectangle(0, 0, 64, 32, 0, 0, 1);
  // This request stays pending through the reads below, which neither draw nor use it up; the next
  // RenderAhead does.
  context.RequestRedraw();
  for (int read = 0; read < 2; ++read) {
    // A new image for each pass, so the second read cannot succeed on pixels left over from the
    // first.
    auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{64, 32}, 3, 3 * 64);
    context.ReadRenderedPixelsInto(image);
    EXPECT_EQ(PixelAt(*image, 10, 10), (Rgb{255, 0, 0})) << read;
  }
  EXPECT_EQ(Count("content GLDraw"), 1u) << "a read of the rendered frame draws nothing";
  // The request that came meanwhile draws the next frame.
  context.RenderAhead();
  EXPECT_EQ(Count("content GLDraw"), 2u);
  auto rgba = std::make_shared<RawRgbImage>(RawRgbImage::Size{64, 32}, 4, 4 * 64);
  context.ReadRenderedPixelsInto(rgba);
  // Byte 2 is the blue of the first pixel: the frame now shows the rectangle set after the first
  // RenderAhead.
  EXPECT_EQ(rgba->Data()[2], 255);
  EXPECT_EQ(rgba->Data()[3], 255);
  context.RenderAhead();
  EXPECT_EQ(Count("content GLDraw"), 2u) << "without a request nothing renders ahead";
  // One row short, 31 instead of 32: reading a frame rendered ahead checks the dimensions as a
  // direct read does and gives the same message.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              context.ReadRenderedPixelsInto(std::make_shared<RawRgbImage>(RawRgbImage::Size{64, 31}, 3, 3 * 64));
            }),
            "OffscreenOpenGlContext::ReadPixelBufferInto() Image dimensions does not match");
  RecordingContent narrowContent("narrow", log);
  OffscreenOpenGlContext narrow(1000, 600);
  narrow.SetContent(&narrowContent);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { narrow.RenderAhead(); }),
            "OffscreenOpenGlContext::ReadPixelBufferInto width must be a multiplum of 32");
  EXPECT_EQ(Count("narrow GLDraw"), 0u) << "nothing renders ahead of a read that would be refused";
}

TEST_F(OffscreenOpenGlContextTest, AnimationTicksGiveTheTotalTimeFirst) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(64, 32);
  context.SetContent(&content);
  context.SetAnimationEnabled(true);
  // A start far from zero: the first tick still has to report 0 0, as the total counts from the
  // first animated frame and not from the clock's zero.
  const long long start = 10'000'000'000LL;
  context.SetCurrentTime(ZqTimestamp(start));
  context.ReadPixelBuffer(3);
  context.SetCurrentTime(ZqTimestamp(start + 1'500));
  context.ReadPixelBuffer(3);
  context.SetCurrentTime(ZqTimestamp(start + 500'000'000));
  context.ReadPixelBuffer(3);
  // Keeps the log from the first tick on, which leaves out the GLInit entry and shows that each
  // tick comes just before its draw.
  const std::vector<std::string> ticks(
      std::find_if(log.begin(), log.end(), [](const std::string& e) { return e.find("Tick") != e.npos; }), log.end());
  // The ticks are a thousandth of the timestamp's unit, rounded: 1,500 gives 2. The last step is
  // 500,000,000 - 1,500 = 499,998,500 and gives 499999. Subtracting the rounded totals would give
  // 499998, so the difference has to be taken before rounding.
  EXPECT_EQ(ticks, (std::vector<std::string>{"content Tick 0 0", "content GLDraw", "content Tick 2 2", "content GLDraw",
                                             "content Tick 500000 499999", "content GLDraw"}));
}

TEST_F(OffscreenOpenGlContextTest, DrawsLayersInPushOrderAndInitialisesThemOnceAtTheirFirstRender) {
  RecordingContent content("content", log);
  RecordingContent first("first", log);
  RecordingContent second("second", log);
  OffscreenOpenGlContext context(64, 32);
  content.SetClears(true);
  first.SetRectangle(0, 0, 64, 32, 1, 0, 0);
  // Covers only the left half, x from 0 to 31, so the pixel at 10 shows this layer and the one at
  // 50 still shows the first.
  second.SetRectangle(0, 0, 32, 32, 0, 0, 1);
  // Hidden layers are drawn into read-backs all the same.
  second.SetHidden(true);
  context.SetContent(&content);
  context.PushLayer(&first);
  EXPECT_EQ(Count("first GLInit"), 0u) << "layers are initialised lazily";
  context.ReadPixelBuffer(3);
  context.PushLayer(&second);
  context.RequestRedraw();
  const auto image = context.ReadPixelBuffer(3);
  // The first frame has only the first layer. In the second frame that layer is drawn without
  // another GLInit, while the new one gets its GLInit right before its first draw.
  EXPECT_EQ(log, (std::vector<std::string>{"content GLInit", "content GLDraw", "first GLInit", "first GLDraw",
                                           "content GLDraw", "first GLDraw", "second GLInit", "second GLDraw"}));
  EXPECT_EQ(PixelAt(*image, 10, 10), (Rgb{0, 0, 255})) << "the last pushed ends on top";
  EXPECT_EQ(PixelAt(*image, 50, 10), (Rgb{255, 0, 0}));
}

TEST_F(OffscreenOpenGlContextTest, RemovingALayerKeepsItAttachedAndAnAbsentLayerChangesNothing) {
  RecordingContent layer("layer", log);
  RecordingContent stranger("stranger", log);
  {
    // The inner block ends the context before the last check, so a GLDestroy sent by its
    // destructor would already be in the log.
    OffscreenOpenGlContext context(64, 32);
    context.PushLayer(&layer);
    context.RemoveLayer(&stranger);
    context.ReadPixelBuffer(3);
    context.RemoveLayer(&layer);
    context.RequestRedraw();
    context.ReadPixelBuffer(3);
    // The second read does render, as a redraw was requested, but the removed layer adds no entry.
    // Removing the stranger did not disturb the pushed layer, which was still drawn once.
    EXPECT_EQ(log, (std::vector<std::string>{"layer GLInit", "layer GLDraw"}));
  }
  EXPECT_EQ(Count("layer GLDestroy"), 0u) << "a removed layer gets no GLDestroy";
}

TEST_F(OffscreenOpenGlContextTest, DestructionDetachesTheContentAndTheInitialisedLayersOnly) {
  RecordingContent content("content", log);
  RecordingContent drawn("drawn", log);
  RecordingContent pending("pending", log);
  {
    OffscreenOpenGlContext context(64, 32);
    context.SetContent(&content);
    context.PushLayer(&drawn);
    context.ReadPixelBuffer(3);
    // Pushed after the only read, so it never gets GLInit and must not get GLDestroy either.
    context.PushLayer(&pending);
    // Drops the entries of setup and drawing, leaving just what the destructor writes.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"content GLDestroy", "drawn GLDestroy"}));
}

TEST_F(OffscreenOpenGlContextTest, RefusesImagesItCannotFill) {
  RecordingContent content("content", log);
  OffscreenOpenGlContext context(1280, 720);
  context.SetContent(&content);
  struct Case {
    RawRgbImage::Size size;
    int pixelSize;
    int rowStride;
    std::string error;
  };
  // Each case breaks one rule: a row too few, a column too few (with the stride 3 * 1279 = 3837
  // that fits it), an unsupported pixel size, and a stride 4 bytes above the tight 3 * 1280 =
  // 3840, as padded rows are refused.
  const Case cases[] = {
      {{1280, 719}, 3, 3840, "OffscreenOpenGlContext::ReadPixelBufferInto() Image dimensions does not match"},
      {{1279, 720}, 3, 3837, "OffscreenOpenGlContext::ReadPixelBufferInto() Image dimensions does not match"},
      {{1280, 720}, 1, 1280, "OffscreenOpenGlContext::ReadPixelBufferInto() Image layout not readable"},
      {{1280, 720}, 3, 3844, "OffscreenOpenGlContext::ReadPixelBufferInto() Image layout not readable"},
  };
  for (const Case& c : cases) {
    auto image = std::make_shared<RawRgbImage>(c.size, c.pixelSize, c.rowStride);
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { context.ReadPixelBufferInto(image); }), c.error)
        << c.size.width << "x" << c.size.height << " " << c.pixelSize << " " << c.rowStride;
  }
  // A new context starts with a redraw requested, so a count of 0 shows that the image is checked
  // before anything is rendered.
  EXPECT_EQ(Count("content GLDraw"), 0u) << "nothing is rendered after a refusal";
}

TEST_F(OffscreenOpenGlContextTest, RefusesEveryReadWhenTheWidthIsNotAMultipleOf32) {
  RecordingContent content("content", log);
  // 1000 is 31 * 32 + 8. The rule concerns the width alone: other tests read 720 rows, which is no
  // multiple of 32 either.
  OffscreenOpenGlContext context(1000, 600);
  context.SetContent(&content);
  // Twice, because the refusal has to repeat and not depend on what the first attempt left behind.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { context.ReadPixelBuffer(3); }),
              "OffscreenOpenGlContext::ReadPixelBufferInto width must be a multiplum of 32");
  }
  EXPECT_EQ(Count("content GLDraw"), 0u);
}

TEST_F(OffscreenOpenGlContextTest, ReportsItsFixedSizeScaleAndBackground) {
  OffscreenOpenGlContext context(1920, 1080);
  EXPECT_EQ(context.GetViewWidth(), 1920);
  EXPECT_EQ(context.GetViewHeight(), 1080);
  EXPECT_EQ(context.GetScaleFactor(), 1);
  context.SetScaleFactor(2);
  EXPECT_EQ(context.GetScaleFactor(), 2);
  EXPECT_EQ(context.GetBackgroundColor(), ZqColor(0.15f, 0.15f, 0.15f, 1.0f));
}

TEST_F(OffscreenOpenGlContextTest, ItsContextIsCurrentOnlyInsideAnOperation) {
  ZqGlPipeline* seenInDraw = nullptr;
  struct Probe : RecordingContent {
    using RecordingContent::RecordingContent;
    // A local class cannot use the test's local variables, so the result goes out through this
    // pointer, which must be set before the first draw.
    ZqGlPipeline** seen = nullptr;
    void GLDraw() override { *seen = ZqGlPipeline::CurrentOrNull(); }
  } probe("probe", log);
  probe.seen = &seenInDraw;
  OffscreenOpenGlContext context(64, 32);
  context.SetContent(&probe);
  // SetContent has already run GLInit by now, and still no context is left current on the thread.
  EXPECT_EQ(ZqGlPipeline::CurrentOrNull(), nullptr);
  context.ReadPixelBuffer(3);
  EXPECT_NE(seenInDraw, nullptr);
  EXPECT_EQ(ZqGlPipeline::CurrentOrNull(), nullptr);
}

TEST_F(OffscreenOpenGlContextTest, TwoContextsDrawIndependently) {
  RecordingContent redContent("red", log);
  RecordingContent blueContent("blue", log);
  OffscreenOpenGlContext red(64, 32);
  OffscreenOpenGlContext blue(64, 32);
  redContent.SetClears(true);
  blueContent.SetClears(true);
  redContent.SetRectangle(0, 0, 64, 32, 1, 0, 0);
  blueContent.SetRectangle(0, 0, 64, 32, 0, 0, 1);
  red.SetContent(&redContent);
  blue.SetContent(&blueContent);
  // Read in the opposite order of creation. If drawing or reading went to whichever context was
  // made or used last, a colour would turn up in the wrong image.
  const auto blueImage = blue.ReadPixelBuffer(3);
  const auto redImage = red.ReadPixelBuffer(3);
  EXPECT_EQ(PixelAt(*redImage, 5, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(*blueImage, 5, 5), (Rgb{0, 0, 255}));
}

}  // namespace

}  // namespace offscreen_open_gl_context_test

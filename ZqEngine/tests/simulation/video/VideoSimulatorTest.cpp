/*
 * Exercises VideoSimulator and VideoFrameRenderer by drawing small scenes and comparing single
 * pixels, bounding boxes or whole buffers with values worked out by hand. Nearly every test starts
 * from a black frame with a 90 degree lens, adds elements placed in lens coordinates, renders, and
 * reads the result back through one pixel helper. VideoSimulator::RenderFrame is checked first
 * against fixed numbers. The long test near the end then uses it as the reference for the renderer
 * that keeps state between frames, so a mistake in the earlier expectations would weaken that
 * comparison too.
 */
#include <core/simulation/video/SceneFrameConfig.h>
#include <core/simulation/video/VideoSimulator.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqColor.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cmath>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/lens/ZqLensLists.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// The value of a canvas pixel that nothing has drawn on; tests compare with it to prove that a
// shape ends where it should.
constexpr Rgb kBlack{0, 0, 0};

// A lens of 90 degrees across (opening angle 45): a point (u t, v t, 1) lies at lens coordinates
// (u, v), t the tangent of the opening angle in single precision (a little above 1).
std::shared_ptr<const CameraLens> Lens90() {
  return std::make_shared<const CameraLens>(
      ZqWholeLensList({{"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 45.0}}}}),
      "Simulated");
}

// Rows are found through rowStride and columns through pixelSize, so it works for three and four
// byte pixels alike; a fourth byte is ignored. There is no bounds check, so callers must keep x
// and y inside the image.
Rgb PixelAt(const RawRgbImage& image, int x, int y) {
  const uint8_t* p = image.Data() + y * image.rowStride + x * image.pixelSize;
  return {p[0], p[1], p[2]};
}

// Builds an element whose centre the lens of Lens90 sees at (u, v), where 1 is half the picture
// width from the centre, horizontally and vertically. Image, label and label colour keep their
// defaults, so a test that needs them sets them afterwards.
SceneFrameElement Element(uint32_t kind, int32_t width, int32_t height, float u, float v, ZqColor fill) {
  SceneFrameElement element;
  element.kind = kind;
  element.width = width;
  element.height = height;
  // Computed in float so that it cancels against the lens's own single precision tangent. Some
  // cases sit exactly on a rounding boundary, such as 0.125 * 4 = 0.5 pixels, where a difference
  // in the last bit could move the element by a column.
  const float t = std::tan(45.0f * 0.0174532942f);
  element.position = ZqPoint3<float>(u * t, v * t, 1.0f);
  element.fillColor = fill;
  return element;
}

// A background that draws nothing, so the black canvas shows.
SceneFrameConfig EmptyFrame() {
  SceneFrameConfig config;
  // No shape has this kind. The lens below is still needed, because RenderFrame refuses a frame
  // whose lens is null.
  config.background.kind = 99;
  config.lens = Lens90();
  return config;
}

// Components run from 0 to 1 in the order red, green, blue, alpha. Pure primaries become bytes of
// exactly 0 or 255, so tests can compare pixels for equality.
const ZqColor kRed(1, 0, 0, 1);
const ZqColor kGreen(0, 1, 0, 1);
const ZqColor kBlue(0, 0, 1, 1);

TEST(VideoSimulatorTest, ReadsHexColours) {
  struct Case {
    const char* text;
    float red, green, blue;
  };
  // Each component is the byte value times 0.003921569, so 80 in hexadecimal is 128 and gives
  // 0.50196. Letter case makes no difference, and the case starting with x shows that the first
  // character is not required to be a hash sign.
  for (const Case& c :
       {Case{"#FF8000", 1.0f, 0.50196081f, 0.0f}, Case{"#ff8000", 1.0f, 0.50196081f, 0.0f}, Case{"x000000", 0, 0, 0},
        Case{"#0A0b0C", 10 * 0.003921569f, 11 * 0.003921569f, 12 * 0.003921569f},
        // A pair is read up to its first character that is no hexadecimal digit.
        Case{"#1g2z3-", 1 * 0.003921569f, 2 * 0.003921569f, 3 * 0.003921569f}}) {
    const ZqColor color = VideoSimulator::ColorFromHexString(c.text);
    EXPECT_FLOAT_EQ(color.Red(), c.red) << c.text;
    EXPECT_FLOAT_EQ(color.Green(), c.green) << c.text;
    EXPECT_FLOAT_EQ(color.Blue(), c.blue) << c.text;
    EXPECT_FLOAT_EQ(color.Alpha(), 1.0f) << c.text;
  }
}

TEST(VideoSimulatorTest, RefusesMalformedHexColours) {
  // The first three have the wrong length. The others have seven bytes but a pair that does not
  // start with a hexadecimal digit, which includes a minus sign and a two-byte UTF-8 character.
  // That last text is split into two literals because a hexadecimal escape would otherwise swallow
  // the zeros that follow it.
  for (const char* text : {"FF8000", "#fff", "#FF80001", "#gg0000", "#00zz00", "#0000-1",
                           "#\xc3\xa9"
                           "0000"}) {
    try {
      VideoSimulator::ColorFromHexString(text);
      ADD_FAILURE() << text << ": no error";
    } catch (const std::invalid_argument& e) {
      // The message repeats the offending text unchanged, so its wording is part of what callers
      // may rely on.
      EXPECT_EQ(std::string(e.what()), std::string("Failed to parse string ") + text + " as hex color");
    }
  }
  EXPECT_THROW(VideoSimulator::ColorFromHexString(""), std::out_of_range);
}

TEST(VideoSimulatorTest, RendersInterleavedRgbOfTheAskedSizeOnBlack) {
  struct Case {
    int width, height;
  };
  // Zero sizes are valid and give an image with no pixels: the loops below do not run, and only
  // the size and stride are checked. For 0 x 5 the stride is 0 while the height stays 5.
  for (const Case& c : {Case{16, 12}, Case{1, 1}, Case{7, 3}, Case{0, 0}, Case{0, 5}}) {
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(EmptyFrame(), c.width, c.height);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size.width, c.width);
    EXPECT_EQ(image->size.height, c.height);
    EXPECT_EQ(image->pixelSize, 3);
    // Rows are packed without padding. Code that walks the buffer as one block depends on this.
    EXPECT_EQ(image->rowStride, c.width * 3);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ASSERT_EQ(PixelAt(*image, x, y), kBlack) << x << "," << y;
      }
    }
  }
  // A negative size is refused, unlike a zero one.
  EXPECT_THROW(VideoSimulator::RenderFrame(EmptyFrame(), -1, 4), std::invalid_argument);
}

TEST(VideoSimulatorTest, PlacesElementsWhereTheLensSeesThem) {
  struct Case {
    int width, height;
    float u, v;
    int column, row;
  };
  // Column is width / 2 + round(u * width / 2) and row is height / 2 - round(v * width / 2), as v
  // points up while rows count down. For 1600 x 1200 and (0.5, 0.5) that is 800 + 400 = 1200 and
  // 600 - 400 = 200.
  const Case cases[] = {
      {1600, 1200, 0, 0, 800, 600},
      {1600, 1200, 0.5f, 0.5f, 1200, 200},
      // The vertical offset scales by half the width, not the height.
      {160, 120, -0.5f, -0.25f, 40, 80},
      {160, 120, 0.25f, 0.5f, 100, 20},
      // Odd sizes: the centre drops the remainder; offsets round halves away from zero.
      {161, 121, 0, 0, 80, 60},
      {8, 8, 0.125f, -0.125f, 5, 5},
      {8, 8, -0.125f, 0.125f, 3, 3},
  };
  for (const Case& c : cases) {
    SceneFrameConfig config = EmptyFrame();
    // Both corners of a rectangle are included, so a size of 0 x 0 fills exactly the centre pixel.
    // That lets the checks below pin the position to one pixel, with its four neighbours still
    // black.
    config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 0, 0, c.u, c.v, kRed));
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, c.width, c.height);
    EXPECT_EQ(PixelAt(*image, c.column, c.row), (Rgb{255, 0, 0})) << c.u << "," << c.v;
    EXPECT_EQ(PixelAt(*image, c.column + 1, c.row), kBlack) << c.u << "," << c.v;
    EXPECT_EQ(PixelAt(*image, c.column - 1, c.row), kBlack) << c.u << "," << c.v;
    EXPECT_EQ(PixelAt(*image, c.column, c.row + 1), kBlack) << c.u << "," << c.v;
    EXPECT_EQ(PixelAt(*image, c.column, c.row - 1), kBlack) << c.u << "," << c.v;
  }
}

TEST(VideoSimulatorTest, DrawsShapesOfTheirSize) {
  struct Probe {
    int dx, dy;
    bool filled;
  };
  // Probes are offsets from the centre pixel, which is (50, 40) on the 100 x 80 canvas. The circle
  // probes leave out the pixels right at or next to the rim, for instance 29 and 31 for a radius
  // of 30.
  struct Case {
    uint32_t kind;
    int32_t width, height;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // Rectangle 10 x 6: both corners (cx -+ 5, cy -+ 3) included.
      {SceneFrameElement::FilledRectangle,
       10,
       6,
       {{-5, -3, true}, {5, 3, true}, {6, 0, false}, {0, 4, false}, {-6, 0, false}}},
      // Odd sizes truncate their halves.
      {SceneFrameElement::FilledRectangle, 5, 3, {{-2, -1, true}, {2, 1, true}, {3, 0, false}, {0, -2, false}}},
      // A circle's radius is the larger size, even when the other is zero.
      {SceneFrameElement::FilledCircle, 30, 0, {{29, 0, true}, {0, -29, true}, {31, 0, false}, {0, 31, false}}},
      {SceneFrameElement::FilledCircle, 4, 12, {{12, 0, true}, {-12, 0, true}, {14, 0, false}}},
      // Kinds without a shape draw nothing.
      {7, 10, 10, {{0, 0, false}, {1, 1, false}}},
      {SceneFrameElement::Image, 10, 10, {{0, 0, false}}},
  };
  for (const Case& c : cases) {
    SceneFrameConfig config = EmptyFrame();
    // An Image element gets no picture here, so that case also shows that a null image is skipped
    // without an error and the fill colour is not used in its place.
    config.elements.push_back(Element(c.kind, c.width, c.height, 0, 0, kGreen));
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 100, 80);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(PixelAt(*image, 50 + p.dx, 40 + p.dy), (p.filled ? Rgb{0, 255, 0} : kBlack))
          << "kind " << c.kind << " " << c.width << "x" << c.height << " at " << p.dx << "," << p.dy;
    }
  }
}

TEST(VideoSimulatorTest, DrawsBackgroundFirstAndLaterElementsOver) {
  SceneFrameConfig config = EmptyFrame();
  // Far larger than the 100 x 60 frame, so the shape has to be clipped at the edges and both
  // opposite corners come out blue.
  config.background = Element(SceneFrameElement::FilledRectangle, 1000, 1000, 0, 0, kBlue);
  config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 20, 20, 0, 0, kRed));
  // The shift is 0.1 * 50 = 5 columns, so red covers columns 40 to 60 and green 45 to 65. Columns
  // 42 and 44 are therefore still red, while 50 lies in both and shows which was drawn last.
  config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 20, 20, 0.1f, 0, kGreen));
  const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 100, 60);
  EXPECT_EQ(PixelAt(*image, 0, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(PixelAt(*image, 99, 59), (Rgb{0, 0, 255}));
  EXPECT_EQ(PixelAt(*image, 42, 30), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(*image, 44, 30), (Rgb{255, 0, 0}));
  // The green square (centre 55, from column 45) covers the red one where they overlap.
  EXPECT_EQ(PixelAt(*image, 50, 30), (Rgb{0, 255, 0}));
  EXPECT_EQ(PixelAt(*image, 65, 30), (Rgb{0, 255, 0}));
}

TEST(VideoSimulatorTest, TurnsColoursIntoRoundedBytes) {
  struct Case {
    float component;
    uint8_t byte;
  };
  // The byte is the component times 255, rounded: 0.5 gives 127.5 and so 128, and 0.498 gives
  // 126.99 and so 127. A component of 2 gives 510, whose low 8 bits are 254; values above 1 wrap
  // and are not clamped.
  for (const Case& c : {Case{0.50196081f, 128}, Case{0.5f, 128}, Case{0.498f, 127}, Case{1.0f, 255}, Case{0.0f, 0},
                        // Only the low 8 bits are kept.
                        Case{2.0f, 254}}) {
    SceneFrameConfig config = EmptyFrame();
    config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 2, 2, 0, 0, ZqColor(c.component, 0, 1, 1)));
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 10, 10);
    EXPECT_EQ(PixelAt(*image, 5, 5), (Rgb{c.byte, 0, 255})) << c.component;
  }
}

// Accepts 3 or 4 bytes per pixel. The four colours all differ, so a flip, a transposed axis or a
// wrong stride in the copying code shows up as a wrong corner.
std::shared_ptr<const RawRgbImage> Checkerboard(int pixelSize) {
  // 2 x 2: red, green / blue, white.
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{2, 2}, pixelSize, 2 * pixelSize);
  const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = image->Data() + (i / 2) * image->rowStride + (i % 2) * pixelSize;
    for (int k = 0; k < 3; ++k) {
      p[k] = colours[i][std::size_t(k)];
    }
    if (pixelSize == 4) {
      p[3] = 0;  // transparent, yet drawn fully opaque
    }
  }
  return image;
}

TEST(VideoSimulatorTest, CopiesImagesScaledByNearestNeighbour) {
  struct Case {
    int pixelSize;
    int32_t size;
  };
  // Each size is an even multiple of the source's 2 pixels, so every source pixel becomes a block
  // of size / 2. At size 6 the picture spans columns 17 to 22, with red in 17 to 19 and green in
  // 20 to 22 of the top rows.
  for (const Case& c : {Case{3, 2}, Case{3, 4}, Case{4, 2}, Case{4, 6}}) {
    SceneFrameConfig config = EmptyFrame();
    SceneFrameElement element = Element(SceneFrameElement::Image, c.size, c.size, 0, 0, kGreen);
    element.image = Checkerboard(c.pixelSize);
    config.elements.push_back(element);
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 40, 30);
    const int left = 20 - c.size / 2;
    const int top = 15 - c.size / 2;
    const int half = c.size / 2;
    const std::string what = std::to_string(c.pixelSize) + " bytes, size " + std::to_string(c.size);
    EXPECT_EQ(PixelAt(*image, left, top), (Rgb{255, 0, 0})) << what;
    EXPECT_EQ(PixelAt(*image, left + half - 1, top + half - 1), (Rgb{255, 0, 0})) << what;
    EXPECT_EQ(PixelAt(*image, left + half, top), (Rgb{0, 255, 0})) << what;
    EXPECT_EQ(PixelAt(*image, left, top + half), (Rgb{0, 0, 255})) << what;
    EXPECT_EQ(PixelAt(*image, left + c.size - 1, top + c.size - 1), (Rgb{255, 255, 255})) << what;
    // Unlike a filled rectangle, an image covers exactly its width: the column at left + size is
    // already outside.
    EXPECT_EQ(PixelAt(*image, left + c.size, top), kBlack) << what;
    EXPECT_EQ(PixelAt(*image, left - 1, top), kBlack) << what;
  }
}

// The bounding box of the pixels of one colour, or none.
struct Box {
  // The starting values lie beyond any pixel, so the first match replaces all four. A right edge
  // still at -1 means that no pixel matched, which is how callers test for an empty result.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box BoxOf(const RawRgbImage& image, Rgb colour) {
  Box box;
  for (int y = 0; y < image.size.height; ++y) {
    for (int x = 0; x < image.size.width; ++x) {
      // Only an exact match counts; a pixel blended with its surroundings is passed over, so the
      // box can be slightly tighter than what was drawn.
      if (PixelAt(image, x, y) == colour) {
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
      }
    }
  }
  return box;
}

TEST(VideoSimulatorTest, WritesLabelsLeftOfAndAroundTheCentre) {
  struct Case {
    uint32_t kind;
    std::string label;
    int left;  // cx - length * 15 / 2
  };
  // Centre (200, 150) on a 400 x 300 canvas.
  for (const Case& c : {Case{SceneFrameElement::Image, "ABCD", 170}, Case{9, "Fan", 178},
                        Case{SceneFrameElement::FilledCircle, "W", 193}}) {
    SceneFrameConfig config = EmptyFrame();
    SceneFrameElement element = Element(c.kind, 2, 2, 0, 0, kGreen);
    element.label = c.label;
    // The label colour differs from the fill, so the box found below encloses text only, even for
    // the green circle.
    element.labelColor = kRed;
    config.elements.push_back(element);
    const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 400, 300);
    const Box box = BoxOf(*image, {255, 0, 0});
    ASSERT_GE(box.right, 0) << c.label << ": no label drawn";
    EXPECT_GE(box.left, c.left) << c.label;
    EXPECT_LE(box.left, c.left + 4) << c.label;
    // The text must stay between 11 rows above and 12 rows below the centre row of 150. The limits
    // leave some slack, since the exact glyph shapes are not what is tested.
    EXPECT_GE(box.top, 139) << c.label;
    EXPECT_LE(box.bottom, 139 + 23) << c.label;
    EXPECT_LE(box.right, c.left + int(c.label.size()) * 17) << c.label;
    EXPECT_GT(box.bottom - box.top, 8) << c.label;
  }
}

TEST(VideoSimulatorTest, SkipsElementsTheLensCannotImage) {
  SceneFrameConfig config = EmptyFrame();
  SceneFrameElement behind = Element(SceneFrameElement::FilledRectangle, 1000, 1000, 0, 0, kRed);
  behind.label = "behind";
  // A point in the lens plane or behind it has no image. The vector stores a copy on each pass, so
  // the two elements keep their own depths.
  for (float z : {0.0f, -1.0f}) {
    behind.position.z = z;
    config.elements.push_back(behind);
  }
  // Far outside the picture.
  config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 4, 4, 1e12f, -1e12f, kRed));
  // At 3 times the half width of 25 the centre falls on column 100, well past the 50 columns even
  // with the radius of 4.
  config.elements.push_back(Element(SceneFrameElement::FilledCircle, 4, 4, 3.0f, 0, kRed));
  const std::shared_ptr<RawRgbImage> image = VideoSimulator::RenderFrame(config, 50, 40);
  EXPECT_LT(BoxOf(*image, {255, 0, 0}).right, 0);
}

TEST(VideoSimulatorTest, FailsWithoutAUsableLens) {
  SceneFrameConfig config = EmptyFrame();
  // A lens loses its projection only when a change of projection fails.
  auto broken = std::make_shared<CameraLens>("Rectilinear");
  // The failing call is the setup: it leaves the lens object alive but without a projection, a
  // state that a null check on the pointer cannot detect.
  EXPECT_THROW(broken->UpdateLensProjection("Orthographic", ZqAngle<float>::Deg(-1.0f)), std::runtime_error);
  config.lens = broken;
  try {
    // The frame has no elements, so the error shows that the lens is consulted for the background
    // even when its kind draws nothing.
    VideoSimulator::RenderFrame(config, 10, 10);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  }
  config.lens.reset();
  EXPECT_THROW(VideoSimulator::RenderFrame(config, 10, 10), std::invalid_argument);
}

// A renderer keeps its background from frame to frame: each change of what the background is
// drawn from (size, lens, colour, image, label) and each frame after elements moved or a drawing
// failed gives the same bytes as a fresh RenderFrame.
TEST(VideoSimulatorTest, RendererDrawsEveryFrameAsRenderFrameDoes) {
  // Steps edit one shared scene and frame size, so their effects add up and their order matters.
  // Moving the elements, for example, indexes the two initial ones and must come before the step
  // that clears them.
  struct Step {
    std::string what;
    std::function<void(SceneFrameConfig&, int& width, int& height)> change;
  };
  const auto wideLens = std::make_shared<const CameraLens>(
      ZqWholeLensList({{"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 60.0}}}}),
      "Simulated");
  const std::vector<Step> steps = {
      {"first frame", [](SceneFrameConfig&, int&, int&) {}},
      {"the same frame again", [](SceneFrameConfig&, int&, int&) {}},
      {"elements moved",
       [](SceneFrameConfig& c, int&, int&) {
         c.elements[0].position.x = -0.3f;
         c.elements[1].position.y = 0.4f;
       }},
      {"no elements", [](SceneFrameConfig& c, int&, int&) { c.elements.clear(); }},
      {"an element again",
       [](SceneFrameConfig& c, int&, int&) {
         SceneFrameElement dot = Element(SceneFrameElement::FilledCircle, 6, 0, 0.2f, 0.1f, kBlue);
         dot.label = "dot";
         dot.labelColor = kGreen;
         c.elements.push_back(dot);
       }},
      {"another background colour", [](SceneFrameConfig& c, int&, int&) { c.background.fillColor = kGreen; }},
      {"a background label",
       [](SceneFrameConfig& c, int&, int&) {
         c.background.label = "background";
         c.background.labelColor = kRed;
       }},
      {"another size",
       [](SceneFrameConfig&, int& w, int& h) {
         // The background keeps its 120 x 80 size, so in the 90 x 100 frame it covers only rows 10
         // to 90. The rest must be black again and not show pixels kept from the previous size.
         w = 90;
         h = 100;
       }},
      {"a background image",
       [](SceneFrameConfig& c, int& w, int& h) {
         c.background.kind = SceneFrameElement::Image;
         c.background.image = Checkerboard(3);
         c.background.width = w;
         c.background.height = h;
       }},
      {"another image of the same size", [](SceneFrameConfig& c, int&, int&) { c.background.image = Checkerboard(4); }},
      {"a background smaller than the frame", [](SceneFrameConfig& c, int&, int&) { c.background.width = 40; }},
      {"another lens", [wideLens](SceneFrameConfig& c, int&, int&) { c.lens = wideLens; }},
      {"an empty frame", [](SceneFrameConfig&, int& w, int&) { w = 0; }},
      {"the size back", [](SceneFrameConfig&, int& w, int&) { w = 90; }},
      {"an odd size",
       [](SceneFrameConfig& c, int& w, int& h) {
         w = 91;
         h = 77;
         c.background.width = w;
         c.background.height = h;
       }},
      {"an element on the last row",
       [](SceneFrameConfig& c, int&, int&) {
         c.elements.push_back(Element(SceneFrameElement::FilledRectangle, 20, 2, 0.0f, -0.8f, kBlue));
       }},
  };

  SceneFrameConfig config;
  config.lens = Lens90();
  config.background = Element(SceneFrameElement::FilledRectangle, 120, 80, 0, 0, kRed);
  config.background.position = ZqPoint3<float>(0.0f, 0.0f, 0.001f);
  config.elements.push_back(Element(SceneFrameElement::FilledCircle, 10, 0, 0.1f, 0.1f, kBlue));
  config.elements.back().label = "moving";
  config.elements.back().labelColor = ZqColor(1, 1, 1, 1);
  config.elements.push_back(Element(SceneFrameElement::FilledRectangle, 8, 4, -0.2f, -0.1f, kGreen));
  int width = 120;
  int height = 80;
  // Both live through all steps, as a fresh object per step would have no kept background to get
  // wrong. They are separate so that raw drawing and encoding each go through the whole sequence
  // with their own state.
  VideoFrameRenderer renderer;
  VideoFrameRenderer encoder;
  for (const Step& step : steps) {
    step.change(config, width, height);
    const std::shared_ptr<RawRgbImage> expected = VideoSimulator::RenderFrame(config, width, height);
    const std::shared_ptr<RawRgbImage> drawn = renderer.RenderFrame(config, width, height);
    // Size and stride are asserted first because the comparison below reads the expected number of
    // bytes from both buffers.
    ASSERT_EQ(drawn->size.width, expected->size.width) << step.what;
    ASSERT_EQ(drawn->size.height, expected->size.height) << step.what;
    ASSERT_EQ(drawn->pixelSize, expected->pixelSize) << step.what;
    ASSERT_EQ(drawn->rowStride, expected->rowStride) << step.what;
    EXPECT_EQ(std::memcmp(drawn->Data(), expected->Data(), expected->SizeInBytes()), 0) << step.what;

    std::shared_ptr<ZqDataBlock> expectedJpeg;
    try {
      expectedJpeg = JpegCodec::EncodeRawToJpeg(expected, 0.8f);
    } catch (const std::exception&) {
      // Where the codec refuses the raw image, the encoder has to fail as well. It is then used
      // again in the next step, so it must also recover from that failure.
      EXPECT_ANY_THROW(encoder.EncodeFrame(config, width, height, 0.8f)) << step.what;
      continue;
    }
    const std::shared_ptr<ZqDataBlock> jpeg = encoder.EncodeFrame(config, width, height, 0.8f);
    ASSERT_EQ(jpeg->Size(), expectedJpeg->Size()) << step.what;
    EXPECT_EQ(std::memcmp(jpeg->Data(), expectedJpeg->Data(), jpeg->Size()), 0) << step.what;
  }

  // A frame whose drawing fails, in its background or in an element, leaves nothing of itself in
  // the next one.
  auto broken = std::make_shared<CameraLens>("Rectilinear");
  EXPECT_THROW(broken->UpdateLensProjection("Orthographic", ZqAngle<float>::Deg(-1.0f)), std::runtime_error);
  SceneFrameConfig brokenLens = config;
  brokenLens.lens = broken;
  SceneFrameConfig brokenElement = config;
  brokenElement.elements.push_back(Element(SceneFrameElement::Image, 4, 4, 0, 0, kRed));
  // Two bytes per pixel is a format the drawing refuses. As the last element it fails after the
  // background and the other elements are already on the canvas, whereas the broken lens fails at
  // the background.
  brokenElement.elements.back().image = std::make_shared<RawRgbImage>(RawRgbImage::Size{2, 2}, 2, 4);
  for (const SceneFrameConfig* failing : {&brokenLens, &brokenElement}) {
    EXPECT_ANY_THROW(VideoSimulator::RenderFrame(*failing, width, height));
    EXPECT_ANY_THROW(renderer.RenderFrame(*failing, width, height));
    const std::shared_ptr<RawRgbImage> expected = VideoSimulator::RenderFrame(config, width, height);
    // The same renderer draws the good scene right after the failure, so a half-drawn canvas or a
    // background wrongly marked as current would show up as differing bytes.
    const std::shared_ptr<RawRgbImage> drawn = renderer.RenderFrame(config, width, height);
    EXPECT_EQ(std::memcmp(drawn->Data(), expected->Data(), expected->SizeInBytes()), 0) << "after a failed frame";
  }

  config.lens.reset();
  // A background kept from earlier frames does not excuse a null lens.
  EXPECT_THROW(renderer.RenderFrame(config, 10, 10), std::invalid_argument);
  // The lens is broken too, yet the error is the one for a bad argument: the size is checked
  // before the lens is used.
  EXPECT_THROW(renderer.RenderFrame(brokenLens, -1, 10), std::invalid_argument);
}

}  // namespace

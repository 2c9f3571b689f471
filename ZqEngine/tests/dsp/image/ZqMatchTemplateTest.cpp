/*
 * Checks MatchTemplate, which searches a region of an image for a template and returns the best
 * rectangle with its score. Regions are clipped to the image before the search, and the rectangle
 * is given in image coordinates, not relative to the region. Images are seeded noise, so a cropped
 * piece matches at one place only and unrelated noise matches nowhere well.
 */
#include <core/dsp/image/ZqMatchTemplate.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A random 8-bit image, rows optionally padded to 64 bytes.
ZqMatrix<unsigned char> RandomImage(int rows, int columns, unsigned seed, bool padded = false) {
  ZqMatrix<unsigned char> image = padded ? ZqMatrix<unsigned char>(ZqSize2<int>(columns, rows), -1, ZqPowerOf2(6))
                                         : ZqMatrix<unsigned char>(ZqSize2<int>(columns, rows), -1);
  std::mt19937 random(seed);
  // The distribution draws int because the standard does not define it for character types; the
  // range of 0 to 255 makes the later cast exact.
  std::uniform_int_distribution<int> value(0, 255);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      image.At(r, c) = static_cast<unsigned char>(value(random));
    }
  }
  return image;
}

// The area must lie wholly inside the image, since nothing is clipped here. The copy is element by
// element, so a padded image gives the same crop as a packed one.
ZqMatrix<unsigned char> Crop(const ZqMatrix<unsigned char>& image, ZqRectangle2<int> area) {
  ZqMatrix<unsigned char> crop(area.size, -1);
  for (int r = 0; r < area.size.height; ++r) {
    for (int c = 0; c < area.size.width; ++c) {
      crop.At(r, c) = image.At(area.origin.y + r, area.origin.x + c);
    }
  }
  return crop;
}

}  // namespace

TEST(ZqMatchTemplateTest, FindsTheTemplateInsideTheClippedRegion) {
  for (const bool padded : {false, true}) {
    auto image = RandomImage(40, 60, 11, padded);
    const ZqRectangle2<int> place(23, 11, 8, 6);
    auto templateImage = Crop(image, place);
    struct Case {
      const char* name;
      ZqRectangle2<int> region;
    };
    // Each region still holds the whole template after clipping. The one starting at -50 ends at
    // column -50 + 82 = 32 and row -50 + 68 = 18, just beyond the template's ends at 31 and 17.
    const std::vector<Case> cases = {
        {"whole image", {0, 0, 60, 40}},
        {"region around it", {10, 5, 30, 20}},
        {"region reaching past the image", {20, 8, 100, 100}},
        {"region starting before the image", {-50, -50, 82, 68}},
        {"region of the template's size", {23, 11, 8, 6}},
    };
    for (const auto& c : cases) {
      const auto [rectangle, score] = ZqDsp::MatchTemplate(image, c.region, templateImage);
      EXPECT_EQ(rectangle.origin.x, place.origin.x) << c.name << (padded ? ", padded" : "");
      EXPECT_EQ(rectangle.origin.y, place.origin.y) << c.name << (padded ? ", padded" : "");
      EXPECT_EQ(rectangle.size, place.size) << c.name;
      EXPECT_NEAR(score, 1.0, 1e-4) << c.name;
    }
  }
}

TEST(ZqMatchTemplateTest, ScoreIsTheCorrelationCoefficientOfTheBestMatch) {
  auto image = RandomImage(30, 30, 5);
  // A template from other noise matches nowhere well.
  auto unrelated = RandomImage(8, 8, 99);
  const auto [rectangle, score] = ZqDsp::MatchTemplate(image, {0, 0, 30, 30}, unrelated);
  EXPECT_GT(score, 0.0);
  EXPECT_LT(score, 0.9);
  // 30 - 8 = 22 is the last origin at which the template still fits in the image.
  EXPECT_LE(rectangle.origin.x, 22);
  EXPECT_LE(rectangle.origin.y, 22);
}

TEST(ZqMatchTemplateTest, RegionSmallerThanTheTemplateGivesItsOriginAndNoScore) {
  auto image = RandomImage(20, 20, 3);
  auto templateImage = RandomImage(6, 5, 4);
  struct Case {
    const char* name;
    ZqRectangle2<int> region;
    ZqPoint2<int> origin;
  };
  // The template is 5 wide and 6 high. Width 4 and height 5 each fall one short, and the region at
  // column 17 keeps only 3 of its 10 columns in an image of 20. A region that misses the image
  // altogether reports the origin (0, 0) instead of its own.
  const std::vector<Case> cases = {
      {"too narrow", {2, 3, 4, 10}, {2, 3}},
      {"too low", {2, 3, 10, 5}, {2, 3}},
      {"clipped to too little", {17, 4, 10, 10}, {17, 4}},
      {"wholly outside", {100, 100, 10, 10}, {0, 0}},
      {"wholly before", {-30, -30, 10, 10}, {0, 0}},
  };
  for (const auto& c : cases) {
    const auto [rectangle, score] = ZqDsp::MatchTemplate(image, c.region, templateImage);
    EXPECT_EQ(rectangle.origin.x, c.origin.x) << c.name;
    EXPECT_EQ(rectangle.origin.y, c.origin.y) << c.name;
    EXPECT_EQ(rectangle.size, ZqSize2<int>(5, 6)) << c.name;
    EXPECT_EQ(score, 0.0) << c.name;
  }
}

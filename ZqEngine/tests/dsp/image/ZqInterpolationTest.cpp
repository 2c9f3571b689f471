/*
 * Checks how Interpolate picks the target size, what it refuses and what values each method
 * yields. One overload derives the size from a requested size and two factors and returns a new
 * matrix; the other fills a matrix the caller has already sized. Sizes are written width first
 * while matrices are built rows first, so the expected numbers swap places between the two.
 */
#include <core/dsp/image/ZqInterpolation.h>

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// rows x columns with element (r, c) = f(r, c), rows optionally padded to 64 bytes.
template <typename F>
ZqMatrix<float> Make(int rows, int columns, F f, bool padded = false) {
  ZqMatrix<float> matrix = padded ? ZqMatrix<float>(rows, columns, -1, ZqPowerOf2(6)) : ZqMatrix<float>(rows, columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      matrix.At(r, c) = f(r, c);
    }
  }
  return matrix;
}

// With fewer than 100 columns each element has a value of its own, so a result that mixes up rows
// and columns cannot match by chance.
float Pattern(int r, int c) { return static_cast<float>(r * 100 + c); }

}  // namespace

TEST(ZqInterpolationTest, ChoosesTheTargetSize) {
  const auto source = Make(10, 20, Pattern);
  struct Case {
    ZqSize2<int> size;
    double horizontalFactor;
    double verticalFactor;
    int rows;
    int columns;
  };
  // The cases fix an order of precedence. A size equal to the source's wins over any factors;
  // otherwise two positive factors win over the size, so 1.5 and 2.0 turn 20 columns and 10 rows
  // into 30 and 20 although 40 x 20 was asked for; otherwise the size holds.
  const std::vector<Case> cases = {
      {{20, 10}, 0.0, 0.0, 10, 20},  // the source's own size: a copy
      {{20, 10}, 3.0, 3.0, 10, 20},  // factors are not looked at then
      {{40, 20}, 0.0, 0.0, 20, 40}, {{40, 20}, 1.5, 2.0, 20, 30},
      {{0, 0}, 1.5, 2.0, 20, 30},   {{40, 20}, -1.0, 2.0, 20, 40},  // one factor not positive: the size holds
      {{7, 3}, 0.0, 0.0, 3, 7},     {{20, 10}, 0.33, 0.25, 10, 20},
  };
  for (const auto& c : cases) {
    const auto target =
        ZqDsp::Interpolate(source, c.size, c.horizontalFactor, c.verticalFactor, ZqDsp::Interpolation::Cubic);
    EXPECT_EQ(target.GetNumberOfRows(), c.rows) << c.size.width << " x " << c.size.height;
    EXPECT_EQ(target.GetNumberOfColumns(), c.columns) << c.size.width << " x " << c.size.height;
  }
  auto copy = ZqDsp::Interpolate(source, {20, 10}, 0.0, 0.0, ZqDsp::Interpolation::Linear);
  EXPECT_EQ(copy, source);
  copy.At(0, 0) = -1.0f;
  EXPECT_EQ(source.At(0, 0), 0.0f) << "the copy shares no memory";
}

TEST(ZqInterpolationTest, RefusesMissingSizesAndUnknownMethods) {
  const auto source = Make(10, 20, Pattern);
  // One positive factor does not make up for an unusable size, which is why the calls pass 0.0 and
  // 1.0.
  for (const ZqSize2<int> size : {ZqSize2<int>(0, 5), ZqSize2<int>(5, 0), ZqSize2<int>(-3, 4)}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { ZqDsp::Interpolate(source, size, 0.0, 1.0, ZqDsp::Interpolation::Linear); }),
              "Either size need to be non-zero, or the interpolation needs to be non-zero");
  }
  // Factors that leave no row: the image library refuses the empty target.
  EXPECT_THROW(ZqDsp::Interpolate(source, {0, 0}, 1.0, 0.01, ZqDsp::Interpolation::Linear), std::exception);
  ZqMatrix<float> target(5, 5);
  // Both overloads have to refuse an unknown method. The second call asks for 40 x 20, not the
  // source's own 20 x 10, so that a plain copy cannot answer it.
  for (const int method : {4, -1}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { ZqDsp::Interpolate(source, target, static_cast<ZqDsp::Interpolation>(method)); }),
              "Invalid interpolation method");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                ZqDsp::Interpolate(source, {40, 20}, 0.0, 0.0, static_cast<ZqDsp::Interpolation>(method));
              }),
              "Invalid interpolation method");
  }
}

TEST(ZqInterpolationTest, EveryMethodKeepsAConstantImage) {
  const auto source = Make(6, 9, [](int, int) { return 3.25f; });
  for (const auto method : {ZqDsp::Interpolation::Linear, ZqDsp::Interpolation::Cubic, ZqDsp::Interpolation::Nearest,
                            ZqDsp::Interpolation::Lanczos4}) {
    // The horizontal factor comes first: 9 columns * 4 = 36 and 6 rows * 3 = 18.
    const auto target = ZqDsp::Interpolate(source, {0, 0}, 4.0, 3.0, method);
    ASSERT_EQ(target.GetSize(), ZqSize2<int>(36, 18));
    for (float value : target) {
      // The weights of a method add up to one only within rounding, hence a tolerance instead of
      // equality.
      ASSERT_NEAR(value, 3.25f, 1e-5f) << static_cast<int>(method);
    }
  }
}

TEST(ZqInterpolationTest, NearestRepeatsAndLinearInterpolatesBetweenPixelCentres) {
  const auto source = Make(3, 4, Pattern);
  // Doubling 4 x 3 to 8 x 6 turns each source pixel into a 2 x 2 square, so integer halving finds
  // the source: target row 5 comes from row 2.
  const auto nearest = ZqDsp::Interpolate(source, {8, 6}, 0.0, 0.0, ZqDsp::Interpolation::Nearest);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(nearest.At(r, c), source.At(r / 2, c / 2)) << r << ", " << c;
    }
  }
  // Doubling maps target column x to source column (x + 0.5) / 2 - 0.5; inside the image a
  // ramp stays a ramp.
  const auto ramp = Make(2, 5, [](int, int c) { return static_cast<float>(c); });
  const auto linear = ZqDsp::Interpolate(ramp, {10, 2}, 0.0, 0.0, ZqDsp::Interpolation::Linear);
  // The end columns are left out because they map outside the ramp: x = 0 to -0.25 and x = 9 to
  // 4.25, past the last column, 4. The first one checked, x = 1, maps to 0.25.
  for (int x = 1; x < 9; ++x) {
    EXPECT_NEAR(linear.At(0, x), (x + 0.5f) / 2.0f - 0.5f, 1e-5f) << x;
    EXPECT_NEAR(linear.At(1, x), (x + 0.5f) / 2.0f - 0.5f, 1e-5f) << x;
  }
}

TEST(ZqInterpolationTest, PaddedRowsGiveTheSameResultAsPackedOnes) {
  const auto packed = Make(7, 5, Pattern);
  const auto padded = Make(7, 5, Pattern, true);
  // Five floats take 20 bytes, so a row padded to 64 has a gap behind it. Without this check the
  // test could end up comparing packed rows with packed rows.
  ASSERT_GT(padded.GetRowStride(), 5 * static_cast<int64_t>(sizeof(float)));
  for (const auto method : {ZqDsp::Interpolation::Linear, ZqDsp::Interpolation::Cubic}) {
    const auto expected = ZqDsp::Interpolate(packed, {11, 13}, 0.0, 0.0, method);
    // The target is padded too, so both reading and writing must follow the row stride. Only the
    // elements are compared, not the padding between rows.
    ZqMatrix<float> target(13, 11, -1, ZqPowerOf2(6));
    ZqDsp::Interpolate(padded, target, method);
    for (int r = 0; r < 13; ++r) {
      for (int c = 0; c < 11; ++c) {
        ASSERT_EQ(target.At(r, c), expected.At(r, c)) << r << ", " << c;
      }
    }
  }
}

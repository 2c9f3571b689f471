/*
 * Checks how ZqQuad3 spreads points over its surface, splits itself into quarters, does arithmetic
 * and converts to and from a key-value list. Most tests share kQuad, a flat 4 x 2 rectangle at
 * height 1, whose round coordinates let results be compared exactly. The corners are given in the
 * order top left, top right, bottom right, bottom left, with y growing towards the bottom.
 */
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace zq_quad3_test {

namespace {

using P = ZqPoint3<double>;

const ZqQuad3<double> kQuad({0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1});

// The quad's own values don't matter here, since only the text of the error for the two counts is
// compared.
std::string DivideError(int x, int y) {
  return ZqThrownText([&] { ZqQuad3<float>().DivideInPoints(x, y); });
}

}  // namespace

TEST(ZqQuad3Test, DividesIntoEvenlySpreadPoints) {
  const auto corners = kQuad.DivideInPoints(2, 2);
  ASSERT_EQ(corners.GetNumberOfRows(), 2);
  EXPECT_EQ(corners.At(0, 0), kQuad.topLeft);
  EXPECT_EQ(corners.At(0, 1), kQuad.topRight);
  EXPECT_EQ(corners.At(1, 0), kQuad.bottomLeft);
  EXPECT_EQ(corners.At(1, 1), kQuad.bottomRight);

  // The first count runs across and sets the columns, the second runs down and sets the rows.
  const auto grid = kQuad.DivideInPoints(3, 2);
  ASSERT_EQ(grid.GetNumberOfRows(), 2);
  ASSERT_EQ(grid.GetNumberOfColumns(), 3);
  const std::vector<P> expected = {{0, 0, 1}, {2, 0, 1}, {4, 0, 1}, {0, 2, 1}, {2, 2, 1}, {4, 2, 1}};
  // The expected points are listed row by row: k = 4 is row 1, column 1, the point (2, 2, 1).
  for (int k = 0; k < 6; ++k) EXPECT_EQ(grid.At(k / 3, k % 3), expected[k]) << k;

  // A skewed quad: each row runs between the points a fraction down the left and right edges.
  const ZqQuad3<float> skew({0, 0, 0}, {10, 0, 0}, {12, 6, 3}, {-2, 6, 0});
  // Row 1 of 4 lies a third of the way down, from (-2/3, 2, 0) to (32/3, 2, 1), and column 2 of 5
  // is halfway along it: (5, 2, 0.5).
  const auto s = skew.DivideInPoints(5, 4);
  EXPECT_NEAR(s.At(3, 4).DistanceTo({12, 6, 3}), 0, 1e-5);
  EXPECT_NEAR(s.At(1, 2).DistanceTo({5, 2, 0.5f}), 0, 1e-5);
}

TEST(ZqQuad3Test, RefusesFewerThanTwoPointsPerSide) {
  const std::string expected =
      "runtime_error: ZqMatrix<ZqPoint3<T>> ZqQuad3<float>::DivideInPoints(int, int) const [T = float]: 'numberX' and "
      "'numberY' must "
      "be > 1";
  EXPECT_EQ(DivideError(1, 5), expected);
  EXPECT_EQ(DivideError(5, 0), expected);
  EXPECT_EQ(DivideError(-3, -3), expected);
  try {
    kQuad.DivideInPoints(2, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    // Sixty characters reach into the parameter list, so the class with its element type and the
    // method name are compared, but not the ending.
    EXPECT_EQ(std::string(e.what()).substr(0, 60),
              std::string("ZqMatrix<ZqPoint3<T>> ZqQuad3<double>::DivideInPoints(int, int) const [T = double]")
                  .substr(0, 60));
  }
}

TEST(ZqQuad3Test, SubdividesInQuadtreeOrder) {
  // Each level multiplies the number of quads by four, so the deepest call here, with two levels,
  // fills all 16 slots.
  std::vector<ZqQuad3<double>> out(16);
  // Zero or negative levels write the undivided quad itself.
  kQuad.Subdivide(out.data(), 0);
  EXPECT_EQ(out[0], kQuad);
  kQuad.Subdivide(out.data(), -2);
  EXPECT_EQ(out[0], kQuad);

  // Quarters come out upper left, upper right, lower left, lower right, each keeping the corner
  // order of the whole.
  kQuad.Subdivide(out.data(), 1);
  const P centre(2, 1, 1);
  EXPECT_EQ(out[0], ZqQuad3<double>(kQuad.topLeft, {2, 0, 1}, centre, {0, 1, 1}));
  EXPECT_EQ(out[1], ZqQuad3<double>({2, 0, 1}, kQuad.topRight, {4, 1, 1}, centre));
  EXPECT_EQ(out[2], ZqQuad3<double>({0, 1, 1}, centre, {2, 2, 1}, kQuad.bottomLeft));
  EXPECT_EQ(out[3].bottomRight, kQuad.bottomRight);
  EXPECT_EQ(out[3].topLeft, centre);

  kQuad.Subdivide(out.data(), 2);
  // The second quad written is the upper-right quarter of the upper-left quarter.
  EXPECT_EQ(out[1], ZqQuad3<double>({1, 0, 1}, {2, 0, 1}, {2, 0.5, 1}, {1, 0.5, 1}));
  EXPECT_EQ(out[15].bottomRight, kQuad.bottomRight);
  // Writing starts at the given index, which is moved past the last quad written: 3 + 4 = 7.
  int index = 3;
  std::vector<ZqQuad3<double>> more(7);
  kQuad.Subdivide(more.data(), 1, index);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(more[3].topLeft, kQuad.topLeft);
}

TEST(ZqQuad3Test, HeightsMidPointAndArithmetic) {
  const ZqQuad3<float> q({0, 0, 1}, {2, 0, 2}, {2, 2, 3}, {0, 2, 4});
  // The mean of the four corner heights: (1 + 2 + 3 + 4) / 4 = 2.5.
  EXPECT_EQ(q.GetMiddleHeight(), 2.5f);
  EXPECT_EQ(q.GetMidPoint(), ZqPoint3<float>(1, 1, 2.5f));
  EXPECT_EQ((q + q).topRight, ZqPoint3<float>(4, 0, 4));
  EXPECT_EQ((q - q), ZqQuad3<float>());
  EXPECT_EQ((q * 2.0f).bottomLeft, ZqPoint3<float>(0, 4, 8));
}

TEST(ZqQuad3Test, KeyValueForm) {
  const auto list = kQuad.AsList();
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"topLeft", "topRight", "bottomRight", "bottomLeft"}));
  EXPECT_EQ(list.Get("bottomRight").GetKeyValueList().Get("y").GetDouble(), 2);
  EXPECT_EQ(ZqQuad3<double>(list), kQuad);

  ZqKeyValueList missing = list;
  missing.Remove("bottomLeft");
  EXPECT_THROW(ZqQuad3<double>{missing}, std::invalid_argument);
  ZqKeyValueList wrong = list;
  // A corner must itself be a key-value list, so text in its place is refused, with another
  // exception type than a missing key.
  wrong.AddOrOverwrite({"topLeft", "0,0,1"});
  EXPECT_THROW(ZqQuad3<float>{wrong}, std::runtime_error);
}

}  // namespace zq_quad3_test

#include <zqf/image/ZqPixelMatrix.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zq_pixel_matrix_test {

// Matrices and vectors of 3- and 4-byte pixels, whose elements are neither aligned nor a power
// of two apart.
namespace {

const char* const kPreconditionReport = "precondition failed";

template <typename T>
const uint8_t* Bytes(const ZqMatrix<T>& m) {
  return static_cast<const uint8_t*>(m.DataBlock()->Data());
}

TEST(ZqPixelMatrixTest, PixelsHaveTheirPackedSizes) {
  EXPECT_EQ(ZqMatrix<ZqRGBPixel>().GetSampleStride(), 3);
  EXPECT_EQ(ZqMatrix<ZqRGBAPixel>().GetSampleStride(), 4);
  ZqVector<ZqRGBPixel> pixels(4);
  EXPECT_EQ(pixels.DataBlock()->Size(), 12u);
}

TEST(ZqPixelMatrixTest, RowsStartAtTheAlignmentBoundary) {
  // Pixels of 3 bytes: row 1 starts at the 16-byte boundary.
  ZqMatrix<ZqRGBPixel> pixels(2, 5, -1, ZqPowerOf2(4));
  EXPECT_EQ(pixels.GetRowStride(), 16);
  pixels.At(1, 0) = ZqRGBPixel{1, 2, 3};
  EXPECT_EQ(Bytes(pixels)[16], 1);
  EXPECT_EQ(Bytes(pixels)[18], 3);
}

TEST(ZqPixelMatrixTest, EqualityIgnoresPadding) {
  // Pixels: differences in padding bytes do not count, differences in elements do.
  ZqMatrix<ZqRGBPixel> a(2, 5, 16), b(2, 5, 16);
  static_cast<uint8_t*>(b.DataBlock()->Data())[15] = 9;
  EXPECT_TRUE(a == b);
  b.At(1, 2).green = 1;
  EXPECT_FALSE(a == b);
}

TEST(ZqPixelMatrixTest, IteratorsAndStridedViewsStepOverPadding) {
  // Pixels of 3 bytes with rows 16 bytes apart.
  ZqMatrix<ZqRGBPixel> pixels(2, 5, 16);
  auto it = pixels.begin();
  for (int i = 0; i < 5; ++i) {
    ++it;
  }
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&*it) - Bytes(pixels), 16);
  std::vector<const ZqRGBPixel*> column, diagonal;
  for (ZqRGBPixel& p : pixels.Column(0)) column.push_back(&p);
  for (ZqRGBPixel& p : pixels.Diagonal()) diagonal.push_back(&p);
  ASSERT_EQ(column.size(), 2u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(column[1]) - Bytes(pixels), 16);
  ASSERT_EQ(diagonal.size(), 2u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(diagonal[1]) - Bytes(pixels), 19);
}

TEST(ZqPixelMatrixTest, VectorChecksIndicesAgainstTheBlock) {
  ZqVector<ZqRGBPixel> pixels(3, ZqHeapDataBlock::Create(10));
  EXPECT_DEATH(pixels.At(3), kPreconditionReport);
}

}  // namespace

}  // namespace zq_pixel_matrix_test

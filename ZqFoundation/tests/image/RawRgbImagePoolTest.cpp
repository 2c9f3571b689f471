#include <zqf/image/RawRgbImagePool.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace raw_rgb_image_pool_test {

namespace {

TEST(RawRgbImagePoolTest, HandsOutReleasedImagesAgainUpToItsLimit) {
  RawRgbImagePool pool(RawRgbImage::Size{64, 8}, 3, 200, 2);
  std::vector<std::shared_ptr<RawRgbImage>> out;
  std::set<const uint8_t*> pixels;
  for (int i = 0; i < 3; ++i) {
    out.push_back(pool.Take());
    pixels.insert(out.back()->Data());
    EXPECT_EQ(out.back()->size.width, 64);
    EXPECT_EQ(out.back()->size.height, 8);
    EXPECT_EQ(out.back()->pixelSize, 3);
    EXPECT_EQ(out.back()->rowStride, 200);
  }
  EXPECT_EQ(pixels.size(), 3u) << "three images out at once are three images";
  EXPECT_EQ(pool.KeptCount(), 0u);
  // The last holder of each lets go: two come back, the third is freed.
  out.clear();
  EXPECT_EQ(pool.KeptCount(), 2u);
  auto first = pool.Take();
  auto second = pool.Take();
  EXPECT_TRUE(pixels.count(first->Data()) == 1 && pixels.count(second->Data()) == 1);
  EXPECT_NE(first->Data(), second->Data());
  EXPECT_EQ(pool.KeptCount(), 0u);
  // An image held twice comes back once both holders have let go.
  auto again = first;
  first.reset();
  EXPECT_EQ(pool.KeptCount(), 0u);
  again.reset();
  EXPECT_EQ(pool.KeptCount(), 1u);
}

TEST(RawRgbImagePoolTest, ImagesMayGoBackFromAnotherThreadAndOutliveThePool) {
  std::shared_ptr<RawRgbImage> outlives;
  {
    RawRgbImagePool pool(RawRgbImage::Size{32, 4}, 4, 128, 4);
    auto image = pool.Take();
    const uint8_t* pixels = image->Data();
    std::thread([image = std::move(image)]() mutable { image.reset(); }).join();
    EXPECT_EQ(pool.KeptCount(), 1u);
    EXPECT_EQ(pool.Take()->Data(), pixels) << "taken again after it came back";
    outlives = pool.Take();
    outlives->Data()[0] = 7;
  }
  // The pool has gone: its image is still whole, and freed when it is let go.
  EXPECT_EQ(outlives->Data()[0], 7);
  EXPECT_EQ(outlives->SizeInBytes(), 512u);
  outlives.reset();
}

}  // namespace

}  // namespace raw_rgb_image_pool_test

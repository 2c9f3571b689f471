/*
 * Checks how pictures of devices are found in a folder and described from their file names alone,
 * and how their bytes are loaded. Listing tests write small files into a temporary folder, parse
 * it for a name prefix and compare format, orientation and size, or the error that ends the
 * listing. The last test follows the data itself: read from disk on first use, then kept, or held
 * in memory from the start.
 */
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/image/ZqAvatar.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <stdexcept>

namespace zq_avatar_test {

namespace {

std::vector<std::shared_ptr<ZqAvatar>> Parse(const ZqTestTempFolder& folder, const std::string& prefix) {
  auto avatars = ZqAvatar::ParseAvatarListFromDirectory(folder.Path(), prefix);
  // A folder is listed in no particular order, so the result is sorted by path before it is
  // compared by index.
  std::sort(avatars.begin(), avatars.end(), [](const auto& a, const auto& b) { return a->GetPath() < b->GetPath(); });
  return avatars;
}

TEST(ZqAvatarTest, ReadsFormatOrientationAndSquareSizesFromNames) {
  ZqTestTempFolder folder;
  // Each file contains its own name instead of a picture, so what the listing reports cannot come
  // from image data. Six of the twelve names are expected back. The one with "axis-side" is
  // skipped as another device's, although "side" directly after the prefix is an error in the next
  // test.
  for (const char* name :
       {"ARR-64-128x128.png", "ARR-64-back-128x128.png", "ARR-64-front-64x64.svg", "ARR-64-320x240.png",
        "ARR-64-front-0.svg", "ARR-64-icon-32x32.png", "OTHER-128x128.png", "ARR-64.png", ".ARR-64-hidden.txt",
        // The pictures of devices whose names begin with the same text.
        "ARR-640-front-64x64.png", "ARR-64-axis-front-64x64.png", "ARR-64-axis-side-64x64.png"}) {
    ZqTestTempFolder::WriteFile(folder / name, name);
  }
  const auto avatars = Parse(folder, "ARR-64");
  struct Expected {
    const char* name;
    ZqAvatar::ImageFormat format;
    ZqAvatar::Orientation orientation;
    int width, height;
  };
  // In path order, as the parsed list is sorted. A name without an orientation counts as Front,
  // and 320x240 is not square and gives -1 x -1. The zeros for SVG are placeholders that are not
  // compared.
  const Expected expected[] = {{"ARR-64-128x128.png", ZqAvatar::Png, ZqAvatar::Front, 128, 128},
                               {"ARR-64-320x240.png", ZqAvatar::Png, ZqAvatar::Front, -1, -1},
                               {"ARR-64-back-128x128.png", ZqAvatar::Png, ZqAvatar::Back, 128, 128},
                               {"ARR-64-front-0.svg", ZqAvatar::Svg, ZqAvatar::Front, 0, 0},
                               {"ARR-64-front-64x64.svg", ZqAvatar::Svg, ZqAvatar::Front, 0, 0},
                               {"ARR-64-icon-32x32.png", ZqAvatar::Png, ZqAvatar::Icon, 32, 32}};
  ASSERT_EQ(avatars.size(), std::size(expected));
  for (size_t i = 0; i < avatars.size(); ++i) {
    EXPECT_EQ(avatars[i]->GetPath(), (folder / expected[i].name).string());
    EXPECT_EQ(avatars[i]->GetImageFormat(), expected[i].format) << expected[i].name;
    EXPECT_EQ(avatars[i]->GetOrientation(), expected[i].orientation) << expected[i].name;
    if (expected[i].format == ZqAvatar::Png) {
      EXPECT_EQ(avatars[i]->GetImageSize(), ZqSize2<int>(expected[i].width, expected[i].height)) << expected[i].name;
    } else {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { avatars[i]->GetImageSize(); }),
                "image size is not valid for svg image")
          << expected[i].name;
    }
  }
}

TEST(ZqAvatarTest, UnknownWordsFailTheWholeListing) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {{"ARR-64-side-32x32.png", "unknown orientation: side"},
                        {"ARR-64-readme.txt", "Unknown extension: txt"}};
  for (const auto& c : cases) {
    ZqTestTempFolder folder;
    // A valid picture lies beside the bad one, and the call still throws instead of returning the
    // good entry.
    ZqTestTempFolder::WriteFile(folder / "ARR-64-32x32.png", "");
    ZqTestTempFolder::WriteFile(folder / c.name, "");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqAvatar::ParseAvatarListFromDirectory(folder.Path(), "ARR-64"); }),
              c.error)
        << c.name;
  }
  ZqTestTempFolder folder;
  // A size without digits fails in the number conversion. boost::bad_lexical_cast derives from
  // std::bad_cast, so a handler for std::runtime_error does not catch it, unlike the two errors
  // above.
  ZqTestTempFolder::WriteFile(folder / "ARR-64-x.png", "");
  EXPECT_THROW(ZqAvatar::ParseAvatarListFromDirectory(folder.Path(), "ARR-64"), boost::bad_lexical_cast);
}

TEST(ZqAvatarTest, MissingFolderGivesNoAvatars) {
  EXPECT_TRUE(ZqAvatar::ParseAvatarListFromDirectory("/nonexistent/avatars", "ARR").empty());
}

TEST(ZqAvatarTest, FileIsReadOnceAndMemoryIsNeverReadFromDisk) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "ARR-8x8.png", "picture bytes");
  const auto avatar = Parse(folder, "ARR").at(0);
  const auto data = avatar->GetImageData();
  EXPECT_EQ(zqtest::BytesOf(*data), "picture bytes");
  ZqTestTempFolder::WriteFile(folder / "ARR-8x8.png", "changed");
  // The same block comes back although the file has changed, so an avatar keeps showing the bytes
  // of its first read.
  EXPECT_EQ(avatar->GetImageData(), data);

  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString("in memory");
  ZqAvatar held(ZqAvatar::Png, ZqAvatar::Back, block, ZqSize2<int>(4, 4));
  EXPECT_EQ(held.GetImageData(), block);
  EXPECT_EQ(held.GetPath(), "");

  // Constructing an avatar for a file that does not exist succeeds; the error comes when its data
  // is first asked for.
  ZqAvatar missing(ZqAvatar::Png, ZqAvatar::Front, (folder / "gone.png").string(), ZqSize2<int>(-1, -1));
  EXPECT_THROW(missing.GetImageData(), ZqIoException);
}

}  // namespace

}  // namespace zq_avatar_test

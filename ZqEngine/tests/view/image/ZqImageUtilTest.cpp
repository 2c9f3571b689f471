/*
 * Checks how ZqImageUtil finds an image by name, decodes it to raw RGBA and exports it as PNG. The
 * lookup tests write small solid-colour files whose red byte identifies the file, so the first
 * byte decoded tells which one was picked. The export tests go the other way: a picture with
 * distinct pixels is written, read back through the same decoder and compared row by row. Failures
 * are checked by error kind and by exact message.
 */
#include <core/view/image/ZqImageUtil.h>

#include "ViewPngFiles.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class ZqImageUtilTest : public ::testing::Test {
 protected:
  // A 2 x 1 image whose red channel tells where it was found.
  static void WriteMarked(const fs::path& file, uint8_t marker, int width = 2) {
    // Creates the missing parents first, since the tests write into subfolders such as engine_gfx
    // that nothing else has made.
    fs::create_directories(file.parent_path());
    view_test::WritePngFile(file, view_test::SolidImage(width, 1, 4, {marker, 0, 0, 255}));
  }
  static uint8_t MarkerOf(const std::string& name, bool highResolution) {
    // Byte 0 is the red channel of the first pixel, which WriteMarked set to the marker.
    return ZqImageUtil::DecodeFileToRaw(name, highResolution)->Data()[0];
  }

  // Resources in a folder of the test's own, not in the user's data folder.
  ZqScopedXdgFolders xdg;
  // Must stay declared after xdg: members are initialised in declaration order, so the folders are
  // redirected before the platform is asked for its directory.
  fs::path resources = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources);
  ZqTestTempFolder folder;
};

TEST_F(ZqImageUtilTest, FindsTheNameInTheFirstPlaceThatHoldsIt) {
  // The places are filled from the lowest precedence to the highest, so each new file has to
  // shadow the one before: 4, then 3, then 1, then 2.
  WriteMarked(resources / "engine_gfx" / "icon.png", 4);
  EXPECT_EQ(MarkerOf("icon", false), 4);
  WriteMarked(resources / "icon.png", 3);
  EXPECT_EQ(MarkerOf("icon", false), 3);
  WriteMarked(folder / "app" / "icon.png", 1);
  {
    const ZqImageUtil::ScopedImageFolder images(folder / "app");
    EXPECT_EQ(MarkerOf("icon", false), 1) << "the application's images come first";
    WriteMarked(folder / "newer" / "icon.png", 2);
    const ZqImageUtil::ScopedImageFolder newer(folder / "newer");
    EXPECT_EQ(MarkerOf("icon", false), 2) << "the newest folder is searched first";
  }
  // The files marked 1 and 2 are still on disk; only their registrations ended with the block, so
  // the search is back at the resources folder and gives 3.
  EXPECT_EQ(MarkerOf("icon", false), 3) << "a folder's registration ends with its object";
}

TEST_F(ZqImageUtilTest, TakesAPathToAFile) {
  // The folder is not registered here, so only the path itself can lead to the file, with or
  // without its extension.
  WriteMarked(folder / "picture.png", 9);
  EXPECT_EQ(MarkerOf((folder / "picture.png").string(), false), 9);
  EXPECT_EQ(MarkerOf((folder / "picture").string(), false), 9);
}

TEST_F(ZqImageUtilTest, GivesTheTwoTimesRepresentationForHighResolutionAndFallsBackToTheSingle) {
  const ZqImageUtil::ScopedImageFolder images(folder.Path());
  WriteMarked(folder / "logo.png", 1, 2);
  WriteMarked(folder / "logo@2x.png", 2, 4);
  WriteMarked(folder / "plain.png", 5, 2);
  struct Case {
    std::string name;
    bool highResolution;
    uint8_t marker;
    int width;
  };
  const Case cases[] = {
      {"logo", false, 1, 2},
      {"logo", true, 2, 4},
      {"logo.png", true, 2, 4},
      {"plain", true, 5, 2},
  };
  for (const Case& c : cases) {
    const auto image = ZqImageUtil::DecodeFileToRaw(c.name, c.highResolution);
    EXPECT_EQ(image->Data()[0], c.marker) << c.name << " " << c.highResolution;
    EXPECT_EQ(image->size.width, c.width) << c.name << " " << c.highResolution;
    EXPECT_EQ(image->pixelSize, 4);
    EXPECT_EQ(image->rowStride, 4 * c.width);
  }
}

TEST_F(ZqImageUtilTest, DecodesRgbFilesAsOpaqueRgba) {
  const ZqImageUtil::ScopedImageFolder images(folder.Path());
  view_test::WritePngFile(folder / "rgb.png", view_test::SolidImage(3, 2, 3, {10, 20, 30, 0}));
  const auto image = ZqImageUtil::DecodeFileToRaw("rgb", false);
  ASSERT_EQ(image->pixelSize, 4);
  // One row down and 8 bytes, two RGBA pixels, to the right: the pixel at x = 2, y = 1, the last
  // of the 3 x 2 image.
  const uint8_t* pixel = image->Data() + image->rowStride + 8;
  EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<int, 4>{10, 20, 30, 255}));
}

TEST_F(ZqImageUtilTest, ReportsMissingAndDamagedImagesWithTheirKinds) {
  const ZqImageUtil::ScopedImageFolder images(folder.Path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is decoded.
  std::ofstream(folder / "broken.png") << "not a picture";
  struct Case {
    std::string name;
    ZqErrorKind kind;
    std::string text;
  };
  // A name that leads to no file is NotFound, while a file that is found but cannot be decoded is
  // Io and is reported with its full path.
  const Case cases[] = {
      {"nowhere", ZqErrorKind::NotFound, "ZqImageUtil::DecodeJpegDataToRaw representation not created"},
      {"", ZqErrorKind::NotFound, "ZqImageUtil::DecodeJpegDataToRaw representation not created"},
      {"broken", ZqErrorKind::Io, "File exists, but was not loaded: " + (folder / "broken.png").string()},
  };
  for (const Case& c : cases) {
    try {
      ZqImageUtil::DecodeFileToRaw(c.name, false);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const ZqException& error) {
      EXPECT_EQ(error.GetKind(), c.kind) << c.name;
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// A 3 x 2 image with a different colour in every pixel, rows top first.
std::shared_ptr<RawRgbImage> Numbered() {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{3, 2});
  for (int i = 0; i < 6; ++i) {
    // Counts on rows without padding, 3 * 4 = 12 bytes each. Pixel 5, for example, becomes {50,
    // 195, 7, 250}; the varying alpha reveals an export that drops it.
    uint8_t* pixel = image->Data() + i * 4;
    pixel[0] = static_cast<uint8_t>(10 * i);
    pixel[1] = static_cast<uint8_t>(200 - i);
    pixel[2] = 7;
    pixel[3] = static_cast<uint8_t>(255 - i);
  }
  return image;
}

TEST_F(ZqImageUtilTest, ExportedPngFilesReadBackAndPassPngcheck) {
  ZQ_REQUIRE_TOOL("pngcheck");
  const auto image = Numbered();
  for (const bool flip : {false, true}) {
    const fs::path file = folder / (flip ? "flipped.png" : "upright.png");
    ZqImageUtil::ExportPngImage(file.string(), image, flip);
    EXPECT_EQ(std::system(("pngcheck -q '" + file.string() + "' >/dev/null").c_str()), 0) << file;
    const auto decoded = ZqImageUtil::DecodeFileToRaw(file.string(), false);
    ASSERT_EQ(decoded->size.width, 3);
    ASSERT_EQ(decoded->size.height, 2);
    for (int y = 0; y < 2; ++y) {
      // With flip, row 0 of the file has to equal row 1 of the source, and row 1 row 0.
      const int source = flip ? 1 - y : y;
      EXPECT_EQ(0, std::memcmp(decoded->Data() + y * decoded->rowStride, image->Data() + source * image->rowStride, 12))
          << "row " << y << (flip ? " flipped" : "");
    }
  }
}

TEST_F(ZqImageUtilTest, RefusesToExportOtherPixelSizesAndReportsWriteFailures) {
  const auto rgb = std::make_shared<RawRgbImage>(RawRgbImage::Size{2, 2}, 3, 6);
  EXPECT_EQ(ZqErrorText([&] { ZqImageUtil::ExportPngImage((folder / "rgb.png").string(), rgb, false); }),
            "ExportPngImage: Only 4 channel images are supported");
  const std::string nowhere = (folder / "missing-folder" / "image.png").string();
  try {
    ZqImageUtil::ExportPngImage(nowhere, Numbered(), false);
    ADD_FAILURE() << "written to a missing folder";
  } catch (const ZqException& error) {
    EXPECT_EQ(error.GetKind(), ZqErrorKind::Io);
    EXPECT_EQ(std::string(error.what()), "Could not write the PNG file " + nowhere);
  }
  // Opening /dev/full succeeds and writing to it fails, so the error has to come from checking the
  // writes, not the opening. Systems without the device leave this part out.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(ZqErrorText([&] { ZqImageUtil::ExportPngImage("/dev/full", Numbered(), false); }),
              "Could not write the PNG file /dev/full")
        << "a full disk is a failure, not a short file";
  }
}

}  // namespace

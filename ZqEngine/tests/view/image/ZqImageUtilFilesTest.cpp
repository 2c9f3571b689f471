// Image files of the utilities as other programs read them: JPEG (djpeg), PDF pages (pdftotext,
// pdfinfo, qpdf), and PNG files that a full disk leaves as they were.
#include <core/view/image/ZqImageUtil.h>

#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The first channel holds the column and the second the row, so a test can tell from a byte which
// pixel it sees. Both wrap at 256: column 300 holds 44. Rows have no padding.
std::shared_ptr<RawRgbImage> Pattern(int width, int height, int pixelSize) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * pixelSize;
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xff);
      if (pixelSize == 4) pixel[3] = 255;
    }
  }
  return image;
}

TEST(ZqImageUtilFilesTest, JpegFilesAreReadByDjpegAndDecodedBack) {
  ZQ_REQUIRE_TOOL("djpeg");
  ZqTestTempFolder folder;
  const auto image = Pattern(640, 480, 3);
  const std::shared_ptr<JpegImage> jpeg = ZqImageUtil::EncodeRawDataToJpeg(image, 1.0f);
  ASSERT_TRUE(jpeg && jpeg->data);
  const std::filesystem::path file = folder / "thumb.jpeg";
  std::ofstream(file, std::ios::binary)
      .write(static_cast<const char*>(jpeg->data->Data()), static_cast<std::streamsize>(jpeg->data->Size()));
  // The header of the PNM output is 3 + 8 + 4 = 15 bytes long, so head passes on just that text
  // and none of the binary pixels.
  const auto header = zqtest::RunForOutput("djpeg -pnm " + zqtest::Quoted(file.string()) + " 2>/dev/null | head -c 15");
  EXPECT_EQ(header.output.rfind("P6\n640 480\n255\n", 0), 0u) << header.output;
  const auto decoded = ZqImageUtil::DecodeJpegDataToRaw(static_cast<const unsigned char*>(jpeg->data->Data()),
                                                        static_cast<unsigned long>(jpeg->data->Size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size.width, 640);
  EXPECT_EQ(decoded->size.height, 480);
  // The first channel in row 100, column 200 was 200 in the pattern. JPEG loses a little even at
  // the highest quality, hence the tolerance of 4.
  EXPECT_NEAR(decoded->Data()[100 * decoded->rowStride + 200 * decoded->pixelSize], 200, 4);
}

TEST(ZqImageUtilFilesTest, ScaledCopiesTakeTheFactorAndCanBeFlipped) {
  const auto image = Pattern(40, 20, 4);
  const auto half = ZqImageUtil::CreateScaledImage(*image, 0.5, false);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->size.width, 20);
  EXPECT_EQ(half->size.height, 10);
  EXPECT_EQ(half->pixelSize, 4);
  const auto flipped = ZqImageUtil::CreateScaledImage(*image, 1.0, true);
  ASSERT_TRUE(flipped);
  // The second channel of the first pixel names its source row, 19 being the last of 20.
  EXPECT_EQ(flipped->Data()[0 * flipped->rowStride + 1], 19) << "the last row comes first";
  // A factor of 0 would leave no pixels; the answer is a null pointer and not an empty image.
  EXPECT_EQ(ZqImageUtil::CreateScaledImage(*image, 0.0, false), nullptr);
}

// Two pages of text with an image between them, as a printing performer writes them.
class TwoPages : public ZqImageUtil::PrintPerformer {
 public:
  void Perform(void* context, const ZqRectangle2<float>& page) override {
    pageHeight = page.size.height;
    ZqImageUtil::WritePdfLine(context, "Measured sound levels", 50, 780, "Helvetica", 18);
    // The measured sizes are kept in the members, because the context exists only while printing;
    // the test checks them after PrintView returns.
    empty = ZqImageUtil::MeasurePdfLine(context, "", "Helvetica", 12);
    small = ZqImageUtil::MeasurePdfLine(context, "Beam 62.4 dBA", "Helvetica", 12);
    large = ZqImageUtil::MeasurePdfLine(context, "Beam 62.4 dBA", "Helvetica", 24);
    const auto image = Pattern(64, 32, 4);
    // The image is written twice, through the overload that takes the image and the one that takes
    // its bare bytes with the size alongside.
    ZqImageUtil::WriteImageToPdf(context, 10, 700, 64, 32, *image, false, 0.5f);
    ZqImageUtil::WriteImageToPdf(context, 100, 700, 64, 32, image->Data(), true, 1.0f);
    ZqImageUtil::CreateNewPage(context);
    ZqImageUtil::WritePdfLine(context, "Second page", 50, 780, "DejaVu Sans", 12);
    // Thrown after both pages have been written, so that PrintView fails with a nearly complete
    // document in hand.
    if (fail) throw std::runtime_error("the printer ran out of paper");
  }
  float pageHeight = 0;
  ZqSize2<float> empty;
  ZqSize2<float> small;
  ZqSize2<float> large;
  bool fail = false;
};

TEST(ZqImageUtilFilesTest, PdfPagesHoldTheirTextAndPassQpdf) {
  ZQ_REQUIRE_TOOL("pdftotext");
  ZQ_REQUIRE_TOOL("qpdf");
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "report.pdf";
  TwoPages performer;
  ZqImageUtil::PrintView(file.string(), &performer, ZqRectangle2<float>(0, 0, 595, 842));
  EXPECT_EQ(performer.pageHeight, 842.0f);
  EXPECT_EQ(performer.empty.width, 0.0f);
  // Even an empty text has the height of a line, while its width is zero.
  EXPECT_GT(performer.empty.height, 10.0f);
  EXPECT_GT(performer.small.width, 30.0f);
  // Twice the font size should give twice the width. Hinting shifts glyph widths a little, so 5
  // percent is allowed.
  EXPECT_NEAR(performer.large.width, 2 * performer.small.width, 0.05f * performer.large.width) << "hinted";
  const std::string quoted = zqtest::Quoted(file.string());
  const std::string text = zqtest::RunForOutput("pdftotext " + quoted + " -").output;
  EXPECT_NE(text.find("Measured sound levels"), std::string::npos) << text;
  EXPECT_NE(text.find("Second page"), std::string::npos) << text;
  EXPECT_EQ(text.find("Beam 62.4"), std::string::npos) << "measuring draws nothing";
  const std::string info = zqtest::RunForOutput("pdfinfo " + quoted).output;
  EXPECT_NE(info.find("My PDF File"), std::string::npos) << info;
  // The expression allows any number of spaces, as pdfinfo pads its columns.
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  EXPECT_NE(info.find("595 x 842"), std::string::npos) << info;
  const auto checked = zqtest::Run("qpdf --check " + quoted);
  EXPECT_EQ(checked.exitCode, 0) << checked.output;

  // A performer that fails leaves no file.
  performer.fail = true;
  const std::filesystem::path failed = folder / "failed.pdf";
  // The performer's own error must come out of PrintView with its text unchanged.
  EXPECT_EQ(ZqErrorText([&] {
              ZqImageUtil::PrintView(failed.string(), &performer, {0, 0, 595, 842});
            }),
            "the printer ran out of paper");
  EXPECT_FALSE(std::filesystem::exists(failed));
  // The folder is listed whole, so a leftover under any name, hidden ones included, would fail the
  // comparison with the first report.
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder.Path()), {}),
            std::vector<std::filesystem::path>{file})
      << "nor its hidden part";
}

TEST(ZqImageUtilFilesTest, APngThatTheDiskCannotHoldLeavesTheOldFileAndNoPart) {
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path& disk) {
    const std::filesystem::path file = disk / "camera.png";
    // The older file stands at the target path, so the test can see whether a failed export
    // touches it.
    ZqTestTempFolder::WriteFile(file, "the older picture");
    // Noise does not compress: far more than the disk holds.
    auto noise = std::make_shared<RawRgbImage>(RawRgbImage::Size{256, 256});
    // A fixed seed makes the same noise in each run. The top byte of the state is used, since the
    // low bits of such a generator repeat after short periods. The 65536 pixels would fill the
    // 65536-byte disk even at one byte each.
    uint32_t state = 12345;
    for (uint64_t i = 0; i < noise->SizeInBytes(); ++i) {
      state = state * 1664525u + 1013904223u;
      noise->Data()[i] = static_cast<uint8_t>(state >> 24);
    }
    EXPECT_EQ(ZqErrorText([&] { ZqImageUtil::ExportPngImage(file.string(), noise, false); }),
              "Could not write the PNG file " + file.string());
    EXPECT_EQ(ZqTestTempFolder::ReadFile(file), "the older picture");
    // One entry means that only the older picture is left and no partly written file lies beside
    // it.
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(disk), {}).size(), 1u);
  });
  // The helper hands back a text when the test could not run on such a disk, and that becomes the
  // reason for skipping.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

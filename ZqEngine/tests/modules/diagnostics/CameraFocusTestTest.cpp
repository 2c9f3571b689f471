// The camera focus analysis on chessboards rendered through the camera's lens, sharp, blurred by
// ImageMagick and missing, its verdict rules and its serialised form read back by djpeg.
#include <modules/diagnostics/CameraFocusTest.h>

#include <core/calibration/CameraSpec.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/value/ZqValue.h>

#include "calibration/ChessboardRendering.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Board renders with this spec and the tests pass the same one to AnalyzeImage, so the rendered
// picture has the sensor size that the analysis insists on.
const CameraSpec kSpec(CameraSpec::OV9724RADA);

// With withoutBoard set, the picture has the same size and pose but no chessboard, so the analysis
// gets past its size check and fails only at finding the board.
RawRgbImage Board(bool withoutBoard = false) {
  return calibrationtest::RenderBoard(kSpec, calibrationtest::NominalPose(kSpec),
                                      calibrationtest::RenderOptions{{0, 0}, false, 0, withoutBoard})
      .image;
}

// Goes through the picture pixel by pixel because rows may be padded (rowStride) and pixels may be
// wider than three bytes (pixelSize), while a P6 file holds packed RGB triples. Only the first
// three bytes of a pixel are written.
void WritePpm(const RawRgbImage& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.size.width << " " << image.size.height << "\n255\n";
  for (int y = 0; y < image.size.height; ++y) {
    const uint8_t* row = image.Data() + static_cast<size_t>(y) * image.rowStride;
    for (int x = 0; x < image.size.width; ++x) out.write(reinterpret_cast<const char*>(row + x * image.pixelSize), 3);
  }
}

// Gives nullopt for a file that cannot be opened, another format or depth, a header that does not
// parse (a comment line in it included) and too few pixel bytes. The result is packed, three bytes
// to a pixel.
std::optional<RawRgbImage> ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Extraction stops right after the maximum, so the single whitespace byte that ends the header
  // must be taken here; otherwise all pixel data would be shifted by one byte.
  in.get();
  if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return std::nullopt;
  RawRgbImage image({width, height}, 3, width * 3);
  // The rows have no padding, so one read fills the picture. A short file sets the stream's fail
  // bit, which the next line turns into nullopt.
  in.read(reinterpret_cast<char*>(image.Data()), static_cast<std::streamsize>(image.SizeInBytes()));
  if (!in) return std::nullopt;
  return image;
}

// The picture blurred by ImageMagick's convert.
std::optional<RawRgbImage> Blurred(const RawRgbImage& image, const std::string& sigma) {
  const std::string in = testing::TempDir() + "/focus-sharp.ppm";
  const std::string out = testing::TempDir() + "/focus-blurred.ppm";
  WritePpm(image, in);
  // Radius 0 lets convert choose the radius from the sigma: "3" becomes "-blur 0x3". A failed run
  // gives nullopt, and both files are removed in either case.
  const bool ran = std::system(("convert " + in + " -blur 0x" + sigma + " " + out).c_str()) == 0;
  std::optional<RawRgbImage> blurred = ran ? ReadPpm(out) : std::nullopt;
  std::remove(in.c_str());
  std::remove(out.c_str());
  return blurred;
}

// Only focus and threshold matter to the tally tests; the leading members stay zero.
CameraQA::ChessboardCornerWithFocusThreshold Corner(float focus, float threshold) {
  return {{0, 0}, 0, focus, threshold};
}

}  // namespace

TEST(CameraFocusTestTest, ASharpChessboardPassesWithItsFigures) {
  const FocusAnalysisResult result = CameraFocusTest::AnalyzeImage(Board(), kSpec);
  EXPECT_EQ(result.type, FocusTestOutcome::Passed);
  ASSERT_TRUE(result.values.has_value());
  EXPECT_EQ(result.values->cornersNotInFocus, 0);
  ASSERT_TRUE(result.calibration.has_value());
  EXPECT_TRUE(result.calibration->allOk);
  // The limits come with the result, whatever the verdict: 10 corners, 3 for the largest
  // shortfall, 10 for the sum of shortfalls.
  EXPECT_EQ(result.threshold.cornersNotInFocus, 10);
  EXPECT_EQ(result.threshold.maxNegativeDiff, 3.0f);
  EXPECT_EQ(result.threshold.accumulatedNegativeDiff, 10.0f);
}

TEST(CameraFocusTestTest, APictureWithoutChessboardGivesTheLimitsOnly) {
  const FocusAnalysisResult result = CameraFocusTest::AnalyzeImage(Board(true), kSpec);
  EXPECT_EQ(result.type, FocusTestOutcome::ChessboardNotFound);
  EXPECT_FALSE(result.values.has_value());
  EXPECT_FALSE(result.calibration.has_value());
  EXPECT_EQ(result.threshold.cornersNotInFocus, 10);
}

TEST(CameraFocusTestTest, ABlurredChessboardHasTooManyCornersOutOfFocus) {
  ZQ_REQUIRE_TOOL("convert");
  const std::optional<RawRgbImage> blurred = Blurred(Board(), "3");
  ASSERT_TRUE(blurred.has_value());
  const FocusAnalysisResult result = CameraFocusTest::AnalyzeImage(*blurred, kSpec);
  EXPECT_EQ(result.type, FocusTestOutcome::ExceededCornersNotInFocus);
  ASSERT_TRUE(result.values.has_value());
  EXPECT_GT(result.values->cornersNotInFocus, 10);
}

TEST(CameraFocusTestTest, AnImageOfAnotherSizeIsAnError) {
  const RawRgbImage small({64, 48}, 3, 64 * 3);
  try {
    // The size must be refused by an exception, not by an outcome. One of another type than
    // runtime_error would leave the handler below and fail the test.
    CameraFocusTest::AnalyzeImage(small, kSpec);
    ADD_FAILURE() << "a picture of the wrong size was analysed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Mismatch between image size and camera sensor size");
  }
}

TEST(CameraFocusTestTest, CornersAtOrBelowTheirThresholdAreOutOfFocus) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 5 against 5 counts as out of focus with a shortfall of 0, 7 against 5 is in focus, and 2
  // against 4.5 falls short by 2.5. That makes two corners, with both the maximum and the sum at
  // 2.5.
  const FocusFigures equal = CameraFocusTest::TallyCornersOutOfFocus({Corner(5, 5), Corner(7, 5), Corner(2, 4.5f)});
  EXPECT_EQ(equal.cornersNotInFocus, 2);
  EXPECT_EQ(equal.maxNegativeDiff, 2.5f);
  EXPECT_EQ(equal.accumulatedNegativeDiff, 2.5f);
  const FocusFigures none = CameraFocusTest::TallyCornersOutOfFocus({});
  EXPECT_EQ(none.cornersNotInFocus, 0);
  EXPECT_EQ(none.maxNegativeDiff, 0.0f);
  // An undefined threshold counts as out of focus, although a plain "focus <= threshold" would be
  // false for NaN. The maximum stays NaN even though the second corner adds an ordinary shortfall
  // of 1.
  const FocusFigures undefined = CameraFocusTest::TallyCornersOutOfFocus({Corner(5, nan), Corner(1, 2)});
  EXPECT_EQ(undefined.cornersNotInFocus, 2);
  EXPECT_TRUE(std::isnan(undefined.maxNegativeDiff));
  // Two corners are within the limit of 10, so the maximum decides. "NaN > 3" is false, so a check
  // written that way would let this pass; Decide has to treat NaN as exceeded.
  EXPECT_EQ(CameraFocusTest::Decide(undefined, {10, 3, 10}), FocusTestOutcome::ExceededMaxNegativeDiff);
}

TEST(CameraFocusTestTest, TheFirstLimitExceededDecides) {
  struct Case {
    FocusFigures values;
    FocusTestOutcome outcome;
  };
  const FocusFigures limits{10, 3.0f, 10.0f};
  // Figures equal to their limits still pass. Beyond that the order is count, maximum, sum: 11
  // corners decide even beside 5 and 20, and a maximum of 3.5 decides before a sum of 20.
  const Case cases[] = {
      {{10, 3.0f, 10.0f}, FocusTestOutcome::Passed},
      {{11, 0.0f, 0.0f}, FocusTestOutcome::ExceededCornersNotInFocus},
      {{11, 5.0f, 20.0f}, FocusTestOutcome::ExceededCornersNotInFocus},
      {{3, 3.5f, 20.0f}, FocusTestOutcome::ExceededMaxNegativeDiff},
      {{3, 2.5f, 10.5f}, FocusTestOutcome::ExceededAccumulatedNegativeDiff},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraFocusTest::Decide(c.values, limits), c.outcome)
        << c.values.cornersNotInFocus << " " << c.values.maxNegativeDiff << " " << c.values.accumulatedNegativeDiff;
  }
}

TEST(CameraFocusTestTest, SerializesTheResultWithAJpegOfTheCameraSize) {
  ZQ_REQUIRE_TOOL("base64");
  ZQ_REQUIRE_TOOL("djpeg");
  FocusTestResult result{Board(), FocusTestOutcome::Passed, {10, 3.0f, 10.0f}, FocusFigures{3, 2.5f, 4.0f}, {}};
  const ZqKeyValueList list = CameraFocusTestSerialize::Serialize(result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list) keys.push_back(key);
  // The comparison covers the order of the keys too. The empty last member of the result adds no
  // key.
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "image", "threshold", "values"}));
  EXPECT_EQ(list.Get("result").GetString(), "passed");
  const ZqKeyValueList& values = list.Get("values").GetKeyValueList();
  EXPECT_EQ(values.Get("cornersNotInFocus").ConvertToString(), "3");
  std::vector<std::string> thresholdKeys;
  for (const auto& [key, value] : list.Get("threshold").GetKeyValueList()) thresholdKeys.push_back(key);
  EXPECT_EQ(thresholdKeys,
            (std::vector<std::string>{"cornersNotInFocus", "maxNegativeDiff", "accumulatedNegativeDiff"}));

  result.values.reset();
  result.type = FocusTestOutcome::ChessboardNotFound;
  const ZqKeyValueList without = CameraFocusTestSerialize::Serialize(result);
  EXPECT_EQ(without.Size(), 3u);
  EXPECT_EQ(without.Get("result").GetString(), "chessboardNotFound");
  // A value outside the enumeration has to throw rather than be written under some name.
  result.type = static_cast<FocusTestOutcome>(7);
  try {
    CameraFocusTestSerialize::Serialize(result);
    ADD_FAILURE() << "an unknown outcome serialised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown camera focus test result enumeration");
  }

  const std::string text = testing::TempDir() + "/focus-image.b64";
  const std::string decoded = testing::TempDir() + "/focus-image.ppm";
  // The temporary stream is closed at the end of this statement, so the text is fully on disk
  // before the shell reads it. The list from the first Serialize still holds the image.
  std::ofstream(text) << list.Get("image").GetString();
  // The shell reports the status of djpeg, the last command of the pipe; bad base64 shows only
  // through djpeg failing on what it gets. A colour JPEG comes out as P6, the one form ReadPpm
  // takes.
  ASSERT_EQ(std::system(("base64 -d " + text + " | djpeg -pnm > " + decoded).c_str()), 0);
  const std::optional<RawRgbImage> picture = ReadPpm(decoded);
  std::remove(text.c_str());
  std::remove(decoded.c_str());
  ASSERT_TRUE(picture.has_value());
  // JPEG is lossy, so only the size is compared and not the pixels.
  EXPECT_EQ(picture->size.width, kSpec.SensorSize().width);
  EXPECT_EQ(picture->size.height, kSpec.SensorSize().height);
}

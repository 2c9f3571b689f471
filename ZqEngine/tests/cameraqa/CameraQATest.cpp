/*
 * Checks focus estimation, corner distances, focus thresholds and image rotation against values
 * worked out by hand, against numpy scripts and against an ImageMagick blur. Synthetic grey
 * pictures are built from a function of x and y, then passed straight to CameraQA, widened to
 * three channels for the chessboard calls, or written as PGM files for the outside tools. Results
 * come back as printed text, an exit code or a Netpbm file. The picture table is shared by the two
 * focus tests, so a picture added there is measured by numpy as well.
 */
#include <core/cameraqa/CameraQA.h>

#include <core/calibration/CameraSpec.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A grey image (one byte per pixel, rows padded to a stride of width + 3).
RawRgbImage Grey(int width, int height, const std::function<int(int, int)>& value) {
  // The three spare bytes per row make code that takes the width for the stride read the wrong
  // pixels from the second row on.
  RawRgbImage image({width, height}, 1, width + 3);
  for (int y = 0; y < height; ++y) {
    // The cast keeps the low eight bits, so a value function has to stay within 0 to 255 to be
    // stored as it stands.
    for (int x = 0; x < width; ++x) image.Data()[y * image.rowStride + x] = static_cast<uint8_t>(value(x, y));
  }
  return image;
}

// Three bytes per pixel, the same grey in each.
RawRgbImage Bgr(const RawRgbImage& grey) {
  // This copy is packed without padding, so the chessboard tests also cover a stride that differs
  // from the grey original's.
  RawRgbImage image(grey.size, 3, grey.size.width * 3);
  for (int y = 0; y < grey.size.height; ++y) {
    for (int x = 0; x < grey.size.width; ++x) {
      for (int c = 0; c < 3; ++c) image.Data()[y * image.rowStride + 3 * x + c] = grey.Data()[y * grey.rowStride + x];
    }
  }
  return image;
}

// Reads the first channel only, which is enough for the one-channel images compared here.
int At(const RawRgbImage& image, int x, int y) { return image.Data()[y * image.rowStride + x * image.pixelSize]; }

// PGM rows are packed, so each row is appended by its width and the stride padding is left out.
// The header has exactly three lines, which the Python readers rely on when they split at the
// first three newlines.
std::string Pgm(const RawRgbImage& grey) {
  std::string text = "P5\n" + std::to_string(grey.size.width) + " " + std::to_string(grey.size.height) + "\n255\n";
  for (int y = 0; y < grey.size.height; ++y) {
    text.append(reinterpret_cast<const char*>(grey.Data()) + y * grey.rowStride, grey.size.width);
  }
  return text;
}

// A binary PGM or PPM (maxval 255) as a grey image of its first channel.
RawRgbImage ReadNetpbm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Skips the single whitespace byte after maxval, so that tellg gives the offset of the first
  // pixel. Pixel bytes may themselves look like whitespace, so no more than one may be skipped.
  in.get();
  const int channels = magic == "P6" ? 3 : 1;
  const size_t offset = static_cast<size_t>(in.tellg());
  return Grey(width, height, [&](int x, int y) {
    return static_cast<uint8_t>(bytes[offset + (static_cast<size_t>(y) * width + x) * channels]);
  });
}

const ZqRectangle2<int> kWholeArea(0, 0, 40, 40);

// Pictures of 40 x 40 pixels: uniform, an edge in the middle, a staircase of 10 grey levels
// (steps 4 pixels wide) and one of 6.
struct Picture {
  // Labels the picture in failure messages.
  const char* name;
  std::function<int(int, int)> value;
  // The expected focus, compared exactly. A negative value means that no figure was worked out by
  // hand, and only the numpy comparison covers the picture.
  float focus;
};
const std::vector<Picture>& Pictures() {
  // Steps below 7 do not count. The edge has one step of 255 per row, so its mean is 255; the
  // staircase of 10 has nine equal steps per row, so its mean is 10; the steps of 6 all fall
  // short, which leaves 0. A median over five pixels keeps a rising staircase as it is, so the
  // steps survive the smoothing.
  static const std::vector<Picture> pictures = {
      {"uniform", [](int, int) { return 128; }, 0.0f},
      {"edge", [](int x, int) { return x < 20 ? 0 : 255; }, 255.0f},
      {"staircase of 10", [](int x, int) { return 100 + 10 * (x / 4); }, 10.0f},
      {"staircase of 6", [](int x, int) { return 100 + 6 * (x / 4); }, 0.0f},
      {"noise", [](int x, int y) { return (x * 37 + y * 91 + x * y * 13) % 256; }, -1.0f},
  };
  return pictures;
}

TEST(CameraQATest, TheFocusOfAnAreaIsTheMeanOfItsStrongSteps) {
  for (const Picture& picture : Pictures()) {
    if (picture.focus < 0.0f) continue;
    EXPECT_EQ(CameraQA::FocusEstimate(Grey(40, 40, picture.value), kWholeArea), picture.focus) << picture.name;
  }
}

TEST(CameraQATest, NumpyMeasuresTheSameFocus) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZqTestTempFolder folder;
  // The script restates the measure: a running median of five along each row, absolute differences
  // of neighbouring medians, and the mean of those of at least 7. A row of 40 pixels gives 36
  // medians and 35 differences. The sum and the quotient are kept in float32 so that the result
  // can be compared exactly, and splitting at no more than three newlines leaves pixel bytes of
  // value 10 untouched.
  ZqTestTempFolder::WriteFile(folder / "focus.py", R"(
import sys
import numpy as np
for path in sys.argv[1:]:
    data = open(path, "rb").read().split(b"\n", 3)
    w, h = map(int, data[1].split())
    image = np.frombuffer(data[3], dtype=np.uint8).reshape(h, w).astype(np.int64)
    total = np.float32(0); count = 0
    for row in image:
        windows = np.lib.stride_tricks.sliding_window_view(row, 5)
        m = np.median(windows, axis=1).astype(np.int64)  # m[k] belongs to pixel k + 2
        d = np.abs(np.diff(m))                            # d[k] = |m[pixel k + 3] - m[pixel k + 2]|
        strong = d[d >= 7]
        for step in strong: total = np.float32(total + np.float32(step))
        count += len(strong)
    print(repr(float(np.float32(total / np.float32(count)) if total > 0 else np.float32(0))))
)");
  std::string arguments;
  std::string expected;
  for (size_t i = 0; i < Pictures().size(); ++i) {
    const RawRgbImage grey = Grey(40, 40, Pictures()[i].value);
    const auto file = folder / ("picture" + std::to_string(i) + ".pgm");
    ZqTestTempFolder::WriteFile(file, Pgm(grey));
    arguments += " " + zqtest::Quoted(file.string());
    std::ostringstream line;
    // Nine significant digits are enough to bring any float back unchanged from its decimal text.
    line.precision(9);
    line << static_cast<double>(CameraQA::FocusEstimate(grey, kWholeArea));
    expected += line.str() + "\n";
  }
  const auto run =
      zqtest::RunForOutput("/usr/bin/python3 " + zqtest::Quoted((folder / "focus.py").string()) + arguments);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Python prints the shortest text of each value; read both back as floats.
  std::istringstream ours(expected);
  std::istringstream theirs(run.output);
  for (size_t i = 0; i < Pictures().size(); ++i) {
    double a = 0.0, b = 0.0;
    ours >> a;
    theirs >> b;
    // Both sides are narrowed to float first, because the two decimal texts may differ in length
    // and still name the same float.
    EXPECT_EQ(static_cast<float>(a), static_cast<float>(b)) << Pictures()[i].name;
  }
}

TEST(CameraQATest, AnAreaMustLieInsideTheImageAndSpanTenPixels) {
  const RawRgbImage image = Grey(30, 20, [](int x, int) { return x < 15 ? 0 : 255; });
  struct Case {
    ZqRectangle2<int> area;
    bool valid;
  };
  // In the 30 x 20 image the area at (20, 10) ends exactly on the right and bottom borders and is
  // accepted. Moving to x = 21 ends at 31, and y = 11 ends at 21, one pixel too far. Nine pixels
  // in either direction are too few, even inside the image.
  const Case cases[] = {
      {{0, 0, 10, 10}, true},   {{20, 10, 10, 10}, true}, {{0, 0, 9, 10}, false},   {{0, 0, 10, 9}, false},
      {{21, 0, 10, 10}, false}, {{0, 11, 10, 10}, false}, {{-1, 0, 10, 10}, false}, {{0, -1, 10, 10}, false},
  };
  for (const Case& c : cases) {
    const std::string error = ZqErrorText([&] { CameraQA::FocusEstimate(image, c.area); });
    EXPECT_EQ(error, c.valid ? kZqNoException : CameraQA::kInvalidAreaText)
        << c.area.origin.x << "," << c.area.origin.y << " " << c.area.size.width << "x" << c.area.size.height;
  }
}

TEST(CameraQATest, ACornerIsMeasuredOverTheSquareAroundItsTruncatedPosition) {
  const RawRgbImage grey = Grey(80, 80, [](int x, int y) { return ((x / 7) + (y / 9)) % 2 ? 230 : 20; });
  // The square starts 20 pixels before the truncated corner: 25.9 becomes 25 and starts at 5, 30.2
  // becomes 30 and starts at 10. Rounding to the nearest pixel would start at 6 instead.
  const std::vector<CameraQA::ChessboardCornerWithFocus> corners =
      CameraQA::EstimateChessboardFocus(Bgr(grey), {{25.9f, 30.2f}, {40.0f, 40.0f}});
  ASSERT_EQ(corners.size(), 2u);
  // The corner is handed back as given; truncation only places the square.
  EXPECT_EQ(corners[0].corner.x, 25.9f);
  EXPECT_EQ(corners[0].focus, CameraQA::FocusEstimate(grey, {5, 10, 40, 40}));
  EXPECT_EQ(corners[1].focus, CameraQA::FocusEstimate(grey, {20, 20, 40, 40}));
  // 19.5 truncates to 19 and the square would start at -1. One such corner refuses the whole call,
  // although the first corner is valid.
  EXPECT_EQ(ZqErrorText([&] {
              CameraQA::EstimateChessboardFocus(Bgr(grey), {{40.0f, 40.0f}, {19.5f, 40.0f}});
            }),
            CameraQA::kInvalidAreaText);
}

TEST(CameraQATest, TheThresholdFollowsTheCurveBetweenItsPoints) {
  // The corners are out of order by distance (50, 200, 300, 400), focus values included, so the
  // checks by index also show that results keep the order of the input.
  const std::vector<CameraQA::ChessboardCornerWithFocus> corners = {
      {{50.0f, 0.0f}, 30.0f}, {{0.0f, 200.0f}, 12.0f}, {{300.0f, 0.0f}, 9.0f}, {{0.0f, 400.0f}, 11.0f}};
  const auto distances = CameraQA::CalcDistanceToPrincipalPoint(corners, {0.0, 0.0});
  ASSERT_EQ(distances.size(), 4u);
  EXPECT_EQ(distances[1].distance, 200.0f);
  EXPECT_EQ(distances[1].focus, 12.0f);
  const auto checked = CameraQA::CheckFocusValues(distances, {FocusPoint{100.0f, 20.0f}, FocusPoint{300.0f, 10.0f}});
  // Between (100, 20) and (300, 10) the curve is linear: at 200 it is halfway, 20 - 10 * 100 / 200
  // = 15. Distances 50 and 400 lie outside the points and take the value of the nearest end.
  const float expected[] = {20.0f, 15.0f, 10.0f, 10.0f};
  for (size_t i = 0; i < checked.size(); ++i) EXPECT_EQ(checked[i].threshold, expected[i]) << i;
  EXPECT_EQ(checked[2].focus, 9.0f);
  // A single point gives one constant threshold at any distance.
  for (const auto& one : CameraQA::CheckFocusValues(distances, {FocusPoint{100.0f, 7.0f}})) {
    EXPECT_EQ(one.threshold, 7.0f);
  }
  // Without points there is no threshold to give, and NaN says so; NaN equals nothing, hence
  // isnan.
  EXPECT_TRUE(std::isnan(CameraQA::CheckFocusValues(distances, {}).front().threshold));
  // Off the origin the distance is the Euclidean one, in single precision.
  EXPECT_EQ(CameraQA::CalcDistanceToPrincipalPoint({{{4.0f, 7.0f}, 1.0f}}, {1.0, 3.0}).front().distance, 5.0f);
}

TEST(CameraQATest, RotationTurnsAboutTheCentreAsNumpysRot90) {
  // A gentle gradient: a turn about the frame's centre (w / 2, h / 2) rather than the middle pixel
  // moves the picture by at most a pixel, one grey level here.
  const RawRgbImage grey = Grey(64, 48, [](int x, int y) { return static_cast<int>(40 + 0.6 * x + 0.3 * y); });
  const RawRgbImage same = CameraQA::RotateImageAroundCenter(grey, ZqAngle<double>::Deg(0.0));
  EXPECT_EQ(same.rowStride, grey.rowStride);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(At(same, x, y), At(grey, x, y)) << x << "," << y;
  }
  // The frame stays 64 x 48 while the turned picture is 48 wide and 64 high, so about 8 columns on
  // either side remain uncovered. The source is at least 40 everywhere, so a 0 in a corner can
  // only be fill.
  const RawRgbImage turned = CameraQA::RotateImageAroundCenter(grey, ZqAngle<double>::Deg(90.0));
  EXPECT_EQ(turned.size.width, 64);
  EXPECT_EQ(turned.pixelSize, 1);
  // The frame's corners are not covered by the turned picture.
  EXPECT_EQ(At(turned, 0, 0), 0);
  EXPECT_EQ(At(turned, 63, 47), 0);
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "in.pgm", Pgm(grey));
  ZqTestTempFolder::WriteFile(folder / "out.pgm", Pgm(turned));
  // rot90 turns counter-clockwise, which fixes the direction of a positive angle. The script
  // compares the middle 48 x 48 square, leaves out its outermost ring of pixels, and accepts a
  // difference of one grey level. The exit code carries the verdict, and the printed worst
  // difference shows up in the failure message.
  ZqTestTempFolder::WriteFile(folder / "rot.py", R"(
import sys
import numpy as np
def read(path):
    data = open(path, "rb").read().split(b"\n", 3)
    w, h = map(int, data[1].split())
    return np.frombuffer(data[3], dtype=np.uint8).reshape(h, w).astype(np.int64)
source, turned = read(sys.argv[1]), read(sys.argv[2])
h, w = source.shape
side = min(h, w)
# The covered square: the middle side x side of the frame, where the source's middle square lands.
x0, y0 = (w - side) // 2, (h - side) // 2
expected = np.rot90(source[y0:y0 + side, x0:x0 + side])
got = turned[y0:y0 + side, x0:x0 + side]
inner = (slice(1, side - 1), slice(1, side - 1))
worst = np.abs(expected[inner] - got[inner]).max()
print(worst)
sys.exit(0 if worst <= 1 else 1)
)");
  const auto run =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((folder / "rot.py").string()) + " " +
                  zqtest::Quoted((folder / "in.pgm").string()) + " " + zqtest::Quoted((folder / "out.pgm").string()));
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(CameraQATest, ABlurredChessboardIsLessSharpAtEveryCorner) {
  ZQ_REQUIRE_TOOL("convert");
  // Squares of 40 pixels put exactly one vertical boundary into each row of the 40 x 40 area
  // around a tested corner, a step of 235 - 15 = 220.
  const RawRgbImage sharp = Grey(160, 120, [](int x, int y) { return ((x / 40) + (y / 40)) % 2 ? 235 : 15; });
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "sharp.pgm", Pgm(sharp));
  const auto run = zqtest::Run("convert " + zqtest::Quoted((folder / "sharp.pgm").string()) + " -blur 0x2.5 " +
                               zqtest::Quoted((folder / "blurred.pgm").string()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const RawRgbImage blurred = ReadNetpbm(ZqTestTempFolder::ReadFile(folder / "blurred.pgm"));
  // Confirms that the header was parsed to the expected width before pixels are measured.
  ASSERT_EQ(blurred.size.width, 160);
  const std::vector<ZqPoint2<float>> corners = {{40.0f, 40.0f}, {80.0f, 40.0f}, {120.0f, 80.0f}};
  const auto sharpFocus = CameraQA::EstimateChessboardFocus(Bgr(sharp), corners);
  const auto blurredFocus = CameraQA::EstimateChessboardFocus(Bgr(blurred), corners);
  for (size_t i = 0; i < corners.size(); ++i) {
    EXPECT_EQ(sharpFocus[i].focus, 220.0f) << i;
    // The blur spreads the step of 220 over several pixels, so the mean step drops. It must still
    // stay above 0, which shows that some steps reach the limit of 7 and the comparison is not won
    // by an empty measurement.
    EXPECT_LT(blurredFocus[i].focus, sharpFocus[i].focus) << i;
    EXPECT_GT(blurredFocus[i].focus, 0.0f) << i;
  }
}

}  // namespace

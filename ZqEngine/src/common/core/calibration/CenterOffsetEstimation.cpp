/*
 * Collects colour histograms from camera frames and draws the state of a centre-offset calibration
 * over them. The calculator passes its frame through unchanged and, when storeHistograms is set,
 * stores one histogram per colour channel. The renderer asks its two providers for key-value lists
 * on each frame, works out how the analysed image fits into that frame, and paints either the
 * principal point or the corners with status lines, directly into the frame it was given. The
 * opt_med functions at the end are independent of both; they find the median of a small array and
 * reorder it while doing so.
 */
#include <core/calibration/CenterOffsetEstimation.h>

#include "CalibrationMat.h"

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

namespace {

using Colour = CenterOffsetEstimationRendrer::Colour;

const Colour kOverlayRed{255, 0, 0, 255};
const Colour kOverlayGreen{0, 255, 0, 255};
const Colour kOverlayYellow{255, 255, 0, 255};

// OpenCV's drawing here is limited to three or four bytes per pixel; other frames pass through
// without an overlay.
bool Drawable(const RawRgbImage& frame) { return frame.pixelSize == 3 || frame.pixelSize == 4; }

// Two things can be missing: the optional itself and the function inside it. Calling an empty
// std::function would throw, so both cases give an empty list.
ZqKeyValueList Provided(const std::optional<std::function<ZqKeyValueList()>>& provider) {
  return provider && *provider ? (*provider)() : ZqKeyValueList();
}

// The analysed image (w x h) fitted into the frame (W x H) with one scale, centred.
struct FrameMapping {
  double scale = 1;
  double offsetX = 0;
  double offsetY = 0;
};

FrameMapping MappingFor(ZqSize2<int> analysed, const RawRgbImage& frame) {
  const double w = analysed.width;
  const double h = analysed.height;
  const double width = frame.size.width;
  const double height = frame.size.height;
  FrameMapping mapping;
  // The frame is at least as wide in shape as the image, so height sets the scale and bars remain
  // left and right. For 1600 x 1200 in 1920 x 1080 the scale is 0.9 and offsetX is (1920 - 1440) /
  // 2 = 240. In a 1200 x 1200 frame the other branch gives 0.75 and offsetY 150. Offsets are cut
  // to whole pixels.
  if (width / height >= w / h) {
    mapping.scale = height / h;
    mapping.offsetX = int((width - height * w / h) / 2);
  } else {
    mapping.scale = width / w;
    mapping.offsetY = double(int64_t((height - width * h / w) / 2));
  }
  return mapping;
}

// The status lines, top down: each with its colour.
std::vector<std::pair<std::string, Colour>> StatusLines(const ZqKeyValueList& validation, ZqSize2<int> board) {
  using R = CenterOffsetEstimationRendrer;
  // The checks run in the order found, incidence, rotation, centring, fill, and the first one that
  // fails ends the list. The user therefore sees one problem at a time, below the green lines of
  // the checks already passed.
  std::vector<std::pair<std::string, Colour>> lines;
  const bool found = validation.GetDefault("ChessboardFound", false).GetBoolean();
  const int count = validation.GetDefault("CornersFound", 0).GetInt();
  if (!found) {
    if (count <= 0) {
      lines.push_back({"Chessboard not found", kOverlayRed});
      // The pattern counts inner corners and a board has one more square each way, so 8 x 10
      // corners are announced as 11x9 squares, height first.
      lines.push_back({"Check chessboard size, expecting " + R::ToString(board.height + 1) + "x" +
                           R::ToString(board.width + 1) + " squares",
                       kOverlayRed});
    } else {
      lines.push_back({"Found only " + R::ToString(count) + "corners", kOverlayYellow});
    }
    return lines;
  }
  lines.push_back({"Chessboard found", kOverlayGreen});
  const ZqKeyValueList incidence = validation.GetDefault("Incidence", ZqKeyValueList()).GetKeyValueList();
  const bool hasIncidence = validation.HasKey("Incidence");
  const double incidenceAngle = incidence.GetDefault("IncidenceAngleInDegrees", 0.0).GetDouble();
  // A missing list counts as not OK but has no angle to report. In that case the lines simply stop
  // after the green one.
  if (!incidence.GetDefault("IncidenceAngleOK", false).GetBoolean()) {
    if (hasIncidence) {
      const double threshold = incidence.GetDefault("IncidenceAngleThresholdInDegrees", 2.0).GetDouble();
      lines.push_back(
          {"Incidence angle: " + R::ToString(incidenceAngle, 1) + ", threshold = " + R::ToString(threshold, 1),
           kOverlayRed});
      if (incidence.HasKey("IncidenceDirection")) {
        lines.push_back({incidence.Get("IncidenceDirection").GetString(), kOverlayRed});
      }
    }
    return lines;
  }
  lines.push_back({"Incidence angle: " + R::ToString(incidenceAngle, 1), kOverlayGreen});
  const ZqKeyValueList rotation = validation.GetDefault("Rotation", ZqKeyValueList()).GetKeyValueList();
  const double rotationAngle = rotation.GetDefault("RotationAngleInDegrees", 0.0).GetDouble();
  if (!rotation.GetDefault("RotationAngleOK", false).GetBoolean()) {
    // As with the incidence, an absent list ends the lines without a message of its own.
    if (validation.HasKey("Rotation")) {
      const double threshold = rotation.GetDefault("RotationAngleThresholdInDegrees", 2.0).GetDouble();
      // The threshold takes the sign of the angle, so that the two numbers can be compared as
      // printed: -3.1 is shown against -2.0.
      lines.push_back({"Rotation angle: " + R::ToString(rotationAngle, 1) +
                           ", threshold = " + (rotationAngle < 0 ? "-" : "") + R::ToString(threshold, 1),
                       kOverlayRed});
    }
    return lines;
  }
  lines.push_back({"Rotation angle: " + R::ToString(rotationAngle, 1), kOverlayGreen});
  const ZqKeyValueList fill = validation.GetDefault("Fill", ZqKeyValueList()).GetKeyValueList();
  if (!fill.GetDefault("Centered", false).GetBoolean()) {
    lines.push_back({"Chessboard not centered", kOverlayRed});
    return lines;
  }
  lines.push_back({"Chessboard centered", kOverlayGreen});
  if (fill.GetDefault("HorizontalFilledOK", false).GetBoolean()) {
    lines.push_back({"Chessboard fill OK", kOverlayGreen});
  } else {
    lines.push_back({"Chessboard fill not OK", kOverlayRed});
    lines.push_back({"Decrease distance to chessboard", kOverlayRed});
  }
  return lines;
}

// The colours are in the frame's own order of red, green, blue. On a three-channel image OpenCV
// leaves the fourth value unused.
cv::Scalar ToScalar(const Colour& colour) { return cv::Scalar(colour[0], colour[1], colour[2], colour[3]); }

}  // namespace

std::shared_ptr<RawRgbImage> CenterOffsetEstimationCalculator::ProcessFrame(std::shared_ptr<RawRgbImage> frame) {
  if (storeHistograms) {
    StoreHistogram(frame);
  }
  return frame;
}

void CenterOffsetEstimationCalculator::StoreHistogram(const std::shared_ptr<RawRgbImage>& frame) {
  if (!frame || !Drawable(*frame)) {
    return;
  }
  std::vector<cv::Mat> planes;
  // split copies the channels into matrices of their own, so the frame's pixels are left alone.
  cv::split(CalibrationMatOver(*frame), planes);
  const int bins = 256;
  // The upper bound is exclusive: 256 is needed for the value 255 to be counted, and it gives each
  // of the 256 values its own bin.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  std::shared_ptr<ZqHeapDataBlock> blocks[3];
  // A fourth channel, if there is one, is split off too but gets no histogram.
  for (int c = 0; c < 3; ++c) {
    cv::Mat histogram;
    // Each plane is a matrix with a single channel, so the index is 0 whichever colour is being
    // counted.
    const int channels[] = {0};
    cv::calcHist(&planes[size_t(c)], 1, channels, cv::Mat(), histogram, 1, &bins, ranges, true, false);
    blocks[c] = ZqHeapDataBlock::Create(uint64_t(bins * sizeof(float)));
    // calcHist yields 32-bit floats, so a block is 256 x 4 = 1024 bytes of raw counts. The copy is
    // needed because the matrix ends with this pass of the loop.
    std::memcpy(blocks[c]->Data(), histogram.ptr<float>(), bins * sizeof(float));
  }
  // Frames hold red, green, blue: each key names its own channel.
  ZqKeyValueList list;
  list.Add({"Blue", blocks[2]});
  list.Add({"Green", blocks[1]});
  list.Add({"Red", blocks[0]});
  ZqKeyValueAtomicStore().Store("Histograms", list);
}

std::shared_ptr<RawRgbImage> CenterOffsetEstimationRendrer::ProcessFrame(std::shared_ptr<RawRgbImage> frame) {
  const ZqKeyValueList validation = Provided(validationProvider);
  // Without the analysed size there is no scale, and nothing can be placed. The validation
  // provider has already been called by now, even for a null frame.
  if (!frame || !validation.HasKey("ImageSize")) {
    return frame;
  }
  const ZqSize2<int> analysed(validation.Get("ImageSize").GetKeyValueList());
  const ZqSize2<int> board =
      validation.HasKey("BoardSize") ? ZqSize2<int>(validation.Get("BoardSize").GetKeyValueList()) : ZqSize2<int>(0, 0);
  const FrameMapping mapping = MappingFor(analysed, *frame);

  const ZqKeyValueList principal = Provided(principalPointProvider);
  // A known principal point takes precedence: the cross and its text replace the corners and
  // status lines altogether.
  if (principal.HasKey("PrincipalPoint")) {
    const ZqPoint2<float> point(principal.Get("PrincipalPoint").GetKeyValueList());
    // Points are in pixels of the analysed image and go through the same scale and offset as the
    // corners below. At scale 0.9 and offsetX 240, x = 800 lands on 960.
    const int px = int(mapping.offsetX + mapping.scale * point.x);
    const int py = int(mapping.scale * point.y + mapping.offsetY);
    if (Drawable(*frame)) {
      cv::Mat target = CalibrationMatOver(*frame);
      cv::line(target, {px - 10, py - 10}, {px + 10, py + 10}, ToScalar(kOverlayRed), 5, cv::LINE_8);
      cv::line(target, {px - 10, py + 10}, {px + 10, py - 10}, ToScalar(kOverlayRed), 5, cv::LINE_8);
    }
    // The text sits 10 pixels in from the left and above the bottom of the fitted image, not of
    // the frame. For 1600 x 1200 in 1920 x 1080 that is (250, 1070).
    DrawText(frame, "Center found: " + ToString(point, 1), 1.0,
             {int(mapping.offsetX + 10), int(mapping.offsetY - 10 + mapping.scale * analysed.height)}, kOverlayRed, 2);
    return frame;
  }
  // A partial find is drawn too. The last argument tells OpenCV whether the board is complete: if
  // so it joins the corners in order, otherwise it marks them singly.
  if (validation.HasKey("Corners") && validation.GetDefault("CornersFound", 0).GetInt() > 0) {
    std::vector<cv::Point2f> corners;
    for (const ZqValue& value : validation.Get("Corners").GetValueList()) {
      const ZqPoint2<float> corner(value.GetKeyValueList());
      corners.emplace_back(float(corner.x * mapping.scale + mapping.offsetX),
                           float(corner.y * mapping.scale + mapping.offsetY));
    }
    if (Drawable(*frame)) {
      cv::Mat target = CalibrationMatOver(*frame);
      cv::drawChessboardCorners(target, cv::Size(board.width, board.height), corners,
                                validation.GetDefault("ChessboardFound", false).GetBoolean());
    }
  }
  // The lines start at a fixed height and step down by 30 pixels, whatever the scale; the longest
  // list, six lines, ends at y = 350.
  int y = 200;
  for (const auto& [text, colour] : StatusLines(validation, board)) {
    DrawText(frame, text, 1.0, {int(mapping.offsetX + 10), y}, colour, 2);
    y += 30;
  }
  return frame;
}

// The origin is the left end of the text's baseline, as putText expects, so the letters rise above
// origin.y.
void CenterOffsetEstimationRendrer::DrawText(const std::shared_ptr<RawRgbImage>& frame, const std::string& text,
                                             double fontScale, ZqPoint2<int> origin, Colour colour, int thickness) {
  if (!frame || !Drawable(*frame)) {
    return;
  }
  cv::Mat target = CalibrationMatOver(*frame);
  cv::putText(target, text, {origin.x, origin.y}, cv::FONT_HERSHEY_SIMPLEX, fontScale, ToScalar(colour), thickness,
              cv::LINE_8);
}

std::string CenterOffsetEstimationRendrer::ToString(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// Coordinates are printed with one decimal whatever count is passed, as in "( 799.5 , 599.5 )".
std::string CenterOffsetEstimationRendrer::ToString(ZqPoint2<float> point, int) {
  return "( " + ToString(double(point.x), 1) + " , " + ToString(double(point.y), 1) + " )";
}

std::string CenterOffsetEstimationRendrer::ToString(int value) { return std::to_string(value); }

namespace {

// Leaves the smaller value at a and the larger at b. The index a may be the higher of the two, as
// in opt_med9, and then the larger value goes to the lower index.
inline void Exchange(int* v, int a, int b) {
  if (v[a] > v[b]) {
    std::swap(v[a], v[b]);
  }
}

}  // namespace

// Three exchanges sort the array completely: 5, 1, 3 becomes 1, 5, 3 and then 1, 3, 5.
int opt_med3(int* p) {
  Exchange(p, 0, 1);
  Exchange(p, 1, 2);
  Exchange(p, 0, 1);
  return p[1];
}

// The first four exchanges move the smallest of p[0], p[1], p[3], p[4] to p[0] and the largest to
// p[4]. Neither can be the median of five, so the last three sort what lies between. 7, 2, 9, 4, 1
// becomes 1, 4, 9, 2, 7 and then 1, 2, 4, 9, 7, which gives 4. The ends are not fully sorted.
int opt_med5(int* p) {
  Exchange(p, 0, 1);
  Exchange(p, 3, 4);
  Exchange(p, 0, 3);
  Exchange(p, 1, 4);
  Exchange(p, 1, 2);
  Exchange(p, 2, 3);
  Exchange(p, 1, 2);
  return p[2];
}

// The array must hold seven writable values. The order of the exchanges is part of the method, and
// p[3] is the one to read afterwards.
int opt_med7(int* p) {
  Exchange(p, 0, 5);
  Exchange(p, 0, 3);
  Exchange(p, 1, 6);
  Exchange(p, 2, 4);
  Exchange(p, 0, 1);
  Exchange(p, 3, 5);
  Exchange(p, 2, 6);
  Exchange(p, 2, 3);
  Exchange(p, 3, 6);
  Exchange(p, 4, 5);
  Exchange(p, 1, 4);
  Exchange(p, 1, 3);
  Exchange(p, 3, 4);
  return p[3];
}

// The first nine exchanges sort the three groups of three. The next ones bring the largest minimum
// to p[6], the smallest maximum to p[2] and the middle of the medians to p[4]; the last three take
// the median of those.
int opt_med9(int* p) {
  Exchange(p, 1, 2);
  Exchange(p, 4, 5);
  Exchange(p, 7, 8);
  Exchange(p, 0, 1);
  Exchange(p, 3, 4);
  Exchange(p, 6, 7);
  Exchange(p, 1, 2);
  Exchange(p, 4, 5);
  Exchange(p, 7, 8);
  Exchange(p, 0, 3);
  Exchange(p, 5, 8);
  Exchange(p, 4, 7);
  Exchange(p, 3, 6);
  Exchange(p, 1, 4);
  Exchange(p, 2, 5);
  Exchange(p, 4, 7);
  Exchange(p, 4, 2);
  Exchange(p, 6, 4);
  Exchange(p, 4, 2);
  return p[4];
}

// The same exchange idea, driven by a list of index pairs. Later pairs build on the order made by
// earlier ones, so the list cannot be rearranged or shortened at will.
int opt_med25(int* p) {
  static constexpr int kPairs[][2] = {
      {0, 1},   {3, 4},   {2, 4},   {2, 3},   {6, 7},   {5, 7},   {5, 6},   {9, 10},  {8, 10},  {8, 9},   {12, 13},
      {11, 13}, {11, 12}, {15, 16}, {14, 16}, {14, 15}, {18, 19}, {17, 19}, {17, 18}, {21, 22}, {20, 22}, {20, 21},
      {23, 24}, {2, 5},   {3, 6},   {0, 6},   {0, 3},   {4, 7},   {1, 7},   {1, 4},   {11, 14}, {8, 14},  {8, 11},
      {12, 15}, {9, 15},  {9, 12},  {13, 16}, {10, 16}, {10, 13}, {20, 23}, {17, 23}, {17, 20}, {21, 24}, {18, 24},
      {18, 21}, {19, 22}, {8, 17},  {9, 18},  {0, 18},  {0, 9},   {10, 19}, {1, 19},  {1, 10},  {11, 20}, {2, 20},
      {2, 11},  {12, 21}, {3, 21},  {3, 12},  {13, 22}, {4, 22},  {4, 13},  {14, 23}, {5, 23},  {5, 14},  {15, 24},
      {6, 24},  {6, 15},  {7, 16},  {7, 19},  {13, 21}, {15, 23}, {7, 13},  {7, 15},  {1, 9},   {3, 11},  {5, 17},
      {11, 17}, {9, 17},  {4, 10},  {6, 12},  {7, 14},  {4, 6},   {4, 7},   {12, 14}, {10, 14}, {6, 7},   {10, 12},
      {6, 10},  {6, 17},  {12, 17}, {7, 17},  {7, 10},  {12, 18}, {7, 12},  {10, 18}, {12, 20}, {10, 20}, {10, 12},
  };
  for (const auto& pair : kPairs) {
    Exchange(p, pair[0], pair[1]);
  }
  return p[12];
}

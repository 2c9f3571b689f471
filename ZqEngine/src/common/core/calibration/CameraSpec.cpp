/*
 * Holds the fixed data of each supported camera in one constant table and answers questions about
 * it. A CameraSpec carries just a type; its accessors look that type up through Entry whenever
 * they are called, so there is no cached state to keep in step. Names and part names are turned
 * into types here, and an unrecognised one becomes Undetermined, whose entry is all zeros and
 * empty lists. The scales, search windows and thresholds are chosen in separate switches and
 * conditions, so a new camera has to be considered there as well as in the table.
 */
#include <core/calibration/CameraSpec.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The table fills this struct by position, so reordering the fields would silently shift numbers
// between members of like type. chessboardSize counts inner corners, not squares: 8 x 10 corners
// belong to a board of 9 x 11 squares. The number of distortion coefficients differs by camera and
// may be none, four or five.
struct CameraSpecEntry {
  std::string lensTypeName;
  double focalLength;
  ZqSize2<int> sensorSize;
  double pixelSizeUm;
  double chessboardDistance;
  ZqSize2<int> chessboardSize;
  double chessboardSquareSize;
  std::vector<double> distortionCoefficients;
  bool wideAngle;
  std::vector<FocusPoint> focusThresholds;
};

using CameraTable = std::map<CameraSpec::CameraType, CameraSpecEntry>;

// Shared by both Aptina entries. It has to stay above kCameraTable, because objects at namespace
// scope are initialised in the order they are written and the table copies this list.
const std::vector<FocusPoint> kAptinaFocus{{0, 27.5f}, {300, 25}, {500, 20}, {600, 15}, {700, 12.5f}, {1000, 10}};

// Built at load time; nothing writes to it afterwards.
const CameraTable kCameraTable{
    {CameraSpec::Undetermined, {"Undetermined", 0, {0, 0}, 0, 0, {0, 0}, 0, {}, false, {}}},
    {CameraSpec::AptinaDSL209,
     {"AptinaDSL209",
      597.5,
      {1600, 1200},
      2.8,
      0.303,
      {8, 10},
      0.0935,
      {0.0001537222, -0.0058590511, 0.0029118506, -0.0008508862},
      true,
      kAptinaFocus}},
    {CameraSpec::AptinaDSL235,
     {"AptinaDSL235",
      1073.97,
      {1600, 1200},
      2.8,
      0.555,
      {8, 10},
      0.0935,
      {-0.1506611889, -0.0037385885, 0.005858095, -0.0009682004},
      true,
      kAptinaFocus}},
    {CameraSpec::OV5640FFD105,
     {"OV5640FFD105",
      1642.9,
      {2592, 1944},
      1.4,
      0.703,
      {8, 10},
      0.0935,
      {0.3917666257, -0.4564835147, 0.1819656098, -0.0430631306},
      true,
      {{0, 25},
       {300, 22.5f},
       {500, 20},
       {600, 17.5f},
       {700, 15},
       {1000, 12.5f},
       {1300, 12.5f},
       {1600, 10},
       {1900, 10}}}},
    {CameraSpec::OV5640AF,
     {"OV5640AF",
      2407.143,
      {2592, 1944},
      1.4,
      0.703,
      {8, 10},
      0.0935,
      {0.0353465971, -0.1882177155, 0, 0, -0.0615074257},
      false,
      {{0, 35},
       {300, 32.5f},
       {500, 27.5f},
       {600, 22.5f},
       {700, 17.5f},
       {1000, 15},
       {1300, 12.5f},
       {1600, 10},
       {1900, 10}}}},
    {CameraSpec::OV5640FFH105M12,
     {"OV5640FFH105M12",
      1517.3,
      {2592, 1944},
      1.4,
      0.555,
      {8, 10},
      0.0935,
      {-0.105719473, 0.0024756344, 0.0014061009, -0.0004289066},
      true,
      {{0, 42.5f}, {300, 36}, {600, 25}, {700, 21.5f}, {1000, 15}, {1300, 12.5f}, {1600, 10}, {1900, 10}}}},
    {CameraSpec::OV9724RADA,
     {"OV9724RADA",
      1185.7,
      {1280, 720},
      1.4,
      0.815,
      {8, 14},
      0.05,
      {0.1675348287293205, 0.3449009141704349, 0, 0, -1.6487164380119648},
      false,
      {{0, 22.5f}, {300, 15}, {600, 10}, {700, 7.5f}, {1000, 5}}}},
    {CameraSpec::LIAR1335C097H,
     {"LIAR1335C097H",
      927.272727,
      {1920, 1080},
      2.2,
      0.555,
      {8, 14},
      0.072,
      {},
      false,
      {{0, 22}, {300, 20}, {500, 15}, {600, 12.5f}, {700, 10}, {1000, 7.5f}}}},
};

const ZqAngle<double> kMaxRotationAngle = ZqAngle<double>::Deg(2);
const ZqAngle<double> kMaxIncidenceAngle = ZqAngle<double>::Deg(2);

// Throws for a type that has no entry. Undetermined does have one, so it yields zeros rather than
// an exception. The reference stays valid for as long as the table exists.
const CameraSpecEntry& Entry(CameraSpec::CameraType type) {
  const auto found = kCameraTable.find(type);
  if (found == kCameraTable.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  return found->second;
}

}  // namespace

std::string CameraSpec::LensTypeName() const { return Entry(mType).lensTypeName; }
double CameraSpec::LensFocalLength() const { return Entry(mType).focalLength; }
ZqSize2<int> CameraSpec::SensorSize() const { return Entry(mType).sensorSize; }

// Pixel centres lie on whole coordinates from 0 to size - 1, so the middle of 1600 x 1200 is
// (799.5, 599.5) and not (800, 600).
ZqPoint2<double> CameraSpec::SensorCenter() const {
  const ZqSize2<int> size = SensorSize();
  return {(size.width - 1) * 0.5, (size.height - 1) * 0.5};
}

double CameraSpec::PixelSizeUm() const { return Entry(mType).pixelSizeUm; }
double CameraSpec::ChessboardDistance() const { return Entry(mType).chessboardDistance; }
ZqSize2<int> CameraSpec::ChessboardSize() const { return Entry(mType).chessboardSize; }
double CameraSpec::ChessboardSquareSize() const { return Entry(mType).chessboardSquareSize; }
// Returned by value, so a caller may change its list without touching the table.
std::vector<double> CameraSpec::DistortionCoefficients() const { return Entry(mType).distortionCoefficients; }
bool CameraSpec::IsWideAngle() const { return Entry(mType).wideAngle; }
std::vector<FocusPoint> CameraSpec::FocusThresholds() const { return Entry(mType).focusThresholds; }

// Corners lie in the plane z = 0 around the board's middle, columns running fastest, the same
// row-by-row numbering that PerformCompleteAnalysis uses to pick the middle corners. With 8
// columns, 10 rows and squares of 0.0935 the first corner is (-0.32725, -0.42075, 0) and the last
// is its mirror image.
std::vector<ZqPoint3<double>> CameraSpec::CalcBoardCenteredCornerPositions() const {
  const CameraSpecEntry& entry = Entry(mType);
  const int columns = entry.chessboardSize.width;
  const int rows = entry.chessboardSize.height;
  const double square = entry.chessboardSquareSize;
  std::vector<ZqPoint3<double>> corners;
  // The lower bound keeps a negative product from turning into a huge size_t.
  corners.reserve(size_t(std::max(0, columns * rows)));
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      corners.emplace_back((i - (columns - 1) / 2.0) * square, (j - (rows - 1) / 2.0) * square, 0.0);
    }
  }
  return corners;
}

// The name must match an entry exactly, including case.
CameraSpec::CameraType CameraSpec::CameraTypeFromString(const std::string& name) {
  for (const auto& [type, entry] : kCameraTable) {
    if (type != Undetermined && entry.lensTypeName == name) {
      return type;
    }
  }
  return Undetermined;
}

CameraSpec::CameraType CameraSpec::CameraTypeFromPartName(const std::string& partName) {
  // These texts are searched for anywhere in the part name, and the first hit wins. They are
  // spelled apart from the lens type names: OV9724RADA without its hyphen matches no rule, while
  // LIAR1335C097H does contain AR1335C.
  static const std::pair<const char*, CameraType> kRules[] = {
      {"AptinaDSL209", AptinaDSL209},
      {"AptinaDSL235", AptinaDSL235},
      {"LI-OV5640-MIPI-FF-D105", OV5640FFD105},
      {"LI-OV5640-MIPI-AF", OV5640AF},
      {"LI-OV5640-MIPI-FF-H105-M12", OV5640FFH105M12},
      {"OV9724-RADA", OV9724RADA},
      {"AR1335C", LIAR1335C097H},
  };
  for (const auto& [text, type] : kRules) {
    if (partName.find(text) != std::string::npos) {
      return type;
    }
  }
  return Undetermined;
}

// Maps -1..1 to 0..size - 1 and flips y, so +1 is the top row. For 1600 x 1200, (-1, 1) becomes
// (0, 0) and (0, 0) becomes (799.5, 599.5), the same middle that SensorCenter gives.
ZqPoint2<float> CameraSpecUtil::NormalizedToPixels(ZqPoint2<float> point, ZqSize2<int> size) {
  return {(point.x * 0.5f + 0.5f) * float(size.width - 1), (0.5f - point.y * 0.5f) * float(size.height - 1)};
}

// The greater comparison makes iteration start at full size and go down. The scales are exact in
// binary, so looking one up by its float literal works. The size at 1.0 repeats sensorSize from
// the table, and the two have to be changed together.
std::map<float, ZqSize2<int>, std::greater<float>> CameraSpecUtil::ScalesMap(CameraSpec::CameraType type) {
  switch (type) {
    case CameraSpec::OV5640FFD105:
    case CameraSpec::OV5640AF:
    case CameraSpec::OV5640FFH105M12:
      return {{1.0f, {2592, 1944}}, {0.75f, {1944, 1458}}, {0.5f, {1296, 972}}, {0.25f, {648, 486}}};
    case CameraSpec::AptinaDSL209:
    case CameraSpec::AptinaDSL235:
      return {{1.0f, {1600, 1200}}, {0.75f, {1200, 900}}, {0.625f, {1000, 750}}, {0.5f, {800, 600}}};
    case CameraSpec::LIAR1335C097H:
      return {{1.0f, {1920, 1080}}, {0.75f, {1440, 810}}, {0.5f, {960, 540}}};
    case CameraSpec::OV9724RADA:
      return {{1.0f, {1280, 720}}, {0.75f, {960, 540}}, {0.625f, {800, 450}}, {0.5f, {640, 360}}};
    // Undetermined ends here with an empty map, so callers cannot count on a 1.0 entry.
    default:
      return {};
  }
}

// The 2592 x 1944 sensors get the larger window; a type that is not listed falls back to 11 x 11.
ZqSize2<int> CameraSpecUtil::CornerSubPixelSearchWindow(CameraSpec::CameraType type) {
  switch (type) {
    case CameraSpec::OV5640FFD105:
    case CameraSpec::OV5640AF:
    case CameraSpec::OV5640FFH105M12:
      return {21, 21};
    default:
      return {11, 11};
  }
}

CenterOffsetThreshold CameraThreshold::CenterOffset(const CameraSpec& datasheet) {
  // This one lens has tighter limits than the rest.
  if (datasheet.GetType() == CameraSpec::OV5640FFH105M12) {
    return {0.12, 0.15, "mm"};
  }
  return {0.18, 0.25, "mm"};
}

ZqAngle<double> CameraThreshold::MaxRotationAngle() { return kMaxRotationAngle; }
ZqAngle<double> CameraThreshold::MaxIncidenceAngle() { return kMaxIncidenceAngle; }
double CameraThreshold::MaxDistanceOffsetInMeters() { return 0.02; }
// The datasheet is not consulted: the limits are the same for every camera.
FocusTestLimits CameraThreshold::GetFocusTestLimits(const CameraSpec&) { return {10, 10.0f, 3.0f}; }

/*
 * Finds the peaks of a map of values over a scan grid, at a finer angular resolution than the grid
 * has. The constructor fixes the size of the fine map, the angles of its cells and the
 * neighbourhood kernel. LocalMaximaInterpolated then enlarges the values, compares each fine cell
 * with its neighbours, and locates the peaks it keeps in a further enlarged window. The working
 * maps live in the object and are overwritten by each search, so two searches on one object must
 * not overlap. Angles are held in radians, and rows run along elevation, columns along azimuth.
 */
#include <core/spatialscanner/ScanGridInterpolator.h>

#include <core/spatialscanner/ScanGrid.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Does not return. The callers count on the throw to stop before a refused value is used.
void RefuseInterpolation(const std::string& reason) { throw std::invalid_argument("ScanGridInterpolator: " + reason); }

float CheckedInterpolationAngle(ZqAngle<float> angle, const char* what) {
  // The negated comparison catches NaN along with zero and negative angles; infinity needs the
  // second test.
  if (!(angle.Rad() > 0.0f) || !std::isfinite(angle.Rad())) {
    RefuseInterpolation(std::string("the ") + what + " must be a positive number of degrees, not " +
                        std::to_string(angle.Deg()));
  }
  return angle.Rad();
}

// s / r truncated, with the lowest bit set: an odd size.
int OddKernelSize(float neighbourhood, float resolution) { return static_cast<int>(neighbourhood / resolution) | 1; }

}  // namespace

// The constructor sets the sizes, steps, angles, kernels and weights for good. The maps from
// gridMap to neighbourhoodMaximum are scratch space that each search fills again.
struct ScanGridInterpolator::State {
  double radius = 0.0;
  uint64_t columns = 0;  // A
  uint64_t rows = 0;     // E
  float azimuthStep = 0.0f;
  float elevationStep = 0.0f;
  int fineColumns = 0;
  int fineRows = 0;
  float fineAzimuthStep = 0.0f;
  // Centres of the fine columns, not their edges.
  std::vector<float> fineAzimuths;
  float fineElevationStep = 0.0f;
  std::vector<float> fineElevations;
  int kernelWidth = 0;
  int kernelHeight = 0;
  cv::Mat gridMap;
  cv::Mat fineMap;
  cv::Mat neighbourhoodSum;
  cv::Mat prominence;
  // The highest value around a cell, the cell itself left out.
  cv::Mat neighbourhoodMaximum;
  cv::Mat kernel;
  // The neighbourhood as bytes for the dilation; kernel holds the same pattern as floats for the
  // sum.
  cv::Mat kernelMask;
  // The number of neighbours, repeated in each cell so that the sums can be divided map by map.
  cv::Mat neighbourWeights;
};

ScanGridInterpolator::ScanGridInterpolator(const ScanGrid& grid, ZqAngle<float> azimuthResolution,
                                           ZqAngle<float> elevationResolution, ZqAngle<float> neighbourhood)
    : mState(std::make_unique<State>()) {
  State& s = *mState;
  const float ra = CheckedInterpolationAngle(azimuthResolution, "azimuth resolution");
  const float re = CheckedInterpolationAngle(elevationResolution, "elevation resolution");
  const float size = CheckedInterpolationAngle(neighbourhood, "neighbourhood");
  s.radius = grid.mRadius.radius;
  std::tie(s.columns, s.rows) = grid.GetGridDimensions();
  // The grid steps divide by the number of gaps between the outer centres.
  if (s.columns < 2 || s.rows < 2) {
    RefuseInterpolation("the grid needs at least two columns and two rows, not " + std::to_string(s.columns) + " x " +
                        std::to_string(s.rows));
  }
  const ScanGrid::GridBounds bounds = grid.GetGridBounds();
  const float minAzimuth = static_cast<float>(bounds.minAzimuth.Rad());
  const float maxAzimuth = static_cast<float>(bounds.maxAzimuth.Rad());
  const float minElevation = static_cast<float>(bounds.minElevation.Rad());
  const float maxElevation = static_cast<float>(bounds.maxElevation.Rad());
  // The bounds are the centres of the outer columns, so 11 columns from -50 to 50 degrees lie 10
  // degrees apart.
  s.azimuthStep = (maxAzimuth - minAzimuth) / static_cast<float>(s.columns - 1);
  s.elevationStep = (maxElevation - minElevation) / static_cast<float>(s.rows - 1);
  // A step of 10 degrees at a resolution of 2 over 11 columns gives 55 fine columns. The rounding
  // means that the real fine step, computed below, can differ a little from the resolution asked
  // for.
  s.fineColumns = static_cast<int>(std::lround((s.azimuthStep / ra) * static_cast<float>(s.columns)));
  s.fineRows = static_cast<int>(std::lround((s.elevationStep / re) * static_cast<float>(s.rows)));
  if (s.fineColumns < 1 || s.fineRows < 1) {
    RefuseInterpolation("the resolutions are coarser than the grid's whole extent");
  }

  // The fine map reaches half a grid step beyond the outer centres, as cv::resize treats values as
  // cells with an extent. In the example it runs from -55 to 55 degrees, with the first fine
  // centre at -54.
  const float azimuthStart = minAzimuth - 0.5f * s.azimuthStep;
  s.fineAzimuthStep = ((maxAzimuth + 0.5f * s.azimuthStep) - azimuthStart) / static_cast<float>(s.fineColumns);
  for (int i = 0; i < s.fineColumns; ++i) {
    s.fineAzimuths.push_back(azimuthStart + (static_cast<float>(i) + 0.5f) * s.fineAzimuthStep);
  }
  const float elevationStart = minElevation - 0.5f * s.elevationStep;
  s.fineElevationStep = ((maxElevation + 0.5f * s.elevationStep) - elevationStart) / static_cast<float>(s.fineRows);
  for (int i = 0; i < s.fineRows; ++i) {
    s.fineElevations.push_back(elevationStart + (static_cast<float>(i) + 0.5f) * s.fineElevationStep);
  }

  // Counted in the requested resolution. A neighbourhood of 10 degrees gives 5 cells at 2 degrees,
  // and also at 2.5, where 4 is raised to 5; an odd size has a true centre cell.
  s.kernelWidth = OddKernelSize(size, ra);
  s.kernelHeight = OddKernelSize(size, re);
  // Without a neighbour every mean divides by no cell.
  if (s.kernelWidth == 1 && s.kernelHeight == 1) {
    RefuseInterpolation("the neighbourhood of " + std::to_string(neighbourhood.Deg()) +
                        " degrees holds no cell beside its centre; it needs at least twice a resolution");
  }

  // cv::Mat takes rows before columns, while cv::Size below takes the width first.
  s.gridMap = cv::Mat::zeros(static_cast<int>(s.rows), static_cast<int>(s.columns), CV_32F);
  s.fineMap = cv::Mat::zeros(s.fineRows, s.fineColumns, CV_32F);
  s.neighbourhoodSum = cv::Mat::zeros(s.fineRows, s.fineColumns, CV_32F);
  s.prominence = cv::Mat::zeros(s.fineRows, s.fineColumns, CV_32F);
  s.neighbourhoodMaximum = cv::Mat::zeros(s.fineRows, s.fineColumns, CV_32F);
  s.neighbourWeights = cv::Mat::zeros(s.fineRows, s.fineColumns, CV_32F);

  s.kernelMask = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(s.kernelWidth, s.kernelHeight));
  // With the centre left in, no cell could exceed the maximum of its neighbourhood, and no peak
  // would ever be found.
  s.kernelMask.at<uint8_t>(s.kernelHeight / 2, s.kernelWidth / 2) = 0;
  s.kernelMask.convertTo(s.kernel, CV_32F);

  // The neighbourhood sum takes its cells beyond the map from the mirrored border, so every
  // cell's mean divides by the whole neighbourhood: dividing by the cells inside the map only
  // would about double the mean of an edge cell, and no maximum on the edge could stand out.
  s.neighbourWeights.setTo(cv::Scalar(cv::sum(s.kernel)[0]));
}

// Defaulted here because destroying the State needs its full definition. A move leaves the source
// without one, which LocalMaximaInterpolated checks for.
ScanGridInterpolator::ScanGridInterpolator(ScanGridInterpolator&& other) noexcept = default;
ScanGridInterpolator& ScanGridInterpolator::operator=(ScanGridInterpolator&& other) noexcept = default;
ScanGridInterpolator::~ScanGridInterpolator() = default;

ScanGridInterpolator::Maxima ScanGridInterpolator::LocalMaximaInterpolated(float threshold,
                                                                           const std::vector<float>& values,
                                                                           float range,
                                                                           std::optional<uint64_t> maxCount) {
  if (!mState) {
    RefuseInterpolation("the interpolator was moved from");
  }
  State& s = *mState;
  if (values.size() != s.columns * s.rows) {
    RefuseInterpolation(std::to_string(values.size()) + " values for a grid of " + std::to_string(s.columns * s.rows) +
                        " points");
  }
  // The score divides by the threshold.
  if (threshold == 0.0f || std::isnan(threshold)) {
    RefuseInterpolation("the threshold must be a number other than 0");
  }
  for (size_t k = 0; k < values.size(); ++k) {
    // The values come row by row: with 11 columns, value 25 goes to row 2, column 3.
    s.gridMap.at<float>(static_cast<int>(k / s.columns), static_cast<int>(k % s.columns)) = values[k];
  }
  // Lanczos interpolation can overshoot, so the fine map may hold values above the largest input.
  cv::resize(s.gridMap, s.fineMap, cv::Size(s.fineColumns, s.fineRows), 0, 0, cv::INTER_LANCZOS4);

  cv::filter2D(s.fineMap, s.neighbourhoodSum, CV_32F, s.kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  cv::Mat mean;
  // The mean of the neighbours without the cell itself; what a cell rises above it is its
  // prominence.
  cv::divide(s.neighbourhoodSum, s.neighbourWeights, mean);
  s.prominence = s.fineMap - mean;
  // Cells outside the map take no part in the dilation (OpenCV's default morphology border).
  cv::dilate(s.fineMap, s.neighbourhoodMaximum, s.kernelMask);

  double globalMaximum = 0.0;
  // Taken over the whole fine map, including cells that do not pass as peaks, so even the
  // strongest peak can have a gap above 0.
  cv::minMaxLoc(s.fineMap, nullptr, &globalMaximum);

  struct Record {
    int x;
    int y;
    float value;
    float score;
    float gap;
  };
  std::vector<Record> records;
  const float inverseThreshold = 1.0f / threshold;
  for (int y = 0; y < s.fineRows; ++y) {
    for (int x = 0; x < s.fineColumns; ++x) {
      const float value = s.fineMap.at<float>(y, x);
      const float prominence = s.prominence.at<float>(y, x);
      // The comparison is strict, so neighbouring cells with the same highest value cancel each
      // other and a flat top gives no peak. A prominence of 5 at a threshold of 2 scores 2.5.
      if (value - s.neighbourhoodMaximum.at<float>(y, x) > 0.0f && prominence > threshold) {
        records.push_back(
            Record{x, y, value, prominence * inverseThreshold, static_cast<float>(globalMaximum) - value});
      }
    }
  }
  // Stable, so peaks of equal value stay in the row-by-row order of the scan.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.value > b.value; });
  // A count of 0 means no limit, as no count does. The cut comes before the range test below, so
  // fewer peaks than maxCount may be returned.
  if (maxCount && *maxCount != 0 && records.size() > *maxCount) {
    records.resize(*maxCount);
  }

  Maxima maxima;
  if (records.empty()) {
    return maxima;
  }
  const float strongest = records.front().value;
  const int halfWidth = s.kernelWidth / 2;
  const int halfHeight = s.kernelHeight / 2;
  const float halfDegree = ZqAngle<float>::Deg2Rad(0.5f);
  for (const Record& record : records) {
    // The gap to the map's maximum is the stricter of the two distances. With a range of 6, a
    // strongest peak of 60 and a map maximum of 62, a peak of 55 is dropped: 5 below the peak, but
    // 7 below the maximum.
    if (!(strongest - record.value < range && record.gap < range && record.value > 5.0f)) {
      continue;
    }
    // The window is cut at the map's border, so the peak need not lie in its middle.
    const int x0 = std::max(0, record.x - halfWidth);
    const int x1 = std::min(s.fineColumns - 1, record.x + halfWidth);
    const int y0 = std::max(0, record.y - halfHeight);
    const int y1 = std::min(s.fineRows - 1, record.y + halfHeight);
    // cv::Range leaves out its end, hence the + 1. The window is a view into fineMap, not a copy.
    const cv::Mat window = s.fineMap(cv::Range(y0, y1 + 1), cv::Range(x0, x1 + 1));
    cv::Mat enlarged;
    // Scaled so that a cell covers about half a degree: at a fine step of 2 degrees, 5 cells
    // become 20.
    cv::resize(window, enlarged, cv::Size(), s.fineAzimuthStep / halfDegree, s.fineElevationStep / halfDegree,
               cv::INTER_CUBIC);
    cv::Point location;
    cv::minMaxLoc(enlarged, nullptr, nullptr, nullptr, &location);
    // From here on the outer edges of the window, half a fine step beyond its outer centres.
    const float a0 = s.fineAzimuths.at(static_cast<size_t>(x0)) - 0.5f * s.fineAzimuthStep;
    const float a1 = s.fineAzimuths.at(static_cast<size_t>(x1)) + 0.5f * s.fineAzimuthStep;
    const float e0 = s.fineElevations.at(static_cast<size_t>(y0)) - 0.5f * s.fineElevationStep;
    const float e1 = s.fineElevations.at(static_cast<size_t>(y1)) + 0.5f * s.fineElevationStep;
    // Divides by the real number of columns, as cv::resize rounds the size. In a window from -5 to
    // 5 degrees with 20 columns, column 12 lies at -5 + 12.5 x 0.5 = 1.25 degrees.
    const float azimuth = a0 + (static_cast<float>(location.x) + 0.5f) * (a1 - a0) / static_cast<float>(enlarged.cols);
    const float elevation =
        e0 + (static_cast<float>(location.y) + 0.5f) * (e1 - e0) / static_cast<float>(enlarged.rows);
    // The direction comes from the enlarged window, the score from the fine map, and the distance
    // is the grid's radius.
    maxima.push_back(
        TargetPosition{ZqPoint3<float>::FromAzimuthElevationAndDistance(
                           ZqAngle<float>::Rad(azimuth), ZqAngle<float>::Rad(elevation), static_cast<float>(s.radius)),
                       record.score});
  }
  return maxima;
}

// Reads the state without a check, as the getters below do, so the object must not have been moved
// from.
std::pair<uint64_t, uint64_t> ScanGridInterpolator::GetFineDimensions() const {
  return {static_cast<uint64_t>(mState->fineColumns), static_cast<uint64_t>(mState->fineRows)};
}

std::pair<uint64_t, uint64_t> ScanGridInterpolator::GetKernelSize() const {
  return {static_cast<uint64_t>(mState->kernelWidth), static_cast<uint64_t>(mState->kernelHeight)};
}

// One inner vector per kernel row; 0 marks the centre and the cells outside the ellipse.
std::vector<std::vector<uint8_t>> ScanGridInterpolator::GetKernelMask() const {
  std::vector<std::vector<uint8_t>> mask(static_cast<size_t>(mState->kernelHeight));
  for (int r = 0; r < mState->kernelHeight; ++r) {
    for (int c = 0; c < mState->kernelWidth; ++c)
      mask[static_cast<size_t>(r)].push_back(mState->kernelMask.at<uint8_t>(r, c));
  }
  return mask;
}

std::vector<ZqAngle<float>> ScanGridInterpolator::GetFineAzimuths() const {
  std::vector<ZqAngle<float>> angles;
  for (float a : mState->fineAzimuths) angles.push_back(ZqAngle<float>::Rad(a));
  return angles;
}

std::vector<ZqAngle<float>> ScanGridInterpolator::GetFineElevations() const {
  std::vector<ZqAngle<float>> angles;
  for (float e : mState->fineElevations) angles.push_back(ZqAngle<float>::Rad(e));
  return angles;
}

// Copies the map of the latest search, row by row in elevation; before the first search it is all
// zeros.
std::vector<std::vector<float>> ScanGridInterpolator::GetFineMap() const {
  std::vector<std::vector<float>> map(static_cast<size_t>(mState->fineRows));
  for (int r = 0; r < mState->fineRows; ++r) {
    for (int c = 0; c < mState->fineColumns; ++c)
      map[static_cast<size_t>(r)].push_back(mState->fineMap.at<float>(r, c));
  }
  return map;
}

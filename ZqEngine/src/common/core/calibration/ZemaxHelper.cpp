/*
 * Converts between distorted ("real") and undistorted ("ref") image positions with a radial lookup
 * table of 101 samples per camera type. GetRealAndRefHeights builds the paired columns, from an
 * encrypted file when one can be loaded and otherwise from built-in knots, and the point, distance
 * and image functions interpolate from one column to the other. Undistort also turns the columns
 * into source coordinates per pixel, which a small mutex-guarded cache keeps between calls, and
 * passes them to the remapper. Both columns must rise with the index, because the lookups are
 * binary searches.
 */
#include <core/calibration/ZemaxHelper.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// The folder only enters the logical path that LoadDistortionTableFile hashes, so changing a
// single character, even the trailing slash, leads to a different stored file name.
constexpr const char* kTableFolder = "drivers/Camera/zemaxluts/";

// The selected samples (0, 10, 25, 50, 75, 100) of each type's built-in table and its maximum
// angle; the samples between follow a monotone cubic through them.
struct BuiltInKnots {
  // Angle of sample 100. Sample i stands for i percent of it, so with 85 sample 10 lies at 8.5
  // degrees.
  double maxAngleInDeg;
  // Image heights as fractions of half the sensor width; a value above 1 lies beyond that half
  // width.
  double values[6];
};

// The gaps are uneven (10, 15, 25, 25, 25), so slopes are taken per sample and scaled by the gap
// again when the cubic is evaluated.
constexpr int kKnotIndices[6] = {0, 10, 25, 50, 75, 100};

// Types count from 1: type 1 reads entry 0 and type 7 entry 6. Other values give null, which a
// caller must check unless it stays within 1 to 7.
const BuiltInKnots* Knots(CameraSpec::CameraType type) {
  static const BuiltInKnots kKnots[] = {
      {85, {0, 0.110595, 0.27639, 0.551992, 0.824839, 1.0866939}},
      {80, {0, 0.186942, 0.460139, 0.8685, 1.17657, 1.35291}},
      {50, {0, 0.111156, 0.281851, 0.585605, 0.910211, 1.21528}},
      {42, {0, 0.136421, 0.344583, 0.713634, 1.11938, 1.45859}},
      {73, {0, 0.148909, 0.36892, 0.714178, 1.0139, 1.2499}},
      {35, {0, 0.111486, 0.281536, 0.58495, 0.931949, 1.23819}},
      {double(62.4f), {0, 0.105832, 0.269376, 0.578908, 0.994629, 1.3892}},
  };
  const int index = int(type);
  return index >= 1 && index <= 7 ? &kKnots[index - 1] : nullptr;
}

// Fritsch-Carlson monotone cubic through the knots: strictly rising knots give a strictly
// rising table that passes through each of them.
std::array<float, ZemaxHelper::kTableSize> MonotoneTable(const BuiltInKnots& knots) {
  double slopes[5];
  for (int k = 0; k < 5; ++k) {
    slopes[k] = (knots.values[k + 1] - knots.values[k]) / (kKnotIndices[k + 1] - kKnotIndices[k]);
  }
  double tangents[6];
  // The end knots have a gap on one side only and take its slope.
  tangents[0] = slopes[0];
  tangents[5] = slopes[4];
  for (int k = 1; k < 5; ++k) {
    // The harmonic mean stays below twice the smaller slope, which keeps the cubic from
    // overshooting between knots: slopes 1 and 3 give 2 / (1 + 1/3) = 1.5. A flat gap or a change
    // of direction gets tangent 0, which also avoids dividing by a zero slope.
    tangents[k] = slopes[k - 1] * slopes[k] <= 0 ? 0 : 2 / (1 / slopes[k - 1] + 1 / slopes[k]);
  }
  std::array<float, ZemaxHelper::kTableSize> table{};
  for (int i = 0; i <= 100; ++i) {
    int k = 0;
    // A sample on a knot belongs to the gap that ends there: i = 25 stops at k = 1 with t = 1 and
    // yields values[2], while i = 26 moves on to k = 2. The bound on k keeps k + 1 inside the six
    // knots.
    while (k < 4 && i > kKnotIndices[k + 1]) {
      ++k;
    }
    const double h = kKnotIndices[k + 1] - kKnotIndices[k];
    const double t = (i - kKnotIndices[k]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Cubic Hermite form. The tangents are per sample while t runs from 0 to 1 across the gap,
    // hence the factor h.
    table[size_t(i)] = float((2 * t3 - 3 * t2 + 1) * knots.values[k] + (t3 - 2 * t2 + t) * h * tangents[k] +
                             (-2 * t3 + 3 * t2) * knots.values[k + 1] + (t3 - t2) * h * tangents[k + 1]);
  }
  return table;
}

// The table of a type's file, or nothing when the file cannot be used.
std::optional<std::pair<std::vector<double>, double>> FileTable(CameraSpec::CameraType type) {
  ZqKeyValueList document;
  const std::string name = ZemaxHelper::DistortionTableName(type);
  try {
    document = ZemaxHelper::LoadDistortionTableFile(name);
  } catch (const std::exception&) {
    // A std::exception raised while opening, decrypting or parsing ends here without a log line,
    // and GetRealAndRefHeights falls back to the built-in table.
    return std::nullopt;
  }
  // Missing or mistyped entries throw std::invalid_argument to the caller.
  const ZqKeyValueList lut = document.Get("lut").GetKeyValueList();
  const ZqValueList values = lut.Get("values").GetValueList();
  const double maxAngle = lut.Get("maxAngleInDeg").GetDouble();
  // The count has to match exactly, because GetRealAndRefHeights copies the whole vector into an
  // array of kTableSize.
  if (values.Size() != ZemaxHelper::kTableSize) {
    ZqPrintError("Distortion table %s holds %zu values instead of 101, using the built-in table", name.c_str(),
                 size_t(values.Size()));
    return std::nullopt;
  }
  std::vector<double> table;
  table.reserve(ZemaxHelper::kTableSize);
  for (const ZqValue& value : values) {
    table.push_back(value.GetDouble());
  }
  return std::make_pair(std::move(table), maxAngle);
}

// Source coordinates of every output pixel of Undistort, kept for the last few requests.
struct UndistortMaps {
  // The fields from here through tables are the lookup key; the two maps are the result stored
  // under it.
  CameraSpec::CameraType type;
  int width;
  int height;
  ZqPoint2<double> centre;
  bool useHeight;
  // Part of the key because the heights are determined anew for each request, so a table file that
  // has changed must not match maps built from its earlier content.
  ZemaxHelper::RealAndRefHeights tables;
  std::shared_ptr<const ZqMatrix<float>> mapX;
  std::shared_ptr<const ZqMatrix<float>> mapY;
};

// Keeps entries in order of last use, newest first, so the one dropped is the least recently used.
// Both methods lock the mutex, and the shared pointer handed out keeps dropped maps alive while a
// caller is still remapping with them.
class UndistortMapCache {
 public:
  std::shared_ptr<const UndistortMaps> Find(CameraSpec::CameraType type, int width, int height,
                                            const ZqPoint2<double>& centre, bool useHeight,
                                            const ZemaxHelper::RealAndRefHeights& tables) {
    std::lock_guard lock(mMutex);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
      const UndistortMaps& maps = **it;
      // Centre and heights are compared exactly, so even a tiny shift of the centre is a miss and
      // leads to new maps.
      if (maps.type == type && maps.width == width && maps.height == height && maps.centre == centre &&
          maps.useHeight == useHeight && maps.tables.realHeights == tables.realHeights &&
          maps.tables.refHeights == tables.refHeights) {
        // Splicing relinks the node within the list, so nothing is copied and the entry becomes
        // the newest.
        mEntries.splice(mEntries.begin(), mEntries, it);
        return mEntries.front();
      }
    }
    return nullptr;
  }

  void Add(std::shared_ptr<const UndistortMaps> maps) {
    std::lock_guard lock(mMutex);
    // No search for an equal entry happens here: threads that miss at the same time each add their
    // own maps.
    mEntries.push_front(std::move(maps));
    if (mEntries.size() > kEntries) {
      mEntries.pop_back();
    }
  }

 private:
  static constexpr size_t kEntries = 2;
  std::mutex mMutex;
  std::list<std::shared_ptr<const UndistortMaps>> mEntries;
};

UndistortMapCache& MapCache() {
  static UndistortMapCache cache;
  return cache;
}

// Single-precision counterpart of ZemaxHelper::Interpolate for the per-pixel loop in BuildMaps,
// with the same clamping at both ends.
float InterpolateFloat(float x, const std::array<float, ZemaxHelper::kTableSize>& from,
                       const std::array<float, ZemaxHelper::kTableSize>& to) {
  const size_t n = from.size();
  const size_t k = size_t(std::upper_bound(from.begin(), from.end(), x) - from.begin());
  if (k == 0) {
    return to[0];
  }
  if (k == n) {
    return to[n - 1];
  }
  return to[k - 1] + (to[k] - to[k - 1]) * (x - from[k - 1]) / (from[k] - from[k - 1]);
}

// Works backwards from the output: a pixel's offset from the sensor centre is scaled to a ref
// height, converted to a real height and laid off in the same direction from the given centre. The
// output is thus centred on the sensor even when the lens centre is not.
std::shared_ptr<const UndistortMaps> BuildMaps(CameraSpec::CameraType type, int width, int height,
                                               const ZqPoint2<double>& centre, bool useHeight,
                                               const ZemaxHelper::RealAndRefHeights& tables) {
  std::array<float, ZemaxHelper::kTableSize> real{};
  std::array<float, ZemaxHelper::kTableSize> ref{};
  for (size_t i = 0; i < ZemaxHelper::kTableSize; ++i) {
    real[i] = float(tables.realHeights[i]);
    ref[i] = float(tables.refHeights[i]);
  }
  const ZqPoint2<double> sensorCentre = CameraSpec(type).SensorCenter();
  const float sensorX = float(sensorCentre.x);
  const float sensorY = float(sensorCentre.y);
  const float centreX = float(centre.x);
  const float centreY = float(centre.y);
  const float n = float((useHeight ? height : width) - 1);
  const float e = InterpolateFloat(0.5f * n, real, ref);
  // Chosen so that a pixel half the side away from the sensor centre keeps its distance. With n =
  // 100 and e = 60, s is 1.2: an offset of 50 becomes ref height 60, which converts back to real
  // height 50.
  const float s = 2 * e / n;
  auto mapX = std::make_shared<ZqMatrix<float>>(height, width);
  auto mapY = std::make_shared<ZqMatrix<float>>(height, width);
  for (int y = 0; y < height; ++y) {
    const std::span<float> rowX = mapX->Row(size_t(y));
    const std::span<float> rowY = mapY->Row(size_t(y));
    for (int x = 0; x < width; ++x) {
      const float vx = (float(x) - sensorX) * s;
      const float vy = (float(y) - sensorY) * s;
      const float r = std::sqrt(vx * vx + vy * vy);
      // The direction vx / r is undefined at the centre, so pixels this close sample the lens
      // centre itself.
      if (r > 1e-6f) {
        // Ref heights past the last sample are clamped, so pixels further out all read from a ring
        // of constant radius.
        const float t = InterpolateFloat(r, ref, real);
        rowX[size_t(x)] = vx * (t / r) + centreX;
        rowY[size_t(x)] = vy * (t / r) + centreY;
      } else {
        rowX[size_t(x)] = centreX;
        rowY[size_t(x)] = centreY;
      }
    }
  }
  return std::make_shared<const UndistortMaps>(
      UndistortMaps{type, width, height, centre, useHeight, tables, std::move(mapX), std::move(mapY)});
}

}  // namespace

// Piecewise linear lookup of x, clamped to the first or last entry of the target column. Both
// spans must be non-empty and equally long and the first must be ascending; nothing is checked
// here.
double ZemaxHelper::Interpolate(double x, std::span<const double> from, std::span<const double> to) {
  const size_t n = from.size();
  const size_t k = size_t(std::upper_bound(from.begin(), from.end(), x) - from.begin());
  if (k == 0) {
    return to[0];
  }
  if (k == n) {
    return to[n - 1];
  }
  // The search guarantees from[k - 1] <= x < from[k], so the divisor is positive even with
  // repeated entries. For from {0, 10, 20}, to {0, 8, 14} and x = 15, k is 2 and the result is 8 +
  // 6 * 5 / 10 = 11.
  return to[k - 1] + (to[k] - to[k - 1]) * (x - from[k - 1]) / (from[k] - from[k - 1]);
}

// The name becomes part of the hashed path, so its spelling must match the stored table exactly.
std::string ZemaxHelper::DistortionTableName(CameraSpec::CameraType type) {
  switch (type) {
    case CameraSpec::AptinaDSL209:
      return "Zemax-AptinaDSL209_Sunex";
    case CameraSpec::AptinaDSL235:
      return "Zemax-AptinaDSL235_Sunex";
    case CameraSpec::OV5640FFD105:
      return "Zemax-LI-OV5640-MIPI-FF-D105_DS8226";
    case CameraSpec::OV5640AF:
      return "Zemax-LI-OV5640-MIPI-AF_Standard";
    case CameraSpec::OV5640FFH105M12:
      return "Zemax-LI-OV5640-MIPI-FF-H105-M12_Haoyuan";
    case CameraSpec::OV9724RADA:
      return "Zemax-OV9724-RADA_Standard";
    case CameraSpec::LIAR1335C097H:
      return "Zemax-LI-AR1335C-097H_JWOT8131A";
    default:
      return {};
  }
}

ZqKeyValueList ZemaxHelper::LoadDistortionTableFile(const std::string& name) {
  const std::string logical = std::string(kTableFolder) + name + ".json";
  const std::filesystem::path file =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) /
      ZqCryptoUtils::GetHashedFilenameForFilepath(logical);
  std::shared_ptr<ZqInputStream> stored = ZqFileIoStream::Open(file, ZqStream::Read);
  // The streams are layered: the parser pulls plain text from this one, which decrypts what it
  // reads from the file.
  auto plain = std::make_shared<ZqAES128CBCInputStream>(
      stored, ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
      ZqCipherStreamLengthEncodingMode::UseLengthHeader);
  const std::shared_ptr<ZqValue> document = ZqJsonParser::ParseAsZqValue(plain, -1);
  // A null document is turned into an exception, so FileTable handles it like any other load
  // failure.
  if (!document) {
    throw std::runtime_error("Unreadable distortion table " + name);
  }
  return document->GetKeyValueList();
}

std::array<float, ZemaxHelper::kTableSize> ZemaxHelper::BuiltInTable(CameraSpec::CameraType type,
                                                                     double& maxAngleInDeg) {
  // All seven tables are computed once, on the first call. Knots cannot return null inside the
  // loop, since it stays within 1 to 7.
  static const std::array<std::array<float, kTableSize>, 7> kTables = [] {
    std::array<std::array<float, kTableSize>, 7> tables{};
    for (int type = 1; type <= 7; ++type) {
      tables[size_t(type - 1)] = MonotoneTable(*Knots(CameraSpec::CameraType(type)));
    }
    return tables;
  }();
  const BuiltInKnots* knots = Knots(type);
  // An unknown type gets an all-zero table and angle 0, which makes every height in
  // GetRealAndRefHeights zero.
  if (knots == nullptr) {
    maxAngleInDeg = 0;
    return {};
  }
  maxAngleInDeg = knots->maxAngleInDeg;
  return kTables[size_t(type) - 1];
}

ZemaxHelper::RealAndRefHeights ZemaxHelper::GetRealAndRefHeights(const CameraSpec::CameraType& type) {
  const CameraSpec datasheet(type);
  const double focalLength = datasheet.LensFocalLength();
  const double width = datasheet.SensorSize().width;
  std::optional<std::pair<std::vector<double>, double>> loaded;
  if (type >= CameraSpec::AptinaDSL209 && type <= CameraSpec::OV9724RADA) {
    loaded = FileTable(type);
  }
  // Samples and maximum angle must come from the same source, since the angle fixes which
  // direction each sample belongs to.
  std::array<double, kTableSize> table{};
  double maxAngle = 0;
  if (loaded) {
    std::copy(loaded->first.begin(), loaded->first.end(), table.begin());
    maxAngle = loaded->second;
  } else {
    const std::array<float, kTableSize> builtIn = BuiltInTable(type, maxAngle);
    std::copy(builtIn.begin(), builtIn.end(), table.begin());
  }
  RealAndRefHeights heights;
  for (size_t i = 0; i < kTableSize; ++i) {
    // Entry i pairs where the lens images a ray with where a pinhole would. For type 1 and sample
    // 10 on a sensor 1281 wide, the real height is 0.110595 * 640 = 70.8 and the ref height is
    // tan(8.5 degrees) times the focal length. The angle must stay below 90 degrees for the
    // tangent to keep rising.
    heights.realHeights[i] = table[i] * (width - 1) * 0.5;
    heights.refHeights[i] = std::tan(ZqAngle<double>::Deg2Rad(double(i) * (maxAngle * 0.01))) * focalLength;
  }
  return heights;
}

// Maps points of an undistorted image to the distorted one, using the scheme of BuildMaps with the
// half width taken from the sensor. Results keep the input order.
std::vector<ZqPoint2<float>> ZemaxHelper::DistortPoints(const std::vector<ZqPoint2<float>>& points,
                                                        const ZqPoint2<double>& centre, const CameraSpec& datasheet) {
  const RealAndRefHeights tables = GetRealAndRefHeights(datasheet.GetType());
  const float h = float((datasheet.SensorSize().width - 1) * 0.5);
  const double e = Interpolate(h, tables.realHeights, tables.refHeights);
  // Equals e / h. With h = 640 and e = 800 the scale is 1.25, so a point 640 from the sensor
  // centre reaches ref height 800 and comes back to real height 640.
  const float s = 1.0f / float(h / e);
  const ZqPoint2<double> sensorCentre = datasheet.SensorCenter();
  const ZqPoint2<float> sensor{float(sensorCentre.x), float(sensorCentre.y)};
  const ZqPoint2<float> real{float(centre.x), float(centre.y)};
  std::vector<ZqPoint2<float>> result;
  result.reserve(points.size());
  for (const ZqPoint2<float>& point : points) {
    const ZqPoint2<float> v = (point - sensor) * s;
    const float r = v.Abs();
    if (r <= 1e-5f) {
      result.push_back(real);
      continue;
    }
    const float t = float(Interpolate(r, tables.refHeights, tables.realHeights));
    result.push_back(v * (t / r) + real);
  }
  return result;
}

// Moves each point along its ray from the centre, from real to ref height. Unlike DistortPoints it
// applies no scale and uses one centre for input and output, so it does not invert that function.
std::vector<ZqPoint2<double>> ZemaxHelper::UndistortPoints(std::span<const ZqPoint2<double>> points,
                                                           const ZqPoint2<double>& centre,
                                                           std::span<const double> realHeights,
                                                           std::span<const double> refHeights) {
  if (realHeights.empty() || realHeights.size() != refHeights.size()) {
    throw std::invalid_argument("ZemaxHelper::UndistortPoints() height tables empty or of unequal length");
  }
  std::vector<ZqPoint2<double>> result;
  result.reserve(points.size());
  for (const ZqPoint2<double>& point : points) {
    const ZqPoint2<double> v = point - centre;
    const double b = v.Abs();
    if (b <= 1e-5) {
      result.push_back(centre);
      continue;
    }
    const double c = Interpolate(b, realHeights, refHeights);
    // Scaling the offset keeps its direction: an offset of (60, 80) has b = 100, and with c = 110
    // it becomes (66, 88).
    result.push_back(centre + v * (c / b));
  }
  return result;
}

// Radius-only conversion from ref to real height, without the scale of DistortPoints. The sign is
// dropped, so -3 and 3 give the same result.
std::vector<float> ZemaxHelper::DistortRadialDistances(const std::vector<float>& distances,
                                                       const CameraSpec& datasheet) {
  const RealAndRefHeights tables = GetRealAndRefHeights(datasheet.GetType());
  std::vector<float> result;
  result.reserve(distances.size());
  for (const float distance : distances) {
    const float d = std::fabs(distance);
    result.push_back(d <= 1e-5f ? 0.0f : float(Interpolate(d, tables.refHeights, tables.realHeights)));
  }
  return result;
}

RawRgbImage ZemaxHelper::Undistort(const RawRgbImage& image, const ZqPoint2<double>& centre,
                                   const CameraSpec::CameraType& type, bool useHeight) {
  const RealAndRefHeights tables = GetRealAndRefHeights(type);
  const int width = image.size.width;
  const int height = image.size.height;
  std::shared_ptr<const UndistortMaps> maps = MapCache().Find(type, width, height, centre, useHeight, tables);
  if (!maps) {
    // Built outside the cache's lock, so a slow build does not hold up other threads' lookups.
    maps = BuildMaps(type, width, height, centre, useHeight, tables);
    MapCache().Add(maps);
  }
  return ZqOpenCVUtils::Remap(image, *maps->mapX, *maps->mapY);
}

#include <core/detection/coverage/ZqCoverageAreaSerializer.h>

#include <zqf/numeric/ZqMathUtils.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr const char* kRelativePolygon = "relativePolygon";
constexpr const char* kRectangularBounds = "rectangularBounds";
constexpr const char* kMinAzimuth = "minRelativeAzimuthInDegrees";
constexpr const char* kMaxAzimuth = "maxRelativeAzimuthInDegrees";
constexpr const char* kMinElevation = "minRelativeElevationInDegrees";
constexpr const char* kMaxElevation = "maxRelativeElevationInDegrees";
constexpr int kMaxUlps = 20;
const ZqAngle<double> kMinimumSpan = ZqAngle<double>::Deg(5.0);
const ZqAngle<double> kLowerLimit = ZqAngle<double>::Deg(-60.0);
const ZqAngle<double> kUpperLimit = ZqAngle<double>::Deg(60.0);

bool AlmostEqual(double a, double b) { return ZqMathUtils::DoublesAreAlmostEqual(a, b, kMaxUlps); }

void Refuse(const char* message) { throw std::runtime_error(message); }

}  // namespace

namespace ZqCoverageAreaSerializer {

ZqKeyValuePair SerializeRelativePolygon(const ZqCoverageArea& area) {
  ZqValueList vertices;
  for (const ZqAzimuthElevation<double>& point : area.GetPoints()) {
    vertices.Add(ZqValue(ZqKeyValueList{{"azInDeg", point.Azimuth().Deg()}, {"elInDeg", point.Elevation().Deg()}}));
  }
  return ZqKeyValuePair(kRelativePolygon, ZqValue(std::move(vertices)));
}

ZqKeyValueList SerializeCoverage(const ZqCoverageArea& area) {
  const CoverageAreaBounds bounds = area.GetBoundingBox();
  ZqKeyValueList list(SerializeRelativePolygon(area));
  list.Add({kRectangularBounds, ZqKeyValueList{{kMinAzimuth, bounds.minAzimuth.Deg()},
                                               {kMaxAzimuth, bounds.maxAzimuth.Deg()},
                                               {kMinElevation, bounds.minElevation.Deg()},
                                               {kMaxElevation, bounds.maxElevation.Deg()}}});
  return list;
}

ZqCoverageArea DeserializeCoverage(const ZqKeyValueList& settings, const ZqCoverageArea& current) {
  if (settings.HasKey(kRelativePolygon)) {
    std::vector<ZqAzimuthElevation<double>> vertices;
    const ZqValueList& list = settings.Get(kRelativePolygon).GetValueList();
    for (auto entry = list.Begin(); entry != list.End(); ++entry) {
      const ZqKeyValueList& vertex = entry->GetKeyValueList();
      vertices.emplace_back(ZqAngle<double>::Deg(vertex.Get("azInDeg").Get<double>()),
                            ZqAngle<double>::Deg(vertex.Get("elInDeg").Get<double>()));
    }
    return ZqCoverageArea(std::move(vertices));
  }
  if (!settings.HasKey(kRectangularBounds)) {
    Refuse("One of relativePolygon, rectangularBounds, or mode=automatic is required");
  }
  const ZqKeyValueList& rectangle = settings.Get(kRectangularBounds).GetKeyValueList();
  const CoverageAreaBounds box = current.GetBoundingBox();
  const auto bound = [&rectangle](const char* key, ZqAngle<double> fallback) {
    return ZqAngle<double>::Deg(rectangle.GetDefault(key, ZqValue(fallback.Deg())).Get<double>());
  };
  const ZqAngle<double> minAzimuth = bound(kMinAzimuth, box.minAzimuth);
  const ZqAngle<double> maxAzimuth = bound(kMaxAzimuth, box.maxAzimuth);
  const ZqAngle<double> minElevation = bound(kMinElevation, box.minElevation);
  const ZqAngle<double> maxElevation = bound(kMaxElevation, box.maxElevation);

  // A failing comparison passes when the value lies within the tolerance of its limit.
  const ZqAngle<double> azimuthSpan = maxAzimuth - minAzimuth;
  if (azimuthSpan < kMinimumSpan && !AlmostEqual((azimuthSpan - kMinimumSpan).Deg(), 0.0)) {
    Refuse("maxRelativeAzimuthInDegrees - minRelativeAzimuthInDegrees < 5 degrees");
  }
  const ZqAngle<double> elevationSpan = maxElevation - minElevation;
  if (elevationSpan < kMinimumSpan && !AlmostEqual((elevationSpan - kMinimumSpan).Deg(), 0.0)) {
    Refuse("maxRelativeElevationInDegrees - minRelativeElevationInDegrees < 5 degrees");
  }
  if (minAzimuth < kLowerLimit && !AlmostEqual(minAzimuth.Deg(), -60.0)) {
    Refuse("minRelativeAzimuthInDegrees < -60 degrees");
  }
  if (minElevation < kLowerLimit && !AlmostEqual(minElevation.Deg(), -60.0)) {
    Refuse("minRelativeElevationInDegrees < -60 degrees");
  }
  if (maxAzimuth > kUpperLimit && !AlmostEqual(maxAzimuth.Deg(), 60.0)) {
    Refuse("maxRelativeAzimuthInDegrees > 60 degrees");
  }
  if (maxElevation > kUpperLimit && !AlmostEqual(maxElevation.Deg(), 60.0)) {
    Refuse("maxRelativeElevationInDegrees > 60 degrees");
  }
  return ZqCoverageArea(std::vector<ZqAzimuthElevation<double>>{
      {minAzimuth, minElevation},
      {minAzimuth, maxElevation},
      {maxAzimuth, maxElevation},
      {maxAzimuth, minElevation},
      {minAzimuth, minElevation},
  });
}

}  // namespace ZqCoverageAreaSerializer

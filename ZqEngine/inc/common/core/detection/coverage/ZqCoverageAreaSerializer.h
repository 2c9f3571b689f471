#pragma once

#include <core/detection/coverage/ZqCoverageArea.h>

class ZqKeyValueList;
class ZqKeyValuePair;

// The key-value form of coverage areas in the detector settings and the recordings' metadata:
//   "relativePolygon": [{"azInDeg": az, "elInDeg": el}, ...], every vertex, closing one included;
//   "rectangularBounds": {"minRelativeAzimuthInDegrees", "maxRelativeAzimuthInDegrees",
//                         "minRelativeElevationInDegrees", "maxRelativeElevationInDegrees"}.
namespace ZqCoverageAreaSerializer {

// The "relativePolygon" pair.
ZqKeyValuePair SerializeRelativePolygon(const ZqCoverageArea& area);
// "relativePolygon", then "rectangularBounds" from the bounding box.
ZqKeyValueList SerializeCoverage(const ZqCoverageArea& area);

// The area of "relativePolygon" when present (then "rectangularBounds" is not read), else the
// rectangle of "rectangularBounds", whose missing bounds come from the bounding box of `current`.
// A rectangle must span at least 5 degrees each way and stay within +-60 degrees (a bound within 20
// units in the last place of a limit passes). Throws std::runtime_error with
// "maxRelativeAzimuthInDegrees - minRelativeAzimuthInDegrees < 5 degrees",
// "maxRelativeElevationInDegrees - minRelativeElevationInDegrees < 5 degrees",
// "minRelativeAzimuthInDegrees < -60 degrees", "minRelativeElevationInDegrees < -60 degrees",
// "maxRelativeAzimuthInDegrees > 60 degrees", "maxRelativeElevationInDegrees > 60 degrees" (checked
// in that order), "One of relativePolygon, rectangularBounds, or mode=automatic is required" for
// settings with neither key, the area's own refusals, and the accessors' errors for entries that
// are missing or not numbers.
ZqCoverageArea DeserializeCoverage(const ZqKeyValueList& settings, const ZqCoverageArea& current);

}  // namespace ZqCoverageAreaSerializer

#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>

// Where one candidate was at one time: a direction vector relative to the array.
struct CandidateTrackPoint {
  ZqTimestamp timestamp;
  ZqPoint3<float> position;

  bool operator==(const CandidateTrackPoint&) const = default;
};

#pragma once

#include <core/spatialscanner/TargetPosition.h>

#include <zqf/time/ZqTimestamp.h>

#include <vector>

// The target positions found in one scan result: its time, and the positions band after band,
// each band's strongest first.
struct TargetPositionsMap {
  ZqTimestamp timestamp;
  std::vector<TargetPosition> positions;
};

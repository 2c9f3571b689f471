#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <vector>

// One level per scan-grid point, in grid-point index order, with the time of the scan result the
// levels were made from.
struct HeatMap {
  std::vector<float> values;
  ZqTimestamp timestamp;
};

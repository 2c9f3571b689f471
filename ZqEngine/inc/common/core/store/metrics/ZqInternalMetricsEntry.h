#pragma once

#include <cstdint>

// The stored value of one metric point: 16 bytes in the machine's byte order.
struct ZqInternalMetricsEntry {
  int64_t timestamp;  // nanoseconds since 1970-01-01 UTC
  double value;
};
static_assert(sizeof(ZqInternalMetricsEntry) == 16);

#pragma once

// The machine's one-minute load average as a benchmark counter ("load1"), so that every figure
// is printed beside the load it was measured at.
#include <benchmark/benchmark.h>

#include <cstdlib>

inline void ReportLoadAverage(benchmark::State& state) {
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) {
    state.counters["load1"] = load[0];
  }
}

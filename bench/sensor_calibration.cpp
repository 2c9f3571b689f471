// The magnetometer's ellipsoid fit on 5000 samples, next to numpy's least squares and symmetric
// eigen decomposition on the same design matrix (timed by /usr/bin/python3 when numpy is there;
// the counter "vs_numpy" is our time over numpy's). The fit runs once per calibration.
#include <core/sensor/ZqCalibration.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Spreads n points evenly over an ellipsoid along a golden-angle spiral. Points on the unit sphere
// are stretched to semi-axes 0.5, 0.46 and 0.43, turned about z, then moved to the centre (0.1,
// -0.2, 0.05). No noise is added.
std::vector<ZqPoint3<double>> Samples(int n) {
  std::vector<ZqPoint3<double>> points;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  const ZqMatrix3x3<double> turn(0.8, -0.6, 0, 0.6, 0.8, 0, 0, 0, 1);
  for (int i = 0; i < n; ++i) {
    // The half step keeps z off the poles: for n = 5000 it runs from 0.9998 down to -0.9998, so
    // the root below never gets a negative number.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    points.push_back(ZqPoint3<double>{0.1, -0.2, 0.05} + turn * ZqPoint3<double>{0.5 * r * std::cos(golden * i),
                                                                                 0.46 * r * std::sin(golden * i),
                                                                                 0.43 * z});
  }
  return points;
}

// Seconds per numpy fit of the same samples, or a negative number without numpy.
double NumpySeconds(const std::vector<ZqPoint3<double>>& samples) {
  ZqTestTempFolder folder;
  {
    // The inner block closes the file, and so flushes it, before Python reads it. 17 digits bring
    // each double back exactly.
    std::ofstream out(folder / "samples.txt");
    out.precision(17);
    for (const auto& p : samples) out << p.x << " " << p.y << " " << p.z << "\n";
  }
  // Loading the samples stays outside fit(), so the printed mean of 50 runs leaves it out.
  std::ofstream(folder / "fit.py") << R"(import numpy as np, sys, timeit
p = np.loadtxt(sys.argv[1])
def fit():
    q = np.unique(p, axis=0)
    x, y, z = (q - q.mean(axis=0)).T
    d = np.column_stack([x*x, y*y, z*z, 2*x*y, 2*x*z, 2*y*z, 2*x, 2*y, 2*z])
    a = np.linalg.lstsq(d, np.ones(len(q)), rcond=None)[0]
    A = np.array([[a[0], a[3], a[4], a[6]], [a[3], a[1], a[5], a[7]], [a[4], a[5], a[2], a[8]], [a[6], a[7], a[8], -1]])
    c = np.linalg.solve(-A[:3, :3], a[6:9])
    T = np.eye(4); T[3, :3] = c
    R = T @ A @ T.T
    return np.linalg.eigh(R[:3, :3] / -R[3, 3])
n = 50
print(timeit.timeit(fit, number=n) / n)
)";
  const auto result = zqtest::RunForOutput("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 " + (folder / "fit.py").string() +
                                           " " + (folder / "samples.txt").string());
  if (result.exitCode != 0) return -1.0;
  std::istringstream in(result.output);
  // Empty output leaves -1 and text that is no number gives 0; the caller compares only when the
  // result is above zero.
  double seconds = -1.0;
  in >> seconds;
  return seconds;
}

void BM_CalibrateMagEllipsoidFit(benchmark::State& state) {
  const auto samples = Samples(int(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  int64_t fits = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZqCalibration::CalibrateMagEllipsoidFit(samples));
    ++fits;
  }
  // Taken before numpy runs, so that the Python process does not count as time of our fits.
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / fits;
  const double numpy = NumpySeconds(samples);
  if (numpy > 0) {
    state.counters["vs_numpy"] = ours / numpy;
  } else {
    state.SetLabel("numpy missing: no comparison");
  }
}
BENCHMARK(BM_CalibrateMagEllipsoidFit)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

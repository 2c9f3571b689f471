// Contour lines over sound-map-like grids (10 levels) and minimum-cost assignment of random
// square cost matrices.
#include <zqf/math/geometry/ZqContourCalculator.h>
#include <zqf/math/geometry/ZqHungarian.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A few smooth peaks over the grid, in the range a sound map spans (decibels).
void BM_ContourLines(benchmark::State& state) {
  // Args come as columns then rows, while the matrices take rows first; {400, 300} gives 300 rows
  // of 400.
  const int columns = int(state.range(0));
  const int rows = int(state.range(1));
  ZqMatrix<float> levels(rows, columns, -1, std::nullopt);
  ZqMatrix<ZqPoint2<float>> positions(rows, columns, -1, std::nullopt);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const float x = float(j) / float(columns);
      const float y = float(i) / float(rows);
      // The waves swing 10 either side of 60 and the bump at (0.3, 0.6) lies in a trough, so
      // values run from about 50 to about 70.
      levels.At(i, j) = 60 + 10 * std::sin(7 * x) * std::cos(5 * y) +
                        8 * std::exp(-40 * ((x - 0.3f) * (x - 0.3f) + (y - 0.6f) * (y - 0.6f)));
      positions.At(i, j) = {x * 2 - 1, y * 2 - 1};
    }
  }
  std::vector<float> contourLevels;
  // Levels 50, 52.5 and so on to 72.5; the last lies above the whole field.
  for (int k = 0; k < 10; ++k) contourLevels.push_back(50 + 2.5f * float(k));
  size_t segments = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass's segments however many iterations run.
    segments = 0;
    ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint2<float>>>::CalculateCountours(
        levels, positions,
        [&](float, int, ZqPoint2<float> start, ZqPoint2<float> end) {
          benchmark::DoNotOptimize(start);
          benchmark::DoNotOptimize(end);
          ++segments;
        },
        contourLevels);
  }
  state.counters["segments"] = double(segments);
  // Items are grid points: 120,000 a pass for 400 by 300.
  state.SetItemsProcessed(state.iterations() * int64_t(rows) * columns);
}

void BM_Assignment(benchmark::State& state) {
  const int n = int(state.range(0));
  // The fixed seed repeats the same costs, keeping runs comparable.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> angle(0, 3.14159);
  ZqMatrix<double> costs(n, n, -1, std::nullopt);
  for (double& c : costs) c = angle(random);
  for (auto _ : state) {
    // Built inside the loop, so its construction is timed and no pass starts from a solved state.
    ZqHungarian<double> solver(costs);
    auto pairs = solver.MinimalCostAssignment();
    benchmark::DoNotOptimize(pairs);
  }
}

}  // namespace

BENCHMARK(BM_ContourLines)->Args({100, 100})->Args({400, 300})->Unit(benchmark::kMicrosecond);
// Four times the side: cubic growth would show as about 64 times the time.
BENCHMARK(BM_Assignment)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

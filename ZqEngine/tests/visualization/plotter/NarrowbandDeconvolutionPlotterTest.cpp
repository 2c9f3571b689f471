/*
 * Checks the DAMAS, CLEAN and CLEAN-SC sound maps against slow double-precision references written
 * as plain loops. MakePlotter builds a configured plotter, MakeToneWindow synthesises its samples,
 * and Calculate runs one window through it; the tests then read the plotter's intermediate
 * matrices and maps. The iterative references start from the plotter's own dirty map, point
 * spread, steering entries or cross-spectra, so a mismatch there points at the iteration, while a
 * separate test covers those inputs. A run that reaches its limit publishes the dirty map but
 * keeps its partial solution in the result map, which is why several tests compare both.
 */
#include <core/dsp/array/ZqSteeringMatrix.h>
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include "NarrowbandTestSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace narrowband_deconvolution_plotter_test {

using namespace narrowband_test;

namespace {

using cd = std::complex<double>;
using Matrix = std::vector<std::vector<cd>>;

const ZqTimeInterval kInterval(35000000);
const ZqQuad3<float> kQuad = FrontQuad(1.0f, 0.75f, 1.0f);
// Samples per channel in one window: 13 blocks of 128. It must equal what the plotter accumulates,
// because rows are found in the window by multiples of this length.
constexpr int kWindow = 1664;

// One array of side x side microphones with a zero offset. Both lists of Arrays need one entry per
// array, as MakeToneWindow indexes the offsets by array.
Arrays OneGrid(int side, float spacing) { return {{MakeGridArray(side, spacing)}, {ZqPoint3<float>(0, 0, 0)}}; }

enum class Method { Damas, Clean, CleanSc };

// Limit is the maximum number of sweeps for DAMAS and of components for the CLEAN methods. The
// quad and frequency set here are defaults; tests that need others change them before they
// calculate.
std::unique_ptr<NarrowbandDeconvolutionPlotter> MakePlotter(Method method, const Arrays& arrays, int limit = 1000,
                                                            bool high = false) {
  std::unique_ptr<NarrowbandDeconvolutionPlotter> plotter;
  switch (method) {
    case Method::Damas: {
      // The concrete pointer is kept until Prepare has run, because Prepare belongs to the test
      // wrapper and can't be reached through the base pointer that is returned. The 0.2 is the
      // convergence tolerance that LiteralDamas is given too.
      auto p = std::make_unique<TestDamasPlotter>(kInterval, high, 128, limit, 0.2f);
      p->Prepare(arrays);
      plotter = std::move(p);
      break;
    }
    case Method::Clean: {
      // The last two arguments are the stopping fraction of the first map's maximum and the gain
      // per component, the same 0.01 and 0.1 that LiteralClean receives.
      auto p = std::make_unique<TestCleanPlotter>(kInterval, high, 128, limit, 0.01f, 0.1f);
      p->Prepare(arrays);
      plotter = std::move(p);
      break;
    }
    case Method::CleanSc: {
      auto p = std::make_unique<TestCleanScPlotter>(kInterval, high, 128, limit, 0.01f, 0.1f);
      p->Prepare(arrays);
      plotter = std::move(p);
      break;
    }
  }
  plotter->SetPlottingQuad(kQuad);
  plotter->SetFrequencySelection(3000.0f, 3000.0f);
  return plotter;
}

// Calculate is declared in each test wrapper and not in the common base, so the concrete type has
// to be recovered first. The last cast is to a reference: a plotter of some other type throws
// std::bad_cast instead of giving a null plot.
template <typename T>
std::shared_ptr<IntensityPlot> Calculate(T& plotter, std::shared_ptr<ZqDataBlock> window) {
  auto* prepared = dynamic_cast<TestDamasPlotter*>(&plotter);
  if (prepared) return prepared->Calculate(window);
  if (auto* clean = dynamic_cast<TestCleanPlotter*>(&plotter)) return clean->Calculate(window);
  return dynamic_cast<TestCleanScPlotter&>(plotter).Calculate(window);
}

const char* Name(Method m) { return m == Method::Damas ? "DAMAS" : m == Method::Clean ? "CLEAN" : "CLEAN-SC"; }

// Point i in the plot: column i / height, row i % height.
float PointValue(const IntensityPlot& plot, int i) { return plot.At(i / plot.Height(), i % plot.Height()); }

// Widens to double so that the reference sums add little rounding of their own. Rows are plot
// points for the propagation matrix and microphones for the cross-spectral matrix.
Matrix ToMatrix(const ZqMatrix<std::complex<float>>& m) {
  Matrix out(static_cast<size_t>(m.GetNumberOfRows()), std::vector<cd>(static_cast<size_t>(m.GetNumberOfColumns())));
  for (int r = 0; r < m.GetNumberOfRows(); ++r) {
    for (int c = 0; c < m.GetNumberOfColumns(); ++c) out[r][c] = m.At(r, c);
  }
  return out;
}

// Re(g_i^H R g_i) / M^2 for every point.
std::vector<double> QuadraticForms(const Matrix& g, const Matrix& r) {
  const size_t m = r.size();
  std::vector<double> values;
  for (const auto& row : g) {
    // R is Hermitian, so the imaginary part of the full sum is only rounding and the real part is
    // the value wanted.
    cd sum = 0.0;
    for (size_t a = 0; a < m; ++a) {
      for (size_t b = 0; b < m; ++b) sum += std::conj(row[a]) * r[a][b] * row[b];
    }
    values.push_back(sum.real() / static_cast<double>(m * m));
  }
  return values;
}

// R by the plain sums over the window rows of the active elements.
Matrix LiteralCrossSpectra(const NarrowbandDeconvolutionPlotter& plotter, const ZqDataBlock& window) {
  const int k = plotter.GetFrequencyIndex();
  const int n = plotter.GetBlockLength();
  const int blocks = plotter.GetBlockCount();
  const auto& rows = plotter.GetActiveRows();
  const float* data = static_cast<const float*>(window.Data());
  // One spectrum value per block and active microphone; the columns follow the order of the active
  // rows, which is also the order of the plotter's matrices.
  Matrix x(static_cast<size_t>(blocks), std::vector<cd>(rows.size()));
  for (int v = 0; v < blocks; ++v) {
    for (size_t j = 0; j < rows.size(); ++j) {
      for (int s = 0; s < n; ++s) {
        // The product starts with a double, so dividing by n is not an integer division.
        const double phase = 2.0 * std::numbers::pi * k * s / n;
        // A channel's row holds all its blocks one after the other, so its stride is blocks * n.
        // Row numbers count disabled microphones as well, hence the lookup through rows[j] and not
        // j.
        x[v][j] += static_cast<double>(data[rows[j] * blocks * n + v * n + s]) * cd(std::cos(phase), -std::sin(phase));
      }
    }
  }
  Matrix r(rows.size(), std::vector<cd>(rows.size()));
  for (int v = 0; v < blocks; ++v) {
    for (size_t a = 0; a < rows.size(); ++a) {
      // The factor makes a diagonal entry the mean square of the tone. With n = 128, a tone of
      // amplitude 1 exactly on a bin between zero and half the rate gives |x| = 64, and 2 * 64 *
      // 64 / (128 * 128) = 0.5. Dividing by blocks averages over the window.
      for (size_t b = 0; b < rows.size(); ++b) r[a][b] += 2.0 / (double(n) * n * blocks) * x[v][a] * std::conj(x[v][b]);
    }
  }
  return r;
}

// The last estimate, and whether the method converged before its limit. The estimate is filled in
// either case, so partial solutions can be compared too.
struct Deconvolved {
  std::vector<double> result;
  bool ok;
};

// DAMAS as written: two buffers, Gauss-Seidel sweeps, convergence on max |change| P / sum.
Deconvolved LiteralDamas(const std::vector<float>& dirty, const ZqMatrix<float>& psf, int maximumSweeps,
                         double tolerance) {
  const size_t p = dirty.size();
  // The dirty map serves as both the right-hand side and the first estimate, so a limit of 0
  // sweeps returns it unchanged with ok false.
  std::vector<double> b(dirty.begin(), dirty.end()), previous = b, current(p, 0.0);
  for (int sweep = 0; sweep < maximumSweeps; ++sweep) {
    for (size_t i = 0; i < p; ++i) {
      double s = 0.0;
      // Points before i already have this sweep's values, later ones still the last sweep's. Point
      // i itself is left out, and no division follows because the point spread has 1 on its
      // diagonal.
      for (size_t j = 0; j < i; ++j) s += psf.At(int(i), int(j)) * current[j];
      for (size_t j = i + 1; j < p; ++j) s += psf.At(int(i), int(j)) * previous[j];
      // Source powers can't be negative, so each value is clipped at once and the points after it
      // in the sweep see the clipped value.
      current[i] = std::max(b[i] - s, 0.0);
    }
    double change = 0.0, total = 0.0;
    for (size_t i = 0; i < p; ++i) {
      change = std::max(change, std::abs(current[i] - previous[i]));
      total += previous[i];
    }
    // Compares the largest change with the mean of the previous estimate: for 30 points summing to
    // 3, a change of 0.01 gives 0.1 and passes a tolerance of 0.2. The negated form matters for an
    // all-zero map, where 0 / 0 is NaN, the comparison is false and the sweep counts as converged.
    if (!(change * double(p) / total >= tolerance)) return {current, true};
    // The newest estimate is now in previous. The old values left in current do no harm, since
    // every entry is overwritten before the next sweep reads it.
    std::swap(previous, current);
  }
  return {previous, false};
}

// CLEAN and CLEAN-SC as written: R' changed per component, the map recomputed from R'.
Deconvolved LiteralClean(const Matrix& g, Matrix r, bool sourceCoherent, int maximumIterations, double fraction,
                         double gain) {
  const size_t m = r.size();
  std::vector<double> map = QuadraticForms(g, r);
  // Fixed once from the starting map; a limit that followed the shrinking map would never be
  // reached. The map must have at least one point.
  const double limit = fraction * *std::max_element(map.begin(), map.end());
  std::vector<double> result(map.size(), 0.0);
  for (int iteration = 0; iteration < maximumIterations; ++iteration) {
    int peak = -1;
    double best = 0.0;
    for (size_t i = 0; i < map.size(); ++i) {
      // Both comparisons are strict: equal peaks go to the lowest index, and a silent map, whose
      // limit is 0, has no peak and ends at once with a zero result.
      if (map[i] > limit && map[i] > best) {
        best = map[i];
        peak = int(i);
      }
    }
    if (peak < 0) return {result, true};
    const double c = gain * best;
    result[size_t(peak)] += c;
    std::vector<cd> h = g[size_t(peak)];
    if (sourceCoherent) {
      std::vector<cd> rg(m);
      for (size_t a = 0; a < m; ++a) {
        for (size_t b = 0; b < m; ++b) rg[a] += r[a][b] * h[b];
      }
      // Scales h so that g^H h = M at the peak, as it is for the steering vector itself. Either
      // way, subtracting c h h^H lowers the map at the peak by exactly c, leaving 0.9 of it at a
      // gain of 0.1. The product goes through rg because h is still being read.
      for (size_t a = 0; a < m; ++a) h[a] = rg[a] / (double(m) * best);
    }
    for (size_t a = 0; a < m; ++a) {
      for (size_t b = 0; b < m; ++b) r[a][b] -= c * h[a] * std::conj(h[b]);
    }
    map = QuadraticForms(g, r);
  }
  // The limit is tested before the next peak search, so a run whose very last component brought
  // the map under the limit still counts as not converged.
  return {result, false};
}

// Both sources lie in the plane of the plotting quad. Their different seeds give them different
// tones and phases, so they are not copies of one signal.
std::vector<Source> TwoSources() { return {{{0.3f, -0.2f, 1.0f}, 1.0f, 31}, {{-0.5f, 0.4f, 1.0f}, 0.6f, 32}}; }

TEST(NarrowbandDeconvolutionPlotterTest, WindowSizesAt48kHz) {
  for (Method method : {Method::Damas, Method::Clean, Method::CleanSc}) {
    auto plotter = MakePlotter(method, OneGrid(2, 0.05f));
    EXPECT_EQ(plotter->GetNumberOfSamplesToAccumulate(), 1664) << Name(method);
    EXPECT_EQ(plotter->GetNumberOfSamplesToOverlap(), 0);
    EXPECT_EQ(plotter->GetBlockCount(), 13);
    EXPECT_NEAR(plotter->GetMinimumTimeRequiredForOnePlotFrameInSeconds(), 1664.0 / 48000.0, 1e-12);
    EXPECT_EQ(plotter->GetSupportedConfigMainUsageTypes(),
              (std::set<BeamformingConfiguration::ConfigMainUsage>{BeamformingConfiguration::Unknown}));
    // The resolution flag alone selects the default plot size, so no SetPlotSize call may come
    // before this check.
    for (bool high : {false, true}) {
      auto sized = MakePlotter(method, OneGrid(2, 0.05f), 1000, high);
      auto plot = Calculate(*sized, MakeToneWindow(OneGrid(2, 0.05f), kWindow, TwoSources(), 3000, 100));
      ASSERT_NE(plot, nullptr);
      EXPECT_EQ(plot->Size(), high ? ZqSize2<int>(20, 15) : ZqSize2<int>(15, 10)) << Name(method);
    }
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, FrequencySnapsToTheBinOfTheArithmeticMean) {
  struct Case {
    float lower, upper;
    int bin;
    float frequency;
  };
  // Bins are 48000 / 128 = 375 Hz apart. For 500 to 2000 the mean is 1250, or 3.33 bins, giving
  // bin 3 at 1125 Hz; for 100 to 150 it is 125, a third of a bin, giving bin 0.
  for (const Case& c :
       {Case{500, 2000, 3, 1125}, Case{3000, 3000, 8, 3000}, Case{100, 150, 0, 0}, Case{10000, 12000, 29, 10875}}) {
    auto plotter = MakePlotter(Method::Damas, OneGrid(3, 0.05f));
    plotter->SetFrequencySelection(c.lower, c.upper);
    Calculate(*plotter, MakeToneWindow(OneGrid(3, 0.05f), kWindow, TwoSources(), 3000, 100));
    EXPECT_EQ(plotter->GetFrequencyIndex(), c.bin) << c.lower;
    EXPECT_EQ(plotter->GetFrequency(), c.frequency) << c.lower;
    if (c.bin == 0) {
      // Every steering entry is 1: a flat map.
      const auto dirty = plotter->GetDirtyValues();
      for (float v : dirty) EXPECT_NEAR(v, dirty.front(), 1e-5f * dirty.front());
    }
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, DirtyMapAndPointSpreadFollowTheirFormulas) {
  auto first = MakeGridArray(2, 0.05f, "A");
  auto second = MakeGridArray(2, 0.05f, "B");
  // Takes one microphone out of the second array, so that active columns and window rows no longer
  // coincide: row 5 is skipped and column 5 belongs to row 6.
  second->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("B1")});
  const Arrays arrays{{first, second}, {ZqPoint3<float>(-0.2f, 0, 0), ZqPoint3<float>(0.2f, 0.1f, 0)}};
  auto plotter = MakePlotter(Method::Clean, arrays);
  plotter->SetPlotSize(5, 4);
  auto window = MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100);
  ASSERT_NE(Calculate(*plotter, window), nullptr);
  ASSERT_EQ(plotter->GetActiveElementCount(), 7);
  EXPECT_EQ(plotter->GetActiveRows(), (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7}));

  const Matrix r = LiteralCrossSpectra(*plotter, *window);
  const auto fast = plotter->GetCrossSpectralMatrix();
  double scale = 0.0;
  // The largest diagonal entry bounds the magnitude of every other entry, so it gives one
  // tolerance that also suits entries near zero.
  for (size_t a = 0; a < r.size(); ++a) scale = std::max(scale, std::abs(r[a][a]));
  for (size_t a = 0; a < r.size(); ++a) {
    for (size_t b = 0; b < r.size(); ++b) {
      EXPECT_NEAR(std::abs(cd(fast.At(int(a), int(b))) - r[a][b]), 0.0, 1e-4 * scale) << a << "," << b;
    }
  }
  const Matrix g = ToMatrix(plotter->GetPropagationMatrix());
  ASSERT_EQ(g.size(), 20u);
  const auto expected = QuadraticForms(g, r);
  const auto dirty = plotter->GetDirtyMap();
  for (int i = 0; i < 20; ++i) {
    EXPECT_NEAR(PointValue(*dirty, i), expected[size_t(i)], 1e-4 * expected[size_t(i)]) << i;
    EXPECT_EQ(plotter->GetDirtyValues()[size_t(i)], PointValue(*dirty, i));
  }
  // The point order runs down the columns: point 1 lies one row below point 0.
  const auto points = kQuad.DivideInPoints(5, 4);
  // One element list per array of the group, the second left empty, so the result describes a
  // single point and the first microphone of the first array. That pins the point order
  // independently of the plotter's own matrix.
  const auto steering = ZqDsp::CalculateSteeringMatrix<float>(
      ZqVector<ZqPoint3<float>>{points.At(1, 0)}, {{first->GetMicrophoneElements()[0]}, {}}, MakeGroup(arrays.offsets),
      plotter->GetFrequency(), 343.0f, 48000.0f);
  EXPECT_NEAR(std::abs(cd(steering.At(0, 0)) - g[1][0]), 0.0, 1e-5);

  const auto& psf = plotter->GetPointSpreadFunction();
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_NEAR(psf.At(int(i), int(i)), 1.0f, 1e-5f);
    for (size_t j = 0; j < g.size(); ++j) {
      cd dot = 0.0;
      for (size_t a = 0; a < 7; ++a) dot += std::conj(g[i][a]) * g[j][a];
      // std::norm is the squared magnitude, so this is |g_i^H g_j|^2 / M^2 with M = 7 active
      // microphones.
      EXPECT_NEAR(psf.At(int(i), int(j)), std::norm(dot) / 49.0, 1e-5) << i << "," << j;
    }
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, DamasMatchesPlainGaussSeidel) {
  struct Case {
    int maximumSweeps;
    std::vector<Source> sources;
  };
  const Arrays arrays = OneGrid(4, 0.05f);
  // The limits cover no sweep at all, runs cut short after 1 and 3 sweeps, and a limit high enough
  // to leave the end to the tolerance.
  for (const Case& c : {Case{0, TwoSources()}, Case{1, TwoSources()}, Case{3, TwoSources()}, Case{5000, TwoSources()},
                        Case{5000, {{{0.1f, 0.1f, 1.0f}, 1.0f, 41}}}}) {
    auto plotter = MakePlotter(Method::Damas, arrays, c.maximumSweeps);
    plotter->SetPlotSize(6, 5);
    auto plot = Calculate(*plotter, MakeToneWindow(arrays, kWindow, c.sources, 3000, 100));
    ASSERT_NE(plot, nullptr);
    const auto expected =
        LiteralDamas(plotter->GetDirtyValues(), plotter->GetPointSpreadFunction(), c.maximumSweeps, 0.2);
    // Errors are measured against the dirty map's maximum, because many deconvolved points are
    // clipped to 0 and would leave a relative tolerance of nothing.
    const double top = *std::max_element(plotter->GetDirtyValues().begin(), plotter->GetDirtyValues().end());
    for (int i = 0; i < 30; ++i) {
      EXPECT_NEAR(PointValue(*plotter->GetResultMap(), i), expected.result[size_t(i)], 1e-4 * top)
          << c.maximumSweeps << " point " << i;
      // The published plot falls back to the dirty map when the sweeps did not converge, while the
      // result map checked above keeps the unfinished estimate.
      const double published = expected.ok ? expected.result[size_t(i)] : plotter->GetDirtyValues()[size_t(i)];
      EXPECT_NEAR(PointValue(*plot, i), published, 1e-4 * top) << c.maximumSweeps << " point " << i;
    }
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, CleanMethodsMatchThePlainCrossSpectralUpdates) {
  struct Case {
    Method method;
    int maximumIterations;
  };
  const Arrays arrays = OneGrid(4, 0.05f);
  // Each component leaves at least 0.9 of the current maximum, so after 7 it is still about 0.48
  // of the first one, far above the 0.01 limit. The runs of 1 and 7 therefore check the fallback,
  // and those of 1000 leave room to converge.
  for (const Case& c : {Case{Method::Clean, 1}, Case{Method::Clean, 7}, Case{Method::Clean, 1000},
                        Case{Method::CleanSc, 1}, Case{Method::CleanSc, 7}, Case{Method::CleanSc, 1000}}) {
    auto plotter = MakePlotter(c.method, arrays, c.maximumIterations);
    plotter->SetPlotSize(6, 5);
    auto plot = Calculate(*plotter, MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100));
    ASSERT_NE(plot, nullptr);
    // Read after the calculation, so this relies on the plotter still returning the cross-spectra
    // of the window and not a matrix already reduced by its components. The reference lowers its
    // own copy.
    const auto expected =
        LiteralClean(ToMatrix(plotter->GetPropagationMatrix()), ToMatrix(plotter->GetCrossSpectralMatrix()),
                     c.method == Method::CleanSc, c.maximumIterations, 0.01, 0.1);
    const double top = *std::max_element(plotter->GetDirtyValues().begin(), plotter->GetDirtyValues().end());
    for (int i = 0; i < 30; ++i) {
      EXPECT_NEAR(PointValue(*plotter->GetResultMap(), i), expected.result[size_t(i)], 1e-3 * top)
          << Name(c.method) << " " << c.maximumIterations << " point " << i;
      const double published = expected.ok ? expected.result[size_t(i)] : plotter->GetDirtyValues()[size_t(i)];
      EXPECT_NEAR(PointValue(*plot, i), published, 1e-3 * top) << Name(c.method) << " " << c.maximumIterations;
    }
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, EachMethodFindsPointSourcesAtTheirCells) {
  struct Case {
    Method method;
    std::vector<std::pair<int, int>> cells;
  };
  const Arrays arrays = OneGrid(8, 0.05f);
  // Cells are (column, row) in the default 15 x 10 plot and must be listed in ascending order,
  // because the cells found are sorted that way before the comparison.
  for (const Case& c : {Case{Method::Damas, {{4, 3}}}, Case{Method::Damas, {{3, 2}, {11, 7}}},
                        Case{Method::Clean, {{4, 3}}}, Case{Method::Clean, {{3, 2}, {11, 7}}},
                        Case{Method::CleanSc, {{4, 3}}}, Case{Method::CleanSc, {{3, 2}, {11, 7}}}}) {
    auto plotter = MakePlotter(c.method, arrays);
    std::vector<Source> sources;
    for (const auto& [x, y] : c.cells) {
      // Sources sit exactly on plot points, so no power is split between neighbouring cells. The
      // seed is built from the cell, 302 and 1107 for the pair, which keeps the two signals
      // different.
      sources.push_back({PlotPoint(kQuad, 15, 10, x, y), 1.0f, static_cast<uint32_t>(x * 100 + y)});
    }
    auto plot = Calculate(*plotter, MakeToneWindow(arrays, kWindow, sources, 3000, 100));
    ASSERT_NE(plot, nullptr);
    // The strongest cells are the sources' cells.
    std::vector<std::pair<float, std::pair<int, int>>> cells;
    for (int x = 0; x < 15; ++x) {
      for (int y = 0; y < 10; ++y) cells.push_back({plot->At(x, y), {x, y}});
    }
    std::sort(cells.begin(), cells.end(), std::greater<>());
    std::vector<std::pair<int, int>> strongest;
    // Takes as many of the largest values as there are sources; their order by strength is
    // dropped, since equal amplitudes don't fix which comes first.
    for (size_t i = 0; i < c.cells.size(); ++i) strongest.push_back(cells[i].second);
    std::sort(strongest.begin(), strongest.end());
    EXPECT_EQ(strongest, c.cells) << Name(c.method);
  }
}

// Runs one plotter twice over the same window. Components left over from the first run would add
// to the second, so exact equality shows that the result is cleared.
TEST(NarrowbandDeconvolutionPlotterTest, CleanResultStartsAfreshForEveryWindow) {
  const Arrays arrays = OneGrid(4, 0.05f);
  for (Method method : {Method::Clean, Method::CleanSc}) {
    auto plotter = MakePlotter(method, arrays);
    auto window = MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100);
    auto first = Calculate(*plotter, window);
    auto second = Calculate(*plotter, window);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < first->NumberOfPlotPoints(); ++i) EXPECT_EQ(second->At(i), first->At(i)) << Name(method) << i;
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, CleanScMapOfTheBaselineKernelsEqualsTheDispatchedOneBitForBit) {
  // 7 x 5 points: a stretch of whole vectors and a tail.
  const Arrays arrays = OneGrid(4, 0.05f);
  const auto window = MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100);
  auto calculate = [&] {
    // A new plotter for each run, so that kernels chosen during construction or setup also come
    // under the override below.
    auto plotter = MakePlotter(Method::CleanSc, arrays);
    plotter->SetPlotSize(7, 5);
    return Calculate(*plotter, window);
  };
  const auto dispatched = calculate();
  std::shared_ptr<IntensityPlot> baseline;
  {
    // The override lasts until the end of this block; the scope keeps it away from the comparison
    // and from later tests.
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    baseline = calculate();
  }
  ASSERT_NE(dispatched, nullptr);
  ASSERT_NE(baseline, nullptr);
  for (int i = 0; i < dispatched->NumberOfPlotPoints(); ++i) EXPECT_EQ(dispatched->At(i), baseline->At(i)) << i;
}

// CLEAN-SC whose map is lowered in tiles of a chosen size.
class TiledCleanScPlotter : public TestCleanScPlotter {
 public:
  using NarrowbandCleanScPlotter::SetPointsPerTile;
  using TestCleanScPlotter::TestCleanScPlotter;
};

TEST(NarrowbandDeconvolutionPlotterTest, CleanScMapIsTheSameForEveryTileSize) {
  // 32 x 24 points: several tiles of the default size, and many of the small ones; one tile of
  // the whole map lowers every point by every component (the formula's map, which the tests
  // above compare with the plain updates).
  const Arrays arrays = OneGrid(4, 0.05f);
  const auto window = MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100);
  std::vector<float> first;
  int firstIterations = -1;
  // The whole-map tile must come first, because the first pass supplies the reference values. The
  // 768 points then split into 3 tiles of 256, 48 of 16, and 153 of 5 with a last one of 3.
  for (size_t tile : {size_t{1 << 20}, size_t{256}, size_t{16}, size_t{5}}) {
    // Built by hand and not by MakePlotter, whose base pointer offers no access to the tile
    // setting.
    TiledCleanScPlotter plotter(kInterval, false, 128, 1000, 0.01f, 0.1f);
    plotter.Prepare(arrays);
    plotter.SetPlottingQuad(kQuad);
    plotter.SetFrequencySelection(3000.0f, 3000.0f);
    plotter.SetPlotSize(32, 24);
    plotter.SetPointsPerTile(tile);
    const auto plot = plotter.Calculate(window);
    ASSERT_NE(plot, nullptr);
    // The result map is compared and not the published plot, which would hide differences between
    // tilings if the runs fell back to the dirty map.
    const auto& result = *plotter.GetResultMap();
    std::vector<float> values;
    for (int i = 0; i < result.NumberOfPlotPoints(); ++i) values.push_back(result.At(i));
    if (first.empty()) {
      first = values;
      firstIterations = plotter.GetIterationCount();
      continue;
    }
    EXPECT_EQ(plotter.GetIterationCount(), firstIterations) << tile << " points per tile";
    for (size_t i = 0; i < values.size(); ++i) {
      // Equality is exact: the tile size may change the order of work but not a single rounding.
      EXPECT_EQ(values[i], first[i]) << tile << " points per tile, point " << i;
    }
  }
  // Guards against a trivial match over a few components. At a gain of 0.1 the maximum needs at
  // least 44 components to fall to 0.01 of its start, as 0.9^43 is still about 0.0108.
  EXPECT_GT(firstIterations, 20);
}

TEST(NarrowbandDeconvolutionPlotterTest, NoEnabledMicrophoneGivesNoPlot) {
  for (Method method : {Method::Damas, Method::Clean, Method::CleanSc}) {
    auto array = MakeGridArray(2, 0.05f);
    // These names cover all four microphones of the 2 x 2 grid with its default prefix, so no
    // active row remains and the result is a null plot, not an empty one.
    array->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("M0"), ArrayDescription::MicrophoneName("M1"),
                                       ArrayDescription::MicrophoneName("M2"), ArrayDescription::MicrophoneName("M3")});
    const Arrays arrays{{array}, {ZqPoint3<float>(0, 0, 0)}};
    auto plotter = MakePlotter(method, arrays);
    EXPECT_EQ(Calculate(*plotter, MakeToneWindow(arrays, kWindow, TwoSources(), 3000, 100)), nullptr) << Name(method);
    EXPECT_EQ(plotter->GetActiveElementCount(), 0);
  }
}

TEST(NarrowbandDeconvolutionPlotterTest, SilentWindowGivesAZeroMap) {
  const Arrays arrays = OneGrid(3, 0.05f);
  for (Method method : {Method::Damas, Method::Clean, Method::CleanSc}) {
    auto plotter = MakePlotter(method, arrays);
    // An empty source list leaves the window at its initial zeros.
    auto plot = Calculate(*plotter, MakeToneWindow(arrays, kWindow, {}, 3000, 100));
    ASSERT_NE(plot, nullptr);
    for (int i = 0; i < plot->NumberOfPlotPoints(); ++i) EXPECT_EQ(plot->At(i), 0.0f) << Name(method);
    if (method == Method::Damas) {
      // The mean of the map is 0 here, so the relative change is 0 / 0; this pins that the plotter
      // stops after its first sweep, as LiteralDamas does, and does not run on to its limit.
      EXPECT_EQ(dynamic_cast<NarrowbandDamasPlotter&>(*plotter).GetSweepCount(), 1);
    }
  }
}

}  // namespace

}  // namespace narrowband_deconvolution_plotter_test

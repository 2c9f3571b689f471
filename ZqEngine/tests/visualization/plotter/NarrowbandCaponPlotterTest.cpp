/*
 * Checks the narrowband Capon plotter against a slow, direct evaluation of the same formula and
 * against sources at known places. MakePlotter prepares a plotter for an array layout, and
 * synthetic tone windows are passed to Calculate. LiteralSpectra, Inverse and LiteralMap then
 * rebuild the expected numbers with plain loops in double precision. They read the frequency bin,
 * active elements and steering matrix from the plotter, so those must already match the window
 * under test. Further tests cover bin choice, left-out microphones, changed settings, and windows
 * that give no plot.
 */
#include <core/visualization/plotter/NarrowbandCaponPlotter.h>

#include <gtest/gtest.h>

#include "NarrowbandTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace narrowband_capon_plotter_test {

using namespace narrowband_test;

namespace {

using cd = std::complex<double>;

float Uniform(size_t, size_t) { return 1.0f; }

Arrays OneGrid(int side, float spacing) { return {{MakeGridArray(side, spacing)}, {ZqPoint3<float>(0, 0, 0)}}; }

// Shared by the plotters and by the source placement in the point source test, so that a plot cell
// and a room position stand for the same point.
const ZqQuad3<float> kQuad = FrontQuad(1.0f, 0.75f, 1.0f);

// Equal lower and upper limits select exactly 3000 Hz, which is bin 105. Tests that need another
// frequency set it again afterwards.
std::unique_ptr<TestCaponPlotter> MakePlotter(const Arrays& arrays, bool high = false,
                                              std::function<float(size_t, size_t)> weightOf = Uniform) {
  auto plotter = std::make_unique<TestCaponPlotter>(high, std::move(weightOf));
  plotter->Prepare(arrays);
  plotter->SetPlottingQuad(kQuad);
  plotter->SetFrequencySelection(3000.0f, 3000.0f);
  return plotter;
}

// Inverse of a small complex matrix by Gauss-Jordan elimination with partial pivoting.
std::vector<std::vector<cd>> Inverse(std::vector<std::vector<cd>> a) {
  // The same row operations turn a into the identity and the identity into the inverse. The input
  // must not be singular, since there is no check for a zero pivot.
  const size_t n = a.size();
  std::vector<std::vector<cd>> inv(n, std::vector<cd>(n));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r) {
      // Taking the largest remaining entry of the column avoids dividing by a zero or tiny value
      // when another row offers a better one.
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    // A copy is needed, because the loop overwrites a[c][c] with 1 when k reaches c, and the later
    // columns still have to be divided by the old value.
    const cd d = a[c][c];
    for (size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied for the same reason: the entry itself becomes 0 at k = c, while the rest of the row
      // still needs the factor.
      const cd f = a[r][c];
      for (size_t k = 0; k < n; ++k) {
        a[r][k] -= f * a[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

// The segment spectra by the plain sums, one row per active element.
std::vector<std::vector<cd>> LiteralSpectra(NarrowbandCaponPlotter& plotter, const ZqDataBlock& window,
                                            const std::vector<int64_t>& firstRows) {
  const int rowLength = plotter.GetNumberOfSamplesToAccumulate();
  const int l = plotter.GetDftLength();
  // The plotter's overlap also sets the step between segments. At 48 kHz it is 1680 - 1568 = 112
  // samples.
  const int hop = l - plotter.GetNumberOfSamplesToOverlap();
  const int k = plotter.GetFrequencyIndex();
  const float* data = static_cast<const float*>(window.Data());
  std::vector<std::vector<cd>> x;
  for (size_t a = 0; a < plotter.GetActiveElements().size(); ++a) {
    for (const auto& element : plotter.GetActiveElements()[a]) {
      // The window keeps a row for each channel, including those left out, so the row comes from
      // the channel number and not from the position in the active list.
      const float* row = data + (firstRows[a] + element.channel) * rowLength;
      std::vector<cd> segments;
      // Fifteen segments fill the window exactly: the last starts at 14 * 112 = 1568 and ends at
      // 1568 + 1680 = 3248.
      for (int s = 0; s < 15; ++s) {
        cd sum = 0.0;
        for (int n = 0; n < l; ++n) {
          const double phase = 2.0 * std::numbers::pi * k * n / l;
          // The sum is left unscaled. LiteralMap divides by the squared transform length at the
          // end.
          sum += static_cast<double>(row[s * hop + n]) * cd(std::cos(phase), -std::sin(phase));
        }
        segments.push_back(sum);
      }
      x.push_back(segments);
    }
  }
  return x;
}

// The map by the formula: R, loading (mu / M) trace(R), inverse, 2 |w^H R w| / (N L) per point.
std::vector<double> LiteralMap(NarrowbandCaponPlotter& plotter, const ZqDataBlock& window,
                               const std::vector<int64_t>& firstRows) {
  // Call this after Calculate for the same window. The rows of x then line up with the columns of
  // the steering matrix, both in the order of the active elements.
  const auto x = LiteralSpectra(plotter, window, firstRows);
  const size_t m = x.size();
  std::vector<std::vector<cd>> r(m, std::vector<cd>(m));
  cd trace = 0.0;
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j) {
      for (int s = 0; s < 15; ++s) r[i][j] += x[i][s] * std::conj(x[j][s]) / 15.0;
    }
    trace += r[i][i];
  }
  auto loaded = r;
  // The load is added to a copy, because the weights come from the loaded matrix while the power
  // below is taken with the unloaded one. For 4 microphones each diagonal entry grows by a quarter
  // of the trace.
  for (size_t i = 0; i < m; ++i) loaded[i][i] += trace * (1.0 / static_cast<double>(m));
  const auto inv = Inverse(loaded);
  const auto& a = plotter.GetSteeringMatrix();
  // Both lengths in the formula are the transform length here, so this is 1680 * 1680 at 48 kHz.
  const double nl = static_cast<double>(plotter.GetDftLength()) * plotter.GetDftLength();
  std::vector<double> map;
  for (int p = 0; p < a.GetNumberOfRows(); ++p) {
    std::vector<cd> t(m);
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < m; ++j) t[i] += inv[i][j] * cd(a.At(p, static_cast<int>(j)));
    }
    double d = 0.0;
    // The matrix is Hermitian, so this sum is real apart from rounding and the imaginary part can
    // be dropped.
    for (size_t i = 0; i < m; ++i) d += (std::conj(cd(a.At(p, static_cast<int>(i)))) * t[i]).real();
    cd v = 0.0;
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < m; ++j) v += std::conj(t[i]) * r[i][j] * t[j];
    }
    // The Capon weights are t / d. Leaving the division out of v means that d enters twice here,
    // once for each side of the quadratic form.
    map.push_back(2.0 * std::abs(v) / (d * d * nl));
  }
  return map;
}

// A window is 3248 samples with 1568 shared, so a new one is complete every 1680 samples, or 35
// ms. The minimum time of 0.1015 s equals 4872 samples, one and a half windows.
TEST(NarrowbandCaponPlotterTest, WindowSizesAt48kHz) {
  auto plotter = MakePlotter(OneGrid(2, 0.05f));
  EXPECT_EQ(plotter->GetNumberOfSamplesToAccumulate(), 3248);
  EXPECT_EQ(plotter->GetNumberOfSamplesToOverlap(), 1568);
  EXPECT_EQ(plotter->GetNumberOfDftBins(), 841);
  EXPECT_NEAR(plotter->GetMinimumTimeRequiredForOnePlotFrameInSeconds(), 0.1015, 1e-9);
  EXPECT_EQ(plotter->GetSupportedConfigMainUsageTypes(),
            (std::set<BeamformingConfiguration::ConfigMainUsage>{BeamformingConfiguration::NarrowbandPlotting}));
}

TEST(NarrowbandCaponPlotterTest, FrequencySelectionPicksTheBinOfTheGeometricMean) {
  struct Case {
    float lower, upper;
    int bin;
  };
  auto plotter = MakePlotter(OneGrid(2, 0.05f));
  // The bin is the geometric mean times 841 / 24000, rounded, and at least 1. For 500 and 2000 the
  // mean is 1000, giving 35.04 and bin 35. For 1 Hz the product is 0.035, which is raised to 1 so
  // that the constant part of the signal is not chosen.
  for (const Case& c : {Case{500.0f, 2000.0f, 35}, Case{1000.0f, 1000.0f, 35}, Case{3000.0f, 3000.0f, 105},
                        Case{1.0f, 1.0f, 1}, Case{5.0f, 10.0f, 1}, Case{20000.0f, 24000.0f, 768}}) {
    plotter->SetFrequencies(c.lower, c.upper);
    EXPECT_EQ(plotter->GetFrequencyIndex(), c.bin) << c.lower << ".." << c.upper;
    // The reported frequency is that of the chosen bin, not the requested one: bin 35 gives about
    // 998.8 Hz for a request of 1000 Hz.
    EXPECT_NEAR(plotter->GetFrequency(), c.bin * 24000.0 / 841.0, 1e-2) << c.lower;
    ASSERT_NE(plotter->GetDftCoefficients(), nullptr);
    // Column 1 is the second sample of the transform, where the angle is a single step of the bin,
    // so this entry shows that the coefficients were rebuilt for the new selection.
    EXPECT_NEAR(plotter->GetDftCoefficients()->GetRealPart().At(0, 1), std::cos(2.0 * std::numbers::pi * c.bin / 1680),
                1e-6);
  }
}

TEST(NarrowbandCaponPlotterTest, FrequencyNeedsTheSampleRate) {
  // Built without Prepare, so no array has supplied a sample rate yet.
  TestCaponPlotter plotter(false, Uniform);
  EXPECT_EQ(ZqThrownText([&] { plotter.GetFrequency(); }),
            "runtime_error: NarrowbandCaponPlotter::GetFrequency() Samplerate not initialized");
}

TEST(NarrowbandCaponPlotterTest, PlotSizeFollowsTheResolutionFlag) {
  for (bool high : {false, true}) {
    auto plotter = MakePlotter(OneGrid(2, 0.05f), high);
    auto plot = plotter->Calculate(MakeToneWindow(OneGrid(2, 0.05f), 3248, {{{0, 0, 1}, 1.0f, 3}}, 3000, 50));
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->Size(), high ? ZqSize2<int>(80, 60) : ZqSize2<int>(40, 30));
  }
}

TEST(NarrowbandCaponPlotterTest, LeavesOutDisabledAndUnweightedMicrophones) {
  auto first = MakeGridArray(2, 0.05f, "A");
  auto second = MakeGridArray(2, 0.05f, "B");
  second->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("B2")});
  const Arrays arrays{{first, second}, {ZqPoint3<float>(-0.2f, 0, 0), ZqPoint3<float>(0.2f, 0, 0)}};
  // Microphone 1 of the first array gets weight 0, and "B2" of the second is disabled although its
  // weight is 0.5. Either reason alone must remove the element.
  auto plotter = MakePlotter(arrays, false, [](size_t a, size_t m) { return a == 0 && m == 1 ? 0.0f : 0.5f; });
  plotter->SetPlotSize(6, 5);
  auto window = MakeToneWindow(arrays, 3248, {{{0.3f, 0.2f, 1.0f}, 1.0f, 7}}, 3000, 50);
  ASSERT_NE(plotter->Calculate(window), nullptr);
  ASSERT_EQ(plotter->GetActiveElementCount(), 6u);
  // Channels keep their original numbers when one is left out, so the gaps at 1 and 2 stay
  // visible. Three from each array give the 6 rows and columns expected below.
  const std::vector<std::vector<int>> expected{{0, 2, 3}, {0, 1, 3}};
  for (size_t a = 0; a < 2; ++a) {
    ASSERT_EQ(plotter->GetActiveElements()[a].size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(plotter->GetActiveElements()[a][j].channel, expected[a][j]) << a << "," << j;
      EXPECT_EQ(plotter->GetActiveElements()[a][j].weight, 0.5f);
    }
  }
  EXPECT_EQ(plotter->GetSteeringMatrix().GetNumberOfColumns(), 6);
  EXPECT_EQ(plotter->GetCrossSpectralMatrix().GetNumberOfRows(), 6);
  // Spectra of the second array come from rows 4 + channel.
  const auto literal = LiteralSpectra(*plotter, *window, {0, 4});
  const auto spectra = plotter->CalculateDft(*window);
  for (int j = 0; j < 6; ++j) {
    for (int s = 0; s < 15; ++s) {
      // The added 1 keeps the tolerance from shrinking to nothing where a spectrum value is close
      // to zero.
      EXPECT_NEAR(std::abs(cd(spectra.At(j, s)) - literal[j][s]), 0.0, 1e-3 * (1.0 + std::abs(literal[j][s])))
          << j << "," << s;
    }
  }
}

TEST(NarrowbandCaponPlotterTest, MapFollowsTheLoadedCaponFormula) {
  struct Case {
    std::vector<Source> sources;
  };
  const Arrays arrays = OneGrid(3, 0.04f);
  for (const Case& c : {Case{{{{0.2f, -0.1f, 1.0f}, 1.0f, 11}}},
                        Case{{{{-0.5f, 0.3f, 1.0f}, 1.0f, 12}, {{0.6f, -0.4f, 1.0f}, 0.5f, 13}}}}) {
    auto plotter = MakePlotter(arrays);
    plotter->SetPlotSize(6, 5);
    auto window = MakeToneWindow(arrays, 3248, c.sources, 3000, 60);
    auto plot = plotter->Calculate(window);
    ASSERT_NE(plot, nullptr);
    // Evaluated after Calculate, so that it uses the steering matrix and elements built for this
    // plot.
    const auto expected = LiteralMap(*plotter, *window, {0});
    ASSERT_EQ(static_cast<int>(expected.size()), plot->NumberOfPlotPoints());
    for (int p = 0; p < plot->NumberOfPlotPoints(); ++p) {
      EXPECT_NEAR(plot->At(p), expected[static_cast<size_t>(p)], 2e-3 * expected[static_cast<size_t>(p)]) << p;
    }
  }
}

TEST(NarrowbandCaponPlotterTest, NewFrequencySelectionSteersAtTheNewFrequency) {
  const Arrays arrays = OneGrid(3, 0.04f);
  auto window = MakeToneWindow(arrays, 3248, {{{0.2f, 0.1f, 1.0f}, 1.0f, 21}, {{-0.4f, 0, 1}, 0.7f, 22}}, 2000, 60);
  auto changed = MakePlotter(arrays);
  changed->SetPlotSize(6, 5);
  // This first calculation builds the steering for 3000 Hz. Without it the test could not show
  // that old steering is replaced when the selection changes.
  ASSERT_NE(changed->Calculate(window), nullptr);
  changed->SetFrequencySelection(2000.0f, 2000.0f);
  auto plot = changed->Calculate(window);
  auto fresh = MakePlotter(arrays);
  fresh->SetPlotSize(6, 5);
  fresh->SetFrequencySelection(2000.0f, 2000.0f);
  auto expected = fresh->Calculate(window);
  ASSERT_NE(plot, nullptr);
  ASSERT_NE(expected, nullptr);
  for (int p = 0; p < plot->NumberOfPlotPoints(); ++p) {
    // Exact equality is expected, since both plotters should perform the same operations on the
    // same window, and any steering left from 3000 Hz would show up.
    EXPECT_EQ(plot->At(p), expected->At(p)) << p;
  }
}

// Doubling the samples multiplies the cross-spectral matrix by 4, and the load with it, because it
// is a share of the trace. The weights therefore stay the same and the power grows by 4. A load of
// fixed size would break this.
TEST(NarrowbandCaponPlotterTest, DoubledSamplesGiveFourTimesThePower) {
  const Arrays arrays = OneGrid(3, 0.04f);
  auto plotter = MakePlotter(arrays);
  plotter->SetPlotSize(6, 5);
  auto window = MakeToneWindow(arrays, 3248, {{{0.2f, 0.1f, 1.0f}, 1.0f, 21}, {{-0.4f, 0, 1}, 0.7f, 22}}, 3000, 60);
  auto first = plotter->Calculate(window);
  auto again = plotter->Calculate(window);
  float* samples = static_cast<float*>(window->Data());
  // The window is changed in place, so both calculations with the original samples have to come
  // before this loop.
  for (size_t i = 0; i < window->Size() / sizeof(float); ++i) samples[i] *= 2.0f;
  auto doubled = plotter->Calculate(window);
  for (int p = 0; p < first->NumberOfPlotPoints(); ++p) {
    EXPECT_EQ(again->At(p), first->At(p)) << p;
    EXPECT_NEAR(doubled->At(p), 4.0f * first->At(p), 1e-4f * first->At(p)) << p;
  }
}

// The plot cell of the maximum within the given radius of (x, y) must be (x, y).
void ExpectPeakAt(const IntensityPlot& plot, int x, int y, int radius) {
  for (int dx = -radius; dx <= radius; ++dx) {
    for (int dy = -radius; dy <= radius; ++dy) {
      const int cx = x + dx, cy = y + dy;
      // Skips the centre, which cannot be less than itself, and cells beyond the plot edge. The
      // strict comparison makes a flat top fail.
      if ((dx == 0 && dy == 0) || cx < 0 || cy < 0 || cx >= plot.Width() || cy >= plot.Height()) continue;
      EXPECT_LT(plot.At(cx, cy), plot.At(x, y)) << "around " << x << "," << y << " at " << cx << "," << cy;
    }
  }
}

TEST(NarrowbandCaponPlotterTest, FindsPointSourcesAtTheirCells) {
  struct Case {
    std::vector<std::pair<int, int>> cells;
  };
  const Arrays arrays = OneGrid(8, 0.05f);
  for (const Case& c : {Case{{{10, 8}}}, Case{{{30, 20}}}, Case{{{10, 8}, {30, 22}}}}) {
    auto plotter = MakePlotter(arrays);
    std::vector<Source> sources;
    for (const auto& [x, y] : c.cells) {
      // The 40 by 30 grid must match the plot size used without the high resolution flag, or the
      // source would lie at another cell. The last value differs between cells, 1008 for (10, 8)
      // and 3022 for (30, 22).
      sources.push_back({PlotPoint(kQuad, 40, 30, x, y), 1.0f, static_cast<uint32_t>(x * 100 + y)});
    }
    // Bin 105 of 841 at 48 kHz.
    auto plot = plotter->Calculate(MakeToneWindow(arrays, 3248, sources, 105 * 24000.0f / 841.0f, 40));
    ASSERT_NE(plot, nullptr);
    for (const auto& [x, y] : c.cells) {
      // In the case with two sources the cells are 20 columns apart, so the neighbourhoods of
      // radius 4 do not touch and each peak is judged by itself.
      ExpectPeakAt(*plot, x, y, 4);
    }
  }
}

TEST(NarrowbandCaponPlotterTest, NoWeightedMicrophoneGivesNoPlot) {
  auto plotter = MakePlotter(OneGrid(2, 0.05f), false, [](size_t, size_t) { return 0.0f; });
  // With no microphone left there is nothing to steer, and the result is a null plot rather than
  // an exception.
  EXPECT_EQ(plotter->Calculate(MakeToneWindow(OneGrid(2, 0.05f), 3248, {{{0, 0, 1}, 1.0f, 3}}, 3000, 50)), nullptr);
  EXPECT_EQ(plotter->GetActiveElementCount(), 0u);
}

// Silence gives no map, and its error is logged once for each run of silent windows, not once
// per window (28 a second).
TEST(NarrowbandCaponPlotterTest, SilentWindowsGiveNoPlotAndLogOncePerRun) {
  const Arrays arrays = OneGrid(2, 0.05f);
  auto plotter = MakePlotter(arrays);
  // The empty source list makes the window silent. The load is a share of the trace, so a zero
  // matrix stays zero after loading and cannot be inverted.
  const auto silent = [&] { return MakeToneWindow(arrays, 3248, {}, 3000, 50); };
  const auto tone = [&] { return MakeToneWindow(arrays, 3248, {{{0, 0, 1}, 1.0f, 3}}, 3000, 50); };
  ZqLogCapture log;
  const auto logged = [&] { return log.CountAt(1, "matrix not invertible; no map until sound returns"); };
  for (int window = 0; window < 5; ++window) {
    EXPECT_EQ(plotter->Calculate(silent()), nullptr) << window;
  }
  EXPECT_EQ(logged(), 1u);
  // The next window with sound is calculated as usual, and a later silence is logged again.
  EXPECT_NE(plotter->Calculate(tone()), nullptr);
  EXPECT_EQ(plotter->Calculate(silent()), nullptr);
  EXPECT_EQ(plotter->Calculate(silent()), nullptr);
  // The count covers the whole test: one message for the first run of five windows and one for the
  // run of two after the tone. The window with sound is what allows the message again.
  EXPECT_EQ(logged(), 2u);
}

}  // namespace

}  // namespace narrowband_capon_plotter_test

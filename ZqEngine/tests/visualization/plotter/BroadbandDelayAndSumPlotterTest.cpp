/*
 * Checks a broadband delay-and-sum plotter through a test subclass that exposes its internal
 * sizes, weights, offsets and working plot. The tests follow one path: prepare arrays and
 * microphone weights, set the plot parameters, build a sample window sized from the plotter, then
 * calculate with a fresh parameter snapshot and compare the map. Expected values come from
 * hand-worked sizes, from a slow direct DFT of the same formula, or from a second calculation
 * under other CPU features or parameters. Preparation has to come before a window is made, because
 * the window layout depends on the prepared channels and delays.
 */
#include <core/dsp/fft/ZqSoundWeighting.h>
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include "PlotterTestSupport.h"
#include "support/ZqErrorText.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace broadband_delay_and_sum_plotter_test {

using namespace plotter_test;

namespace {

// 35 ms in nanoseconds. At 48 kHz this is 0.035 * 48000 = 1680 samples, the beam length the size
// checks and the direct formula below rely on.
const ZqTimeInterval kInterval(35000000);

float Uniform(size_t, size_t) { return 1.0f; }

// One 4 x 4 array of 5 cm spacing at the origin, weights summing to 1.
std::unique_ptr<TestBroadbandPlotter> SmallPlotter(BroadbandDelayAndSumPlotter::PlottingMode mode) {
  // Preparation fixes the geometry and weights; the setters after it only change parameters, which
  // reach a calculation through the snapshot taken in Calculate.
  auto plotter = std::make_unique<TestBroadbandPlotter>(kInterval, mode);
  plotter->Prepare({MakeGridArray(4, 0.05f)}, MakeGroup({ZqPoint3<float>(0, 0, 0)}),
                   [](size_t, size_t) { return 1.0f / 16.0f; });
  plotter->SetSoundWeighting(ZqWeightings::NoWeighting);
  plotter->SetSoundPowerAverage(ZqWeightings::Sum);
  plotter->SetPlottingQuad(FrontQuad(1.0f, 0.7f, 1.0f));
  return plotter;
}

// Returns the row-major index of the largest value. The strict comparison keeps the first of equal
// maxima, and the plot must have at least one point because index 0 is the starting candidate.
int ArgMax(const IntensityPlot& plot) {
  int best = 0;
  for (int k = 1; k < plot.NumberOfPlotPoints(); ++k) {
    if (plot.At(k) > plot.At(best)) {
      best = k;
    }
  }
  return best;
}

// Takes the snapshot at the moment of the call, so setter calls made since the last calculation
// are included. The window is held by shared pointer, so a test can pass the same one again.
std::shared_ptr<IntensityPlot> Calculate(TestBroadbandPlotter& plotter, std::shared_ptr<ZqDataBlock> window) {
  return plotter.CalculatePlot(std::move(window), plotter.TakeParameterSnapshot());
}

// The two smaller modes share a 14 x 10 grid and differ in the element set; the large mode keeps
// the high-resolution elements and doubles each side, giving 560 points instead of 140.
TEST(BroadbandDelayAndSumPlotterTest, ModesChooseSizeAndElementSet) {
  struct Case {
    BroadbandDelayAndSumPlotter::PlottingMode mode;
    int width, height;
    BroadbandDelayAndSumPlotter::ElementSetSize elements;
  };
  for (const Case& c :
       {Case{BroadbandDelayAndSumPlotter::LowResolution, 14, 10, BroadbandDelayAndSumPlotter::LowResolutionElements},
        Case{BroadbandDelayAndSumPlotter::HighResolution, 14, 10, BroadbandDelayAndSumPlotter::HighResolutionElements},
        Case{BroadbandDelayAndSumPlotter::HighResolutionLarge, 28, 20,
             BroadbandDelayAndSumPlotter::HighResolutionElements}}) {
    auto plotter = SmallPlotter(c.mode);
    EXPECT_EQ(plotter->GetElementSetSize(), c.elements) << c.mode;
    auto plot = Calculate(*plotter, MakeNoiseWindow(*plotter, 1));
    EXPECT_EQ(plot->Size(), ZqSize2<int>(c.width, c.height)) << c.mode;
    EXPECT_EQ(plotter->GetPlotPoints().size(), static_cast<size_t>(c.width * c.height)) << c.mode;
  }
}

TEST(BroadbandDelayAndSumPlotterTest, SetUpSizesAt48kHz) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::HighResolution);
  // 1680 beam samples are padded to the next power of two, 2048, whose one-sided spectrum has 2048
  // / 2 + 1 = 1025 bins.
  EXPECT_EQ(plotter->BeamSamples(), 1680);
  EXPECT_EQ(plotter->GetFftSize().Value(), 2048u);
  EXPECT_EQ(plotter->GetFrequencyEnvelope().size(), 1025u);
  // Aperture: the diagonal of 15 cm x 15 cm.
  const int expectedDelay = static_cast<int>(std::sqrt(2.0f) * 0.15f / 343.0 * 48000.0);
  EXPECT_NEAR(plotter->GetMaximumDelay(), expectedDelay, 1);
  // A delay can go either way, so the window needs the maximum delay as spare samples on both
  // sides of the beam: with 29 samples that is 58 extra and 1738 in all.
  EXPECT_EQ(plotter->GetNumberOfSamplesToOverlap(), 2 * plotter->GetMaximumDelay());
  EXPECT_EQ(plotter->GetNumberOfSamplesToAccumulate(), 1680 + 2 * plotter->GetMaximumDelay());
  EXPECT_DOUBLE_EQ(plotter->GetMinimumTimeRequiredForOnePlotFrameInSeconds(),
                   2.0 * plotter->GetNumberOfSamplesToAccumulate() / 48000.0);
  EXPECT_EQ(
      plotter->GetSupportedConfigMainUsageTypes(),
      (std::set<BeamformingConfiguration::ConfigMainUsage>{BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                           BeamformingConfiguration::BroadbandPlottingHighResolution}));
}

// A lone microphone has no aperture, so no delay margin is added and the window is exactly the
// beam length.
TEST(BroadbandDelayAndSumPlotterTest, SingleMicrophoneNeedsNoOverlap) {
  TestBroadbandPlotter plotter(kInterval, BroadbandDelayAndSumPlotter::LowResolution);
  plotter.Prepare({MakeGridArray(1, 0.05f)}, MakeGroup({ZqPoint3<float>(0, 0, 0)}), Uniform);
  EXPECT_EQ(plotter.GetMaximumDelay(), 0);
  EXPECT_EQ(plotter.GetNumberOfSamplesToAccumulate(), 1680);
}

// The last argument of Prepare is the sound speed here; 1.0 is refused with an exception during
// preparation, before any window is processed.
TEST(BroadbandDelayAndSumPlotterTest, SetUpNeedsTheSoundSpeed) {
  TestBroadbandPlotter plotter(kInterval, BroadbandDelayAndSumPlotter::LowResolution);
  EXPECT_EQ(ZqThrownText([&] {
              plotter.Prepare({MakeGridArray(2, 0.05f)}, MakeGroup({ZqPoint3<float>(0, 0, 0)}), Uniform, 1.0);
            }),
            "runtime_error: SoundSpeed is wrong");
}

// Normalized coordinates run from -1 to 1 on both axes and map to row * 14 + column. The centre
// gives column 7, row 5, so 5 * 14 + 7 = 77. Values outside the range are clamped per axis: (5,
// -3) becomes column 13, row 0, index 13, and (-2, 2) becomes column 0, row 9, index 126.
TEST(BroadbandDelayAndSumPlotterTest, EraserPointsMapToPlotIndices) {
  struct Case {
    float x, y;
    int expected;
  };
  for (const Case& c : {Case{0.0f, 0.0f, 77}, Case{-1.0f, -1.0f, 0}, Case{1.0f, 1.0f, 139}, Case{5.0f, -3.0f, 13},
                        Case{-2.0f, 2.0f, 126}, Case{1.0f, -1.0f, 13}}) {
    EXPECT_EQ(BroadbandDelayAndSumPlotter::CalculateEraserPointIndex(ZqPoint2<float>(c.x, c.y), ZqSize2<int>(14, 10)),
              c.expected)
        << c.x << "," << c.y;
  }
}

// Setting the same point twice must not store it twice, and a different point replaces the old one
// instead of joining it. The snapshot holds a list, but after these calls it has at most one
// entry.
TEST(BroadbandDelayAndSumPlotterTest, KeepsOneEraserPoint) {
  TestBroadbandPlotter plotter(kInterval, BroadbandDelayAndSumPlotter::LowResolution);
  plotter.SetSoundSpeed(343.0);
  plotter.SetEraserPointInNormalizedXY(0.5f, 0.5f);
  plotter.SetEraserPointInNormalizedXY(0.5f, 0.5f);
  EXPECT_EQ(plotter.TakeParameterSnapshot()->eraserPoints, (std::vector<ZqPoint2<float>>{{0.5f, 0.5f}}));
  plotter.SetEraserPointInNormalizedXY(-0.5f, 0.25f);
  EXPECT_EQ(plotter.TakeParameterSnapshot()->eraserPoints, (std::vector<ZqPoint2<float>>{{-0.5f, 0.25f}}));
  plotter.ResetEraser();
  EXPECT_TRUE(plotter.TakeParameterSnapshot()->eraserPoints.empty());
}

TEST(BroadbandDelayAndSumPlotterTest, PointSourcePeaksAtItsCell) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::HighResolution);
  // This grid must use the same size and quad as the plotter, since its room coordinates place the
  // source exactly on a cell centre of the calculated map.
  IntensityPlot grid(14, 10, FrontQuad(1.0f, 0.7f, 1.0f));
  const auto rooms = grid.PlotRoomCoordinates();
  struct Case {
    int column, row;
  };
  for (const Case& c : {Case{7, 5}, Case{2, 2}, Case{11, 7}, Case{0, 9}, Case{13, 0}}) {
    auto window = MakeSourceWindow(*plotter, rooms->At(c.row, c.column), 7u + c.column);
    auto plot = Calculate(*plotter, window);
    // Points are stored row by row, so the cell at column 2, row 2 is expected at 2 * 14 + 2 = 30.
    // Corner cells are included to catch swapped axes or a flipped direction.
    EXPECT_EQ(ArgMax(*plot), c.row * 14 + c.column) << c.column << "," << c.row;
  }
}

// The value of a point by the formula, written out: beam over N samples, DFT to L bins, one-sided
// power over N^2, weighted, times N / L.
double DirectValue(const float* window, const std::vector<std::pair<int, float>>& taps, int n, int fftLength,
                   const std::vector<float>& weights) {
  // Each tap is an offset into the flat window plus a weight. The offset already contains the
  // channel's row and its delay, so offset + n must stay inside the window. Sums are kept in
  // double so that rounding here stays far below the compared tolerance.
  std::vector<double> beam(static_cast<size_t>(n), 0.0);
  for (const auto& [offset, weight] : taps) {
    for (int t = 0; t < n; ++t) {
      beam[t] += static_cast<double>(weight) * window[offset + t];
    }
  }
  double sum = 0.0;
  // Only n samples are summed while the bin spacing follows fftLength, which equals zero-padding
  // the beam. The weights need fftLength / 2 + 1 entries. Bin 0 counts once and the later bins
  // twice, to stand for their negative-frequency partners.
  for (int k = 0; k <= fftLength / 2; ++k) {
    std::complex<double> x = 0.0;
    for (int t = 0; t < n; ++t) {
      x += beam[t] * std::polar(1.0, -2.0 * std::numbers::pi * k * t / fftLength);
    }
    const double power = (k == 0 ? 1.0 : 2.0) * std::norm(x) / (static_cast<double>(n) * n);
    sum += power * weights[k];
  }
  // By Parseval the padded two-sided power sum is fftLength times the beam's energy. After the
  // division by n squared, the factor n / fftLength therefore leaves about the mean square of the
  // beam for unit weights, whatever the padding.
  return sum * n / fftLength;
}

// Two arrays of different size, one disabled microphone, uneven and zero weights.
std::unique_ptr<TestBroadbandPlotter> MixedPlotter() {
  auto first = MakeGridArray(3, 0.06f, "F");
  auto second = MakeGridArray(4, 0.04f, "S");
  second->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("S5")});
  auto plotter = std::make_unique<TestBroadbandPlotter>(kInterval, BroadbandDelayAndSumPlotter::HighResolutionLarge);
  // Microphone 2 of both arrays gets weight zero; the others differ by array and index, for
  // example 0.01 * (1 + 1 + 3) = 0.05 for microphone 3 of the second array. Uneven weights make a
  // mix-up of channels show in the result.
  plotter->Prepare({first, second}, MakeGroup({ZqPoint3<float>(-0.2f, 0, 0), ZqPoint3<float>(0.25f, 0.1f, 0.05f)}),
                   [](size_t a, size_t m) { return m == 2 ? 0.0f : 0.01f * static_cast<float>(1 + a + m); });
  plotter->SetSoundWeighting(ZqWeightings::AWeighting);
  plotter->SetSoundPowerAverage(ZqWeightings::Fast);
  plotter->SetPlottingQuad(FrontQuad(1.5f, 1.0f, 1.2f));
  plotter->SetFrequencyEnvelopeFunction([](float hz) { return hz < 6000.0f ? 1.0f : 0.5f; });
  return plotter;
}

TEST(BroadbandDelayAndSumPlotterTest, WeightsOnlyEnabledMicrophonesWithAWeight) {
  auto plotter = MixedPlotter();
  Calculate(*plotter, MakeNoiseWindow(*plotter, 3));
  const auto& weighted = plotter->GetWeightedMicrophones();
  ASSERT_EQ(weighted.size(), 2u);
  EXPECT_EQ(weighted[0].size(), 8u);   // 9 less the zero weight
  EXPECT_EQ(weighted[1].size(), 14u);  // 16 less the zero weight and the disabled one
  // The entries pair a microphone's index within its array with its weight. Left-out microphones
  // are absent from the list, so a position in the list is not a microphone index.
  for (const auto& [element, weight] : weighted[1]) {
    EXPECT_NE(element, 5);
    EXPECT_NE(element, 2);
  }
  // Changing the signals of the left-out channels (rows 2, 9 + 2 and 9 + 5) changes nothing.
  auto window = MakeNoiseWindow(*plotter, 4);
  auto before = Calculate(*plotter, window);
  float* data = static_cast<float*>(window->Data());
  const int rowLength = plotter->SamplesPerWindow();
  // Rows number the channels across arrays, so the second array starts at row 9. Exact equality is
  // demanded afterwards because a skipped channel must not enter the sum at all, not even with
  // weight zero.
  for (int row : {2, 11, 14}) {
    for (int s = 0; s < rowLength; ++s) {
      data[row * rowLength + s] = 100.0f;
    }
  }
  auto after = Calculate(*plotter, window);
  for (int k = 0; k < before->NumberOfPlotPoints(); ++k) {
    EXPECT_EQ(before->At(k), after->At(k)) << k;
  }
}

TEST(BroadbandDelayAndSumPlotterTest, BlockedSumsEqualThePlainFormula) {
  struct Case {
    const char* name;
    bool vectorExtensions;
  };
  for (const Case& c : {Case{"portable", false}, Case{"fastest", true}}) {
    // The optional lets the override be conditional and still last for the whole iteration. It is
    // declared before the plotter so that set-up and calculation both run under it.
    std::optional<ZqScopedCpuFeaturesOverride> scalar;
    if (!c.vectorExtensions) {
      scalar.emplace(CpuFeatures{});
    }
    auto plotter = MixedPlotter();
    auto window = MakeNoiseWindow(*plotter, 3);
    auto plot = Calculate(*plotter, window);
    for (const auto& point : plotter->GetPlotPoints()) {
      EXPECT_TRUE(point->calculated);
    }

    const auto& weighted = plotter->GetWeightedMicrophones();
    const float* data = static_cast<const float*>(window->Data());
    // The samples of the 28 x 20 map are the first point, the end of the first row, an inner point
    // (row 10, column 1) and the last point. The direct DFT is too slow to run on all 560.
    for (int index : {0, 27, 281, 559}) {
      const auto& point = *plotter->GetPlotPoints()[index];
      std::vector<std::pair<int, float>> taps;
      for (size_t a = 0; a < weighted.size(); ++a) {
        for (size_t j = 0; j < weighted[a].size(); ++j) {
          // offsets[a][j] and weighted[a][j] are parallel: j counts the weighted microphones of
          // array a, not all its microphones.
          taps.emplace_back(point.offsets[a][j], weighted[a][j].second);
        }
      }
      const double expected = DirectValue(data, taps, 1680, 2048, plotter->GetCombinedWeights());
      EXPECT_NEAR(plot->At(index), expected, 1e-4 * expected) << c.name << " " << index;
    }

    // The values are copied out first, because the point-by-point pass below writes its results to
    // the working plot and must not be compared with itself.
    std::vector<float> blocked(plot->PlotDataPtr(), plot->PlotDataPtr() + plot->NumberOfPlotPoints());
    for (const auto& point : plotter->GetPlotPoints()) {
      plotter->CalculatePlotPointValue(point.get());
    }
    const auto plain = plotter->GetWorkingPlot();
    for (int k = 0; k < plain->NumberOfPlotPoints(); ++k) {
      EXPECT_NEAR(blocked[k], plain->At(k), 1e-4f * plain->At(k)) << c.name << " " << k;
    }
  }
}

TEST(BroadbandDelayAndSumPlotterTest, VectorKernelsGiveTheSameMapBitForBit) {
  // 81 microphones: several groups of rows and a group that is not full; 1680 samples end
  // in a stretch shorter than a pass.
  const CpuFeatures detected = DetectCpuFeatures();
  // Without both features neither forced path can run on this processor, so the test is skipped
  // rather than failed.
  if (!detected.avx2 || !detected.fma3) {
    GTEST_SKIP() << "the processor has no AVX2 with FMA3";
  }
  auto plotter = std::make_unique<TestBroadbandPlotter>(kInterval, BroadbandDelayAndSumPlotter::HighResolutionLarge);
  // Weights cycle from 0.01 to 0.07 and are never zero, so all 81 microphones take part and the
  // last group of rows stays partly filled.
  plotter->Prepare({MakeGridArray(9, 0.05f)}, MakeGroup({ZqPoint3<float>(0, 0, 0)}),
                   [](size_t, size_t m) { return 0.01f * static_cast<float>(1 + m % 7); });
  plotter->SetSoundWeighting(ZqWeightings::AWeighting);
  plotter->SetPlottingQuad(FrontQuad(1.5f, 1.0f, 1.2f));
  auto window = MakeNoiseWindow(*plotter, 4);
  // The kernels chosen by measurement, then each path forced.
  auto chosen = Calculate(*plotter, window);
  struct Forced {
    const char* name;
    CpuFeatures features;
  };
  std::vector<Forced> forced;
  if (detected.avx512f) {
    forced.push_back({"avx512", detected});
  }
  // Clearing only the AVX-512 flag steers a processor that has it to the AVX2 path, so both paths
  // are compared on one machine.
  CpuFeatures avx2 = detected;
  avx2.avx512f = false;
  forced.push_back({"avx2", avx2});
  for (const Forced& f : forced) {
    ZqScopedCpuFeaturesOverride override(f.features);
    auto map = Calculate(*plotter, window);
    ASSERT_EQ(chosen->NumberOfPlotPoints(), map->NumberOfPlotPoints());
    for (int k = 0; k < chosen->NumberOfPlotPoints(); ++k) {
      // Floating-point addition depends on order and rounding, so equality without a tolerance
      // holds only if the kernels add the rows in the same order and round at the same steps. A
      // change to one kernel's summation has to be made in the others too.
      EXPECT_EQ(chosen->At(k), map->At(k)) << f.name << " " << k;
    }
  }
}

TEST(BroadbandDelayAndSumPlotterTest, OffsetsFollowTheClampedDelays) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  // A quad far to the side pushes delays beyond the aperture bound.
  plotter->SetPlottingQuad(FrontQuad(30.0f, 30.0f, 0.1f));
  Calculate(*plotter, MakeNoiseWindow(*plotter, 2));
  const int rowLength = plotter->SamplesPerWindow();
  const int maximum = plotter->GetMaximumDelay();
  for (const auto& point : plotter->GetPlotPoints()) {
    for (size_t j = 0; j < point->offsets[0].size(); ++j) {
      const int row = plotter->GetWeightedMicrophones()[0][j].first;
      // Undoes the offset layout row * rowLength + maximum + delay. With the delay held within
      // plus or minus maximum, a beam starts between sample 0 and 2 * maximum of its row; an
      // unclamped delay would read into a neighbouring channel. The element index serves as the
      // row because there is only one array.
      const int delay = point->offsets[0][j] - row * rowLength - maximum;
      EXPECT_GE(delay, -maximum);
      EXPECT_LE(delay, maximum);
    }
  }
}

TEST(BroadbandDelayAndSumPlotterTest, SoundWeightingFactors) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  // B weighting is refused with an exception, while both unweighted kinds give a factor of one for
  // each of the 1025 bins.
  EXPECT_EQ(ZqThrownText([&] { plotter->UpdateSoundWeighting(ZqWeightings::BWeighting); }),
            "runtime_error: void BroadbandDelayAndSumPlotter::UpdateSoundWeighting(ZqWeightings::SoundWeighting): "
            "Invalid or unsupported sound weighting.");
  for (auto weighting : {ZqWeightings::NoWeighting, ZqWeightings::NoWeightingPa}) {
    plotter->UpdateSoundWeighting(weighting);
    EXPECT_EQ(plotter->GetSoundWeightingFactors(), std::vector<float>(1025, 1.0f)) << weighting;
  }
  plotter->UpdateSoundWeighting(ZqWeightings::AWeighting);
  EXPECT_EQ(plotter->GetSoundWeightingFactors(),
            ZqFft::GetSoundWeighting(ZqWeightings::AWeighting, false, 48000.0, 1025, ZqFft::SingleSided));
}

TEST(BroadbandDelayAndSumPlotterTest, RefusedWeightingGivesNoPlotAndKeepsThePreviousFactors) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  plotter->SetSoundWeighting(ZqWeightings::CWeighting);
  Calculate(*plotter, MakeNoiseWindow(*plotter, 1));
  // A copy, not a reference, so that the later calculations cannot change the value compared at
  // the end.
  const std::vector<float> before = plotter->GetSoundWeightingFactors();
  plotter->SetSoundWeighting(ZqWeightings::BWeighting);
  EXPECT_THROW(Calculate(*plotter, MakeNoiseWindow(*plotter, 2)), std::runtime_error);
  // No setter is called after the failure, yet the next calculation succeeds: the refused
  // weighting is reported once, and the C weighting factors stay in use.
  EXPECT_NE(Calculate(*plotter, MakeNoiseWindow(*plotter, 3)), nullptr);
  EXPECT_EQ(plotter->GetSoundWeightingFactors(), before);
}

TEST(BroadbandDelayAndSumPlotterTest, EnvelopeIsSquaredPerBinAndSetsTheCentreFrequency) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  EXPECT_EQ(plotter->GetCentreFrequency(), 8000.0f);
  plotter->UpdateEnvelopeWeighting([](float) { return 1.0f; });
  // A flat envelope over bins 0 to 1024 has its mean at bin 512. Scaled by 24000 / 1025 this gives
  // about 11988 Hz, the same as 1024 / 2050 * 24000.
  EXPECT_NEAR(plotter->GetCentreFrequency(), 1024.0 / 2050.0 * 24000.0, 0.01);
  // 23.4375 Hz is the bin width, 48000 / 2048. The comparison includes bin 10, so bins 0 to 10
  // pass with 2 squared = 4 and bin 11 is the first zero.
  plotter->UpdateEnvelopeWeighting([](float hz) { return hz <= 23.4375f * 10 ? 2.0f : 0.0f; });
  const auto& envelope = plotter->GetFrequencyEnvelope();
  ASSERT_EQ(envelope.size(), 1025u);
  EXPECT_EQ(envelope[10], 4.0f);
  EXPECT_EQ(envelope[11], 0.0f);
  // Mean bin 5 over 1025 bins of half the sample rate.
  EXPECT_NEAR(plotter->GetCentreFrequency(), 5.0 / 1025.0 * 24000.0, 0.01);
  // An empty function is not treated as a flat envelope; calling it throws.
  EXPECT_THROW(plotter->UpdateEnvelopeWeighting({}), std::bad_function_call);
}

TEST(BroadbandDelayAndSumPlotterTest, EnvelopeSelectsTheBand) {
  // Zero envelope below 1 kHz: a window of a 500 Hz tone gives (almost) nothing.
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  const int rowLength = plotter->SamplesPerWindow();
  // The noise window only supplies a block of the right layout; the loop overwrites all samples
  // with the same tone in each channel.
  auto window = MakeNoiseWindow(*plotter, 1);
  float* data = static_cast<float*>(window->Data());
  for (int row = 0; row < plotter->Channels(); ++row) {
    for (int s = 0; s < rowLength; ++s) {
      data[row * rowLength + s] = std::sin(2.0f * std::numbers::pi_v<float> * 500.0f * s / 48000.0f);
    }
  }
  auto all = Calculate(*plotter, window);
  plotter->SetFrequencyEnvelopeFunction([](float hz) { return hz < 1000.0f ? 0.0f : 1.0f; });
  auto high = Calculate(*plotter, window);
  for (int k = 0; k < all->NumberOfPlotPoints(); ++k) {
    // The tone lies between bins 21 and 22, and the envelope removes bins 0 to 42. What remains is
    // leakage from the finite window, hence a one percent bound instead of zero.
    EXPECT_LT(high->At(k), 0.01f * all->At(k)) << k;
  }
}

TEST(BroadbandDelayAndSumPlotterTest, EraserLeavesAThousandthOfThePointsPower) {
  IntensityPlot grid(14, 10, FrontQuad(1.0f, 0.7f, 1.0f));
  const auto rooms = grid.PlotRoomCoordinates();
  struct Case {
    float x, y;
    int column, row;
  };
  for (const Case& c : {Case{0.0f, 0.0f, 7, 5}, Case{-1.0f, -1.0f, 0, 0}, Case{1.0f, 1.0f, 13, 9}}) {
    // A new plotter for each case keeps an earlier eraser point out of the reference value, which
    // has to be taken before the eraser is set.
    auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
    const int index = c.row * 14 + c.column;
    const auto room = rooms->At(c.row, c.column);
    const float before = Calculate(*plotter, MakeSourceWindow(*plotter, room, 11))->At(index);
    plotter->SetEraserPointInNormalizedXY(c.x, c.y);
    auto window = MakeSourceWindow(*plotter, room, 11);
    const float after = Calculate(*plotter, window)->At(index);
    // The eraser damps instead of blanking: the source's own cell keeps 1/1000 of its power, 30 dB
    // less, within a tenth of that ratio. The normalized point and the cell must name the same
    // index, as (1, 1) and column 13, row 9 do.
    EXPECT_NEAR(after / before, 1e-3f, 1e-4f) << c.x << "," << c.y;
  }
}

// After cleaning, a calculation returns a null plot instead of throwing, so a caller has to check
// the result before using it.
TEST(BroadbandDelayAndSumPlotterTest, CleanDropsPlotAndPoints) {
  auto plotter = SmallPlotter(BroadbandDelayAndSumPlotter::LowResolution);
  Calculate(*plotter, MakeNoiseWindow(*plotter, 1));
  plotter->MethodSpecificClean();
  EXPECT_TRUE(plotter->GetPlotPoints().empty());
  EXPECT_EQ(plotter->GetWorkingPlot(), nullptr);
  // A window taken before the clean gives no plot.
  EXPECT_EQ(Calculate(*plotter, MakeNoiseWindow(*plotter, 1)), nullptr);
}

}  // namespace

}  // namespace broadband_delay_and_sum_plotter_test

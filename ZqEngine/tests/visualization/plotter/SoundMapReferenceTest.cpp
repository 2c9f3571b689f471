// Sound maps checked against numpy (tests/data/visualization/sound_map_reference.py, run by
// Debian's python3): a 64-microphone point-source recording made by numpy must peak at the
// source's cell in every map kind, and the narrowband maps of one fixed window must equal the
// literal formulas evaluated in double precision.

#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/NarrowbandCaponPlotter.h>
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include <gtest/gtest.h>

#include "NarrowbandTestSupport.h"
#include "support/ZqReferenceTool.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sound_map_reference_test {

using namespace narrowband_test;

namespace {

// The broadband plotter and the three deconvolution plotters are built with this one interval. The
// Capon plotter takes none.
const ZqTimeInterval kInterval(35000000);

// Runs the Python script in the given mode, with input as the text handed to it, and returns what
// it printed. The mode becomes part of a command line, so it must stay a plain word. When the
// result is empty, the callers first ask for numpy and only then report the script itself as
// failed.
std::optional<std::string> Reference(const std::string& mode, const std::string& input) {
  return ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/visualization/sound_map_reference.py " + mode, input);
}

// Microphone positions in the group frame, in channel order.
std::vector<ZqPoint3<float>> MicrophonePositions(const Arrays& arrays) {
  // The order is array by array, then element by element. The script gets positions and signal
  // rows as separate lists, so row c of a window must belong to position c here. Each
  // configuration needs an offset with the same index.
  std::vector<ZqPoint3<float>> positions;
  for (size_t a = 0; a < arrays.configurations.size(); ++a) {
    for (const auto& element : arrays.configurations[a]->GetMicrophoneElements()) {
      positions.push_back(element.position + arrays.offsets[a]);
    }
  }
  return positions;
}

// The digits come from the stream's precision. Callers set 9, which is enough for a float to
// survive the trip through decimal text unchanged.
void WritePoint(std::ostream& out, ZqPoint3<float> p) { out << p.x << " " << p.y << " " << p.z << "\n"; }

// A window of one row per channel holding the first rowLength samples of every signal.
std::shared_ptr<ZqDataBlock> MakeWindow(const std::vector<std::vector<float>>& signals, int rowLength) {
  // Size() and the constructor count bytes, not samples, hence the sizeof(float) here and the
  // division in Rows.
  auto window = std::make_shared<ZqHeapDataBlock>(sizeof(float) * signals.size() * rowLength, std::nullopt);
  float* data = static_cast<float*>(window->Data());
  for (size_t row = 0; row < signals.size(); ++row) {
    // Each signal must hold at least rowLength samples, because the copy does not check it.
    // Samples beyond that are left out.
    std::copy(signals[row].begin(), signals[row].begin() + rowLength, data + row * rowLength);
  }
  return window;
}

std::vector<std::vector<float>> Rows(const ZqDataBlock& window, int channels) {
  // The inverse of MakeWindow: the row length is not stored in the block, so it is derived from
  // the byte size. With 16 channels, 12800 bytes are 3200 floats and give rows of 200. channels
  // must not be zero and must divide the sample count, or the rows shift.
  const size_t rowLength = window.Size() / sizeof(float) / static_cast<size_t>(channels);
  const float* data = static_cast<const float*>(window.Data());
  std::vector<std::vector<float>> rows;
  for (int c = 0; c < channels; ++c) {
    rows.emplace_back(data + c * rowLength, data + (c + 1) * rowLength);
  }
  return rows;
}

void WriteRows(std::ostream& out, const std::vector<std::vector<float>>& rows) {
  for (const auto& row : rows) {
    for (float v : row) out << v << " ";
    out << "\n";
  }
}

// Reading stops at the first word that is not a number, so a damaged line gives a short vector.
// The size checks of the callers turn that into a test failure.
std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

struct Cell {
  int x;
  int y;
};

// The strict comparison keeps the first of equal values in row order. A flat map therefore peaks
// at (0, 0), which is not the source's cell, and fails the test.
Cell Peak(const IntensityPlot& plot) {
  Cell best{0, 0};
  for (int y = 0; y < plot.Height(); ++y) {
    for (int x = 0; x < plot.Width(); ++x) {
      if (plot.At(x, y) > plot.At(best.x, best.y)) best = {x, y};
    }
  }
  return best;
}

float Uniform(size_t, size_t) { return 1.0f; }

}  // namespace

TEST(SoundMapReferenceTest, PointSourceOfTheNumpyFixturePeaksAtItsCellInEveryMap) {
  // 8 x 8 microphones 5 cm apart (0.35 m aperture); a 14 x 10 grid 1.5 m away with 10 cm cells;
  // the source in column 9, row 3 sends noise of 300 Hz to 12 kHz.
  const Arrays arrays{{MakeGridArray(8, 0.05f)}, {ZqPoint3<float>(0, 0, 0)}};
  // Fourteen columns 10 cm apart span 13 x 0.1 = 1.3 m, twice 0.65, and ten rows span 0.9 m, twice
  // 0.45.
  const ZqQuad3<float> quad = FrontQuad(0.65f, 0.45f, 1.5f);
  constexpr int kWidth = 14;
  constexpr int kHeight = 10;
  // The cell lies off both centre lines and off the diagonal, so a mirrored or transposed map
  // cannot pass: mirroring gives column 4 or row 6, and swapping the axes gives column 3, row 9.
  const Cell source{9, 3};
  const ZqPoint3<float> sourcePoint = PlotPoint(quad, kWidth, kHeight, source.x, source.y);
  constexpr int kSamples = 4096;

  std::ostringstream input;
  input.precision(9);
  // The fixture input is this header, the source point and then one line per microphone. No
  // microphone count is sent, unlike in the two other modes.
  input << kSampleRateHz << " " << kSamples << " 5 300 12000 " << kSoundSpeedMps << "\n";
  WritePoint(input, sourcePoint);
  const auto microphones = MicrophonePositions(arrays);
  for (const auto& m : microphones) WritePoint(input, m);
  const auto output = Reference("fixture", input.str());
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "sound_map_reference.py fixture failed";
  }
  std::vector<std::vector<float>> signals;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    const auto values = Numbers(line);
    // One output line is one channel, narrowed from double to float. A blank line would add an
    // empty signal and be caught by the checks below.
    signals.emplace_back(values.begin(), values.end());
  }
  // These checks must end the test rather than just record a failure, since MakeWindow copies from
  // every signal without looking at its length.
  ASSERT_EQ(signals.size(), microphones.size());
  for (const auto& s : signals) ASSERT_EQ(s.size(), static_cast<size_t>(kSamples));

  // Every narrowband map at 4 kHz over the broadband map's grid.
  auto narrowband = [&](auto& plotter) {
    // The window is cut last because its length is the configured plotter's own answer. The lambda
    // is generic, as each plotter is passed as its concrete type.
    plotter.Prepare(arrays);
    plotter.SetPlotSize(kWidth, kHeight);
    plotter.SetPlottingQuad(quad);
    // Equal lower and upper limits select a single frequency, which lies inside the band of the
    // source's noise.
    plotter.SetFrequencySelection(4000.0f, 4000.0f);
    return plotter.Calculate(MakeWindow(signals, plotter.GetNumberOfSamplesToAccumulate()));
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<IntensityPlot>()> map;
  };
  // Every case builds its plotter inside its own lambda, so no settings or averages pass from one
  // map to the next. Only the returned plot outlives the call.
  const std::vector<Case> cases = {
      {"broadband delay-and-sum",
       [&] {
         TestBroadbandPlotter plotter(kInterval, BroadbandDelayAndSumPlotter::LowResolution);
         // A weight of 1/64 on each of the 64 microphones makes the weights sum to one.
         plotter.Prepare(arrays.configurations, MakeGroup(arrays.offsets), [](size_t, size_t) { return 1.0f / 64.0f; });
         plotter.SetSoundWeighting(ZqWeightings::NoWeighting);
         plotter.SetSoundPowerAverage(ZqWeightings::Sum);
         plotter.SetPlottingQuad(quad);
         // The setters must run before the snapshot, since the calculation gets its parameters
         // through it.
         return plotter.CalculatePlot(MakeWindow(signals, plotter.SamplesPerWindow()), plotter.TakeParameterSnapshot());
       }},
      {"Capon",
       [&] {
         TestCaponPlotter plotter(false, Uniform);
         return narrowband(plotter);
       }},
      {"DAMAS",
       [&] {
         // At most 5000 sweeps with a tolerance of 0.2. Stopping early is fine here, because only
         // the place of the peak is compared, not its value.
         TestDamasPlotter plotter(kInterval, false, 128, 5000, 0.2f);
         return narrowband(plotter);
       }},
      {"CLEAN",
       [&] {
         TestCleanPlotter plotter(kInterval, false, 128, 1000, 0.01f, 0.1f);
         return narrowband(plotter);
       }},
      {"CLEAN-SC",
       [&] {
         TestCleanScPlotter plotter(kInterval, false, 128, 1000, 0.01f, 0.1f);
         return narrowband(plotter);
       }},
  };
  for (const Case& c : cases) {
    const auto plot = c.map();
    ASSERT_TRUE(plot) << c.name;
    ASSERT_EQ(plot->Width(), kWidth) << c.name;
    ASSERT_EQ(plot->Height(), kHeight) << c.name;
    const Cell peak = Peak(*plot);
    EXPECT_EQ(peak.x, source.x) << c.name;
    EXPECT_EQ(peak.y, source.y) << c.name;
    // Peak also finds a highest cell in a map without any positive value, so the sign needs its
    // own check.
    EXPECT_GT(plot->At(source.x, source.y), 0.0f) << c.name;
  }
}

namespace {

// 4 x 4 microphones 6 cm apart, a 5 x 4 grid 1.2 m away, 3 kHz.
const Arrays kSmallArrays{{MakeGridArray(4, 0.06f)}, {ZqPoint3<float>(0, 0, 0)}};
const ZqQuad3<float> kSmallQuad = FrontQuad(0.6f, 0.4f, 1.2f);
// Width and height differ so that mixing up row-major and column-major order changes the values at
// most points.
constexpr int kSmallWidth = 5;
constexpr int kSmallHeight = 4;
constexpr float kSelectedHz = 3000.0f;

// Two tonal sources on the grid and independent noise on every channel, so that the
// cross-spectral matrix has full rank.
std::shared_ptr<ZqDataBlock> FixedWindow(int rowLength) {
  const std::vector<Source> sources = {
      {PlotPoint(kSmallQuad, kSmallWidth, kSmallHeight, 1, 2), 1.0f, 3u},
      {PlotPoint(kSmallQuad, kSmallWidth, kSmallHeight, 4, 0), 0.6f, 9u},
  };
  auto window = MakeToneWindow(kSmallArrays, rowLength, sources, kSelectedHz, 200.0f);
  float* data = static_cast<float*>(window->Data());
  // The fixed seed gives both tests the same noise sequence. One sequence runs on through all
  // rows, so each channel gets its own stretch of it. Capon inverts the cross-spectral matrix,
  // which is why full rank matters.
  Noise noise(17u);
  for (size_t i = 0; i < window->Size() / sizeof(float); ++i) data[i] += 0.2f * noise.Next();
  return window;
}

// Single-precision maps against double-precision references: relative 1e-4, and for values
// near the map's zeros (DAMAS clamps at 0) 1e-6 of the map's largest value.
void ExpectMapNear(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& name) {
  // An ASSERT here leaves only this helper, and the calling test goes on. The vectors must not
  // both be empty, as the maximum below is read through an iterator; the callers pass 20 values.
  ASSERT_EQ(actual.size(), expected.size()) << name;
  const double largest = *std::max_element(expected.begin(), expected.end());
  ASSERT_GT(largest, 0.0) << name;
  for (size_t i = 0; i < actual.size(); ++i) {
    // With a largest value of 2, an expected 0.5 may be off by 5e-5 + 2e-6 = 5.2e-5, and an
    // expected 0 by 2e-6.
    EXPECT_NEAR(actual[i], expected[i], 1e-4 * std::abs(expected[i]) + 1e-6 * largest) << name << " point " << i;
  }
}

}  // namespace

TEST(SoundMapReferenceTest, CaponMapOfAFixedWindowEqualsTheNumpyFormula) {
  TestCaponPlotter plotter(false, Uniform);
  plotter.Prepare(kSmallArrays);
  plotter.SetPlotSize(kSmallWidth, kSmallHeight);
  plotter.SetPlottingQuad(kSmallQuad);
  plotter.SetFrequencySelection(kSelectedHz, kSelectedHz);
  const int rowLength = plotter.GetNumberOfSamplesToAccumulate();
  const auto window = FixedWindow(rowLength);

  const auto microphones = MicrophonePositions(kSmallArrays);
  std::ostringstream input;
  input.precision(9);
  // The DFT length is read from the plotter, so the script transforms the same number of samples.
  // The selected frequency is sent twice, as lower and upper limit.
  input << kSampleRateHz << " " << kSoundSpeedMps << " " << plotter.GetDftLength() << " " << kSelectedHz << " "
        << kSelectedHz << "\n"
        << microphones.size() << " " << kSmallWidth * kSmallHeight << "\n";
  for (const auto& m : microphones) WritePoint(input, m);
  // The plot's row-major order.
  for (int y = 0; y < kSmallHeight; ++y) {
    // Point 7 is column 2, row 1. The loop that collects the plot's values below must use this
    // same order, because the maps are compared by index.
    for (int x = 0; x < kSmallWidth; ++x) WritePoint(input, PlotPoint(kSmallQuad, kSmallWidth, kSmallHeight, x, y));
  }
  // The samples are written out before the plotter gets the window, so both sides start from the
  // same values.
  WriteRows(input, Rows(*window, static_cast<int>(microphones.size())));
  const auto output = Reference("capon", input.str());
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "sound_map_reference.py capon failed";
  }

  const auto plot = plotter.Calculate(window);
  ASSERT_TRUE(plot);
  ASSERT_EQ(plot->Width(), kSmallWidth);
  ASSERT_EQ(plot->Height(), kSmallHeight);
  std::vector<double> values;
  for (int y = 0; y < kSmallHeight; ++y) {
    for (int x = 0; x < kSmallWidth; ++x) values.push_back(plot->At(x, y));
  }
  // Numbers skips line breaks like any other space, so the whole output is read as one list.
  ExpectMapNear(values, Numbers(*output), "Capon");
}

TEST(SoundMapReferenceTest, DeconvolvedMapsOfAFixedWindowEqualTheNumpyFormulas) {
  // The script is sent these same step counts and loop gain. An iterate after a fixed number of
  // steps can only be compared if both sides take equally many.
  constexpr int kSweeps = 4;
  constexpr int kComponents = 12;
  constexpr float kLoopGain = 0.1f;
  // Tolerance 0 and threshold 0 never stop early: DAMAS runs every sweep and CLEAN takes every
  // component, and the result maps hold the last iterate.
  TestDamasPlotter damas(kInterval, false, 128, kSweeps, 0.0f);
  TestCleanPlotter clean(kInterval, false, 128, kComponents, 0.0f, kLoopGain);
  TestCleanScPlotter cleanSc(kInterval, false, 128, kComponents, 0.0f, kLoopGain);
  // The base pointer serves the shared setters and the access to the results, while calculate
  // calls the concrete type. The name is also the key of the script's output line, so it must
  // match the word printed there.
  struct Case {
    const char* name;
    NarrowbandDeconvolutionPlotter* plotter;
    std::function<std::shared_ptr<IntensityPlot>(std::shared_ptr<ZqDataBlock>)> calculate;
  };
  const std::vector<Case> cases = {
      {"damas", &damas, [&](auto w) { return damas.Calculate(w); }},
      {"clean", &clean, [&](auto w) { return clean.Calculate(w); }},
      {"cleansc", &cleanSc, [&](auto w) { return cleanSc.Calculate(w); }},
  };
  damas.Prepare(kSmallArrays);
  clean.Prepare(kSmallArrays);
  cleanSc.Prepare(kSmallArrays);
  for (const Case& c : cases) {
    c.plotter->SetPlotSize(kSmallWidth, kSmallHeight);
    c.plotter->SetPlottingQuad(kSmallQuad);
    c.plotter->SetFrequencySelection(kSelectedHz, kSelectedHz);
  }
  // All three plotters are built with the same interval, flag and 128, so the lengths taken from
  // damas serve for the other two as well.
  const int blockLength = damas.GetBlockLength();
  const int rowLength = damas.GetNumberOfSamplesToAccumulate();
  const auto window = FixedWindow(rowLength);

  const auto microphones = MicrophonePositions(kSmallArrays);
  std::ostringstream input;
  input.precision(9);
  // The script gets the number of blocks in a row: a row of 1280 samples in blocks of 128 would be
  // sent as 10.
  input << kSampleRateHz << " " << kSoundSpeedMps << " " << blockLength << " " << rowLength / blockLength << " "
        << kSelectedHz << " " << kSelectedHz << "\n"
        << kSweeps << " " << kComponents << " " << kLoopGain << "\n"
        << microphones.size() << " " << kSmallWidth * kSmallHeight << "\n";
  for (const auto& m : microphones) WritePoint(input, m);
  // Point i is column i / height, row i % height.
  for (int x = 0; x < kSmallWidth; ++x) {
    for (int y = 0; y < kSmallHeight; ++y) WritePoint(input, PlotPoint(kSmallQuad, kSmallWidth, kSmallHeight, x, y));
  }
  WriteRows(input, Rows(*window, static_cast<int>(microphones.size())));
  const auto output = Reference("deconvolution", input.str());
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "sound_map_reference.py deconvolution failed";
  }
  std::map<std::string, std::vector<double>> expected;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    // The rest of the line after the name goes back into the loop's own buffer, which the next
    // getline refills.
    std::getline(words, line);
    expected[name] = Numbers(line);
  }

  for (const Case& c : cases) {
    // The returned plot is not used. The call fills the dirty values and the result map that are
    // read from the plotter next, so it has to come first.
    c.calculate(window);
    std::vector<double> dirty(c.plotter->GetDirtyValues().begin(), c.plotter->GetDirtyValues().end());
    // One reference line serves all three, since each method starts from the same dirty map. A
    // name the script did not print yields an empty vector here and fails the size check.
    ExpectMapNear(dirty, expected["dirty"], std::string(c.name) + " dirty map");
    const auto result = c.plotter->GetResultMap();
    ASSERT_TRUE(result) << c.name;
    std::vector<double> values;
    for (int i = 0; i < kSmallWidth * kSmallHeight; ++i) {
      // The deconvolution order runs down the columns: with 4 rows, point 13 is column 13 / 4 = 3,
      // row 13 % 4 = 1.
      values.push_back(result->At(i / kSmallHeight, i % kSmallHeight));
    }
    ExpectMapNear(values, expected[c.name], c.name);
  }
}

}  // namespace sound_map_reference_test

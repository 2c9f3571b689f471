// What a simulated recording must sound and look like to its users: levels as configured, the
// same bits on every open, and a sound map that finds the source where it was placed.
#include <core/array/ArrayConfiguration.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "SimulationTestFolder.h"
#include "visualization/plotter/PlotterTestSupport.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace simulated_recording_acceptance_test {

namespace {

using SimulatedRecordingAcceptanceTest = SimulationFolderFixture;

constexpr const char* kTimestamp = R"("timestamp": "ZqTimestamp:2026-01-01T00:00:00Z")";

// The level in dB SPL of one channel over the given blocks (full scale 32767 is 120 dB).
double LevelDb(const std::vector<std::vector<int16_t>>& blocks, size_t channel, size_t channels) {
  double sum = 0.0;
  size_t count = 0;
  for (const std::vector<int16_t>& block : blocks) {
    for (size_t i = channel; i < block.size(); i += channels) {
      const double value = block[i] / 32767.0;
      sum += value * value;
      ++count;
    }
  }
  return 120.0 + 10.0 * std::log10(sum / static_cast<double>(count));
}

// A lone 1 kHz sine, without ambient noise: every microphone hears the configured level, less
// the spreading loss of the source's distance from the array centre when that is simulated.
TEST_F(SimulatedRecordingAcceptanceTest, MicrophonesHearTheConfiguredLevel) {
  struct Case {
    double spl;
    double z;
    bool spreading;
    double expectedDb;
  };
  const Case cases[] = {
      {80.0, 5.0, false, 80.0},
      {60.0, 1.0, false, 60.0},
      {80.0, 2.0, true, 80.0 - 20.0 * std::log10(2.0)},
      {90.0, 10.0, true, 70.0},
  };
  for (const Case& c : cases) {
    const std::string description = std::string("{") + kTimestamp +
                                    R"(, "fileDuration": 0.5, "ambientNoiseLevel": -100, "pointSources": [
          {"position": {"point": [0, 0, )" +
                                    std::to_string(c.z) + R"(]},
           "soundSource": {"type": "sin", "spl": )" +
                                    std::to_string(c.spl) + R"(, "frequency": 1000},
           "simulationParameters": {"simulateSpreadingLoss": )" +
                                    (c.spreading ? "true" : "false") + "}}]}";
    auto reader = Open(description);
    ASSERT_TRUE(reader);
    const size_t channels = ArrayConfiguration::Create(reader->GetGroupAttributes(0))->GetNumberOfChannels();
    ASSERT_EQ(channels, 64u);
    std::vector<std::vector<int16_t>> blocks;
    // Past the simulator's delay line, 86 blocks of 256 samples: 0.5 s, a whole number of periods
    // within 1 %.
    for (int k = 0; k < 86; ++k) {
      auto block = reader->ReadNextBlock();
      if (k >= 2) blocks.push_back(Samples(*block));
    }
    for (size_t channel : {size_t(0), size_t(21), size_t(63)}) {
      EXPECT_NEAR(LevelDb(blocks, channel, channels), c.expectedDb, 0.5)
          << "spl " << c.spl << " at " << c.z << " m, spreading " << c.spreading << ", channel " << channel;
    }
  }
}

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

// The hash of the first audio blocks, the same on every open and on every machine.
TEST_F(SimulatedRecordingAcceptanceTest, AudioIsReproducibleBitForBit) {
  const std::string description = std::string("{") + kTimestamp + R"(, "fileDuration": 1, "pointSources": [
      {"position": {"point": [0.5, -0.2, 3]}, "soundSource": {"type": "sin", "spl": 75, "frequency": 440}},
      {"position": {"track": [[0, [-1, 0, 2]], [1, [1, 0, 2]]]}, "soundSource": {"type": "noise", "spl": 70},
       "start": 0.02}]})";
  std::vector<uint64_t> hashes;
  for (int open = 0; open < 2; ++open) {
    auto reader = Open(description);
    ASSERT_TRUE(reader);
    uint64_t hash = 14695981039346656037ull;
    for (int k = 0; k < 20; ++k) {
      auto block = reader->ReadNextBlock();
      hash = Fnv1a(hash, block->data->Data(), block->data->Size());
    }
    hashes.push_back(hash);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0], 14895218001464552030ull);
}

// A delay-and-sum plotter over the simulated array and its recorded blocks: a broadband noise
// source peaks in the plot cell nearest to where it was placed.
TEST_F(SimulatedRecordingAcceptanceTest, SoundMapPeaksAtTheSource) {
  using namespace plotter_test;
  struct Case {
    float x, y;
  };
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.45f, 0.25f}, Case{-0.6f, -0.3f}}) {
    const std::string where = std::to_string(c.x) + ", " + std::to_string(c.y);
    auto reader = Open(std::string("{") + kTimestamp + R"(, "fileDuration": 0.5,
        "ambientNoiseLevel": 20, "pointSources": [{"position": {"point": [)" +
                       where + R"(, 1.0]},
        "soundSource": {"type": "noise", "spl": 80}}]})");
    ASSERT_TRUE(reader);
    std::shared_ptr<const ArrayConfiguration> array = ArrayConfiguration::Create(reader->GetGroupAttributes(0));
    const size_t channels = array->GetNumberOfChannels();

    UniformArrayPlotter plotter(array->GetArraySampleRate(), channels);
    plotter.Prepare(
        {array}, MakeGroup({ZqPoint3<float>(0, 0, 0)}), [](size_t, size_t) { return 0.0f; }, 340.0);
    plotter.SetSoundWeighting(ZqWeightings::NoWeighting);
    plotter.SetSoundPowerAverage(ZqWeightings::Sum);
    const ZqQuad3<float> quad = FrontQuad(1.0f, 0.7f, 1.0f);
    plotter.SetPlottingQuad(quad);

    // After the simulator's delay line.
    reader->ReadNextBlock();
    reader->ReadNextBlock();
    auto plot = plotter.CalculatePlot(WindowOfBlocks(plotter, [&] { return Samples(*reader->ReadNextBlock()); }),
                                      plotter.TakeParameterSnapshot());
    const ZqPoint3<float> peak = PeakRoomPoint(*plot, quad);
    // Within one cell (2 / 13 m across, 1.4 / 9 m high) of the source; a source between cells
    // may peak on either side.
    EXPECT_LT(std::fabs(peak.x - c.x), 2.0f / 13.0f) << where << ": peak at " << peak.x << ", " << peak.y;
    EXPECT_LT(std::fabs(peak.y - c.y), 1.4f / 9.0f) << where << ": peak at " << peak.x << ", " << peak.y;
  }
}

}  // namespace

}  // namespace simulated_recording_acceptance_test

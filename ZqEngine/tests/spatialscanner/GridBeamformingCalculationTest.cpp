// The scanner's grid beamforming arithmetic on arrays built in code, at 48 kHz, with
// delay-and-sum configurations read from files: weights, buffer positions, clamping, FFT
// lengths and the beams themselves (also checked by numpy).

#include <core/spatialscanner/SpatialAudioScanner.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/fft/ZqSpectrum.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/spatialscanner/DelayAndProcessingData.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "ScannerTestSources.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace grid_beamforming_calculation_test {

namespace {

using namespace scanner_test;

// Checks the scanner's delays, weights, clamping and beams against values worked out by hand,
// recomputed in the test or obtained from numpy. A CodedSource builds the arrays, writes a
// configuration file with chosen weights and feeds int16 blocks; the scanner is built from its
// source and that file. Some tests then call the delay update and the beam calculation directly on
// a buffer from MakeBuffer, while others attach ScanRecords before feeding and read what the
// scanner delivers. Both ways rest on one buffer layout: a row per channel over all arrays in
// order, each row a segment with a delay margin on both sides.
const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
constexpr double kRateHz = 48000.0;
// The text includes the full signature of the update method, so a change to its name, parameter or
// return type has to be repeated here. Otherwise the clamping test finds no warning where it
// expects some, and its check that the centred array gives none would pass without proving
// anything.
constexpr const char* kClampWarning =
    "std::shared_ptr<DelayAndProcessingData> SpatialAudioScanner::UpdateDelayAndProcessingData(std::shared_ptr<const "
    "ScanGrid>): Had to clamp sample offsets. Buffer size does not support the current array and steering.";

// A columns x rows grid of microphones in the x-y plane, spacing metres apart, centred.
struct TestArray {
  int columns = 4;
  int rows = 4;
  float spacing = 0.08f;
  // Where the array is placed within the group. MakeArray leaves it out and CodedSource hands it
  // to the group element, so microphone positions stay relative to their own array.
  ZqPoint3<float> offset{0.0f, 0.0f, 0.0f};
  double rateHz = kRateHz;
};

// Microphones are numbered row by row, index = r * columns + c, and named prefix plus index. That
// number is also the channel within a block and the row within the array's part of the buffer.
std::shared_ptr<ArrayConfiguration> MakeArray(const TestArray& array, const std::string& prefix) {
  ArrayDescription description;
  description.SetElementCount(array.columns * array.rows);
  for (int r = 0; r < array.rows; ++r) {
    for (int c = 0; c < array.columns; ++c) {
      const int index = r * array.columns + c;
      // Subtracting half of (columns - 1) centres the grid on the origin: four columns 0.08 m
      // apart lie at -0.12, -0.04, 0.04 and 0.12 m.
      description.InitiateElement(
          index, ArrayDescription::MicrophoneName(prefix + std::to_string(index)),
          array.spacing * (static_cast<float>(c) - 0.5f * static_cast<float>(array.columns - 1)),
          array.spacing * (static_cast<float>(r) - 0.5f * static_cast<float>(array.rows - 1)), 0.0f, {});
    }
  }
  // Two bytes a sample, matching the int16_t values that the feeding methods put into the blocks.
  description.SetSampleSize(2);
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, array.rateHz, 256);
}

// Arrays of a source that the test feeds itself, block by block, on its own thread.
class CodedSource {
 public:
  // The position a in the given list identifies an array everywhere: in mConfigurations, in the
  // group's elements, in the stream identifier of its blocks and in the weight function. All of
  // them are therefore filled in the same order, and the serial ties each stream group to its
  // placement.
  explicit CodedSource(const std::vector<TestArray>& arrays) : mSource(std::make_shared<FakeStreamGroupSource>()) {
    std::vector<FakeElement> elements;
    for (size_t a = 0; a < arrays.size(); ++a) {
      const std::string serial = "CODED-" + std::to_string(a);
      mConfigurations.push_back(MakeArray(arrays[a], "A" + std::to_string(a) + "M"));
      mSource->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>(serial, mConfigurations.back()));
      elements.push_back(FakeElement{serial, arrays[a].offset});
    }
    mSource->SetArrayGroup(MakeArrayGroup(elements));
  }

  std::shared_ptr<StreamGroupSource> Source() const { return mSource; }
  const std::shared_ptr<ArrayConfiguration>& Configuration(size_t a) const { return mConfigurations.at(a); }
  size_t Channels(size_t a) const { return static_cast<size_t>(mConfigurations.at(a)->GetNumberOfChannels()); }

  // A delay-and-sum configuration file at the given rates giving every microphone the weight
  // weightOf(array, microphone); returns its path.
  std::string WriteConfiguration(const std::function<float(size_t, size_t)>& weightOf,
                                 const std::vector<double>& ratesHz) const {
    std::vector<std::shared_ptr<const ArrayConfiguration>> configurations(mConfigurations.begin(),
                                                                          mConfigurations.end());
    const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(configurations);
    const ArrayGroup& group = *mSource->GetArrayGroup();
    DelayAndSumConfig weights;
    // Weights are looked up by microphone position, so the keys must be positions in the frame the
    // scanner uses, measured from the mass centre of the whole group. For that reason each array's
    // placement is shifted by the negative mass centre before its microphones are entered.
    const ZqPoint3<float> massCenter = group.GetArrayGroupMassCenter(vectors);
    for (size_t a = 0; a < vectors.size(); ++a) {
      ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(a).GetTransform();
      transform.Translate(massCenter * -1.0f);
      for (size_t m = 0; m < vectors[a].size(); ++m) {
        // A weight of zero is written like any other; leaving such microphones out is up to the
        // scanner.
        weights[BeamformingConfig::MicrophonePositionId(vectors[a][m], transform)] = weightOf(a, m);
      }
    }
    BeamformingConfiguration::SubarrayMap map;
    // One subarray for each listed rate, all with the same weights. An array running at a rate
    // that is not listed finds no subarray, which the test of the failed update relies on.
    for (double rate : ratesHz) {
      map[rate].emplace_back(
          SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, weights),
          BeamformingConfiguration::SubarrayFilter{
              {-1.0, -1.0}, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{1.0f}, 1))});
    }
    const BeamformingConfiguration configuration(BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                 BeamformingConfiguration::Description{"coded", ""}, "",
                                                 BeamformingConfiguration::DelayAndSum, std::move(map));
    // The running number gives each call its own file, so a second configuration does not
    // overwrite one already handed to a scanner.
    const std::filesystem::path path = mFolder / ("config-" + std::to_string(mFiles++) + ".json");
    ZqTestTempFolder::WriteFile(path, ZqValue(configuration.Serialize()).ToJson(false));
    return path.string();
  }

  // Hands `frames` frames of every array to the scanner, in blocks of 256 frames; sampleOf gives
  // each array's int16 sample of a frame (counted from the first frame fed) and channel.
  void Feed(SpatialAudioScanner& scanner, uint64_t frames,
            const std::function<int16_t(size_t, uint64_t, size_t)>& sampleOf) {
    // Blocks are whole, so the last one may reach past the requested count: 14400 frames go out as
    // 57 blocks, which hold 14592. Every array gets its block for a stretch of time before any
    // array gets the next one.
    for (uint64_t first = mFed; first < mFed + frames; first += 256) {
      // The time is worked out from the frame number instead of adding up block durations, so
      // rounding does not build up. A block lasts 5333333.33 ns; the fourth starts at frame 768,
      // exactly 16000000 ns in, where three rounded durations would give 15999999.
      const long long time = kRecordingStartNs + std::llround(static_cast<double>(first) * 1e9 / kRateHz);
      for (size_t a = 0; a < mConfigurations.size(); ++a) {
        std::vector<int16_t> samples(256 * Channels(a));
        for (uint64_t f = 0; f < 256; ++f) {
          // Samples are interleaved: all channels of frame 0, then all channels of frame 1, and so
          // on.
          for (size_t c = 0; c < Channels(a); ++c) samples[f * Channels(a) + c] = sampleOf(a, first + f, c);
        }
        scanner.DataReady(MakeArrayBlock(mDecoder, mConfigurations[a], samples, StreamIdentifier{a, 0}, time));
      }
    }
    mFed += frames;
  }

  // Hands `seconds` of what every array hears of the source to the scanner, rendered block by
  // block by the point-source simulator for each array's placement.
  void FeedSimulated(SpatialAudioScanner& scanner, double seconds, const FarSource& source) {
    // Each array has its own simulator, which keeps its place in the signal from one block to the
    // next, so the simulators are made once before the loop and not for every block.
    std::vector<std::unique_ptr<ZqSimulation::PointSourceSimulator>> simulators;
    for (size_t a = 0; a < mConfigurations.size(); ++a) {
      SpeedType<double> soundSpeed = kSoundSpeedMps;
      simulators.push_back(std::make_unique<ZqSimulation::PointSourceSimulator>(
          SoundSourceObject(source), mConfigurations[a], soundSpeed,
          mSource->GetArrayGroup()->GetArrayGroupElementWithIndex(a).GetTransform(), 20.0));
    }
    // The loop has no step of its own because the simulator decides the block length. The step is
    // the frame count of the last array's block, so there must be at least one array and the
    // arrays must deliver blocks of equal length.
    for (uint64_t first = mFed; first < mFed + static_cast<uint64_t>(seconds * kRateHz);) {
      const long long time = kRecordingStartNs + std::llround(static_cast<double>(first) * 1e9 / kRateHz);
      uint64_t frames = 0;
      for (size_t a = 0; a < mConfigurations.size(); ++a) {
        const std::shared_ptr<ZqDataBlock> block = simulators[a]->GetNextBlock();
        const auto* data = static_cast<const int16_t*>(block->Data());
        // Block sizes are in bytes, so dividing by sizeof(int16_t) gives samples, and dividing
        // those by the channel count gives frames.
        const std::vector<int16_t> samples(data, data + block->Size() / sizeof(int16_t));
        frames = samples.size() / Channels(a);
        scanner.DataReady(MakeArrayBlock(mDecoder, mConfigurations[a], samples, StreamIdentifier{a, 0}, time));
      }
      first += frames;
    }
    mFed += static_cast<uint64_t>(seconds * kRateHz);
  }

 private:
  ZqTestTempFolder mFolder;
  std::shared_ptr<FakeStreamGroupSource> mSource;
  std::vector<std::shared_ptr<ArrayConfiguration>> mConfigurations;
  std::shared_ptr<FakeArrayDecoder> mDecoder = std::make_shared<FakeArrayDecoder>();
  // Mutable because WriteConfiguration is const towards the source but still has to count its
  // files.
  mutable int mFiles = 0;
  // First frame of the next feed. It keeps block times and the frame numbers given to sampleOf
  // running on when a test feeds more than once.
  uint64_t mFed = 0;
};

// With this weight a beam is the plain sum of its microphones, and no microphone is dropped for
// having a zero weight.
float UnitWeight(size_t, size_t) { return 1.0f; }

// A buffer of rows of L + 2M floats for every channel, each row holding value(row, sample).
std::shared_ptr<ZqDataBlock> MakeBuffer(const SpatialAudioScanner& scanner, size_t rows,
                                        const std::function<float(size_t, size_t)>& value) {
  // Must equal the row length behind the scanner's sample offsets, since these are positions in
  // the whole buffer. Were the margin 47 samples, a row would hold 4800 + 94 = 4894 floats and row
  // 2 would start at 9788.
  const size_t rowLength = static_cast<size_t>(scanner.GetSegmentSamples() + 2 * scanner.GetDelayMargin());
  auto buffer = std::make_shared<ZqHeapDataBlock>(rows * rowLength * sizeof(float), std::nullopt);
  float* data = static_cast<float*>(buffer->Data());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t s = 0; s < rowLength; ++s) data[r * rowLength + s] = value(r, s);
  }
  return buffer;
}

// Adds up the elements that the update kept, over all arrays. The sum is taken in double so that
// its own rounding stays far below the tolerance of the comparison.
double SumOfWeights(const DelayAndProcessingData& data) {
  double sum = 0.0;
  for (const auto& array : data.elementWeights) {
    for (const auto& [element, weight] : array) sum += weight;
  }
  return sum;
}

class GridBeamformingCalculationTest : public ::testing::Test {
 protected:
  // gtest builds the fixture anew for each test, so this exists before the test's source and
  // scanner and is destroyed after them.
  ScannerWorld mWorld{false};
};

// 4096 points would not hold a segment of 4800 samples, so the next power of two, 8192, is
// expected, and with it 8192 / 2 + 1 = 4097 spectrum bins.
TEST_F(GridBeamformingCalculationTest, ArraysAt48kHzGiveSegmentsOf4800SamplesAndFftsOf8192) {
  CodedSource coded({TestArray{}});
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(UnitWeight, {kRateHz}));
  EXPECT_EQ(scanner.GetSegmentSamples(), 4800);
  EXPECT_EQ(scanner.GetUpsamplingFactor(), 1);
  // The aperture (the diagonal of the 0.24 m square) over the speed of sound, in samples.
  EXPECT_EQ(scanner.GetDelayMargin(), static_cast<int>(std::sqrt(2.0f) * 0.24f / kSoundSpeedMps * kRateHz));
  // Attached before feeding, so that the records made while the blocks arrive are collected.
  ScanRecords records(scanner);
  const int16_t value = 1000;
  coded.Feed(scanner, 3 * 4800, [&](size_t, uint64_t, size_t) { return value; });
  ASSERT_GE(records.Count(), 2u);
  const ScanGridBeamformedData& record = *records.Take().front();
  EXPECT_EQ(record.fftLength, 8192);
  EXPECT_EQ(record.sampleRate, kRateHz);
  EXPECT_EQ(record.segmentDuration, ZqTimeInterval::Seconds(0.1));
  // A constant input: every sample of every beam is the sum of the weights times it.
  const float c = static_cast<float>(value) / 32768.0f;
  for (const ScanGridPointBeamformedData& point : record.points) {
    ASSERT_EQ(point.signal.size(), 4800u);
    ASSERT_EQ(point.powerSpectrum.size(), 4097u);
    // Sixteen microphones of weight 1 give 16 * 1000 / 32768 = 0.488 for any steering, because a
    // delay into a constant signal finds the same value. The mean power is the square of that,
    // 0.238.
    for (float s : point.signal) ASSERT_NEAR(s, 16.0f * c, 1e-5f);
    // The squares are summed in single precision.
    ASSERT_NEAR(point.meanPower, 256.0f * c * c, 2e-4f * 256.0f * c * c);
  }
}

TEST_F(GridBeamformingCalculationTest, AToneAt48kHzPeaksAtTheNearestGridPoint) {
  // At 4 kHz the wavelength is about 0.086 m, so a spacing of 0.04 m stays below half of it. Wider
  // spacing could give a second direction as loud as the true one and make the loudest point
  // ambiguous.
  CodedSource coded({TestArray{.columns = 8, .rows = 8, .spacing = 0.04f}});
  const std::string configuration = coded.WriteConfiguration(UnitWeight, {kRateHz});
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, configuration);
  const ScanGrid& grid = *scanner.GetScanGrid();
  // The wanted direction is first snapped to a grid point, and the source is then placed exactly
  // in that point's direction. A source between two points could be loudest at either of them.
  const int target = NearestPoint(grid, FarSource{.azimuthDegrees = -30.0f, .elevationDegrees = 20.0f}.Position());
  const ZqPoint3<float> direction = grid.GetScanGridPoints().at(target)->GetPosition();
  ScanRecords records(scanner);
  // 0.45 s is four and a half segments, which leaves room for the margins and still gives the
  // three records asked for below.
  coded.FeedSimulated(scanner, 0.45,
                      FarSource{.azimuthDegrees = static_cast<float>(direction.Azimuth().Deg()),
                                .elevationDegrees = static_cast<float>(
                                    std::atan2(direction.y, std::hypot(direction.x, direction.z)) * 180.0 / M_PI),
                                .frequencyHz = 4000.0});
  ASSERT_GE(records.Count(), 3u);
  for (const auto& record : records.Take()) {
    EXPECT_EQ(LoudestPoint(*record), target);
  }
}

TEST_F(GridBeamformingCalculationTest, AConstantBufferGivesTheSumOfTheWeightsTimesItEverywhere) {
  CodedSource coded({TestArray{}, TestArray{.offset = ZqPoint3<float>(0.5f, 0.0f, 0.0f)}});
  // The weights run from 0.01 to 0.32 and all differ, so a microphone that is missing or counted
  // twice changes the sum. The 32 of them add up to 0.01 * 32 * 33 / 2 = 5.28.
  const auto weightOf = [](size_t a, size_t m) { return 0.01f * static_cast<float>(a * 16 + m + 1); };
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(weightOf, {kRateHz}));
  // Called directly, so Calculate can work on a made-up buffer without any block having been fed.
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
  ASSERT_EQ(data->elementWeights.size(), 2u);
  double expectedSum = 0.0;
  for (size_t a = 0; a < 2; ++a) {
    for (size_t m = 0; m < 16; ++m) expectedSum += weightOf(a, m);
  }
  EXPECT_NEAR(SumOfWeights(*data), expectedSum, 1e-5);
  const float c = 0.25f;
  // 32 rows, 16 for each of the two arrays. With c = 0.25 every beam sample should be 5.28 * 0.25
  // = 1.32 and the mean power 1.7424.
  const auto buffer = MakeBuffer(scanner, 32, [c](size_t, size_t) { return c; });
  for (const auto& point : scanner.GetScanGrid()->GetScanGridPoints()) {
    const ScanGridPointBeamformedData beam = scanner.Calculate(point, buffer, data);
    for (float s : beam.signal) ASSERT_NEAR(s, expectedSum * c, 1e-5);
    ASSERT_NEAR(beam.meanPower, expectedSum * c * expectedSum * c, 2e-4 * expectedSum * c * expectedSum * c);
    // All the power of a constant lies in bin 0: (sum x)^2 / L^2.
    ASSERT_NEAR(beam.powerSpectrum[0], expectedSum * c * expectedSum * c, 1e-4);
  }
  // A buffer shorter than the rows is refused, never read past.
  EXPECT_NE(ZqThrownText([&] {
              scanner.Calculate(scanner.GetScanGrid()->GetScanGridPoints().front(),
                                MakeBuffer(scanner, 31, [](size_t, size_t) { return 0.0f; }), data);
            }).find("invalid_argument"),
            std::string::npos);
}

// The beams that the scanner's work blocks give, several directions over one stretch of the
// buffer at a time, have the bits of one scale-and-add per element into a zeroed beam, and their
// spectra those of that beam's own transform: the detections that read them stay the same.
TEST_F(GridBeamformingCalculationTest, EveryDirectionHasTheBitsOfOneScaleAndAddPerElement) {
  CodedSource coded({TestArray{}, TestArray{.offset = ZqPoint3<float>(0.5f, 0.0f, 0.0f)}});
  // Microphone 3 of each array gets no weight, so the scanner's lists are shorter than the arrays.
  // From there on k counts the elements kept, and is no longer the microphone number.
  const auto weightOf = [](size_t a, size_t m) { return m == 3 ? 0.0f : 0.05f * static_cast<float>(a * 16 + m + 1); };
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(weightOf, {kRateHz}));
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
  // A sine with its own phase and amplitude in each row, so that reading from a wrong row or a
  // shifted start changes the beam, which a constant buffer would not show.
  const auto buffer = MakeBuffer(scanner, 32, [](size_t row, size_t sample) {
    return static_cast<float>(std::sin(0.37 * static_cast<double>(sample) + 1.3 * static_cast<double>(row)) *
                              (1.0 + 0.01 * static_cast<double>(row)));
  });
  const auto& points = scanner.GetScanGrid()->GetScanGridPoints();
  const std::vector<std::shared_ptr<const ScanGridPoint>> all(points.begin(), points.end());
  // Beams come back in the order of the points handed in; the loop below compares beams[p] with
  // all[p].
  const std::vector<ScanGridPointBeamformedData> beams = scanner.CalculatePoints(all, buffer, data);
  ASSERT_EQ(beams.size(), all.size());
  const int length = scanner.GetSegmentSamples();
  const float* samples = static_cast<const float*>(buffer->Data());
  for (size_t p = 0; p < all.size(); ++p) {
    std::vector<float> expected(static_cast<size_t>(length), 0.0f);
    const auto& offsets = data->sampleOffsets.at(all[p]);
    for (size_t i = 0; i < data->elementWeights.size(); ++i) {
      for (size_t k = 0; k < data->elementWeights[i].size(); ++k) {
        const float weight = data->elementWeights[i][k].second;
        // An offset already contains the row start, the margin and the delay, so it is added to
        // the start of the buffer as it is.
        const float* row = samples + offsets[i][k];
        // Float addition depends on its order, so this loop must add the elements array by array
        // in the stored order. Another order could differ in the last bit and fail the memcmp.
        for (int t = 0; t < length; ++t) expected[static_cast<size_t>(t)] += weight * row[t];
      }
    }
    ASSERT_EQ(0, std::memcmp(beams[p].signal.data(), expected.data(), expected.size() * sizeof(float)))
        << "direction " << p;
    const size_t fftLength = data->fftSize.Value();
    // The 4800 beam samples are followed by zeros up to the FFT length. The call below still gets
    // the segment length, which sets the normalisation.
    std::vector<float> padded(fftLength, 0.0f);
    std::copy(expected.begin(), expected.end(), padded.begin());
    std::vector<ZqComplexFloat> scratch(fftLength / 2 + 1);
    std::vector<float> spectrum(fftLength / 2 + 1);
    ZqFft::NormalizedPowerSpectralDensity(*data->fourierTransforms.at(all[p]), padded, scratch, spectrum, length, 1.0f);
    ASSERT_EQ(0, std::memcmp(beams[p].powerSpectrum.data(), spectrum.data(), spectrum.size() * sizeof(float)))
        << "direction " << p;
    double squares = 0.0;
    for (float s : expected) squares += static_cast<double>(s) * s;
    // The reference sums squares in double, so the mean power is compared with a relative
    // tolerance and not bit for bit.
    EXPECT_NEAR(beams[p].meanPower, squares / length, 1e-5 * squares / length);
    // One direction alone gives the same beam.
    const ScanGridPointBeamformedData alone = scanner.Calculate(all[p], buffer, data);
    // Grouping directions into one call must not influence the result of any of them.
    ASSERT_EQ(alone.signal, beams[p].signal);
    ASSERT_EQ(alone.powerSpectrum, beams[p].powerSpectrum);
  }
}

TEST_F(GridBeamformingCalculationTest, LeavesOutDisabledAndUnweightedMicrophones) {
  CodedSource coded({TestArray{}});
  const auto weightOf = [](size_t, size_t m) { return m == 5 ? 0.0f : 1.0f; };
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(weightOf, {kRateHz}));
  // Disabled after the scanner was built and before the update, so the update has to read the
  // current state of the configuration. The name is the prefix "A0M" that CodedSource gives to
  // array 0, followed by the microphone number.
  coded.Configuration(0)->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("A0M9")});
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
  std::vector<int32_t> kept;
  for (const auto& [element, weight] : data->elementWeights.at(0)) kept.push_back(element);
  std::vector<int32_t> expected;
  for (int32_t m = 0; m < 16; ++m) {
    if (m != 5 && m != 9) expected.push_back(m);
  }
  // Fourteen of the sixteen remain, in ascending order and under their original numbers. Each
  // point's offsets have to match this list entry for entry, since Calculate pairs weight k with
  // offset k.
  EXPECT_EQ(kept, expected);
  for (const auto& [point, offsets] : data->sampleOffsets) {
    ASSERT_EQ(offsets.size(), 1u);
    ASSERT_EQ(offsets[0].size(), expected.size());
  }
}

TEST_F(GridBeamformingCalculationTest, StartsEachElementsSegmentAtItsDelayIntoTheMargin) {
  CodedSource coded({TestArray{}});
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(UnitWeight, {kRateHz}));
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
  const int32_t margin = scanner.GetDelayMargin();
  const int32_t rowLength = scanner.GetSegmentSamples() + 2 * margin;
  const auto& elements = coded.Configuration(0)->GetMicrophoneElements();
  const ZqAffineTransform<float> placement =
      coded.Source()->GetArrayGroup()->GetArrayGroupElementWithIndex(0).GetTransform();
  for (const auto& point : scanner.GetScanGrid()->GetScanGridPoints()) {
    // The expected delays come from the kernel itself, for all microphones. With unit weights and
    // none disabled, the position in the scanner's list equals the microphone number, so both can
    // be indexed by e.
    const std::vector<int> delays =
        ZqDsp::CalculateIndexDelays(elements, static_cast<float>(kRateHz), static_cast<float>(kRateHz),
                                    point->GetPosition(), placement, static_cast<float>(kSoundSpeedMps), 1);
    const std::vector<int32_t>& offsets = data->sampleOffsets.at(point).at(0);
    for (size_t e = 0; e < elements.size(); ++e) {
      ASSERT_LE(std::abs(delays[e]), margin);
      // The margin makes a negative delay a valid position. A delay from -M to M starts the
      // segment 0 to 2M samples into its row, and as the row holds L + 2M samples, the last of the
      // L samples read still belongs to that row. With M = 47 the start lies between 0 and 94.
      ASSERT_EQ(offsets[e], delays[e] + margin + static_cast<int32_t>(e) * rowLength) << "point " << point->GetIndex();
    }
  }
  EXPECT_EQ(data->fftSize.Value(), 8192u);
  // Each grid point has a transform of its own, which the bitwise test above looks up by point.
  EXPECT_EQ(data->fourierTransforms.size(), scanner.GetScanGrid()->GetNumberOfGridPoints());
}

TEST_F(GridBeamformingCalculationTest, ArraysOfDifferentSizesKeepTheirOwnRows) {
  // Three arrays of 8, 4 and 4 channels: the third array's rows are 12 to 15, inside the buffer,
  // not 16 to 19 (twice the first array's channel count).
  CodedSource coded({TestArray{.columns = 4, .rows = 2}, TestArray{.columns = 2, .rows = 2, .offset = {0.3f, 0, 0}},
                     TestArray{.columns = 2, .rows = 2, .offset = {-0.3f, 0, 0}}});
  // Arrays 0 and 1 lose all their elements, yet they keep their places in the lists: the third
  // array is still found at index 2.
  const auto weightOf = [](size_t a, size_t) { return a == 2 ? 1.0f : 0.0f; };
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(weightOf, {kRateHz}));
  // The stride is the channel count of the first array, here 8, and so cannot serve to locate the
  // rows of arrays of other sizes.
  EXPECT_EQ(scanner.GetSampleStride(), 8);
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
  ASSERT_EQ(data->elementWeights.at(2).size(), 4u);
  const int32_t rowLength = scanner.GetSegmentSamples() + 2 * scanner.GetDelayMargin();
  for (const auto& [point, offsets] : data->sampleOffsets) {
    for (size_t k = 0; k < 4; ++k) {
      // Delay plus margin lies between 0 and 2M, less than a row, so the integer division yields
      // the row number exactly.
      ASSERT_EQ(offsets.at(2).at(k) / rowLength, 12 + static_cast<int32_t>(k));
    }
  }
  // Each row holding its own number plus one: the beam of the third array is 13 + 14 + 15 + 16.
  const auto buffer = MakeBuffer(scanner, 16, [](size_t row, size_t) { return static_cast<float>(row + 1); });
  for (const auto& point : scanner.GetScanGrid()->GetScanGridPoints()) {
    const ScanGridPointBeamformedData beam = scanner.Calculate(point, buffer, data);
    // Compared exactly: small whole numbers and their sums have no rounding error in a float.
    ASSERT_EQ(beam.signal.front(), 58.0f);
    ASSERT_EQ(beam.signal.back(), 58.0f);
  }
  // And the records of such a source come through the transformer's layout.
  ScanRecords records(scanner);
  // The third array's channels carry 100, 200, 300 and 400, which add up to 1000. The 7 on the
  // other arrays must not appear in the beam, as their weights are zero.
  coded.Feed(scanner, 2 * 4800,
             [](size_t a, uint64_t, size_t c) { return static_cast<int16_t>(a == 2 ? 100 * (c + 1) : 7); });
  ASSERT_GE(records.Count(), 1u);
  EXPECT_NEAR(records.Take().front()->points.front().signal[100], 1000.0f / 32768.0f, 1e-6f);
}

// The margin follows from the array's own aperture, not from its place in the group. A centred 4 x
// 4 array needs delays of about half the margin, whereas 3 m to the side costs up to some 420
// samples for a direction along that axis, far beyond a margin of about 47.
TEST_F(GridBeamformingCalculationTest, ClampsDelaysBeyondTheMarginWithAWarning) {
  struct Case {
    const char* name;
    ZqPoint3<float> offset;
    bool clamped;
  };
  for (const Case& c : {Case{"centred", {0, 0, 0}, false}, Case{"3 m to the side", {3.0f, 0, 0}, true}}) {
    SCOPED_TRACE(c.name);
    CodedSource coded({TestArray{.offset = c.offset}});
    SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(UnitWeight, {kRateHz}));
    // Opened after the scanner is built, so that the warnings counted are those of the update
    // called next.
    ZqLogCapture log;
    const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());
    const int32_t margin = scanner.GetDelayMargin();
    const int32_t rowLength = scanner.GetSegmentSamples() + 2 * margin;
    size_t clamps = 0;
    for (const auto& [point, offsets] : data->sampleOffsets) {
      for (size_t e = 0; e < offsets[0].size(); ++e) {
        // Takes the row start and the margin off again, leaving the signed delay. Clamped delays
        // end up at exactly plus or minus the margin.
        const int32_t d = offsets[0][e] - static_cast<int32_t>(e) * rowLength - margin;
        ASSERT_LE(std::abs(d), margin);
        clamps += std::abs(d) == margin ? 1 : 0;
      }
    }
    if (c.clamped) {
      EXPECT_GT(log.CountAt(2, kClampWarning), 0u);
      // An upper bound and not an equality: a delay that reaches the margin by itself is counted
      // in clamps without causing a warning.
      EXPECT_LE(log.CountAt(2, kClampWarning), clamps);
    } else {
      EXPECT_EQ(log.Count(kClampWarning), 0u);
    }
  }
}

TEST_F(GridBeamformingCalculationTest, AFailedDelayUpdatePublishesNothingAndIsLoggedOnce) {
  // The second array runs at 44.1 kHz, for which the configuration has no subarray.
  CodedSource coded({TestArray{}, TestArray{.offset = {0.5f, 0, 0}, .rateHz = 44100.0}});
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(UnitWeight, {kRateHz}));
  ScanRecords records(scanner);
  ZqLogCapture log;
  // 24000 frames reach each array as 94 blocks, yet the message may appear just once, so the
  // failure must not be reported again with each block. As the log was opened after the scanner
  // was built, that message has to come from an update made later.
  coded.Feed(scanner, 5 * 4800, [](size_t, uint64_t, size_t) { return int16_t{3}; });
  EXPECT_EQ(records.Count(), 0u);
  EXPECT_EQ(log.CountAt(1,
                        "std::shared_ptr<DelayAndProcessingData> SpatialAudioScanner::UpdateDelayAndProcessingData("
                        "std::shared_ptr<const ScanGrid>): "),
            1u);
}

TEST_F(GridBeamformingCalculationTest, BeamsAndSpectraAgreeWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  CodedSource coded({TestArray{}, TestArray{.columns = 2, .rows = 3, .offset = {0.4f, 0.1f, 0}}});
  const auto weightOf = [](size_t a, size_t m) { return 0.5f + 0.03f * static_cast<float>(a * 16 + m); };
  SpatialAudioScanner scanner(coded.Source(), kSegment, true, coded.WriteConfiguration(weightOf, {kRateHz}));
  ScanRecords records(scanner);
  // Deterministic noise, different on every channel.
  const auto sampleOf = [](size_t a, uint64_t frame, size_t c) {
    uint32_t x = static_cast<uint32_t>(frame * 2654435761u + c * 40503u + a * 9973u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int16_t>(static_cast<int32_t>(x % 20001u) - 10000);
  };
  const int32_t margin = scanner.GetDelayMargin();
  const int32_t length = scanner.GetSegmentSamples();
  // One segment with both margins is what the first record needs; the extra 256 frames add a
  // further block.
  coded.Feed(scanner, static_cast<uint64_t>(length + 2 * margin + 256), sampleOf);
  ASSERT_GE(records.Count(), 1u);
  const ScanGridBeamformedData& record = *records.Take().front();
  // The record does not carry offsets and weights, so they are computed again. Grid, arrays and
  // configuration are unchanged since the feed, which makes them the ones behind the record.
  const auto data = scanner.UpdateDelayAndProcessingData(scanner.GetScanGrid());

  std::ostringstream input;
  // Nine significant digits are enough to bring any float back unchanged from its decimal text.
  input.precision(9);
  const size_t channels = coded.Channels(0) + coded.Channels(1);
  input << channels << " " << length << " " << margin << " " << record.fftLength << "\n";
  for (size_t a = 0; a < 2; ++a) {
    for (size_t c = 0; c < coded.Channels(a); ++c) {
      // Starts at frame 0, because the rows of the first record begin with the first frame fed.
      for (int32_t s = 0; s < length + 2 * margin; ++s) input << sampleOf(a, static_cast<uint64_t>(s), c) << " ";
      input << "\n";
    }
  }
  const int32_t rowLength = length + 2 * margin;
  const auto& points = scanner.GetScanGrid()->GetScanGridPoints();
  // Takes a sample of the directions, as printing all beams would be a lot of text. 100 points
  // give a step of 14 and the eight points 0, 14 up to 98; the lower bound of 1 keeps the loop
  // moving when there are fewer than seven points.
  for (size_t n = 0; n < points.size(); n += std::max<size_t>(1, points.size() / 7)) {
    const auto& offsets = data->sampleOffsets.at(points[n]);
    size_t pairs = 0;
    for (const auto& array : data->elementWeights) pairs += array.size();
    input << "point " << points[n]->GetIndex() << " " << pairs << "\n";
    for (size_t a = 0; a < 2; ++a) {
      for (size_t k = 0; k < data->elementWeights[a].size(); ++k) {
        const int32_t row = offsets[a][k] / rowLength;
        // Splits the offset into row and signed delay for the script. With L = 4800 and M = 47 a
        // row has 4894 samples, so offset 9845 is row 2 with a delay of 9845 - 9788 - 47 = 10.
        input << row << " " << offsets[a][k] - row * rowLength - margin << " " << data->elementWeights[a][k].second
              << "\n";
      }
    }
    // The record's points are reached by grid index, so the beam belongs to the same direction as
    // the offsets written above it.
    const ScanGridPointBeamformedData& beam = record.points.at(static_cast<size_t>(points[n]->GetIndex()));
    input << "signal";
    for (float v : beam.signal) input << " " << v;
    input << "\nspectrum";
    for (float v : beam.powerSpectrum) input << " " << v;
    input << "\nmean " << beam.meanPower << "\n";
  }
  const std::optional<std::string> answer = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/spatialscanner/scan_reference.py", input.str());
  ASSERT_TRUE(answer.has_value());
  // The script does the comparison and begins its answer with "ok " on success; any other answer
  // is shown in full as the failure text.
  EXPECT_EQ(answer->substr(0, 3), "ok ") << *answer;
}

}  // namespace

}  // namespace grid_beamforming_calculation_test

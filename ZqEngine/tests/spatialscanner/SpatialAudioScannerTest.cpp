// The scanner on simulated demo arrays played live through the stream pipeline: where it finds
// a far source, what its records hold, and how it sets up, resets and ends.

#include <core/spatialscanner/SpatialAudioScanner.h>

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/spatialscanner/DelayAndProcessingData.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>
#include <core/spatialscanner/ScanGridInterpolator.h>
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>

#include <gtest/gtest.h>

#include "ScannerTestSources.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace spatial_audio_scanner_test {

namespace {

// The scanners of this program start from the FFT plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

using namespace scanner_test;

// At the beamformer rate of 44.1 kHz this is 4410 samples, the segment length the tests below
// expect.
const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);

class SpatialAudioScannerTest : public ::testing::Test {
 protected:
  // Runs before each test body but after mWorld is constructed, which it asks whether the
  // resources were written.
  void SetUp() override { ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten); }

  // The grid a scanner of these arrays uses, from a short silent recording.
  std::shared_ptr<const ScanGrid> GridFor(double rateHz, const std::vector<PlacedArray>& arrays) {
    // The grid has to be known before the real source can be built, because the source is placed
    // on one of its points. This probe therefore exists just to set up a scanner; nothing is
    // played.
    SimulatedSource probe(rateHz, arrays, FarSource{.splDb = 0.0}, 0.05);
    // The scanner is a temporary that ends with this statement; the returned shared pointer keeps
    // the grid alive.
    return SpatialAudioScanner(probe.Source(), kSegment, true).GetScanGrid();
  }

  // With false the world has no metrics log, which RunsWithoutAMetricsLogAndCollectsNoTimings
  // relies on. Each test gets a fresh fixture and so a fresh world.
  ScannerWorld mWorld{false};
};

const std::vector<PlacedArray> kOneArray{{ZqPoint3<float>(0, 0, 0), "SCAN-1"}};
// The arrays stand 0.7 m apart on the x axis, centred on the origin, so a direction seen from the
// origin suits this layout as well as the single array.
const std::vector<PlacedArray> kTwoArrays{{ZqPoint3<float>(-0.35f, 0, 0), "SCAN-1"},
                                          {ZqPoint3<float>(0.35f, 0, 0), "SCAN-2"}};

// Puts a source exactly in the direction of a grid point and expects that point to be the loudest
// in each record, for a tone and noise, with and without upsampling, for one and two arrays and
// for both ways of delivery.
TEST_F(SpatialAudioScannerTest, FindsAFarSourceAtTheNearestGridPoint) {
  struct Case {
    const char* name;
    double rateHz;
    std::vector<PlacedArray> arrays;
    bool noise;
    BlockInputStream::StreamPriority priority;
  };
  const Case cases[] = {

      {"tone, 44.1 kHz, on the publishing thread", 44100.0, kOneArray, false, BlockInputStream::Direct},
      {"noise, 44.1 kHz, on the delivery thread", 44100.0, kOneArray, true, BlockInputStream::Lossy},
      {"tone, 22.05 kHz upsampled, on the publishing thread", 22050.0, kOneArray, false, BlockInputStream::Direct},
      {"tone, two arrays, on the delivery thread", 44100.0, kTwoArrays, false, BlockInputStream::Lossy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const ScanGrid> grid = GridFor(c.rateHz, c.arrays);
    // A grid point away from the axes, so that a wrong steering shows.
    const int target = NearestPoint(*grid, FarSource{.azimuthDegrees = 25.0f, .elevationDegrees = 15.0f}.Position());
    // The wished direction of 25 and 15 degrees is replaced by that of its nearest grid point. A
    // source between two points could make either one the loudest, and the test would have no
    // single right answer.
    const ZqPoint3<float> direction = grid->GetScanGridPoints().at(target)->GetPosition();
    FarSource source{.azimuthDegrees = static_cast<float>(direction.Azimuth().Deg()),
                     .elevationDegrees = static_cast<float>(
                         std::atan2(direction.y, std::hypot(direction.x, direction.z)) * 180.0 / M_PI),
                     .noise = c.noise};
    SimulatedSource simulated(c.rateHz, c.arrays, source);
    // The scanner's flag and the stream priority change together: true goes with Direct, false
    // with Lossy.
    SpatialAudioScanner scanner(simulated.Source(), kSegment, c.priority == BlockInputStream::Direct);
    // The records subscribe before the feed starts, so the first record is not missed.
    ScanRecords records(scanner);
    simulated.Feed(scanner, c.priority);
    PlayRecords(simulated, scanner, records, 3);
    simulated.Unsubscribe();
    for (const auto& record : records.Take()) {
      EXPECT_EQ(LoudestPoint(*record), target) << "record at " << record->timestamp.GetNanoSeconds();
    }
  }
}

TEST_F(SpatialAudioScannerTest, PublishesOneRecordPerSegmentWithEveryPoint) {
  struct Case {
    const char* name;
    double rateHz;
    int32_t upsampling;
    int32_t segmentSamples;
    int32_t fftLength;
    BlockInputStream::StreamPriority priority;
  };
  // Both rows end at the same sizes: 22050 Hz times 2 is 44100 Hz, so 0.1 s is 4410 samples either
  // way, and the next power of two is 8192.
  const Case cases[] = {
      {"44.1 kHz, blocking", 44100.0, 1, 4410, 8192, BlockInputStream::Direct},
      {"22.05 kHz, delivering", 22050.0, 2, 4410, 8192, BlockInputStream::Lossy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedSource simulated(c.rateHz, kOneArray, FarSource{.noise = true});
    SpatialAudioScanner scanner(simulated.Source(), kSegment, c.priority == BlockInputStream::Direct);
    EXPECT_EQ(scanner.GetUpsamplingFactor(), c.upsampling);
    EXPECT_EQ(scanner.GetSegmentSamples(), c.segmentSamples);
    // Segment and margin are counted at the beamformer rate and must be whole numbers of array
    // samples too: 4410 / 2 = 2205 at 22.05 kHz.
    EXPECT_EQ(scanner.GetSegmentSamples() % c.upsampling, 0);
    EXPECT_EQ(scanner.GetDelayMargin() % c.upsampling, 0);
    EXPECT_GT(scanner.GetDelayMargin(), 0);
    EXPECT_EQ(scanner.GetArraySampleRate(), c.rateHz);
    EXPECT_EQ(scanner.GetBeamformerSampleRate(), c.rateHz * c.upsampling);
    EXPECT_EQ(scanner.GetSampleStride(), 64);
    ScanRecords records(scanner);
    simulated.Feed(scanner, c.priority);
    PlayRecords(simulated, scanner, records, 3);
    simulated.Unsubscribe();
    const auto all = records.Take();
    for (size_t r = 0; r < all.size(); ++r) {
      const ScanGridBeamformedData& record = *all[r];
      EXPECT_EQ(record.sourceIdentifier, simulated.Source()->GetUniqueIdentifier());
      // Compares pointers: the records refer to the scanner's own grid and not to an equal copy.
      EXPECT_EQ(record.scanGrid, scanner.GetScanGrid());
      EXPECT_EQ(record.fftLength, c.fftLength);
      EXPECT_EQ(record.sampleRate, c.rateHz * c.upsampling);
      // The duration follows from the whole samples of the segment at the beamformer rate, here
      // 4410 / 44100 = 0.1 s.
      EXPECT_EQ(record.segmentDuration, ZqTimeInterval::Seconds(c.segmentSamples / (c.rateHz * c.upsampling)));
      ASSERT_EQ(record.points.size(), scanner.GetScanGrid()->GetNumberOfGridPoints());
      for (const ScanGridPointBeamformedData& point : record.points) {
        ASSERT_EQ(point.signal.size(), static_cast<size_t>(c.segmentSamples));
        // A transform of N real samples has N / 2 + 1 distinct bins, so 8192 gives 4097. The
        // signal keeps the 4410 samples of the segment without the padding up to the FFT length.
        ASSERT_EQ(point.powerSpectrum.size(), static_cast<size_t>(c.fftLength / 2 + 1));
        ASSERT_GT(point.meanPower, 0.0f);
      }
      // Starting at r = 2 leaves out the pair that contains the first record. The tolerance of
      // 1e-4 s is about 4 samples at 44.1 kHz.
      if (r > 1) {
        // Records after the first lie one segment apart (the first is timed at its margin's
        // start, the others at their first new sample).
        EXPECT_NEAR((record.timestamp - all[r - 1]->timestamp).GetSeconds(), record.segmentDuration.GetSeconds(), 1e-4);
      }
    }
  }
}

// A record nobody holds any more lends its storage to the next, which holds the same values as
// a record of storage of its own: every sample and bin is written anew.
TEST_F(SpatialAudioScannerTest, ARecordReusingTheStorageOfOneLetGoHoldsTheSameValues) {
  constexpr size_t kRecords = 5;
  const FarSource tone{.azimuthDegrees = 25.0f, .elevationDegrees = 15.0f};
  std::vector<std::shared_ptr<ScanGridBeamformedData>> held;
  std::vector<std::shared_ptr<ScanGridBeamformedData>> copied;
  // The same tone is played twice. The first run holds on to the records themselves, so their
  // storage stays in use; the second keeps copies and lets the records go, so later ones can take
  // over their storage.
  for (const ScanRecords::Keeping keeping : {ScanRecords::Records, ScanRecords::Copies}) {
    SimulatedSource simulated(44100.0, kOneArray, tone);
    SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
    ScanRecords records(scanner, keeping);
    simulated.Feed(scanner, BlockInputStream::Direct);
    PlayRecords(simulated, scanner, records, kRecords);
    simulated.Unsubscribe();
    // These are the addresses of the samples as each record arrived. An address that comes up
    // again means that its storage was used again.
    const std::vector<const float*> samples = records.FirstSamples();
    // Guards begin() + 1 and front() below as well as the indexing up to kRecords in the
    // comparison.
    ASSERT_GE(samples.size(), kRecords);
    const bool reused = std::find(samples.begin() + 1, samples.end(), samples.front()) != samples.end();
    // Checks both directions: without reuse in the second run the comparison below would prove
    // nothing, and reuse in the first would overwrite a record that is still held.
    EXPECT_EQ(reused, keeping == ScanRecords::Copies);
    (keeping == ScanRecords::Copies ? copied : held) = records.Take();
  }
  // Stops at kRecords, because either run may have delivered more records than asked for.
  for (size_t r = 0; r < kRecords; ++r) {
    ASSERT_EQ(copied[r]->points.size(), held[r]->points.size());
    for (size_t p = 0; p < held[r]->points.size(); ++p) {
      const ScanGridPointBeamformedData& fresh = held[r]->points[p];
      const ScanGridPointBeamformedData& reused = copied[r]->points[p];
      // The comparison is exact, with no tolerance, so a sample left over from the earlier record
      // shows, and so would any result that differs between two runs on equal input.
      ASSERT_EQ(reused.signal, fresh.signal) << "record " << r << ", point " << p;
      ASSERT_EQ(reused.powerSpectrum, fresh.powerSpectrum) << "record " << r << ", point " << p;
      ASSERT_EQ(reused.meanPower, fresh.meanPower) << "record " << r << ", point " << p;
    }
  }
}

TEST_F(SpatialAudioScannerTest, SetsUpOnceWithTheSourcesArraysAndDefaults) {
  SimulatedSource one(44100.0, kOneArray, FarSource{}, 0.05);
  SimulatedSource two(44100.0, kTwoArrays, FarSource{}, 0.05);
  // The capture must exist before the scanners, since the counted event is logged while they are
  // constructed. The count goes from 1 to 2, one event per scanner.
  ZqLogCapture log;
  const std::string event = "SystemEvent: debug SpatialAudioScanner, Setup: Number of work blocks is " +
                            std::to_string(SpatialAudioScanner::GetNumberOfWorkBlocks());
  SpatialAudioScanner first(one.Source(), ZqTimeInterval::Seconds(0.10001), true);
  EXPECT_EQ(log.Count(event), 1u);
  SpatialAudioScanner second(two.Source(), kSegment, false);
  EXPECT_EQ(log.Count(event), 2u);

  EXPECT_EQ(first.GetArrayName(), "SCAN-1");
  // The names are joined by a space, in the order of the arrays in the source.
  EXPECT_EQ(second.GetArrayName(), "SCAN-1 SCAN-2");
  // The length as given; the samples are cut to whole ones.
  EXPECT_EQ(first.GetDataSegmentLength(), ZqTimeInterval::Seconds(0.10001));
  // 0.10001 s at 44100 Hz is 4410.441 samples, and the fraction is dropped.
  EXPECT_EQ(first.GetSegmentSamples(), 4410);
  // Two arrays side by side reach farther than one.
  EXPECT_GT(second.GetDelayMargin(), first.GetDelayMargin());
  // The default element set: the low-resolution broadband configuration.
  EXPECT_EQ(first.GetBeamformingConfiguration()->GetConfigMainUsage(),
            BeamformingConfiguration::BroadbandPlottingLowResolution);
  // The default grid: +-60 degrees at the beam spacing, 50 m away.
  const ScanGrid& grid = *first.GetScanGrid();
  const ScanGrid::GridBounds bounds = grid.GetGridBounds();
  const double step = grid.GetGridResolution().Azimuth().Deg();
  EXPECT_GT(step, 0.5);
  // The edge lies at or beyond -60 degrees, but by less than one step. With a step of 2 degrees,
  // for example, it would have to lie above -62 and not above -60.
  EXPECT_LE(bounds.minAzimuth.Deg(), -60.0);
  EXPECT_GT(bounds.minAzimuth.Deg(), -60.0 - step);
  EXPECT_GE(bounds.maxElevation.Deg(), 60.0);
  EXPECT_NEAR(grid.GetScanGridPoints().front()->GetPosition().Abs(), 50.0f, 1e-3f);

  // The high-resolution set and a set named by the path of a configuration file.
  SpatialAudioScanner high(one.Source(), kSegment, true, SpatialAudioScanner::kHighResolutionElementSet);
  EXPECT_EQ(high.GetBeamformingConfiguration()->GetConfigMainUsage(),
            BeamformingConfiguration::BroadbandPlottingHighResolution);
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "config.json";
  // The file holds the serialized high-resolution configuration as JSON. Its path is then passed
  // in the place of an element set's name, so reading it back must give the same number of
  // subarrays.
  ZqTestTempFolder::WriteFile(file, ZqValue(high.GetBeamformingConfiguration()->Serialize()).ToJson(false));
  SpatialAudioScanner fromFile(one.Source(), kSegment, true, file.string(), ScanGrid::GridRadius{20.0});
  EXPECT_EQ(fromFile.GetBeamformingConfiguration()->GetSubarrayMap().size(),
            high.GetBeamformingConfiguration()->GetSubarrayMap().size());
  // The given radius replaces the default of 50 m checked above.
  EXPECT_NEAR(fromFile.GetScanGrid()->GetScanGridPoints().front()->GetPosition().Abs(), 20.0f, 1e-3f);
}

TEST_F(SpatialAudioScannerTest, RefusesUnknownElementSetsAndSourcesWithoutArrays) {
  SimulatedSource one(44100.0, kOneArray, FarSource{}, 0.05);
  // The expected text contains the exception type and the full signature of the throwing function,
  // so a change to that signature changes this test too.
  EXPECT_EQ(ZqThrownText([&] { SpatialAudioScanner(one.Source(), kSegment, true, std::string("no such set")); }),
            "runtime_error: std::shared_ptr<const BeamformingConfiguration> (anonymous "
            "namespace)::GetBeamformingConfig(const std::string_view, std::shared_ptr<StreamGroupSource>): unknown "
            "element set (no such set)");
  // A source with an empty list of groups can be built; it is refused only when the scanner's
  // setup looks for an array.
  auto empty = std::make_shared<LiveStreamGroupSource>(std::vector<std::shared_ptr<InputStreamGroup>>{}, nullptr);
  EXPECT_EQ(ZqThrownText([&] { SpatialAudioScanner(empty, kSegment, true); }),
            "runtime_error: void SpatialAudioScanner::SetupSpatialAudioScanner(std::shared_ptr<StreamGroupSource>, "
            "ZqTimeInterval, bool): no ArrayConfig found.");
  // A segment too short for the transformer's minimum of new samples per buffer.
  EXPECT_NE(ZqThrownText([&] {
              // 0.001 s at 44.1 kHz is about 44 samples, far below 256. Only part of the text is
              // compared here, unlike above.
              SpatialAudioScanner(one.Source(), ZqTimeInterval::Seconds(0.001), true);
            }).find("Does not support lesser new samples in buffer than 256"),
            std::string::npos);
}

TEST_F(SpatialAudioScannerTest, PublishesNothingAfterTerminate) {
  SimulatedSource simulated(44100.0, kOneArray, FarSource{});
  SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Direct);
  PlayRecords(simulated, scanner, records, 1);
  scanner.Terminate();
  // A second Terminate must do no harm.
  scanner.Terminate();
  // 0.3 s would be enough for further records if the scanner were still running, as each one after
  // the first needs just 0.1 s more.
  simulated.Play(0.3);
  EXPECT_EQ(records.Count(), 1u);
}

TEST_F(SpatialAudioScannerTest, ResetDropsTheSamplesGatheredSoFar) {
  // The first buffer takes L + 2M samples, every later one L more; after a reset the next buffer
  // needs L + 2M fresh samples again.
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "with a reset" : "without a reset");
    SimulatedSource simulated(44100.0, kOneArray, FarSource{});
    SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
    ScanRecords records(scanner);
    simulated.Feed(scanner, BlockInputStream::Direct);
    // L + 2M can be divided by the array rate directly, because at 44.1 kHz there is no upsampling
    // and beamformer samples equal array samples.
    const double first = (scanner.GetSegmentSamples() + 2.0 * scanner.GetDelayMargin()) / 44100.0;
    const double segment = scanner.GetSegmentSamples() / 44100.0;
    // Yields the first record and leaves half a segment waiting for the second.
    simulated.Play(first + 0.5 * segment);
    ASSERT_EQ(records.Count(), 1u);
    if (reset) scanner.Reset();
    // Enough for the second buffer without the reset, not enough with it.
    simulated.Play(0.6 * segment);
    // Without the reset 0.5 + 0.6 = 1.1 segments have gathered, enough for the second buffer. With
    // it the half segment is gone, and 0.6 segments are short of the L + 2M now needed.
    EXPECT_EQ(records.Count(), reset ? 1u : 2u);
    // Brings the audio since the reset to L + 2M plus 0.015 s, so the second record appears.
    // Without the reset 0.1 + 0.4 + 0.15 = 0.65 segments plus 2M are now waiting, and the count
    // stays at 2 as long as 2M is below 0.35 segments, which is 35 ms. Keep this in mind when
    // changing the segment or the array.
    simulated.Play(first - 0.6 * segment + 0.015);
    EXPECT_EQ(records.Count(), 2u);
  }
}

TEST_F(SpatialAudioScannerTest, RebuildsTheDelaysWhenTheArraysElementsChange) {
  SimulatedSource simulated(44100.0, kOneArray, FarSource{});
  SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Direct);
  PlayRecords(simulated, scanner, records, 1);
  // Shows that there was power before the switch, so the zeros below come from the disabled
  // microphones.
  EXPECT_GT(records.Take().back()->points.front().meanPower, 0.0f);

  // Monitoring switches every microphone off: the next buffer beamforms with none.
  auto configuration =
      std::const_pointer_cast<ArrayConfiguration>(simulated.Source()->GetArrayConfigurations().front());
  ArrayConfiguration::MicrophoneNameSet all;
  for (const auto& element : configuration->GetMicrophoneElements()) all.insert(element.name);
  // The change is made on the source's own configuration object while the scanner is in use, not
  // on a copy, so the scanner has to notice it between buffers.
  configuration->SetAutoDisabledMicrophones(all);
  PlayRecords(simulated, scanner, records, 3);
  // Index 0 is the record from before the switch. The braces copy the shared pointers, so both
  // records stay alive through the loop.
  for (const auto& record : {records.Take()[1], records.Take()[2]}) {
    for (const ScanGridPointBeamformedData& point : record->points) {
      // The power must be exactly zero, not merely small: with no microphone there is nothing to
      // sum up.
      ASSERT_EQ(point.meanPower, 0.0f);
    }
  }
}

TEST_F(SpatialAudioScannerTest, AHandlerErrorOnTheBufferThreadIsLoggedAndTheNextBufferProcessed) {
  SimulatedSource simulated(44100.0, kOneArray, FarSource{});
  SpatialAudioScanner scanner(simulated.Source(), kSegment, false);
  ScanRecords records(scanner);
  // Makes only the first call throw. It is declared before the connection whose handler refers to
  // it, and so is destroyed after it.
  std::atomic<int> calls{0};
  ZqScopedConnection failing(scanner.SubscribeToSpatialAudioScanData([&calls](const auto&) {
    if (++calls == 1) throw std::runtime_error("subscriber failed");
  }));
  ZqLogCapture log;
  simulated.Feed(scanner, BlockInputStream::Lossy);
  // Three records have to arrive although the handler threw on the first, so the error must not
  // end the buffer thread.
  PlayRecords(simulated, scanner, records, 3);
  // The logged text names the function that handled the buffer, followed by the exception's own
  // message, and it appears once because one call threw.
  EXPECT_EQ(log.CountAt(1,
                        "void SpatialAudioScanner::BufferReady(std::shared_ptr<ZqDataBlock>, ZqTimestamp), "
                        "subscriber failed"),
            1u);
}

TEST_F(SpatialAudioScannerTest, AveragedBandPowersShowTwoSourcesTwentyDegreesApart) {
  const std::vector<FarSource> sources{FarSource{.azimuthDegrees = -10.0f, .elevationDegrees = 5.0f, .noise = true},
                                       FarSource{.azimuthDegrees = 10.0f, .elevationDegrees = 5.0f, .noise = true}};
  SimulatedSource simulated(44100.0, kOneArray, sources, 1.2);
  SpatialAudioScanner scanner(simulated.Source(), kSegment, true);
  // The average spans 1 s, longer than the 8 records of 0.1 s played below, so these all fall
  // within it.
  ScanGridBeamformedDataMovingAverage average(ZqTimeInterval::Seconds(1.0), 0.1f);
  ZqScopedConnection averaging(scanner.SubscribeToSpatialAudioScanData(
      [&average](const std::shared_ptr<ScanGridBeamformedData>& record) { average.UpdateAverage(*record); }));
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Direct);
  PlayRecords(simulated, scanner, records, 8);

  // The band power of 2000 to 8000 Hz in dB (+120), as the band-power target search reads its
  // bands: the upper part of the sources' band, where the two beams overlap little.
  const ScanGridBeamformedData band = *average.GetAverage(FrequencyRange<double>(2000.0, 8000.0));
  // One value per grid point is required, since the interpolator matches the levels to the grid by
  // position in the list.
  ASSERT_EQ(band.points.size(), scanner.GetScanGrid()->GetNumberOfGridPoints());
  std::vector<float> levels;
  // A mean power of 1e-6 becomes -60 + 120 = 60 dB. A power of zero would become minus infinity.
  for (const auto& point : band.points) levels.push_back(10.0f * std::log10(point.meanPower) + 120.0f);
  const ScanGrid& grid = *scanner.GetScanGrid();
  // Three times the coarser of the two grid steps, so the neighbourhood reaches over several
  // points in both directions.
  const ZqAngle<float> neighbourhood =
      3.0f * ZqAngle<float>::Max(grid.GetGridResolution().Azimuth(), grid.GetGridResolution().Elevation());
  ScanGridInterpolator interpolator(grid, ZqAngle<float>::Deg(2.0f), ZqAngle<float>::Deg(2.0f), neighbourhood);
  const auto maxima = interpolator.LocalMaximaInterpolated(1.0f, levels, 8.0f, 2);
  // ASSERT, because azimuths[1] is read below.
  ASSERT_EQ(maxima.size(), 2u);
  std::vector<float> azimuths;
  for (const auto& [position, score] : maxima) {
    EXPECT_GT(score, 1.0f);
    azimuths.push_back(static_cast<float>(position.Azimuth().Deg()));
    // The elevation is the angle above the x-z plane, with y pointing up. Both sources lie at 5
    // degrees.
    EXPECT_NEAR(std::atan2(position.y, std::hypot(position.x, position.z)) * 180.0 / M_PI, 5.0, 0.5);
  }
  // The maxima are not taken to come in order of azimuth; sorting puts the source at -10 degrees
  // first.
  std::sort(azimuths.begin(), azimuths.end());
  // Within half the interpolation's step of 2 degrees: the band noise is random.
  EXPECT_NEAR(azimuths[0], -10.0f, 1.0f);
  EXPECT_NEAR(azimuths[1], 10.0f, 1.0f);

  // And one sound-pressure spectrum per point, of the record's bins.
  const auto spectra = average.GetSplAverages();
  ASSERT_EQ(spectra.profiles.size(), grid.GetNumberOfGridPoints());
  // Each profile has N / 2 values, one fewer than the N / 2 + 1 bins of a record's power spectrum.
  EXPECT_EQ(spectra.profiles.front().Size(), static_cast<size_t>(band.fftLength / 2));
}

TEST_F(SpatialAudioScannerTest, RunsWithoutAMetricsLogAndCollectsNoTimings) {
  // Makes sure of the premise: with a metrics log both loggers below would exist.
  ASSERT_EQ(mWorld.Metrics(), nullptr);
  SimulatedSource simulated(44100.0, kOneArray, FarSource{});
  SpatialAudioScanner scanner(simulated.Source(), kSegment, false);
  // Nobody would take the work items' timings: there is no collector for them to grow.
  EXPECT_EQ(scanner.GetFlopLogger(), nullptr);
  EXPECT_EQ(scanner.GetDataDropMonitor(), nullptr);
  ScanRecords records(scanner);
  simulated.Feed(scanner, BlockInputStream::Lossy);
  // Records must still come through when neither timings nor drops are being collected.
  PlayRecords(simulated, scanner, records, 3);
  // Checked after the records have been processed, so a folder created late, during a buffer,
  // would show as well.
  EXPECT_FALSE(std::filesystem::exists(mWorld.MetricsFolder()));
}

}  // namespace

}  // namespace spatial_audio_scanner_test

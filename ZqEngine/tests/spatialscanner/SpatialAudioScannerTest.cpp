// The scanner on simulated demo arrays played live through the stream pipeline: where it finds
// a far source, what its records hold, and how it sets up, resets and ends.

#include <core/spatialscanner/SpatialAudioScanner.h>

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/spatialscanner/DelayAndProcessingData.h>
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>

#include <gtest/gtest.h>

#include "ScannerTestSources.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace scanner_test;

const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);

class SpatialAudioScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mWorld.ResourcesWritten()) << ZqSpiral64Resources::kToolMissing; }

  // The grid a scanner of these arrays uses, from a short silent recording.
  std::shared_ptr<const ScanGrid> GridFor(double rateHz, const std::vector<PlacedArray>& arrays) {
    SimulatedSource probe(rateHz, arrays, FarSource{.splDb = 0.0}, 0.05);
    return SpatialAudioScanner(probe.Source(), kSegment, true).GetScanGrid();
  }

  ScannerWorld mWorld{false};
};

const std::vector<PlacedArray> kOneArray{{ZqPoint3<float>(0, 0, 0), "SCAN-1"}};
const std::vector<PlacedArray> kTwoArrays{{ZqPoint3<float>(-0.35f, 0, 0), "SCAN-1"},
                                          {ZqPoint3<float>(0.35f, 0, 0), "SCAN-2"}};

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
    const ZqPoint3<float> direction = grid->GetScanGridPoints().at(target)->GetPosition();
    FarSource source{.azimuthDegrees = static_cast<float>(direction.Azimuth().Deg()),
                     .elevationDegrees = static_cast<float>(std::atan2(direction.y, std::hypot(direction.x, direction.z)) *
                                                            180.0 / M_PI),
                     .noise = c.noise};
    SimulatedSource simulated(c.rateHz, c.arrays, source);
    SpatialAudioScanner scanner(simulated.Source(), kSegment, c.priority == BlockInputStream::Direct);
    ScanRecords records(scanner);
    simulated.Feed(scanner, c.priority);
    PlayRecords(simulated, scanner, records, 3);
    simulated.Unsubscribe();
    for (const auto& record : records.Take()) {
      EXPECT_EQ(LoudestPoint(*record), target) << "record at " << record->timestamp.GetNanoSeconds();
    }
  }
}

}  // namespace

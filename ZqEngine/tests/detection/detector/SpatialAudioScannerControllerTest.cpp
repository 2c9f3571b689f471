// The scanner controller on the real scanner of a simulated demo array played live: its pipelines
// made of the real position provider and candidate manager with a scripted classification step,
// its providers, their combiner and alerting, its system event and its coverage-area metrics.

#include <core/detection/detector/SpatialAudioScannerController.h>

#include <core/detection/detector/CoverageAreaLogger.h>
#include <core/detection/detector/DetectionAlertManager.h>
#include <core/detection/detector/InternalDetectionProviderCombiner.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/store/metrics/LmdbMetricsLoggerDatabase.h>

#include <gtest/gtest.h>

#include "dsp/fft/ZqSharedFftPlans.h"
#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace spatial_audio_scanner_controller_test {

namespace controller_test {

// The scanners of this program start from the FFT plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

using namespace scanner_test;

const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
constexpr double kRateHz = 44100.0;
constexpr double kThreshold = 0.5;

ZqCoverageArea Area(double azimuthFrom, double azimuthTo, double elevationFrom, double elevationTo) {
  const auto at = [](double az, double el) {
    return ZqAzimuthElevation<double>(ZqAngle<double>::Deg(az), ZqAngle<double>::Deg(el));
  };
  return ZqCoverageArea({at(azimuthFrom, elevationFrom), at(azimuthFrom, elevationTo), at(azimuthTo, elevationTo),
                         at(azimuthTo, elevationFrom)});
}

// What the pipelines of one detector share with the test: how often the factory ran, the levels
// it refuses, and the confidence its classification step gives every detection.
struct Script {
  std::atomic<int> builds{0};
  std::atomic<int> refusedLevel{-100};
  std::atomic<double> confidence{0.9};
};

SpatialAudioScannerController::PipelineFactory FactoryOf(std::shared_ptr<Script> script, const std::string& detector) {
  return [script, detector](DetectorAlertLevel level, ZqTimeInterval segment, const ScanGrid& grid) {
    if (static_cast<int>(level) == script->refusedLevel) {
      throw std::runtime_error("Invalid alert level (" + std::to_string(static_cast<int>(level)) + ")");
    }
    ++script->builds;
    // +0.1 per scan, active from 0.3, gone below -0.3.
    const ScoreConfig scores(segment, ZqTimeInterval::Seconds(1.0), ZqTimeInterval::Seconds(0.3),
                             ZqTimeInterval::Seconds(0.3), 1.0f, 1.0f);
    return DetectionPipeline(TargetPositionProviderBandPowerChange(grid, 0, {}),
                             TargetCandidateManager(detector, scores),
                             [script](std::vector<DetectionList::Detection>& detections) {
                               for (DetectionList::Detection& detection : detections) {
                                 detection.classifierSet = {{kThreshold}, {"sustained"}};
                                 detection.trackPoint.confidences = {script->confidence.load()};
                               }
                             });
  };
}

// Every announcement of a provider: "<kind> <candidate>", in order, from the scanner's thread.
class Announcements {
 public:
  explicit Announcements(InternalDetectionProvider& provider) {
    mConnections.emplace_back(provider.ConnectToCandidateAdded(
        [this](const CandidateIdentifier& id, const ClassifierSet&, const TrackPoint&) { Add("added", id); }));
    mConnections.emplace_back(provider.ConnectToCandidateUpdated(
        [this](const CandidateIdentifier& id, const ClassifierSet&, const TrackPoint&) { Add("updated", id); }));
    mConnections.emplace_back(provider.ConnectToCandidateRemoved(
        [this](const CandidateIdentifier& id, const TrackPoint&) { Add("removed", id); }));
  }
  std::vector<std::pair<std::string, std::string>> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }
  // The kinds announced per candidate, runs of updates folded into one "updated...".
  std::map<std::string, std::vector<std::string>> PerCandidate() {
    std::map<std::string, std::vector<std::string>> per;
    for (const auto& [kind, id] : Get()) {
      std::vector<std::string>& kinds = per[id];
      const std::string folded = kind == "updated" ? "updated..." : kind;
      if (kinds.empty() || kinds.back() != folded) kinds.push_back(folded);
    }
    return per;
  }

 private:
  void Add(const char* kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.emplace_back(kind, id);
  }

  std::mutex mMutex;
  std::vector<std::pair<std::string, std::string>> mSeen;
  std::vector<ZqScopedConnection> mConnections;
};

// The combined added and removed announcements: "<kind> <detector> <candidate>".
class CombinedRecord {
 public:
  explicit CombinedRecord(CombinedInternalDetectionProvider& provider) {
    mConnections.emplace_back(provider.ConnectToCandidateAdded(
        [this](const DetectorIdentifier& d, const CandidateIdentifier& c, const ClassifierSet&, const TrackPoint&) {
          Add("added " + d + " " + c);
        }));
    mConnections.emplace_back(
        provider.ConnectToCandidateRemoved([this](const DetectorIdentifier& d, const CandidateIdentifier& c,
                                                  const TrackPoint&) { Add("removed " + d + " " + c); }));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(std::move(line));
  }

  std::mutex mMutex;
  std::vector<std::string> mSeen;
  std::vector<ZqScopedConnection> mConnections;
};

std::vector<std::shared_ptr<ArrayInputStreamGroup>> GroupsOf(const SimulatedSource& source) {
  return source.Source()->GetSortedArrayInputStreamGroups();
}

// One detector on the source.
struct Detector {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<SpatialAudioScannerController> controller;
  std::unique_ptr<ScanRecords> records;
  std::unique_ptr<Announcements> unfiltered;
  std::unique_ptr<Announcements> filtered;

  Detector(SimulatedSource& source, const std::string& name, const ZqCoverageArea& area) {
    controller = std::make_unique<SpatialAudioScannerController>(
        DetectorAlertLevel{1}, std::make_unique<SpatialAudioScanner>(source.Source(), kSegment, true),
        FactoryOf(script, name));
    controller->SetCoverageArea(area);
    records = std::make_unique<ScanRecords>(controller->GetScanner());
    unfiltered = std::make_unique<Announcements>(controller->GetUnfilteredDetectionProvider());
    filtered = std::make_unique<Announcements>(controller->GetFilteredDetectionProvider());
  }
};

class SpatialAudioScannerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten); }

  ScannerWorld mWorld{true, true};
};

const ZqPoint3<float> kWhere = SourceAt(20.0f, 5.0f);
// A quiet noise that sounds for the first 1.5 s.
const std::vector<RecordedSound> kOnAndOff{{StandingNoise(kWhere, 35.0), 0.0, 1.5}};

TEST_F(SpatialAudioScannerControllerTest, AnnouncesASourceInsideTheAreaFromStartToEndAndAlerts) {
  ZqLogCapture log;
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CTRL-1"}}, kOnAndOff, 5.5);
  Detector inside(source, "inside", Area(0.0, 40.0, -15.0, 25.0));
  Detector outside(source, "outside", Area(-60.0, 0.0, -60.0, 60.0));
  Detector unset(source, "unset", ZqCoverageArea());
  EXPECT_EQ(unset.controller->GetCoverageArea(), ZqCoverageArea());

  TrackingDataManager tracking;
  DetectionAlertManager alerts(tracking.UnfilteredProvider());
  std::mutex alertMutex;
  std::vector<bool> alertStates;
  alerts.AddDetector("inside", [&] {
    std::lock_guard<std::mutex> lock(alertMutex);
    alertStates.push_back(alerts.GetAlertState("inside"));
  });
  tracking.AddDetectionProvider("inside", inside.controller->GetUnfilteredDetectionProvider());
  tracking.AddFilteredProvider("inside", inside.controller->GetFilteredDetectionProvider());
  tracking.AddDetectionProvider("outside", outside.controller->GetUnfilteredDetectionProvider());
  CombinedRecord combined(tracking.UnfilteredProvider());

  // Connecting twice subscribes once, with a warning.
  for (Detector* detector : {&inside, &outside, &unset}) {
    detector->controller->ConnectToBlockInputStreams(GroupsOf(source), true);
  }
  inside.controller->ConnectToBlockInputStreams(GroupsOf(source), true);
  EXPECT_EQ(log.Count("is already subscribed"), 1u);

  // While the source sounds the other two see every scan and detect nothing; then they stop.
  constexpr size_t kSounding = 14;
  PlayRecords(source, inside.controller->GetScanner(), *inside.records, kSounding);
  for (Detector* detector : {&outside, &unset}) {
    ASSERT_TRUE(detector->records->WaitFor(kSounding));
    detector->controller->Terminate();
  }
  constexpr size_t kScans = 50;
  PlayRecords(source, inside.controller->GetScanner(), *inside.records, kScans);
  // Each block was scanned once: no more records than the audio played holds.
  EXPECT_LE(inside.records->Count(), kScans + 1);

  // One candidate: added, updated, removed, on both providers (it passes its threshold).
  const auto perCandidate = inside.unfiltered->PerCandidate();
  ASSERT_EQ(perCandidate.size(), 1u);
  const std::string identifier = perCandidate.begin()->first;
  EXPECT_EQ(identifier.substr(0, 7), "inside-");
  const std::vector<std::string> lifecycle{"added", "updated...", "removed"};
  EXPECT_EQ(perCandidate.begin()->second, lifecycle);
  EXPECT_EQ(inside.filtered->PerCandidate(),
            (std::map<std::string, std::vector<std::string>>{{identifier, lifecycle}}));
  {
    std::lock_guard<std::mutex> lock(alertMutex);
    EXPECT_EQ(alertStates, (std::vector<bool>{true, false}));
  }
  // The combiner tagged them with the detector.
  EXPECT_EQ(combined.Get(), (std::vector<std::string>{"added inside " + identifier, "removed inside " + identifier}));

  // Outside the area, or without an area, nothing.
  EXPECT_TRUE(outside.unfiltered->Get().empty());
  EXPECT_TRUE(unset.unfiltered->Get().empty());
  EXPECT_EQ(inside.script->builds, 1);
}

TEST_F(SpatialAudioScannerControllerTest, ALevelChangeEndsTheDetectionsAndRebuildsAtTheNextScan) {
  ZqLogCapture log;
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CTRL-2"}},
                         std::vector<RecordedSound>{{StandingNoise(kWhere, 35.0)}}, 4.0);
  Detector detector(source, "level", SpatialAudioScannerController::GetFullCoverageArea());
  SpatialAudioScannerController& controller = *detector.controller;
  int levelSignals = 0;
  int areaSignals = 0;
  ZqScopedConnection levelConnection = controller.ConnectToAlertLevelChanged([&] { ++levelSignals; });
  ZqScopedConnection areaConnection = controller.ConnectToCoverageAreaChanged([&] { ++areaSignals; });
  controller.ConnectToBlockInputStreams(GroupsOf(source), true);

  // Detected after three scans.
  PlayRecords(source, controller.GetScanner(), *detector.records, 5);
  ASSERT_EQ(detector.unfiltered->PerCandidate().size(), 1u);
  const std::string first = detector.unfiltered->PerCandidate().begin()->first;

  // The same level and area fire nothing and build nothing.
  controller.SetDetectorAlertLevel(DetectorAlertLevel{1});
  controller.SetCoverageArea(SpatialAudioScannerController::GetFullCoverageArea());
  PlayRecords(source, controller.GetScanner(), *detector.records, 6);
  EXPECT_EQ(levelSignals, 0);
  EXPECT_EQ(areaSignals, 0);
  EXPECT_EQ(detector.script->builds, 1);

  // Another level: the signal at once, the detection's end and a new pipeline at the next scan.
  controller.SetDetectorAlertLevel(DetectorAlertLevel{2});
  EXPECT_EQ(levelSignals, 1);
  EXPECT_EQ(controller.GetDetectorAlertLevel(), DetectorAlertLevel{2});
  PlayRecords(source, controller.GetScanner(), *detector.records, 7);
  EXPECT_EQ(detector.script->builds, 2);
  EXPECT_EQ(detector.unfiltered->Get().back(), std::make_pair(std::string("removed"), first));
  // The new pipeline starts afresh: a new candidate three scans later.
  PlayRecords(source, controller.GetScanner(), *detector.records, 11);
  EXPECT_EQ(detector.unfiltered->PerCandidate().size(), 2u);

  // A level the factory refuses: logged on the scanner's thread, the old pipeline goes on.
  detector.script->refusedLevel = 7;
  controller.SetDetectorAlertLevel(DetectorAlertLevel{7});
  PlayRecords(source, controller.GetScanner(), *detector.records, 16);
  EXPECT_EQ(log.Count("SpatialAudioScannerController: the pipeline for alert level 7 could not be built: Invalid "
                      "alert level (7)"),
            1u);
  EXPECT_EQ(detector.script->builds, 2);
  EXPECT_EQ(detector.unfiltered->Get().back().first, "updated");

  // A confidence below the threshold leaves only the unfiltered provider announcing.
  const size_t filteredBefore = detector.filtered->Get().size();
  detector.script->confidence = kThreshold - 1e-8;
  PlayRecords(source, controller.GetScanner(), *detector.records, 19);
  const auto filtered = detector.filtered->Get();
  ASSERT_EQ(filtered.size(), filteredBefore + 1);
  EXPECT_EQ(filtered.back().first, "removed");
  EXPECT_EQ(detector.unfiltered->Get().back().first, "updated");

  // A reset with the level unchanged rebuilds once (the factory takes level 7 now). The scanner drops what it gathered,
  // so the next scan needs more audio than the pace above assumes.
  detector.script->refusedLevel = -100;
  controller.ResetDetectionAlgorithms();
  const size_t next = detector.records->Count() + 2;
  while (!detector.records->WaitFor(next, std::chrono::seconds(0))) source.Play(0.05);
  EXPECT_EQ(detector.script->builds, 3);
}

TEST_F(SpatialAudioScannerControllerTest, TerminateUnsubscribesStopsAndLogsTheStop) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CTRL-3"}},
                         std::vector<RecordedSound>{{StandingNoise(kWhere, 35.0)}}, 3.0);
  Detector detector(source, "stop", SpatialAudioScannerController::GetDefaultCoverageArea());
  detector.controller->ConnectToBlockInputStreams(GroupsOf(source), false);
  PlayRecords(source, detector.controller->GetScanner(), *detector.records, 6);
  ASSERT_EQ(detector.unfiltered->PerCandidate().size(), 1u);
  EXPECT_EQ(detector.controller->GetName(), "CTRL-3");

  // An area that leaves the source out: the signal at once; the detection carries on at the next
  // scan, its candidate no longer fed, until it turns inactive, and no new one comes.
  int areaSignals = 0;
  ZqScopedConnection areaConnection = detector.controller->ConnectToCoverageAreaChanged([&] { ++areaSignals; });
  const ZqCoverageArea left = Area(-60.0, 0.0, -60.0, 60.0);
  detector.controller->SetCoverageArea(left);
  EXPECT_EQ(areaSignals, 1);
  EXPECT_EQ(detector.controller->GetCoverageArea(), left);
  PlayRecords(source, detector.controller->GetScanner(), *detector.records, 7);
  EXPECT_EQ(detector.unfiltered->Get().back().first, "updated");
  PlayRecords(source, detector.controller->GetScanner(), *detector.records, 13);
  EXPECT_EQ(detector.unfiltered->Get().back().first, "removed");
  EXPECT_EQ(detector.unfiltered->PerCandidate().size(), 1u);
  EXPECT_EQ(detector.script->builds, 1);

  // Back in the area the source is detected again (its candidate, not yet gone, active once more),
  // and Terminate ends that detection.
  detector.controller->SetCoverageArea(SpatialAudioScannerController::GetDefaultCoverageArea());
  PlayRecords(source, detector.controller->GetScanner(), *detector.records, 18);
  const auto again = detector.unfiltered->PerCandidate();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.begin()->second, (std::vector<std::string>{"added", "updated...", "removed", "added", "updated..."}));
  detector.controller->Terminate();
  EXPECT_EQ(detector.unfiltered->Get().back().first, "removed");
  // No block reaches the scanner any more.
  const size_t records = detector.records->Count();
  source.Play(0.5);
  EXPECT_EQ(detector.records->Count(), records);
  // A reset now only asks for a new pipeline. The destructor terminates again and logs again.
  detector.controller->ResetDetectionAlgorithms();
  detector.controller.reset();

  ZQ_REQUIRE_PYTHON_MODULE("lmdb");
  const std::filesystem::path events = mWorld.SettingsFolder() / "loggingIndex_v2.lmdb";
  const std::string script =
      "import lmdb, sys\n"
      "env = lmdb.open(sys.argv[1], readonly=True, lock=False, max_dbs=64, subdir=True)\n"
      "names = [k for k, _ in env.begin().cursor()]\n"
      "count = 0\n"
      "for name in names:\n"
      "    try:\n"
      "        db = env.open_db(name, create=False)\n"
      "    except lmdb.Error:\n"
      "        continue\n"
      "    for _, value in env.begin(db=db).cursor():\n"
      "        if b'TargetMonitoringAndTrackingModule' in value and b'Spatial audio scanner stopped' in value \\\n"
      "                and b'On array CTRL-3' in value:\n"
      "            count += 1\n"
      "print(count)\n";
  const zqtest::CommandResult result =
      zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + zqtest::Quoted(events.string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "2\n");
}

TEST_F(SpatialAudioScannerControllerTest, DetectsInARecordingPlayedSynchronously) {
  // The offline road: the recording's playback publishes on the triggering thread, and the
  // synchronous subscription scans and announces there, before the trigger returns.
  ZqTestTempFolder folder;
  const std::filesystem::path path =
      WriteRecording(folder.Path(), kRateHz, {{ZqPoint3<float>(0, 0, 0), "CTRL-4"}}, kOnAndOff, 4.5);
  const std::shared_ptr<PlaybackStreamGroup> playback =
      PlaybackStreamGroup::Open(path.string(), NoPassword(), {}, {}, std::nullopt);
  auto script = std::make_shared<Script>();
  SpatialAudioScannerController controller(DetectorAlertLevel{3},
                                           std::make_unique<SpatialAudioScanner>(playback, kSegment, true),
                                           FactoryOf(script, "offline"));
  controller.SetCoverageArea(SpatialAudioScannerController::GetDefaultCoverageArea());
  ScanRecords records(controller.GetScanner());
  Announcements unfiltered(controller.GetUnfilteredDetectionProvider());
  controller.ConnectToBlockInputStreams(playback->GetSortedArrayInputStreamGroups(), true);

  playback->Start();
  const ZqTimestamp start = playback->GetStartPosition();
  for (long long ms = 0; ms < 4400; ms += 10) {
    const ZqTimeRange range(start + ZqTimeInterval(ms * kMs), ZqTimeInterval(10 * kMs));
    ASSERT_TRUE(playback->AwaitData(range, true));
    playback->TriggerNextAudioFrame(range);
  }
  // One record per 100 ms of audio once the first buffer is full, each scanned once.
  EXPECT_GE(records.Count(), 40u);
  EXPECT_LE(records.Count(), 44u);
  const auto perCandidate = unfiltered.PerCandidate();
  ASSERT_EQ(perCandidate.size(), 1u);
  EXPECT_EQ(perCandidate.begin()->second, (std::vector<std::string>{"added", "updated...", "removed"}));
  controller.Terminate();
}

TEST_F(SpatialAudioScannerControllerTest, PassesOnTheFactorysRefusalOfTheFirstLevel) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CTRL-5"}}, kOnAndOff, 0.2);
  auto script = std::make_shared<Script>();
  script->refusedLevel = 0;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              SpatialAudioScannerController(DetectorAlertLevel{0},
                                            std::make_unique<SpatialAudioScanner>(source.Source(), kSegment, true),
                                            FactoryOf(script, "refused"));
            }),
            "Invalid alert level (0)");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { SpatialAudioScannerController(DetectorAlertLevel{1}, nullptr, FactoryOf(script, "none")); }),
            "SpatialAudioScannerController: a controller needs a scanner");
}

TEST_F(SpatialAudioScannerControllerTest, OffersThePresetAreas) {
  const auto corners = [](const ZqCoverageArea& area) {
    std::vector<std::pair<double, double>> points;
    for (const auto& p : area.GetPoints()) {
      points.emplace_back(std::round(p.Azimuth().Deg() * 1e6) / 1e6, std::round(p.Elevation().Deg() * 1e6) / 1e6);
    }
    return points;
  };
  using Points = std::vector<std::pair<double, double>>;
  EXPECT_EQ(corners(SpatialAudioScannerController::GetDefaultCoverageArea()),
            (Points{{-60, -10}, {-60, 50}, {60, 50}, {60, -10}, {-60, -10}}));
  EXPECT_EQ(corners(SpatialAudioScannerController::GetFullCoverageArea()),
            (Points{{-60, -60}, {-60, 60}, {60, 60}, {60, -60}, {-60, -60}}));
  EXPECT_EQ(corners(SpatialAudioScannerController::GetHalfsphereCoverageArea()),
            (Points{{-90, -90}, {-90, 90}, {90, 90}, {90, -90}, {-90, -90}}));
}

}  // namespace controller_test

}  // namespace spatial_audio_scanner_controller_test

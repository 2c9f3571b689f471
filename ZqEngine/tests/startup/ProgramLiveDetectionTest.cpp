// The program's live detection over a recording that its simulated array plays, against the
// offline detection of the same recording.
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/classification/LiveDetection.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "ZqChildProcess.h"
#include "classifierconfig/ClassifierConfigResources.h"
#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqSpeedBounds.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace program_live_detection_test {

namespace {

#ifdef ZQ_PROGRAM_PATH

using namespace scanner_test;

constexpr double kRateHz = 44100.0;
constexpr double kSeconds = 12.0;

ZqValueList Point(double x, double y, double z) {
  ZqValueList point;
  point.Add(ZqValue(x));
  point.Add(ZqValue(y));
  point.Add(ZqValue(z));
  return point;
}

ZqValueList TrackEntry(double seconds, ZqValueList point) {
  ZqValueList entry;
  entry.Add(ZqValue(seconds));
  entry.Add(ZqValue(std::move(point)));
  return entry;
}

// The demo's scene in 12 s: the 1 kHz tone up left, a band noise moving from left to right below
// it across the whole recording, passing within the detections' clustering angle of the tone,
// and the 3 kHz sawtooth down right.
std::vector<RecordedSound> DemoScene() {
  std::vector<RecordedSound> sounds;
  sounds.push_back(
      {ZqKeyValueList{{"position", ZqKeyValueList{{"point", Point(-1.5, 0.5, 5.0)}}},
                      {"soundSource", ZqKeyValueList{{"type", "sin"}, {"spl", 70.0}, {"frequency", 1000.0}}}}});
  ZqValueList track;
  track.Add(ZqValue(TrackEntry(0.0, Point(-2.5, -0.3, 5.0))));
  track.Add(ZqValue(TrackEntry(kSeconds, Point(2.5, -0.3, 5.0))));
  ZqValueList band;
  band.Add(ZqValue(500.0));
  band.Add(ZqValue(4000.0));
  sounds.push_back(
      {ZqKeyValueList{{"position", ZqKeyValueList{{"track", track}, {"trackResolutionInSeconds", 0.1}}},
                      {"soundSource", ZqKeyValueList{{"type", "noise"}, {"spl", 65.0}, {"frequencyBand", band}}}}});
  sounds.push_back(
      {ZqKeyValueList{{"position", ZqKeyValueList{{"point", Point(2.0, -1.0, 6.0)}}},
                      {"soundSource", ZqKeyValueList{{"type", "sawtooth"}, {"spl", 60.0}, {"frequency", 3000.0}}}}});
  return sounds;
}

// The candidates that the log says the live detection follows, with the time in their
// identifiers (<detector>-<time>-<number>): when the first scan that saw them began.
std::map<std::string, ZqTimestamp> FollowedCandidates(const std::string& log) {
  std::map<std::string, ZqTimestamp> candidates;
  std::istringstream lines(log);
  std::string line;
  const std::string marker = "follows candidate ";
  while (std::getline(lines, line)) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t start = at + marker.size();
    const std::string identifier = line.substr(start, line.find(' ', start) - start);
    const size_t first = identifier.find('-');
    const size_t last = identifier.rfind('-');
    if (first == std::string::npos || last <= first) continue;
    candidates.emplace(identifier, ZqTimestamp::FromIso8601String(identifier.substr(first + 1, last - first - 1)));
  }
  return candidates;
}

// A log line's time ("2027/01/04 09:11:12.900-UTC : ..."), in seconds of its day.
std::optional<double> LineSeconds(const std::string& line) {
  int hours = 0;
  int minutes = 0;
  double seconds = 0.0;
  if (line.size() < 23 || line[10] != ' ' ||
      std::sscanf(line.c_str() + 11, "%2d:%2d:%lf", &hours, &minutes, &seconds) != 3) {
    return std::nullopt;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

// What the scanner's "DataLoss" warnings say it dropped, as bounds: each gives the buffers
// dropped per second to 0.1 over its period and the average time they cover in whole
// milliseconds. The periods (60 s) begin when the scanner is set up; the warning when it goes
// covers the part of its period that has passed.
struct ReportedLoss {
  size_t warnings = 0;
  double leastDrops = 0.0;
  double mostDrops = 0.0;
  double mostSeconds = 0.0;
};

ReportedLoss ScannerLoss(const std::string& log) {
  constexpr double kPeriod = 60.0;
  ReportedLoss loss;
  std::optional<double> setup;
  bool stopping = false;
  std::istringstream lines(log);
  std::string line;
  const std::string marker = "SpatialAudioScannerDataDropMonitorDataLoss - ";
  while (std::getline(lines, line)) {
    const std::optional<double> time = LineSeconds(line);
    if (line.find("SpatialAudioScanner, Setup:") != std::string::npos) setup = time;
    if (line.find("Stopping on signal") != std::string::npos) stopping = true;
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    ++loss.warnings;
    double rate = 0.0;
    int averageMs = 0;
    if (!time || !setup ||
        std::sscanf(line.c_str() + at + marker.size(),
                    "%lf number of packets lost per second with average time length of %d ms", &rate,
                    &averageMs) != 2) {
      loss.mostDrops = loss.mostSeconds = 1e9;  // a warning that cannot be read bounds nothing
      continue;
    }
    double since = *time - *setup;
    if (since < 0.0) since += 24 * 3600.0;  // past midnight
    const double period = stopping ? since - kPeriod * std::floor(since / kPeriod) : kPeriod;
    // The line times are whole milliseconds.
    const double most = std::floor((rate + 0.05) * (period + 0.01) + 1e-9);
    loss.mostDrops += most;
    loss.leastDrops += std::max(1.0, std::ceil((rate - 0.05) * (period - 0.01) - 1e-9));
    loss.mostSeconds += most * (averageMs + 1) * 1e-3;
  }
  return loss;
}

// The passes checked: one, or ZQ_LIVE_DETECTION_PASSES of them (25: the five minutes of the
// long check, run by hand).
int Passes() {
  const char* setting = std::getenv("ZQ_LIVE_DETECTION_PASSES");
  const int passes = setting == nullptr ? 1 : std::atoi(setting);
  return std::max(1, passes);
}

class ProgramLiveDetectionTest : public ::testing::Test {
 protected:
  std::filesystem::path SettingsFolder() const {
    return mFolder / "data" / "Brellix" / std::filesystem::path(ZQ_PROGRAM_PATH).filename();
  }
  void SetUp() override { ZqProgramFftPlans::Seed(SettingsFolder()); }
  void TearDown() override { ZqProgramFftPlans::Keep(SettingsFolder()); }

  ZqTestTempFolder mFolder;
};

// A track ends when its sound's detections merge with another's (two sounds within the clustering
// angle form one group) and a new one starts when they part: the live detection, playing the
// recording at its pace, follows as many candidates in one pass of it as the offline detection of
// the same recording finds, at the same alert level and over the same coverage area. A machine too
// busy to run the program for a moment costs the scans the audio beyond the scanner's queue, and
// the program says so, but no recorded time is skipped. The next pass starts with the noise far
// to the left again: a new candidate.
TEST_F(ProgramLiveDetectionTest, OnePassOfARecordingFollowsTheCandidatesItsOfflineDetectionFinds) {
  ScannerWorld world(false);
  ZQ_REQUIRE_PROVIDED(world.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  const std::filesystem::path recording =
      WriteRecording(mFolder.Path(), kRateHz, {{ZqPoint3<float>(0, 0, 0), "LIVE-1"}}, DemoScene(), kSeconds, 1.0);

  const ZqDetectionCalculator::Parameters parameters{ZqDetectionCalculator::Drone,
                                                     DetectorAlertLevel{5},
                                                     SpatialAudioScannerController::GetDefaultCoverageArea(),
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     ZqTimeInterval::Seconds(0.1),
                                                     std::nullopt};
  const std::shared_ptr<PlaybackStreamGroup> playback =
      PlaybackStreamGroup::Open(recording.string(), NoPassword(), {}, {}, std::nullopt);
  ZqDetectionCalculator calculator(playback, parameters, {});
  const CancellationToken never;
  const std::vector<ZqDetectionCalculator::Detection> offline = calculator.Run({}, never);
  // The tone, the noise, the sawtooth, and the tone again once the noise has passed it.
  ASSERT_EQ(offline.size(), 4u);

  {
    // The demo array's description and the built-in classifiers, where the program looks for them.
    const ZqScopedEnvironment data("XDG_DATA_HOME", (mFolder / "data").string());
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    ZQ_REQUIRE_PROVIDED(
        ClassifierConfigResources::WriteBuiltInStore(mFolder / "data" / "Brellix" / "Resources" / "array-processing"),
        ClassifierConfigResources::kNotWritten);
  }
  std::vector<std::string> environment = ZqChildProcess::XdgEnvironment(mFolder.Path());
  environment.insert(environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "ZQ_LIVE_DETECTION=on"});
  ZqChildProcess program(ZQ_PROGRAM_PATH, {"--simulate", recording.string()}, std::move(environment),
                         mFolder / "stderr-live", mFolder / "stdout-live");
  ASSERT_TRUE(program.WaitForError("follows candidate", std::chrono::seconds(60))) << program.Errors();
  const auto firstFollowed = std::chrono::steady_clock::now();
  // The first pass's candidates begin within this of its first one: a pass's last one is followed
  // long before the next pass begins.
  std::optional<ZqTimestamp> earliest;
  std::optional<ZqTimestamp> latest;
  for (const ZqDetectionCalculator::Detection& detection : offline) {
    ASSERT_FALSE(detection.track.empty());
    const ZqTimestamp start = detection.track.front().point.timestamp;
    if (!earliest || start < *earliest) earliest = start;
    if (!latest || *latest < start) latest = start;
  }
  const double span = (*latest - *earliest).GetSeconds();
  ZqWaitUntil([&] { return FollowedCandidates(program.Errors()).size() >= offline.size(); },
              std::chrono::milliseconds(static_cast<int>((span + 3.0) * 1000.0)));
  // A machine too busy to run the program for a moment (held here for 1.5 s, far longer than its
  // audio endpoint lets pass before it skips ahead, and than the scanner's queue of 3 buffers)
  // loses no recorded time: the simulated array publishes what the endpoint skipped late, as an
  // array that buffers does, and the scanner drops what its queue cannot keep and says so. The
  // hold comes once this pass's candidates are followed and ends well before the next pass.
  const auto holdStart = std::chrono::steady_clock::now();
  program.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  program.Signal(SIGCONT);
  const auto holdEnd = std::chrono::steady_clock::now();
  const double held = std::chrono::duration<double>(holdEnd - holdStart).count();
  ASSERT_LT(std::chrono::duration<double>(holdEnd - firstFollowed).count(), kSeconds - 2.0)
      << "the first pass's candidates began within " << span << " s\n"
      << program.Errors();
  // Each pass ends with the first candidate seen a whole recording after the first one of the
  // pass before: the noise starting again.
  const int passes = Passes();
  std::map<std::string, ZqTimestamp> candidates;
  ZqTimestamp first;
  const auto passOf = [&first](ZqTimestamp time) {
    return static_cast<int>(std::floor(((time - first).GetSeconds() + 0.5) / kSeconds));
  };
  const bool ended = ZqWaitUntil(
      [&] {
        candidates = FollowedCandidates(program.Errors());
        if (candidates.empty()) return false;
        first = candidates.begin()->second;
        for (const auto& [identifier, time] : candidates) first = std::min(first, time);
        for (const auto& [identifier, time] : candidates) {
          if (passOf(time) >= passes) return true;
        }
        return false;
      },
      std::chrono::seconds(60) + std::chrono::seconds(static_cast<int>(2 * kSeconds)) * passes);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(), std::optional<int>(0)) << program.Errors();
  ASSERT_TRUE(ended) << program.Errors();
  std::vector<size_t> perPass(static_cast<size_t>(passes), 0);
  for (const auto& [identifier, time] : candidates) {
    if (passOf(time) < passes) ++perPass.at(static_cast<size_t>(passOf(time)));
  }
  // The scanner dropped some of the hold's burst, no more than the buffers of the time held, and
  // said so.
  const ReportedLoss loss = ScannerLoss(program.Errors());
  EXPECT_GE(loss.warnings, 1u) << program.Errors();
  const double segment = LiveDetection::Options{}.segmentLength.GetSeconds();
  const double heldBuffers = std::ceil(held / segment) + 1.0;
  // Under the thread sanitizer the first scans take longer than their audio: the scanner's queue
  // may overflow at the start too, and a lost tenth of a second there can cost the tone's first
  // candidate (the noise takes it over before it is followed). A missing candidate is allowed
  // there only when more buffers were dropped than the hold can bring.
  if (kZqSpeedSlowdown > 1 && loss.leastDrops > heldBuffers + 1.0 && perPass.front() + 1 == offline.size()) {
    std::printf("The first pass missed a candidate: at least %.0f buffers dropped, the hold brought at most %.0f\n",
                loss.leastDrops, heldBuffers);
  } else {
    EXPECT_EQ(perPass.front(), offline.size()) << program.Errors();
  }
  if (kZqSpeedSlowdown == 1) {
    EXPECT_LE(loss.mostDrops, heldBuffers) << program.Errors();
    EXPECT_LE(loss.mostSeconds, held) << program.Errors();
  }
  // The next pass's first candidate comes a whole recording after the first one, held or not.
  std::optional<ZqTimestamp> next;
  for (const auto& [identifier, time] : candidates) {
    if (passOf(time) == 1 && (!next || time < *next)) next = time;
  }
  ASSERT_TRUE(next) << program.Errors();
  EXPECT_NEAR((*next - first).GetSeconds(), kSeconds, 0.5) << "no recorded time was skipped\n" << program.Errors();
  // Later passes start with the tone's candidate still there: each adds what the second adds.
  for (size_t pass = 2; pass < perPass.size(); ++pass) {
    EXPECT_EQ(perPass[pass], perPass[1]) << "pass " << pass + 1 << "\n" << program.Errors();
  }
  // No classifier block was lost (logged once a minute, and when the program ends, when any was).
  EXPECT_EQ(program.Errors().find("DetectionClassifierClassifyDataLoss"), std::string::npos) << program.Errors();
  EXPECT_EQ(program.Errors().find("DetectionClassifierPreProcessDataLoss"), std::string::npos) << program.Errors();
}

#endif

}  // namespace

}  // namespace program_live_detection_test

// The pipelines of the detection factories on the real scanner of the simulated demo array, with
// our built-in classifier configurations: a target beam and a classifier per detection taken from
// the scan results, the drop loggers, the sustained pipelines, and the live detection of a source
// with classified tracks and record-on-detect on the real recording trigger manager.

#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/LiveDetection.h>
#include <core/detection/classification/OfflineProcessingTargetBeam.h>
#include <core/detection/classification/RecordOnDetectManager.h>
#include <core/detection/classification/ScanGridTargetBeamFactory.h>
#include <core/detection/history/DetectorPlacementController.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/engine/SystemEventHandler.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdIoService.h>

#include <core/audio/effects/WavWriter.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/spatialscanner/DataDropMetricsLogger.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/recording/RecordingTriggerManager.h>

#include <gtest/gtest.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "source/query/SettableSourceList.h"
#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"
#include "support/ZqGpsfake.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace classified_detection_test {

using namespace scanner_test;

// Length of one scan, and so the unit in which playing is counted: PlayRecords with 30 waits for
// 30 scans, about 3 s of sound. A rotor has to be longer than all the scans a test plays, as with
// 8 s for 30 and then 32 scans (6.2 s).
const ZqTimeInterval kSegment = ZqTimeInterval::Seconds(0.1);
// One segment is 4410 samples at this rate. The value has no rounding as a double, so the tests
// can compare reported rates with it by plain equality.
constexpr double kRateHz = 44100.0;

// A rotor-like sound: a fundamental with four harmonics, 20 degrees right, sounding for `seconds`.
std::vector<RecordedSound> Rotor(double seconds) {
  // The loop gives 220, 440, 660, 880 and 1100 Hz. All five tones share one direction, so the
  // scanner should find a single target; the tests that expect exactly one candidate and one beam
  // depend on this.
  std::vector<RecordedSound> sounds;
  for (int harmonic = 1; harmonic <= 5; ++harmonic) {
    FarSource source{20.0f, 5.0f, false, 220.0 * harmonic, 62.0};
    sounds.push_back({SoundSourceObject(source), 0.0, seconds});
  }
  return sounds;
}

// Every announcement of a provider with its classifier set and confidences, from the scanner's thread.
class Seen {
 public:
  // A removal is announced without a classifier set, so its entry has an empty one. The
  // confidences are those of the track point that came with the announcement.
  struct Entry {
    std::string kind;
    CandidateIdentifier candidate;
    ClassifierSet set;
    std::vector<double> confidences;
  };
  // The callbacks hold a pointer to this object, so it must stay where it was built. Connect it
  // before the streams are connected, or the first additions go unrecorded.
  explicit Seen(InternalDetectionProvider& provider) {
    mConnections.emplace_back(provider.ConnectToCandidateAdded(
        [this](const CandidateIdentifier& c, const ClassifierSet& s, const TrackPoint& p) {
          Add({"added", c, s, p.confidences});
        }));
    mConnections.emplace_back(provider.ConnectToCandidateUpdated(
        [this](const CandidateIdentifier& c, const ClassifierSet& s, const TrackPoint& p) {
          Add({"updated", c, s, p.confidences});
        }));
    mConnections.emplace_back(
        provider.ConnectToCandidateRemoved([this](const CandidateIdentifier& c, const TrackPoint& p) {
          Add({"removed", c, {}, p.confidences});
        }));
  }
  // Returns a copy made under the lock, so that a test can walk through the entries while the
  // scanner goes on adding to the list.
  std::vector<Entry> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }
  // Counts in a fresh copy from Get, so two calls in a row may see different states while audio is
  // still being played.
  size_t Count(const std::string& kind) {
    size_t n = 0;
    for (const Entry& entry : Get()) n += entry.kind == kind ? 1 : 0;
    return n;
  }

 private:
  void Add(Entry entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(std::move(entry));
  }
  std::mutex mMutex;
  std::vector<Entry> mEntries;
  // Declared last, therefore destroyed first: the callbacks are disconnected before the list and
  // the mutex they use go away.
  std::vector<ZqScopedConnection> mConnections;
};

class ClassifiedDetectionTest : public ::testing::Test {
 protected:
  // Both resources are written before a test body runs, since the scanner and the classifier
  // factories depend on them. The second one goes to the platform's directory for array
  // processing. The fixture's world is a member and thus already exists here.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(mWorld.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                        ClassifierConfigResources::kNotWritten);
  }

  // With true the drone factories get their drop loggers; the test that builds its world with
  // false expects none.
  ScannerWorld mWorld{true};
};

// Hands the beams of a controller's pipelines to a factory the test keeps, to count them.
class ForwardingBeamFactory : public TargetBeamFactory {
 public:
  // The pipeline factory takes ownership of its beam factory, while the test must keep one to
  // deliver scans and count beams. Only a reference is held here, so the inner factory has to
  // outlive the controller; the tests declare it first for that reason.
  explicit ForwardingBeamFactory(const ScanGridTargetBeamFactory& inner) : mInner(inner) {}
  // The beam comes from the inner factory, so it is that factory which feeds it in Deliver and
  // includes it in BeamCount.
  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override {
    return mInner.Create(position, std::move(callback));
  }

 private:
  const ScanGridTargetBeamFactory& mInner;
};

// Audio takes this way: each scan goes to the kept beam factory, from there to the candidate's
// beam, and on to its classifier, whose score becomes the confidence of the next track points. The
// unfiltered provider shows every candidate, the filtered one those that reach the threshold.
TEST_F(ClassifiedDetectionTest, ADronePipelineFollowsEachDetectionWithABeamAndAClassifierUntilItEnds) {
  ZqLogCapture log;
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-1"}}, Rotor(8.0), 8.0);
  ScanGridTargetBeamFactory beams;
  // The factory is moved into the controller below, so anything the test wants to ask it must be
  // asked before that. The last argument selects synchronous classifiers.
  DroneDetectionPipelineFactory factory("drone", std::make_unique<ForwardingBeamFactory>(beams),
                                        ZqClassifierFactoryFactory(), true);
  EXPECT_TRUE(factory.HasDataDropLoggers());
  // Level 14: the calibrated binary drone configuration at the middle sensitivity.
  auto controller = std::make_unique<SpatialAudioScannerController>(
      DetectorAlertLevel{14}, std::make_unique<SpatialAudioScanner>(source.Source(), kSegment, true),
      std::move(factory));
  // The setup is logged while the controller is built, before any sound is played. The threshold
  // in the text is the one the candidates carry later, 0.288.
  EXPECT_EQ(log.Count("Creating classifier setup for QuadDroneV14Calib5Min3Max5 with threshold: 0.288000"), 1u);
  controller->SetCoverageArea(SpatialAudioScannerController::GetFullCoverageArea());
  // Written in the scan callback and read by the test, hence atomic. The callback is the only
  // writer, so a separate load and store are enough to keep the maximum.
  std::atomic<size_t> mostBeams{0};
  std::atomic<double> sampleRate{0.0};
  // Without this subscription the beams would get no audio and the confidences would stay at their
  // default. It is made before the streams are connected, so that no scan is missed.
  ZqScopedConnection feed = controller->GetScanner().SubscribeToSpatialAudioScanData(
      [&](const std::shared_ptr<ScanGridBeamformedData>& data) {
        sampleRate = data->sampleRate;
        beams.Deliver(*data);
        mostBeams = std::max(mostBeams.load(), beams.BeamCount());
      });
  Seen all(controller->GetUnfilteredDetectionProvider());
  Seen passing(controller->GetFilteredDetectionProvider());
  ScanRecords records(controller->GetScanner());
  controller->ConnectToBlockInputStreams(source.Source()->GetSortedArrayInputStreamGroups(), true);
  PlayRecords(source, controller->GetScanner(), records, 30);

  // One candidate with one beam; the beam's audio was classified at the scanner's 44.1 kHz.
  ASSERT_EQ(all.Count("added"), 1u);
  EXPECT_EQ(mostBeams.load(), 1u);
  EXPECT_EQ(beams.BeamCount(), 1u);
  EXPECT_EQ(sampleRate.load(), kRateHz);
  // It carries the configuration's one label and the level's threshold; the classifier's scores
  // replaced the default confidence and reached the threshold, so the filtered provider has it.
  const std::vector<Seen::Entry> entries = all.Get();
  EXPECT_EQ(entries.front().set, (ClassifierSet{{0.288}, {"Drone"}}));
  // At its addition a candidate has not been heard by a classifier yet, so the first entry holds
  // the default of 0.0, one value for the one label.
  EXPECT_EQ(entries.front().confidences, (std::vector<double>{0.0}));
  double highest = 0.0;
  for (const Seen::Entry& entry : entries) {
    if (!entry.confidences.empty()) highest = std::max(highest, entry.confidences[0]);
  }
  EXPECT_GT(highest, 0.288);
  ASSERT_EQ(passing.Count("added"), 1u);
  // The last point of a removed track may have any score, so removals are left out. The 1e-8 lets
  // a confidence equal to the threshold pass the strict comparison.
  for (const Seen::Entry& entry : passing.Get()) {
    if (entry.kind != "removed") {
      EXPECT_GT(entry.confidences.at(0), 0.288 - 1e-8);
    }
  }

  // A new alert level ends the detection and its pipeline with beam and classifier; the new
  // pipeline follows the source with a beam of its own.
  controller->SetDetectorAlertLevel(DetectorAlertLevel{13});
  // Another 3.2 s, which the 8 s rotor still covers after the first 3 s. The removal counts of one
  // show that the old candidate ended once and that the new one is still alive or not yet found.
  PlayRecords(source, controller->GetScanner(), records, 32);
  EXPECT_EQ(all.Count("removed"), 1u);
  EXPECT_EQ(passing.Count("removed"), 1u);
  // At most one beam: the old pipeline's beam must be gone, while the new pipeline may or may not
  // have a candidate at this moment.
  EXPECT_LE(beams.BeamCount(), 1u);
  // Destroying the controller destroys its pipelines and with them their beams. The kept factory
  // lives on and can therefore show that none is left.
  controller.reset();
  EXPECT_EQ(beams.BeamCount(), 0u);
}

// The drone pipeline as the live detection makes it: a target beam hands its classifier a scan's
// 0.1 s of audio at once (17 blocks of 256 samples), which the classifier takes whole. No block
// is counted lost while the scanner keeps up, and the detection is classified.
TEST_F(ClassifiedDetectionTest, TheLiveDetectionsClassifiersTakeEveryBlockOfTheirBeams) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-6"}}, Rotor(8.0), 8.0);
  ScanGridTargetBeamFactory beams;
  // The choice of synchronous classifiers is read from the default options instead of being
  // written out, so this test follows the live detection if that default changes.
  DroneDetectionPipelineFactory factory("drone", std::make_unique<ForwardingBeamFactory>(beams),
                                        ZqClassifierFactoryFactory(), LiveDetection::Options{}.synchronousClassifiers);
  ASSERT_TRUE(factory.HasDataDropLoggers());
  // References are taken before the factory is moved into the controller, because the moved-from
  // factory can't be asked for them afterwards. The counters are read while the controller still
  // exists.
  DataDropMetricsLogger& inputs = *factory.GetClassifyLogger();
  DataDropMetricsLogger& tensors = *factory.GetPreProcessLogger();
  auto controller = std::make_unique<SpatialAudioScannerController>(
      DetectorAlertLevel{14}, std::make_unique<SpatialAudioScanner>(source.Source(), kSegment, true),
      std::move(factory));
  controller->SetCoverageArea(SpatialAudioScannerController::GetFullCoverageArea());
  ZqScopedConnection feed = controller->GetScanner().SubscribeToSpatialAudioScanData(
      [&](const std::shared_ptr<ScanGridBeamformedData>& data) { beams.Deliver(*data); });
  // The filtered provider is watched here, so an addition proves more than a detection: the
  // classifier's score must have reached the threshold. Zero drops alone would also be seen if no
  // audio arrived at all.
  Seen passing(controller->GetFilteredDetectionProvider());
  ScanRecords records(controller->GetScanner());
  controller->ConnectToBlockInputStreams(source.Source()->GetSortedArrayInputStreamGroups(), true);
  PlayRecords(source, controller->GetScanner(), records, 30);
  EXPECT_EQ(beams.BeamCount(), 1u);
  EXPECT_EQ(inputs.droppedCount.load(), 0u) << "blocks lost before the classifier";
  EXPECT_EQ(tensors.droppedCount.load(), 0u) << "model inputs lost";
  EXPECT_EQ(passing.Count("added"), 1u) << "the rotor is classified";
  controller.reset();
}

// Saves the audio of the first beam a controller's pipelines create with our WAV writer, at the
// rate its first block reports, and hands every block on to the beam's classifier.
class SavingBeamFactory : public TargetBeamFactory {
 public:
  // What the test and the beam callbacks share. It is held by shared pointers, because the factory
  // disappears into the controller and the test reads the results after the controller is gone.
  // The mutex guards all the other members.
  struct Saved {
    std::mutex mutex;
    std::unique_ptr<WavWriter> writer;
    std::vector<double> rates;
    uint64_t samples = 0;
  };
  SavingBeamFactory(const ScanGridTargetBeamFactory& inner, std::string path, std::shared_ptr<Saved> saved)
      : mInner(inner), mPath(std::move(path)), mSaved(std::move(saved)) {}
  // Only the first call marks its beam for saving, since two beams in one file would mix their
  // samples. Later beams just pass their blocks on. The callback captures its own copies of the
  // path and the shared state, so it does not depend on this factory's lifetime.
  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override {
    const bool first = mCreated++ == 0;
    return mInner.Create(position, [first, path = mPath, saved = mSaved, callback = std::move(callback)](
                                       const std::shared_ptr<const ProcessingBlock>& block) mutable {
      if (first) {
        const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
        std::lock_guard<std::mutex> lock(saved->mutex);
        // The rate is known only once a block arrives, so the file is opened here and not in
        // Create. The file has one channel of 32-bit floats.
        if (!saved->writer) {
          saved->writer = std::make_unique<WavWriter>(path, audio->GetSampleRate(), 1, ZqTimeRange(),
                                                      WaveHeader::WavFormat::Float32);
          saved->writer->StartWriting(false);
        }
        saved->rates.push_back(audio->GetSampleRate());
        // Counted separately from the writer, so that a block lost or written twice shows up as a
        // difference from the length sox reads.
        saved->samples += static_cast<uint64_t>(audio->GetNumberOfTimeSamples());
        // The writer's chain path only reads the block.
        saved->writer->ProcessAudioData(std::const_pointer_cast<ProcessingBlock>(block));
      }
      // The lock has been released by now, so the classifier's work does not run under the mutex.
      callback(block);
    });
  }

 private:
  const ScanGridTargetBeamFactory& mInner;
  const std::string mPath;
  std::shared_ptr<Saved> mSaved;
  // Mutable because Create is const in the interface, yet has to know whether it has been called
  // before.
  mutable size_t mCreated = 0;
};

// A detection's target beam saved as it is classified: sox reads the scanner's rate, every sample
// the beam handed on, and the rotor's sound in them.
TEST_F(ClassifiedDetectionTest, ATargetBeamsAudioSavedByTheWavWriterHasTheBeamsRateInSox) {
  ZQ_REQUIRE_TOOL("sox");
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-6"}}, Rotor(4.0), 4.0);
  ZqTestTempFolder folder;
  const std::string path = (folder / "beam.wav").string();
  auto saved = std::make_shared<SavingBeamFactory::Saved>();
  ScanGridTargetBeamFactory beams;
  // Both the beam factory and the shared state are handed over here; the test keeps its own
  // pointer to the latter for the checks at the end.
  DroneDetectionPipelineFactory factory("drone", std::make_unique<SavingBeamFactory>(beams, path, saved),
                                        ZqClassifierFactoryFactory(), true);
  auto controller = std::make_unique<SpatialAudioScannerController>(
      DetectorAlertLevel{14}, std::make_unique<SpatialAudioScanner>(source.Source(), kSegment, true),
      std::move(factory));
  controller->SetCoverageArea(SpatialAudioScannerController::GetFullCoverageArea());
  ZqScopedConnection feed = controller->GetScanner().SubscribeToSpatialAudioScanData(
      [&](const std::shared_ptr<ScanGridBeamformedData>& data) { beams.Deliver(*data); });
  ScanRecords records(controller->GetScanner());
  controller->ConnectToBlockInputStreams(source.Source()->GetSortedArrayInputStreamGroups(), true);
  PlayRecords(source, controller->GetScanner(), records, 30);
  // The pipelines must be gone before the file is closed, so that no beam still hands blocks to
  // the writer.
  controller.reset();

  std::lock_guard<std::mutex> lock(saved->mutex);
  ASSERT_TRUE(saved->writer) << "no beam audio";
  // Ends the file before sox opens it; the length sox reports has to be that of the complete
  // recording.
  saved->writer->StopWriting(false);
  ASSERT_FALSE(saved->rates.empty());
  for (const double rate : saved->rates) EXPECT_EQ(rate, kRateHz);
  // At least one second out of the 3 s played. The exact number is not fixed, as a beam starts
  // only once its candidate has been found.
  EXPECT_GE(saved->samples, static_cast<uint64_t>(kRateHz));
  // sox prints each value followed by a newline, hence the newline in the expected texts. The
  // options ask for the rate, the channels and the samples in turn.
  EXPECT_EQ(zqtest::RunForOutput("sox --i -r " + zqtest::Quoted(path)).output, "44100\n");
  EXPECT_EQ(zqtest::RunForOutput("sox --i -c " + zqtest::Quoted(path)).output, "1\n");
  EXPECT_EQ(zqtest::RunForOutput("sox --i -s " + zqtest::Quoted(path)).output, std::to_string(saved->samples) + "\n");
  // The beam carries the rotor: well above silence.
  const std::string stat = zqtest::Run("sox " + zqtest::Quoted(path) + " -n stat 2>&1").output;
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  // The label searched for is 18 characters long: 3 for RMS, 5 spaces and 10 for the rest with its
  // colon. The number starts after it, and stod skips the blanks in between.
  EXPECT_GT(std::stod(stat.substr(at + 18)), 1e-3) << stat;
}

// One factory can be called repeatedly, and each call must give a pipeline with its own classifier
// setup, candidates and numbering. A level out of range must fail before any of this is built.
TEST_F(ClassifiedDetectionTest, TwoCallsGiveIndependentPipelinesAndBadLevelsBuildNothing) {
  ZqLogCapture log;
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-2"}}, Rotor(1.0), 1.0);
  SpatialAudioScanner scanner(source.Source(), kSegment, true);
  DroneDetectionPipelineFactory drone("det", std::make_unique<ScanGridTargetBeamFactory>(),
                                      ZqClassifierFactoryFactory(), true);
  const SustainedDetectionPipelineFactory sustained("det");
  // Two levels below the range and one above it. Both factories must reject them with the same
  // text, for example "Invalid alert level (19)".
  for (const int level : {0, -4, 19}) {
    const std::string expected = "Invalid alert level (" + std::to_string(level) + ")";
    EXPECT_EQ(ZqErrorText([&] { drone(DetectorAlertLevel{level}, kSegment, *scanner.GetScanGrid()); }), expected);
    EXPECT_EQ(ZqErrorText([&] { sustained(DetectorAlertLevel{level}, kSegment, *scanner.GetScanGrid()); }), expected);
  }
  // Searches for the beginning of the setup message, so a setup of any configuration would be
  // counted. Zero means that the level was checked first.
  EXPECT_EQ(log.Count("Creating classifier setup"), 0u);

  DetectionPipeline first = drone(DetectorAlertLevel{7}, kSegment, *scanner.GetScanGrid());
  DetectionPipeline second = drone(DetectorAlertLevel{7}, kSegment, *scanner.GetScanGrid());
  // Level 7 uses another configuration than level 14, with a threshold of 0.6818. Two calls log
  // two setups: nothing is reused from the first.
  EXPECT_EQ(log.Count("Creating classifier setup for QuadFwDroneV14Max5 with threshold: 0.681800"), 2u);
  const ScoreConfig& score = first.GetCandidateManager().GetScoreConfig();
  EXPECT_EQ(score.timePerScore, kSegment);
  // With one score per 0.1 s, ten increments of 0.0333 lead from 0 to the active limit of 0.3333,
  // which is one second of sound. From there 13 decrements lead down to the gone limit of -0.1.
  // The values are floats, so they are compared with a tolerance.
  EXPECT_FLOAT_EQ(score.scoreIncrement, 0.1f / 3.0f);
  EXPECT_FLOAT_EQ(score.scoreDecrement, 0.1f / 3.0f);
  EXPECT_FLOAT_EQ(score.scoreIsActiveLimit, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(score.scoreIsGoneLimit, -0.1f);
  // The same single position is given to both pipelines, so any difference between them could only
  // come from shared state.
  const TargetPositionsMap positions{ZqTimestamp(1000), {TargetPosition{SourceAt(10.0f, 0.0f), 2.0f}}};
  first.ProcessPositions(positions, SpatialAudioScannerController::GetFullCoverageArea());
  second.ProcessPositions(positions, SpatialAudioScannerController::GetFullCoverageArea());
  for (DetectionPipeline* pipeline : {&first, &second}) {
    ASSERT_EQ(pipeline->GetCandidateManager().GetCandidates().size(), 1u);
    const std::string id = pipeline->GetCandidateManager().GetCandidates()[0].GetIdentifier();
    // Both identifiers must end in "-1". If the pipelines shared a counter, the second would end
    // in "-2".
    EXPECT_EQ(id.substr(id.size() - 2), "-1");
  }
}

// A classifier factory that keeps the drop callbacks it was given.
class CallbackKeeper : public ZqClassifierFactory {
 public:
  // Any configuration name will do, as this factory makes no classifier.
  ZqClassifierConfigName GetConfigName() const override { return TensorflowLiteConfig(); }
  // Returns no classifier: the test is only interested in the callbacks, which it later calls
  // itself in the classifier's place.
  std::unique_ptr<ZqClassifier> CreateClassifier(DropCallback input, DropCallback preProcessed) const override {
    inputs.push_back(std::move(input));
    preProcessedInputs.push_back(std::move(preProcessed));
    return nullptr;
  }
  std::vector<std::string> GetOutputLabels() const override { return {"Drone"}; }
  // Mutable because CreateClassifier is const. Each call appends one entry to both lists, so the
  // last entries belong to the latest call.
  mutable std::vector<DropCallback> inputs;
  mutable std::vector<DropCallback> preProcessedInputs;
};

TEST_F(ClassifiedDetectionTest, DropsReachTheLoggersOfTheMetricsLogAndNoCallbacksWithoutOne) {
  auto keeper = std::make_shared<CallbackKeeper>();
  // Without loggers the setup must still be complete: the label comes from the factory, and each
  // label gets a default confidence of 0.0.
  const DetectionClassificationManager::ClassifierSetup none = CreateClassifierSetup(keeper, {0.5}, nullptr, nullptr);
  EXPECT_EQ(none.classNames, (std::vector<std::string>{"Drone"}));
  EXPECT_EQ(none.defaultConfidences, (std::vector<double>{0.0}));
  // This call is what makes the setup ask the keeper for a classifier, so only after it do the
  // lists hold the callbacks to look at. They are empty functions, which test as false.
  none.classifierFactory();
  EXPECT_FALSE(keeper->inputs.back());
  EXPECT_FALSE(keeper->preProcessedInputs.back());

  DroneDetectionPipelineFactory factory("det", std::make_unique<ScanGridTargetBeamFactory>(),
                                        ZqClassifierFactoryFactory(), true);
  ASSERT_TRUE(factory.HasDataDropLoggers());
  EXPECT_EQ(factory.GetClassifyLogger()->GetMetricName(), "DetectionClassifierClassifyDataLoss");
  EXPECT_EQ(factory.GetPreProcessLogger()->GetMetricName(), "DetectionClassifierPreProcessDataLoss");
  // The same keeper is used again, now with loggers; calling this setup's factory appends a second
  // pair of callbacks, which back() then finds.
  const DetectionClassificationManager::ClassifierSetup logged =
      CreateClassifierSetup(keeper, {0.5}, factory.GetClassifyLogger(), factory.GetPreProcessLogger());
  logged.classifierFactory();
  keeper->inputs.back()(ZqTimeInterval::Seconds(0.005));
  keeper->inputs.back()(ZqTimeInterval::Seconds(0.005));
  keeper->preProcessedInputs.back()(ZqTimeInterval::Seconds(0.2));
  EXPECT_EQ(factory.GetClassifyLogger()->droppedCount.load(), 2u);
  // Twice 5 ms make 10 ms, kept in nanoseconds as 10000000. The drop of 0.2 s went to the other
  // logger and must not appear here.
  EXPECT_EQ(factory.GetClassifyLogger()->droppedDuration.load(), 10000000);
  EXPECT_EQ(factory.GetPreProcessLogger()->droppedCount.load(), 1u);
}

TEST(ClassifiedDetectionWithoutMetricsTest, ADroneFactoryWithoutAMetricsLogHasNoLoggers) {
  ScannerWorld world(false);
  DroneDetectionPipelineFactory factory("det", std::make_unique<ScanGridTargetBeamFactory>(),
                                        ZqClassifierFactoryFactory(), true);
  EXPECT_FALSE(factory.HasDataDropLoggers());
  // A missing beam factory is refused at construction, not when the first candidate needs a beam.
  EXPECT_THROW(DroneDetectionPipelineFactory("det", nullptr, ZqClassifierFactoryFactory(), true),
               std::invalid_argument);
}

// Sources are taken from the list as it changes, and the detectors are there or gone as soon as
// Set returns, so nothing has to be waited for. Without a trigger manager there is no
// record-on-detect. The test keeps the list alive beyond the detection to change it once more.
TEST_F(ClassifiedDetectionTest, LiveDetectionFollowsTheLiveListUntilItEnds) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-5"}}, Rotor(1.0), 1.0);
  auto live = std::make_shared<SettableSourceList>();
  auto detection = std::make_unique<LiveDetection>(nullptr, LiveDetection::Options{});
  detection->Follow(live);
  EXPECT_TRUE(detection->ListDetectors().empty());
  EXPECT_EQ(detection->GetRecordOnDetect(), nullptr);
  live->Set({source.Source()});
  EXPECT_EQ(detection->ListDetectors(), (std::vector<DetectorIdentifier>{source.Source()->GetUniqueIdentifier()}));
  live->Set({});
  EXPECT_TRUE(detection->ListDetectors().empty());
  detection.reset();
  live->Set({source.Source()});  // after the end: nothing is called
}

// A live detector goes on scanning while another lossy consumer of its array's stream holds up
// the stream's delivery thread: each segment is scanned as it arrives, one after another, far
// beyond the backlog that thread would keep for it.
TEST_F(ClassifiedDetectionTest, ALiveDetectorScansOnWhileALossyNeighbourOfItsArrayStreamIsHeldUp) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-7"}}, Rotor(2.0), 2.0);
  auto live = std::make_shared<SettableSourceList>();
  LiveDetection detection(nullptr, LiveDetection::Options{});
  detection.Follow(live);
  live->Set({source.Source()});
  // A plain pointer to a controller the detection keeps; it is used only while the source stays in
  // the list.
  SpatialAudioScannerController* controller = detection.GetController(source.Source()->GetUniqueIdentifier());
  ASSERT_NE(controller, nullptr);
  ScanRecords records(controller->GetScanner());

  // Shared with the slot: it may still run when the subscription goes (an unsubscription does not
  // wait for it).
  struct Neighbour {
    // The order of these members matters: the shared future is made from the promise above it,
    // which must already exist. A shared future is used because the slot waits on it for each
    // block; once released, all later waits return at once.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> held{false};
  };
  const auto neighbour = std::make_shared<Neighbour>();
  const std::shared_ptr<BlockInputStream> stream =
      source.Source()->GetSortedArrayInputStreamGroups().front()->GetFirstBlockInputStreamOfType("ArrayAudio");
  // Lossy, like the detector's own consumer, so the stream may discard blocks for this one while
  // it is held up.
  stream->Subscribe(
      "neighbour",
      [neighbour](std::shared_ptr<StreamDataBlock>) {
        // The exchange lets only the first block fulfil the promise, since setting it a second
        // time would throw.
        if (!neighbour->held.exchange(true)) neighbour->holding.set_value();
        // Holds up the thread that delivers the block until the test releases it.
        neighbour->released.wait();
      },
      BlockInputStream::Lossy);
  // Until the neighbour has its first block (triggers before the recording is read publish nothing).
  const std::future<void> holding = neighbour->holding.get_future();
  // Asks without waiting whether the first block has come and otherwise plays one more step,
  // because nothing would arrive if the test merely waited.
  while (holding.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    PlayAStep(source, controller->GetScanner(), records);
    // A fatal failure in the helper only returns from the helper, so it is checked here to end the
    // loop. The limit below ends it as well if the neighbour gets no block.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LT(source.PlayedSeconds(), 10.0);
  }
  // 1.5 s while the neighbour is held, each scan awaited before the next segment is played: the
  // scanner's own queue never holds more than one buffer.
  PlayRecords(source, controller->GetScanner(), records, 15);
  // Released before unsubscribing, so that the held thread can go on and the slot can finish.
  neighbour->release.set_value();
  stream->UnSubscribe("neighbour");
  const std::vector<std::shared_ptr<ScanGridBeamformedData>> scans = records.Take();
  ASSERT_GE(scans.size(), 15u);
  // From the second on (the first buffer's margins were new samples too), one segment apart.
  for (size_t k = 2; k < scans.size(); ++k) {
    // Each step must be 0.1 s within 1 ms. A segment lost between two scans would show as a step
    // of 0.2 s.
    EXPECT_NEAR((scans[k]->timestamp - scans[k - 1]->timestamp).GetSeconds(), kSegment.GetSeconds(), 1e-3)
        << "scan " << k;
  }
}

// A passing track makes record-on-detect ask the trigger manager for a recording, which reports to
// the callback here. The same detection is followed on three ways at once: the combined provider,
// the recording trigger and the history store. No classifier is involved, so the label is
// "sustained".
TEST_F(ClassifiedDetectionTest, LiveSustainedDetectionRecordsItsSourceWhileItsTrackPassesTheFilter) {
  SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-3"}}, Rotor(8.0), 8.0);
  // Guards both the recording states and the announcements, as both are added from callbacks.
  // These variables are declared before the detection, so they outlive it.
  std::mutex mutex;
  std::vector<bool> recording;
  auto triggers = std::make_shared<RecordingTriggerManager>([&](StreamGroupSourceIdentifier, ShouldRecord record) {
    std::lock_guard<std::mutex> lock(mutex);
    recording.push_back(record == ShouldRecord::Yes);
  });
  const std::string id = source.Source()->GetUniqueIdentifier();
  ZqTestTempFolder historyRoot;
  LiveDetection::Options options;
  options.sustained = true;
  options.historyRoot = historyRoot.Path();
  LiveDetection detection(triggers, options);
  ASSERT_NE(detection.GetHistory(), nullptr);
  // The sources are handed over directly here instead of through a live list; each call gives the
  // complete set, so an empty one later removes this source.
  detection.UpdateSources({source.Source()});
  ASSERT_EQ(detection.ListDetectors(), (std::vector<DetectorIdentifier>{id}));
  // With no hold time the recording ends together with the detection. A longer one could keep it
  // running when the last state is checked right after the source has gone.
  detection.GetRecordOnDetect()->UpdateConfigForSource(id, ZqTimeInterval::Seconds(0.0));
  std::vector<std::string> passing;
  std::vector<ZqScopedConnection> connections;
  // Unlike the provider of a single scanner, the combined one names the detector in each
  // announcement, which is why its identifier is part of the expected lines.
  CombinedInternalDetectionProvider& combined = detection.GetTracking().DefaultProvider();
  connections.emplace_back(combined.ConnectToCandidateAdded(
      [&](const DetectorIdentifier& d, const CandidateIdentifier&, const ClassifierSet& set, const TrackPoint& p) {
        std::lock_guard<std::mutex> lock(mutex);
        // to_string writes six decimals, so the confidence of 0.0 reads "0.000000" in the expected
        // text.
        passing.push_back("added " + d + " " + set.classNames.at(0) + " " + std::to_string(p.confidences.at(0)));
      }));
  connections.emplace_back(combined.ConnectToCandidateRemoved(
      [&](const DetectorIdentifier& d, const CandidateIdentifier&, const TrackPoint&) {
        std::lock_guard<std::mutex> lock(mutex);
        passing.push_back("removed " + d);
      }));

  SpatialAudioScannerController* controller = detection.GetController(id);
  ASSERT_NE(controller, nullptr);
  // The default area lies from -10 to 50 degrees in elevation: the rotor at 5 degrees is inside.
  ScanRecords records(controller->GetScanner());
  PlayRecords(source, controller->GetScanner(), records, 25);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one line: one track passed, and it did so with a confidence of zero.
    EXPECT_EQ(passing, (std::vector<std::string>{"added " + id + " sustained 0.000000"}));
    ASSERT_FALSE(recording.empty());
    EXPECT_TRUE(recording.back());
  }
  // The source gone: its detector ends the detection, recording stops (hold time 0), and the
  // trigger goes.
  detection.UpdateSources({});
  EXPECT_TRUE(detection.ListDetectors().empty());
  EXPECT_FALSE(detection.GetRecordOnDetect()->HasTrigger(id));
  std::lock_guard<std::mutex> lock(mutex);
  // Checked without waiting: the removal has to be announced before UpdateSources returns. The
  // removed track is the one added before, and there is no other.
  EXPECT_EQ(passing, (std::vector<std::string>{"added " + id + " sustained 0.000000", "removed " + id}));
  EXPECT_FALSE(recording.back());

  // The detector's candidate, from its addition to its removal, is in the history.
  const auto sets = detection.GetHistory()->GetLogs(id, ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].labels, std::vector<std::string>{"sustained"});
  // At least the addition and the removal. All points must belong to one candidate, hold one
  // confidence each and be in order of time; equal times are allowed.
  ASSERT_GE(sets[0].points.size(), 2u);
  for (size_t i = 0; i < sets[0].points.size(); ++i) {
    EXPECT_EQ(sets[0].points[i].candidateId, sets[0].points[0].candidateId);
    EXPECT_EQ(sets[0].points[i].point.confidences.size(), 1u);
    if (i > 0) {
      EXPECT_LE(sets[0].points[i - 1].point.timeStamp, sets[0].points[i].point.timeStamp);
    }
  }
  // A range long before the detection still returns the set with its labels, but without points. A
  // reader of the history must therefore look at the points, not at the number of sets.
  const auto before = detection.GetHistory()->GetLogs(id, ZqTimestamp(0LL), ZqTimestamp(1LL));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0].points.empty());
}

TEST_F(ClassifiedDetectionTest, OfflineBeamsLiveInTheDetachedPathUnderTheirOwnKeysAndHandOnItsBlocks) {
  // The path is given a pointer to the endpoint, which is therefore declared first and outlives
  // it.
  OfflineAudioEndpoint endpoint;
  auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
  const OfflineProcessingTargetBeamFactory factory(path);
  // Not set up: no synced source.
  EXPECT_EQ(ZqErrorText([&] { factory.Create(SourceAt(0.0f, 0.0f), nullptr); }), "0 sources found.");

  ZqTestTempFolder folder;
  const std::filesystem::path file =
      WriteRecording(folder.Path(), kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-4"}}, Rotor(2.0), 2.0);
  // Once opened, the recording is what the synchronizer makes the path's source from; only with
  // this can beams be created.
  const std::shared_ptr<PlaybackStreamGroup> playback =
      PlaybackStreamGroup::Open(file.string(), NoPassword(), {}, {}, std::nullopt);
  DetachedTerminatingNode node;
  path->SetupGraph(StreamDataSynchronizer::Create({playback}), node);
  std::mutex mutex;
  std::map<int, std::vector<double>> rates;
  // Only the number is captured by value, as it is a parameter that ends with this call, while the
  // beam calls back later. The map and the mutex are captured by reference and are declared before
  // the beams.
  const auto beamOf = [&](int which, float azimuth) {
    return std::make_unique<OfflineProcessingTargetBeam>(
        path, SourceAt(azimuth, 5.0f), [&, which](const std::shared_ptr<const ProcessingBlock>& block) {
          std::lock_guard<std::mutex> lock(mutex);
          rates[which].push_back(ProcessingBlock::As<AudioProcessingBlock>(block)->GetSampleRate());
        });
  };
  auto first = beamOf(0, 20.0f);
  auto second = beamOf(1, -20.0f);
  EXPECT_EQ(first->GetUniqueIdentifier().size(), 12u);
  EXPECT_NE(first->GetUniqueIdentifier(), second->GetUniqueIdentifier());
  EXPECT_TRUE(path->HasBeam(first->GetUniqueIdentifier()));
  // Moves the beam while it is already in the path. The checks below show that it still receives
  // audio afterwards.
  first->Move(SourceAt(25.0f, 5.0f));

  const ZqTimestamp start = playback->GetStartPosition();
  // Runs the first half second of the recording through the path, during which both beams must
  // hear blocks.
  EXPECT_FALSE(endpoint.RunEndpoint(*path, node, start, start + ZqTimeInterval::Seconds(0.5), {}));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(rates[0].empty());
    ASSERT_FALSE(rates[1].empty());
    EXPECT_EQ(rates[0].front(), kRateHz);
  }
  // The removed beam leaves the path and hears nothing more; the other one goes on.
  const std::string key = first->GetUniqueIdentifier();
  // The key was copied beforehand, since the beam can't be asked for it once it is destroyed.
  first.reset();
  EXPECT_FALSE(path->HasBeam(key));
  EXPECT_TRUE(path->HasBeam(second->GetUniqueIdentifier()));
  // The graph ends while a beam still exists. Destroying that beam afterwards must work as well
  // and take it out of the path.
  path->TerminateGraph();
  second.reset();
  EXPECT_EQ(path->BeamCount(), 0u);
}

// The placement warnings of a live detection.
class PlacementEvents : public SystemEventHandler {
 public:
  void LogSystemEvent(const std::string&, const std::string&, SystemEventSeverity, const std::string&,
                      const ZqKeyValueList&) override {}
  // Raised and cleared errors go into one list in the order of their arrival, which lets the test
  // check that they alternate.
  void AddSystemError(const SystemError& error) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back("raised " + error.key);
  }
  std::list<SystemError> GetSystemErrors() override { return {}; }
  void ClearSystemError(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back("cleared " + key);
  }
  // Public, because the test takes the lock itself when it copies the lines.
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The live detection's placement: the position of gpsd's receiver (gpsfake on a private loopback)
// with the fixed pan of the options, logged in the placement store under the history root; the
// simulated array has no sensor stream, so tilt and roll stay relative.
// The namespaces need a process without threads: the engine comes inside.
TEST(ClassifiedDetectionPlacementTest, LivePlacementTakesGpsdsPositionsAndLogsThem) {
  ZQ_REQUIRE_TOOL("gpsfake");
  // The function captures nothing and builds everything it needs itself. What it returns is empty
  // or holds the reason for skipping, which is acted on at the end.
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ScannerWorld world(false);
    ZQ_REQUIRE_PROVIDED(world.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
    ZqTestTempFolder folder;
    // Two seconds with a fix, two without, over and over.
    std::string log;
    // One pass covers four seconds, 12:35:10 to 12:35:13: the first two with a position, the last
    // two without one. Both a loss and a recovery thus come up again and again.
    for (int i = 0; i < 4; ++i) {
      char gga[128];
      char rmc[128];
      if (i < 2) {
        // Positions are written as degrees followed by minutes: 4807.200 is 48 degrees and 7.2
        // minutes, or 48.12, and 01131.000 is 11 degrees and 31 minutes, or 11.5166667. The checks
        // further down expect these values.
        std::snprintf(gga, sizeof(gga), "GPGGA,1235%02d.00,4807.200,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", 10 + i);
        std::snprintf(rmc, sizeof(rmc), "GPRMC,1235%02d.00,A,4807.200,N,01131.000,E,0.0,0.0,191226,,,", 10 + i);
      } else {
        // The same second without a fix: the coordinates are empty, the quality is 0 and the
        // status is V instead of A.
        std::snprintf(gga, sizeof(gga), "GPGGA,1235%02d.00,,,,,0,00,99.9,,M,,M,,", 10 + i);
        std::snprintf(rmc, sizeof(rmc), "GPRMC,1235%02d.00,V,,,,,,,191226,,,", 10 + i);
      }
      log += ZqNmeaSentence(gga) + ZqNmeaSentence(rmc) +
             ZqNmeaSentence(i < 2 ? "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"
                                  : "GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9");
    }
    ZqTestTempFolder::WriteFile(folder / "fixes.nmea", log);
    // Started only after the file with the sentences is complete, as gpsfake reads it from there.
    ZqGpsfake gpsfake((folder / "fixes.nmea").string(), (folder / "gpsfake.txt").string());

    SimulatedSource source(kRateHz, {{ZqPoint3<float>(0, 0, 0), "CLS-5"}}, Rotor(1.0), 1.0);
    const std::string id = source.Source()->GetUniqueIdentifier();
    PlacementEvents events;
    LiveDetection::Options options;
    options.sustained = true;
    options.historyRoot = folder / "history";
    // The detection gets a plain pointer, so the events are declared before it and outlive it.
    options.events = &events;
    options.positioning.geoPositionLatLongMode = GeoPositionMode::UseGnssDevice;
    options.orientation.panMode = OrientationMode::UseCorrectionAsFixedOrientation;
    options.orientation.orientationCorrection =
        ZqOrientation<double>(ZqAngle<double>::Deg(30.0), ZqAngle<double>::Deg(0.0), ZqAngle<double>::Deg(0.0));
    LiveDetection detection(nullptr, options);
    ASSERT_NE(detection.GetPlacements(), nullptr);
    // gpsd takes a moment to listen.
    ASSERT_TRUE(ZqWaitUntil([] {
      try {
        // The constructor throws as long as no connection can be made, so building a probe once
        // shows whether gpsd listens. The probe is dropped again at once.
        ZqGpsdIoService probe(std::make_unique<ZqGpsdMTK3301Driver>());
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << ZqTestTempFolder::ReadFile(folder / "gpsfake.txt");
    detection.UpdateSources({source.Source()});
    ASSERT_NE(detection.GetPlacement(id), nullptr);
    ASSERT_EQ(detection.GetPlacement(id)->GetPositioningOptions().geoPositionLatLongMode,
              GeoPositionMode::UseGnssDevice);
    DetectorPlacementController* placement = detection.GetPlacement(id);
    // The position arrives some time after the detector was added, so it has to be waited for; the
    // pan is fixed by the options and needs no wait.
    ASSERT_TRUE(ZqWaitUntil([&] { return placement->GetPosition().latLong.has_value(); }));
    const DetectorPosition position = placement->GetPosition();
    EXPECT_NEAR(position.latLong->latitude, 48.12, 1e-7);
    EXPECT_NEAR(position.latLong->longitude, 11.5166666667, 1e-7);
    EXPECT_FALSE(position.altitude.has_value());  // the altitude is not taken from GNSS
    const DetectorOrientation orientation = placement->GetOrientation();
    ASSERT_TRUE(orientation.pan.has_value());
    EXPECT_NEAR(orientation.pan->Deg(), 30.0, 1e-9);
    // The tilt in the correction is 0, but with no sensor to apply it to there is no absolute tilt
    // to report.
    EXPECT_FALSE(orientation.tilt.has_value());

    const std::vector<Tracking::DbDetectorTrack> tracks =
        detection.GetPlacements()->LoadDetectorTrack(id, ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_FALSE(tracks[0].positions.empty());
    ASSERT_TRUE(tracks[0].positions.back().position.latLong.has_value());
    EXPECT_NEAR(tracks[0].positions.back().position.latLong->latitude, 48.12, 1e-7);
    ASSERT_FALSE(tracks[0].orientations.empty());
    ASSERT_TRUE(tracks[0].orientations.back().orientation.pan.has_value());
    EXPECT_NEAR(tracks[0].orientations.back().orientation.pan->Deg(), 30.0, 1e-9);

    // The fix lost raises the position notice once and the next fix clears it (so do gpsd's
    // reports before its first fix); the lost fix leaves the position out of the log meanwhile.
    const auto lines = [&] {
      std::lock_guard<std::mutex> lock(events.mutex);
      return events.lines;
    };
    // The number is taken first, so that two further lines mean one more change in each direction
    // after this point.
    const size_t beforeLoss = lines().size();
    ASSERT_TRUE(ZqWaitUntil([&] { return lines().size() >= beforeLoss + 2; })) << lines().size();
    const std::vector<std::string> seen = lines();
    // The list must begin with a raise and alternate strictly. A notice repeated for each second
    // without a fix would put two raises in a row and fail here.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], std::string(i % 2 == 0 ? "raised" : "cleared") + " com.brellix.gnss.position.noFix");
    }
    std::string presence;
    EXPECT_TRUE(ZqWaitUntil([&] {
      // Each attempt reads the whole log again, so the text of the previous attempt has to go
      // first.
      presence.clear();
      const std::vector<Tracking::DbDetectorTrack> logged =
          detection.GetPlacements()->LoadDetectorTrack(id, ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
      for (const Tracking::DbDetectorPositionTrackPoint& point : logged.at(0).positions) {
        const char present = point.position.latLong ? 'p' : '-';
        // Equal neighbours are reduced to one character: positions in two points, none in the next
        // two and one again give "p-p". That text is searched for anywhere, because the log may
        // begin without a position or already contain several rounds.
        if (presence.empty() || presence.back() != present) presence += present;
      }
      return presence.find("p-p") != std::string::npos;
    })) << presence;
  });
  // The skip is made out here, in the test itself, with the reason the function handed back.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace classified_detection_test

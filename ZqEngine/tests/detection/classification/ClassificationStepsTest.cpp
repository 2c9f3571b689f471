// The classification steps on their own: the alert-level table of the pipeline factories, the
// sustained step, the classification manager with scripted classifiers and beams, the classified
// track generator and the filtered track handler.

#include <core/detection/classification/ClassifiedTrack.h>
#include <core/detection/classification/DetectionClassificationManager.h>
#include <core/detection/classification/DetectionPipelineFactories.h>
#include <core/detection/classification/TargetBeam.h>

#include <core/classifier/ZqClassifier.h>
#include <core/detection/detector/DetectionSignalHandler.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace classification_steps_test {

// Checks the steps between a found target and its announcement, each against hand-made neighbours.
// The manager creates a classifier and a beam for every new detection, passes the beam's audio to
// that classifier and writes the latest confidences into the detection at its next update. The
// track generator then joins confidences with track points, and the handler reports them to one
// provider unfiltered and to another by threshold. Beams and classifiers belong to the manager;
// the tests watch them through a log and raw pointers that hold only while the candidate exists.
// Bad input is mostly logged and ignored, while a faulty setup throws.
TEST(DetectionPipelineFactoriesTest, TheAlertLevelTableHoldsForEveryLevel) {
  struct Row {
    int level;
    int sensitivity;
    const char* configuration;
    double threshold;
  };
  // The negative levels repeat the settings of positive ones: -3 those of 2, -2 those of 5 and -1
  // those of 8. A change to one of these rows has to consider its partner.
  const std::vector<Row> table{
      {-3, -7, "QuadFwDroneV14Min2Max5", 0.9593},    {-2, 0, "QuadFwDroneV14Max5", 0.932},
      {-1, 7, "QuadFwDroneV14Max5", 0.3051},         {1, -9, "QuadFwDroneV14Min2Max5", 0.9763},
      {2, -7, "QuadFwDroneV14Min2Max5", 0.9593},     {3, -5, "QuadFwDroneV14Min2Max5", 0.93},
      {4, -3, "QuadFwDroneV14Min2Max5", 0.8328},     {5, 0, "QuadFwDroneV14Max5", 0.932},
      {6, 3, "QuadFwDroneV14Max5", 0.8242},          {7, 5, "QuadFwDroneV14Max5", 0.6818},
      {8, 7, "QuadFwDroneV14Max5", 0.3051},          {9, 9, "QuadFwDroneV14Max5", 0.1462},
      {10, -9, "QuadDroneV14Calib5Min3Max5", 0.9},   {11, -7, "QuadDroneV14Calib5Min3Max5", 0.882},
      {12, -5, "QuadDroneV14Calib5Min3Max5", 0.765}, {13, -3, "QuadDroneV14Calib5Min3Max5", 0.559},
      {14, 0, "QuadDroneV14Calib5Min3Max5", 0.288},  {15, 3, "QuadDroneV14Calib5Max5", 0.834},
      {16, 5, "QuadDroneV14Calib5Max5", 0.606},      {17, 7, "QuadDroneV14Calib5Max5", 0.262},
      {18, 9, "QuadDroneV14Calib5Max5", 0.152},
  };
  // Three negative levels and eighteen positive ones; there is no level 0. The count guards
  // against a row getting lost in an edit.
  ASSERT_EQ(table.size(), 21u);
  for (const Row& row : table) {
    SCOPED_TRACE(row.level);
    const DetectorAlertLevelSettings settings = GetDetectorAlertLevelSettings(DetectorAlertLevel{row.level});
    EXPECT_EQ(settings.sensitivity, row.sensitivity);
    EXPECT_EQ(settings.configuration.Name(), row.configuration);
    // The thresholds are looked up and not computed, so exact equality of doubles is right.
    EXPECT_EQ(settings.threshold, row.threshold);
  }
  // The gap at 0, the first value past either end, and one far outside.
  for (const int refused : {0, -4, 19, 100}) {
    EXPECT_EQ(ZqErrorText([&] { GetDetectorAlertLevelSettings(DetectorAlertLevel{refused}); }),
              "Invalid alert level (" + std::to_string(refused) + ")");
  }
}

// One detection already has two classes with confidences and the other has none, so a step that
// appended, or skipped filled detections, would show.
std::vector<DetectionList::Detection> SomeDetections() {
  std::vector<DetectionList::Detection> detections(2);
  detections[0].identifier = "a";
  detections[0].classifierSet = {{0.5, 0.5}, {"x", "y"}};
  detections[0].trackPoint.confidences = {0.9, 0.1};
  detections[1].identifier = "b";
  return detections;
}

TEST(DetectionPipelineFactoriesTest, TheSustainedStepGivesEveryDetectionOnePassingSustainedClass) {
  std::vector<DetectionList::Detection> detections = SomeDetections();
  SustainedDetectionPipelineFactory::Classify(detections);
  for (const DetectionList::Detection& detection : detections) {
    EXPECT_EQ(detection.classifierSet.classNames, (std::vector<std::string>{"sustained"}));
    // A threshold of -1 lies below the confidence of 0, so the class passes without any classifier
    // having run.
    EXPECT_EQ(detection.classifierSet.thresholds, (std::vector<double>{-1.0}));
    EXPECT_EQ(detection.trackPoint.confidences, (std::vector<double>{0.0}));
    // The signal handler's rule and the track handler's filter let it through.
    EXPECT_TRUE(DetectionSignalHandler::Passes(detection));
    EXPECT_TRUE(FilteredTransformClassifiedTrackHandler::PassesAnyThreshold(detection.trackPoint.confidences,
                                                                            detection.classifierSet.thresholds));
  }
}

// A classifier whose records the test emits by hand; it counts the samples it was given.
class ScriptedClassifier : public ZqClassifier {
 public:
  // Only the number of samples is kept, which is enough to tell whose audio arrived.
  void Classify(ZqTimestamp, std::span<const float> samples) override { classified += samples.size(); }
  ZqSignal<ResultSignature>& GetResultSignal() override { return signal; }
  // Fires the result signal directly, so a test decides when a classification arrives and how many
  // scores it has, wrong counts included.
  void Emit(std::vector<double> scores) { signal(Classification{ZqTimestamp(0), std::move(scores)}); }

  ZqSignal<ResultSignature> signal;
  size_t classified = 0;
};

// Beams that remember where they point and hand the test their callbacks.
struct BeamLog {
  // Holds living beams only, since a beam takes its entry out when destroyed. The size is
  // therefore the number of beams alive.
  std::map<int, ZqPoint3<float>> aimed;
  // Pointers into the beams themselves, valid only as long as the beam lives.
  std::map<int, TargetBeam::OnBeamData*> callbacks;
  // Counts every beam ever made and supplies the next id, so ids are not reused and a discarded
  // beam still shows.
  int made = 0;
};

class LoggedBeam : public TargetBeam {
 public:
  // The member is registered, not the parameter, which has been moved from by then. The beam lives
  // behind a unique_ptr, so the address stays valid when ownership passes on.
  LoggedBeam(BeamLog& log, int id, OnBeamData callback) : mLog(log), mId(id), mCallback(std::move(callback)) {
    mLog.callbacks[mId] = &mCallback;
  }
  // Runs while the log is still needed, so the tests declare the log before whatever owns the
  // beams.
  ~LoggedBeam() override {
    mLog.aimed.erase(mId);
    mLog.callbacks.erase(mId);
  }
  void Move(const ZqPoint3<float>& position) override { mLog.aimed[mId] = position; }

 private:
  BeamLog& mLog;
  int mId;
  OnBeamData mCallback;
};

class LoggedBeamFactory : public TargetBeamFactory {
 public:
  explicit LoggedBeamFactory(BeamLog& log) : mLog(log) {}
  // Although const, it changes the log, which it holds by reference. It records the first position
  // itself, because the beam's constructor is not given one.
  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override {
    const int id = mLog.made++;
    mLog.aimed[id] = position;
    return std::make_unique<LoggedBeam>(mLog, id, std::move(callback));
  }

 private:
  BeamLog& mLog;
};

// A block of silent float samples; zero samples give a block with no data, for trying the empty
// case.
std::shared_ptr<const ProcessingBlock> FloatBlock(size_t samples) {
  auto data = std::make_shared<ZqHeapDataBlock>(samples * sizeof(float), std::nullopt);
  std::memset(data->Data(), 0, data->Size());
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(1), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1,
                                                      static_cast<long long>(samples));
}

// Confidences and classifier set stay empty, so whatever a test finds there later was written by
// the manager.
DetectionList::Detection DetectionAt(const std::string& id, float x) {
  DetectionList::Detection detection;
  detection.identifier = id;
  detection.trackPoint.point = {ZqTimestamp(0), ZqPoint3<float>(x, 0.0f, 1.0f)};
  return detection;
}

TEST(DetectionClassificationManagerTest, SetupsWhoseListsDoNotMatchTheClassesAreRefused) {
  BeamLog log;
  LoggedBeamFactory beams(log);
  // The setup lists the classifier factory, default confidences, thresholds and class names, in
  // that order. Three classes are fixed here, and the two lists vary.
  const auto refusal = [&](std::vector<double> defaults, std::vector<double> thresholds) {
    return ZqErrorText([&] {
      DetectionClassificationManager({{}, std::move(defaults), std::move(thresholds), {"a", "b", "c"}}, beams);
    });
  };
  // Both lists are too short, and the message names the thresholds, so these are checked first.
  // The next call corrects them to reach the check of the defaults.
  EXPECT_EQ(refusal({0, 0}, {0.5, 0.5}), "Specified thresholds must match class count");
  EXPECT_EQ(refusal({0, 0}, {0.5, 0.5, 0.5}), "Specified defaultConfidences must match class count");
  // An empty classifier factory is accepted; only the list lengths count.
  DetectionClassificationManager manager({{}, {0}, {0.5}, {"a"}}, beams);
  // Replacing the setup later goes through the same check as the constructor.
  EXPECT_EQ(ZqErrorText([&] {
              manager.SetClassifier({{}, {0}, {0.5, 0.5}, {"a"}});
            }),
            "Specified thresholds must match class count");
}

TEST(DetectionClassificationManagerTest, EachDetectionGetsABeamFeedingItsClassifierThatFollowsAndEndsWithIt) {
  BeamLog log;
  LoggedBeamFactory beams(log);
  // Raw pointers in order of creation; the manager owns the classifiers. An entry dangles once its
  // candidate is gone.
  std::vector<ScriptedClassifier*> classifiers;
  DetectionClassificationManager::ClassifierSetup setup{[&] {
                                                          auto classifier = std::make_unique<ScriptedClassifier>();
                                                          classifiers.push_back(classifier.get());
                                                          return std::unique_ptr<ZqClassifier>(std::move(classifier));
                                                        },
                                                        {0.25},
                                                        {0.5},
                                                        {"Drone"}};
  DetectionClassificationManager manager(setup, beams);
  std::vector<DetectionList::Detection> detections{DetectionAt("one", 0.0f), DetectionAt("two", 0.5f)};
  // Both ids are new, so each gets a classifier and a beam, in the order of the list: beam 0 and
  // classifiers[0] belong to "one". The detections also receive thresholds, class names and the
  // default confidence of 0.25.
  manager.Update(detections);
  ASSERT_EQ(classifiers.size(), 2u);
  EXPECT_EQ(log.aimed.size(), 2u);
  EXPECT_EQ(detections[0].classifierSet, (ClassifierSet{{0.5}, {"Drone"}}));
  EXPECT_EQ(detections[0].trackPoint.confidences, (std::vector<double>{0.25}));

  // Beam audio reaches the classifier of its own detection; empty blocks do not.
  (*log.callbacks.at(0))(FloatBlock(256));
  (*log.callbacks.at(0))(FloatBlock(0));
  EXPECT_EQ(classifiers[0]->classified, 256u);
  // Shows that each callback is bound to its own classifier and audio does not spread to the
  // others.
  EXPECT_EQ(classifiers[1]->classified, 0u);

  // A classification reaches the detection at the next step, and the beam follows the detection.
  classifiers[0]->Emit({0.75});
  // Only the detection is changed here; the beam learns of the new position through the Update
  // below.
  detections[0].trackPoint.point.position = ZqPoint3<float>(0.2f, 0.1f, 1.0f);
  manager.Update(detections);
  EXPECT_EQ(detections[0].trackPoint.confidences, (std::vector<double>{0.75}));
  EXPECT_EQ(log.aimed.at(0), ZqPoint3<float>(0.2f, 0.1f, 1.0f));

  // A detection marked removed takes the latest confidences along and loses beam and classifier.
  classifiers[1]->Emit({0.6});
  // The classification was emitted before the mark, so the final Update has to hand it over before
  // it drops the candidate. After that Update classifiers[1] must not be used.
  detections[1].removed = true;
  manager.Update(detections);
  EXPECT_EQ(detections[1].trackPoint.confidences, (std::vector<double>{0.6}));
  EXPECT_EQ(log.aimed.count(1), 0u);
  EXPECT_EQ(manager.CandidateCount(), 1u);
  // Moving a candidate that is gone throws the map's own lookup error and is not quietly ignored,
  // so callers may move only detections the manager knows.
  EXPECT_EQ(ZqErrorText([&] { manager.Move(detections[1]); }), "unordered_map::at: key not found");
}

TEST(DetectionClassificationManagerTest, AClassificationOfTheWrongLengthIsDroppedWithAWarning) {
  ZqLogCapture capture;
  BeamLog log;
  LoggedBeamFactory beams(log);
  // Stays null until the manager runs the factory, which happens in the first Update, so emitting
  // has to wait for that.
  ScriptedClassifier* classifier = nullptr;
  DetectionClassificationManager manager({[&] {
                                            auto made = std::make_unique<ScriptedClassifier>();
                                            classifier = made.get();
                                            return std::unique_ptr<ZqClassifier>(std::move(made));
                                          },
                                          {0.0, 0.0},
                                          {0.5, 0.5},
                                          {"a", "b"}},
                                         beams);
  std::vector<DetectionList::Detection> detections{DetectionAt("cand-1", 0.0f)};
  manager.Update(detections);
  classifier->Emit({0.9, 0.8});
  // One score too few and one too many for the two classes. Both arrive after the good result, so
  // either would replace it if it were accepted.
  for (const std::vector<double>& wrong : {std::vector<double>{0.1}, std::vector<double>{0.1, 0.2, 0.3}}) {
    classifier->Emit(wrong);
  }
  manager.Update(detections);
  // The complete classification stays; each bad one was named.
  EXPECT_EQ(detections[0].trackPoint.confidences, (std::vector<double>{0.9, 0.8}));
  // One warning for each bad result, with the candidate's name in it.
  EXPECT_EQ(capture.Count("dropped a classification of candidate cand-1"), 2u);
}

TEST(DetectionClassificationManagerTest, WithoutAClassifierFactoryDetectionsKeepTheirDefaults) {
  BeamLog log;
  LoggedBeamFactory beams(log);
  DetectionClassificationManager manager({{}, {0.1}, {0.5}, {"Drone"}}, beams);
  std::vector<DetectionList::Detection> detections{DetectionAt("x", 0.0f)};
  // Repeated updates of a known id do not create a second beam, which would raise the count below
  // to 2.
  for (int step = 0; step < 3; ++step) manager.Update(detections);
  (*log.callbacks.at(0))(FloatBlock(16));
  // The beam's callback also has to cope with audio when there is no classifier to take it; the
  // default of 0.1 stays.
  EXPECT_EQ(detections[0].trackPoint.confidences, (std::vector<double>{0.1}));
  EXPECT_EQ(log.aimed.size(), 1u);
}

TEST(DetectionClassificationManagerTest, AFailingClassifierFactoryIsLoggedAndLeavesNoBeam) {
  ZqLogCapture capture;
  BeamLog log;
  LoggedBeamFactory beams(log);
  // The factory exists but returns null, which is an error, unlike the empty factory of the test
  // before.
  DetectionClassificationManager manager({[] { return std::unique_ptr<ZqClassifier>(); }, {0.0}, {0.5}, {"Drone"}},
                                         beams);
  std::vector<DetectionList::Detection> detections{DetectionAt("y", 0.0f)};
  // The failure is logged with the candidate's name and also thrown on, so the caller of Update
  // has to expect it.
  EXPECT_EQ(ZqErrorText([&] { manager.Update(detections); }), "Failed to create classifier");
  EXPECT_EQ(capture.Count("Unable to create target evaluator for candidate y. Reason: Failed to create classifier"),
            1u);
  // The classifier is created before the beam, so a failure leaves no beam to clean up.
  EXPECT_EQ(log.made, 0);
}

TEST(TargetBeamManagerTest, DuplicateAndUnknownCandidatesAreLoggedAndChangeNothing) {
  ZqLogCapture capture;
  BeamLog log;
  LoggedBeamFactory factory(log);
  TargetBeamManager beams(factory);
  beams.AddCandidateBeam("c", ZqPoint3<float>(0, 0, 1), [](const std::shared_ptr<const ProcessingBlock>&) {});
  beams.AddCandidateBeam("c", ZqPoint3<float>(1, 0, 1), [](const std::shared_ptr<const ProcessingBlock>&) {});
  // Ids count up from 0, so the discarded beam was number 1 and took its own entry out of the log.
  // The first beam keeps its direction, and the second position is not applied to it.
  EXPECT_EQ(log.made, 2);  // the second one made, then discarded
  EXPECT_EQ(log.aimed, (std::map<int, ZqPoint3<float>>{{0, ZqPoint3<float>(0, 0, 1)}}));
  beams.MoveCandidateBeam("d", ZqPoint3<float>(0, 0, 1));
  // The removal of an unknown name leaves "c" alone, as the last removal below still finds it.
  beams.RemoveCandidateBeam("d");
  EXPECT_EQ(capture.Count("trying to add already-existent candidate beam: c"), 1u);
  EXPECT_EQ(capture.Count("trying to move non-existent candidate beam: d"), 1u);
  EXPECT_EQ(capture.Count("trying to remove non-existent candidate beam: d"), 1u);
  beams.RemoveCandidateBeam("c");
  EXPECT_TRUE(log.aimed.empty());
}

TEST(ClassifierScorerTest, ScoresRiseAboveHalfAndFallOtherwiseWithinZeroAndOne) {
  const ClassifierScorer scorer({0.1, 0.1});
  // The first list holds the old scores, the second the new confidences. 0.95 + 0.1 is capped at
  // 1. Exactly 0.5 does not count as above half, so 0.05 - 0.1 falls and stops at 0.
  const std::vector<double> scores = scorer.UpdateScores({0.95, 0.05}, {0.6, 0.5});
  EXPECT_DOUBLE_EQ(scores[0], 1.0);
  EXPECT_DOUBLE_EQ(scores[1], 0.0);
  // A list of confidences shorter than the scores is an error, not a partial update.
  EXPECT_THROW(scorer.UpdateScores({0.5, 0.5}, {0.6}), std::out_of_range);
}

// The track handler's announcements: "<provider> <kind> <candidate> <first confidence>".
class TrackAnnouncements {
 public:
  // The callbacks capture this object, so it must stay where it is while connected. The name goes
  // in front of each line and tells the two providers apart.
  void Watch(const std::string& name, InternalDetectionProvider& provider) {
    mConnections.emplace_back(provider.ConnectToCandidateAdded(
        [this, name](const CandidateIdentifier& id, const ClassifierSet& set, const TrackPoint& point) {
          Add(name + " added " + id, set, point);
        }));
    mConnections.emplace_back(provider.ConnectToCandidateUpdated(
        [this, name](const CandidateIdentifier& id, const ClassifierSet& set, const TrackPoint& point) {
          Add(name + " updated " + id, set, point);
        }));
    mConnections.emplace_back(
        provider.ConnectToCandidateRemoved([this, name](const CandidateIdentifier& id, const TrackPoint& point) {
          // Removals carry no classifier set, so the expected one is passed in to satisfy the
          // check in Add.
          Add(name + " removed " + id, ClassifierSet{{0.5}, {"Drone"}}, point);
        }));
  }
  // Hands out the lines and empties the list, so each expectation covers just the announcements
  // since the last call.
  std::vector<std::string> Take() { return std::exchange(mLines, {}); }

 private:
  void Add(const std::string& line, const ClassifierSet& set, const TrackPoint& point) {
    EXPECT_EQ(set, (ClassifierSet{{0.5}, {"Drone"}}));
    // std::to_string writes six decimals, hence 0.5 appears as 0.500000 in the expectations.
    mLines.push_back(line + " " + (point.confidences.empty() ? "-" : std::to_string(point.confidences[0])));
  }
  std::vector<std::string> mLines;
  // Declared after the lines and so destroyed before them, which means the connections go first
  // and no callback can write to a list that is gone.
  std::vector<ZqScopedConnection> mConnections;
};

TEST(ClassifiedTrackTest, TheGeneratorJoinsConfidencesAndTheHandlerFollowsItsTables) {
  ZqLogCapture capture;
  auto handler = std::make_shared<FilteredTransformClassifiedTrackHandler>(
      &FilteredTransformClassifiedTrackHandler::PassesAnyThreshold, std::vector<double>{0.5},
      std::vector<std::string>{"Drone"});
  TrackAnnouncements seen;
  seen.Watch("all", handler->GetUnfilteredProvider());
  seen.Watch("passing", handler->GetFilteredProvider());
  ClassifiedTrackGenerator tracks;
  const CandidateTrackPoint at{ZqTimestamp(5), ZqPoint3<float>(0, 0, 1)};

  // Fails at add, passes at its first update, stops passing, is removed.
  tracks.CandidateActivated("p", at, {0.1}, handler);
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all added p 0.100000"}));
  // Only stores the confidence; it is announced with the next CandidateUpdated. The 0 is the index
  // of the first class to write.
  tracks.CandidateClassified("p", 0, {0.5});
  tracks.CandidateUpdated("p", at);
  // A confidence equal to the threshold passes. For the filtered provider this is the candidate's
  // first appearance, so it is announced there as added, although the unfiltered one sees an
  // update.
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all updated p 0.500000", "passing added p 0.500000"}));
  tracks.CandidateUpdated("p", at);
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all updated p 0.500000", "passing updated p 0.500000"}));
  tracks.CandidateClassified("p", 0, {0.2});
  tracks.CandidateUpdated("p", at);
  // Falling below the threshold is a removal for the filtered provider, while the candidate lives
  // on for the other. The next update is therefore seen only by "all".
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all updated p 0.200000", "passing removed p 0.200000"}));
  tracks.CandidateUpdated("p", at);
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all updated p 0.200000"}));
  tracks.CandidateDeactivated("p", at);
  // The filtered provider was told of the removal already and must not hear of it twice.
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all removed p 0.200000"}));

  // Passing from the start: added and removed on both.
  tracks.CandidateActivated("q", at, {0.9}, handler);
  tracks.CandidateDeactivated("q", at);
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all added q 0.900000", "passing added q 0.900000",
                                                   "all removed q 0.900000", "passing removed q 0.900000"}));

  // Twice activated: one error, the first confidences stay; unknown candidates: errors, nothing.
  tracks.CandidateActivated("r", at, {0.1}, handler);
  tracks.CandidateActivated("r", at, {0.9}, handler);
  // The update reveals which confidences were kept: 0.1 from the first activation, not 0.9 from
  // the refused one.
  tracks.CandidateUpdated("r", at);
  tracks.CandidateUpdated("unknown", at);
  tracks.CandidateDeactivated("unknown", at);
  tracks.CandidateClassified("unknown", 0, {1.0});
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"all added r 0.100000", "all updated r 0.100000"}));
  EXPECT_EQ(capture.Count("Candidate already exists"), 1u);
  EXPECT_EQ(capture.Count("CandidateUpdated(...) Candidate does not exist"), 1u);
  EXPECT_EQ(capture.Count("CandidateDeactivated(...) Candidate does not exist"), 1u);

  // The handler alone: updates and removals of a candidate it never had announce nothing, and a
  // second add changes nothing.
  handler->OnDetectionUpdate("never", CandidateTrackPoint(at), {0.9});
  handler->OnDetectionRemove("never", CandidateTrackPoint(at), {0.9});
  // The handler knows "r" as not passing. If this add were accepted, 0.9 would make it pass, and
  // the deactivation below would also announce a removal to "passing".
  handler->OnDetectionAdd("r", CandidateTrackPoint(at), {0.9});
  EXPECT_TRUE(seen.Take().empty());
  // After deactivation the candidate can come again.
  tracks.CandidateDeactivated("r", at);
  tracks.CandidateActivated("r", at, {0.9}, handler);
  EXPECT_EQ(seen.Take(),
            (std::vector<std::string>{"all removed r 0.100000", "all added r 0.900000", "passing added r 0.900000"}));
}

TEST(ClassifiedTrackTest, ConfidencesAtAnOffsetLandThereAndThoseReachingPastTheClassesAreIgnored) {
  ZqLogCapture capture;
  // Keeps the confidences last handed over. Adding is ignored, so the tests read only what updates
  // and the removal bring.
  struct Last : ClassifiedTrackHandler {
    void OnDetectionAdd(const CandidateIdentifier&, CandidateTrackPoint&&, std::vector<double>&&) override {}
    void OnDetectionUpdate(const CandidateIdentifier&, CandidateTrackPoint&&, std::vector<double>&& c) override {
      confidences = c;
    }
    void OnDetectionRemove(const CandidateIdentifier&, CandidateTrackPoint&&, std::vector<double>&& c) override {
      confidences = c;
    }
    std::vector<double> confidences;
  };
  auto handler = std::make_shared<Last>();
  ClassifiedTrackGenerator tracks;
  const CandidateTrackPoint at{ZqTimestamp(1), ZqPoint3<float>(0, 0, 1)};
  tracks.CandidateActivated("c", at, {0.0, 0.0, 0.0}, handler);
  // Index 2 plus one value reaches exactly the end of the three classes, the last place that fits.
  tracks.CandidateClassified("c", 2, {0.7});
  tracks.CandidateUpdated("c", at);
  EXPECT_EQ(handler->confidences, (std::vector<double>{0.0, 0.0, 0.7}));
  // Index plus count above the three classes: ignored, named in a warning.
  tracks.CandidateClassified("c", 2, {0.1, 0.2});
  // Refused although it writes nothing: the index itself, 4 + 0, lies beyond 3.
  tracks.CandidateClassified("c", 4, {});
  // Starts at a valid index but holds four values for three classes. The list is dropped as a
  // whole; not even the fitting values are written.
  tracks.CandidateClassified("c", 0, {0.1, 0.2, 0.3, 0.4});
  // Deactivating hands out the stored confidences once more, which shows that none of the three
  // calls changed them.
  tracks.CandidateDeactivated("c", at);
  EXPECT_EQ(handler->confidences, (std::vector<double>{0.0, 0.0, 0.7}));
  EXPECT_EQ(capture.Count("ignored"), 3u);
}

TEST(ClassifiedTrackTest, AnEmptyFilterFailsWithoutChangingOrAnnouncing) {
  FilteredTransformClassifiedTrackHandler handler({}, {0.5}, {"Drone"});
  TrackAnnouncements seen;
  seen.Watch("all", handler.GetUnfilteredProvider());
  const CandidateTrackPoint at{ZqTimestamp(1), ZqPoint3<float>(0, 0, 1)};
  // Calling an empty std::function throws. That has to happen before the handler stores the
  // candidate or tells the unfiltered provider, or a half-added candidate would remain.
  EXPECT_THROW(handler.OnDetectionAdd("a", CandidateTrackPoint(at), {0.9}), std::bad_function_call);
  // A probe: had the failed add left "a" behind, this removal would be announced.
  handler.OnDetectionRemove("a", CandidateTrackPoint(at), {0.9});
  EXPECT_TRUE(seen.Take().empty());
}

}  // namespace classification_steps_test

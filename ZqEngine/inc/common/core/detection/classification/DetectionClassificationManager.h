#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/classification/TargetBeam.h>
#include <core/detection/detector/DetectionList.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class ZqClassifier;

// The classification step of a classifying pipeline: each new detection gets a classifier and a
// target beam that feeds it; the beam follows the detection, the classifier's latest confidences
// are copied into the detection at every step, and beam and classifier go with the detection.
// Runs on the pipeline's thread; the classifiers' results arrive on their own threads and meet
// the pipeline only in each candidate's guarded confidences. A classification whose value count
// is not the class count is dropped with a warning naming the candidate.
class DetectionClassificationManager {
 public:
  struct ClassifierSetup {
    // Makes one classifier; may be empty (detections then get beams and default confidences).
    std::function<std::unique_ptr<ZqClassifier>()> classifierFactory;
    std::vector<double> defaultConfidences;
    std::vector<double> thresholds;
    std::vector<std::string> classNames;
  };

  // Throws std::runtime_error "Specified thresholds must match class count", then "Specified
  // defaultConfidences must match class count". The beam factory must outlive the manager.
  DetectionClassificationManager(ClassifierSetup setup, TargetBeamFactory& beamFactory);
  // Removes every beam (with its classifier) before the rest goes.
  ~DetectionClassificationManager();
  DetectionClassificationManager(const DetectionClassificationManager&) = delete;
  DetectionClassificationManager& operator=(const DetectionClassificationManager&) = delete;

  // Validates as the constructor; for detections added afterwards. A refused setup changes nothing.
  void SetClassifier(ClassifierSetup setup);

  void Update(std::vector<DetectionList::Detection>& detections);
  void Update(DetectionList::Detection& detection);
  void Add(DetectionList::Detection& detection);
  // Throw std::out_of_range "unordered_map::at: key not found" for an unknown candidate.
  void Move(DetectionList::Detection& detection);
  bool Remove(DetectionList::Detection& detection);

  size_t CandidateCount() const { return mConfidences.size(); }
  const TargetBeamManager& GetBeams() const { return mBeams; }

 private:
  struct Confidences {
    std::mutex mutex;
    std::vector<double> values;
  };
  static void Validate(const ClassifierSetup& setup);
  void CopyConfidences(DetectionList::Detection& detection);

  std::unordered_map<CandidateIdentifier, std::shared_ptr<Confidences>> mConfidences;
  ClassifierSetup mSetup;
  TargetBeamManager mBeams;
};

// Per-class scores that rise by `increment` while a class's output is above 0.5 and fall by
// `decrement` otherwise, within [0, 1].
class ClassifierScorer {
 public:
  struct Config {
    double increment = 0.0;
    double decrement = 0.0;
  };
  explicit ClassifierScorer(Config config) : mConfig(config) {}
  // Throws std::out_of_range at the first score without an output.
  std::vector<double> UpdateScores(std::vector<double> scores, const std::vector<double>& outputs) const;

 private:
  Config mConfig;
};

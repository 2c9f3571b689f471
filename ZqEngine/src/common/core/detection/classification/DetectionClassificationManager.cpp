/*
 * Gives each detection a beam with its own classifier and fills in the latest class confidences.
 * Update adds an identifier at first sight, and later moves or removes it. Beam data drives the
 * classifier, whose results land in a slot shared with the signal handler; CopyConfidences reads
 * that slot on the next move or removal. The mutex in a slot guards its values only, so calls that
 * change the map of slots must not overlap.
 */
#include <core/detection/classification/DetectionClassificationManager.h>

#include <core/classifier/ZqClassifier.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>

DetectionClassificationManager::DetectionClassificationManager(ClassifierSetup setup, TargetBeamFactory& beamFactory)
    : mSetup((Validate(setup), std::move(setup))), mBeams(beamFactory) {}

DetectionClassificationManager::~DetectionClassificationManager() {
  // Each beam owns its classifier: they go before the confidences they write into.
  for (const auto& entry : mConfidences) mBeams.RemoveCandidateBeam(entry.first);
}

void DetectionClassificationManager::Validate(const ClassifierSetup& setup) {
  if (setup.thresholds.size() != setup.classNames.size())
    throw std::runtime_error("Specified thresholds must match class count");
  if (setup.defaultConfidences.size() != setup.classNames.size())
    throw std::runtime_error("Specified defaultConfidences must match class count");
}

void DetectionClassificationManager::SetClassifier(ClassifierSetup setup) {
  // Checked before the assignment, so a bad setup leaves the current one in force. Candidates
  // already added keep their classifier; only later calls of Add use the new setup.
  Validate(setup);
  mSetup = std::move(setup);
}

void DetectionClassificationManager::Update(std::vector<DetectionList::Detection>& detections) {
  for (DetectionList::Detection& detection : detections) Update(detection);
}

void DetectionClassificationManager::Update(DetectionList::Detection& detection) {
  if (mConfidences.count(detection.identifier) == 0) {
    Add(detection);
  } else if (detection.removed) {
    Remove(detection);
  } else {
    Move(detection);
  }
}

void DetectionClassificationManager::Add(DetectionList::Detection& detection) {
  detection.classifierSet.thresholds = mSetup.thresholds;
  detection.classifierSet.classNames = mSetup.classNames;
  detection.trackPoint.confidences = mSetup.defaultConfidences;
  // Shared by the map and the result handler. Until a first result arrives it holds the defaults,
  // and without a classifier factory it keeps them.
  auto confidences = std::make_shared<Confidences>();
  confidences->values = mSetup.defaultConfidences;
  mConfidences[detection.identifier] = confidences;

  std::shared_ptr<ZqClassifier> classifier;
  if (mSetup.classifierFactory) {
    try {
      std::unique_ptr<ZqClassifier> made = mSetup.classifierFactory();
      // A null classifier becomes an exception and so takes the same log-and-rethrow path as a
      // failing factory.
      if (!made) throw std::runtime_error("Failed to create classifier");
      classifier = std::move(made);
      // The classifier dies with the beam, before the entry: the slot needs no tracking.
      const size_t classCount = mSetup.classNames.size();
      const CandidateIdentifier candidate = detection.identifier;
      // The class count is captured by value, so a later SetClassifier does not change what this
      // candidate's results are checked against.
      classifier->GetResultSignal().connect(
          [confidences, classCount, candidate](const ZqClassifier::Classification& classification) {
            if (classification.scores.size() != classCount) {
              ZqPrintWarning(
                  "DetectionClassificationManager: dropped a classification of candidate %s with %zu values for "
                  "%zu classes",
                  candidate.c_str(), classification.scores.size(), classCount);
              return;
            }
            std::lock_guard<std::mutex> lock(confidences->mutex);
            confidences->values = classification.scores;
          });
    } catch (const std::exception& error) {
      ZqPrintError("Unable to create target evaluator for candidate %s. Reason: %s", detection.identifier.c_str(),
                   error.what());
      throw;
    }
  }
  // Missing or empty blocks are skipped. The size is in bytes: with 4-byte floats, 1024 bytes give
  // 256 samples, and a trailing partial float is left out.
  TargetBeam::OnBeamData callback = [classifier](const std::shared_ptr<const ProcessingBlock>& block) {
    if (!block || !classifier) return;
    const std::shared_ptr<const ZqDataBlock> data = block->GetData();
    if (!data || data->Size() == 0) return;
    classifier->Classify(block->GetTimestamp(),
                         std::span<const float>(static_cast<const float*>(data->Data()), data->Size() / sizeof(float)));
  };
  classifier.reset();  // the callback holds the only reference
  mBeams.AddCandidateBeam(detection.identifier, detection.trackPoint.point.position, std::move(callback));
}

void DetectionClassificationManager::CopyConfidences(DetectionList::Detection& detection) {
  const auto found = mConfidences.find(detection.identifier);
  if (found == mConfidences.end()) throw std::out_of_range("unordered_map::at: key not found");
  Confidences& entry = *found->second;
  // A classification may be writing the values at the same moment.
  std::lock_guard<std::mutex> lock(entry.mutex);
  detection.trackPoint.confidences = entry.values;
}

void DetectionClassificationManager::Move(DetectionList::Detection& detection) {
  mBeams.MoveCandidateBeam(detection.identifier, detection.trackPoint.point.position);
  CopyConfidences(detection);
}

bool DetectionClassificationManager::Remove(DetectionList::Detection& detection) {
  mBeams.RemoveCandidateBeam(detection.identifier);
  // Has to come before the erase, so that the removed detection still carries its last
  // confidences.
  CopyConfidences(detection);
  return mConfidences.erase(detection.identifier) != 0;
}

std::vector<double> ClassifierScorer::UpdateScores(std::vector<double> scores,
                                                   const std::vector<double>& outputs) const {
  for (size_t i = 0; i < scores.size(); ++i) {
    // An output of exactly 0.5 counts as a miss. With an increment of 0.2, a score of 0.9 and an
    // output of 0.7 give 1.0, not 1.1. Fewer outputs than scores make at() throw; surplus outputs
    // are ignored.
    if (outputs.at(i) <= 0.5) {
      scores[i] = std::max(scores[i] - mConfig.decrement, 0.0);
    } else {
      scores[i] = std::min(scores[i] + mConfig.increment, 1.0);
    }
  }
  return scores;
}

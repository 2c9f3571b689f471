#pragma once

#include <core/classifier/ZqClassifier.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <string>
#include <vector>

class AudioEffect;

// Offers the records of a classifier that hears a beam's audio through an audio effect, with
// the names of the classifier's outputs. The effect owns the classifier (ClassifierEffect, made
// with ClassifierEffect::MakeFeatureCalculator), so the classifier lives until both this
// calculator and the effect chain have let go of the effect. Fixed at construction; the getters
// read fields that never change.
class ClassificationAudioFeatureCalculator {
 public:
  // classifier is the one the effect owns, or null for an effect without classifier (its
  // records signal then connects nothing). effect must not be null.
  ClassificationAudioFeatureCalculator(std::string featureName, std::shared_ptr<AudioEffect> effect,
                                       ZqClassifier* classifier, std::vector<std::string> classLabels);
  // The calculator of an effect without classifier.
  explicit ClassificationAudioFeatureCalculator(std::shared_ptr<AudioEffect> effect);

  const std::string& GetFeatureName() const { return mFeatureName; }
  // Connects the slot to the classifier's result signal: the records arrive unchanged, on the
  // classifier's thread.
  ZqConnection ConnectToClassificationAvailableSignal(
      const ZqSlot<void(const ZqClassifier::Classification&)>& slot) const;
  // The effect through which the calculator receives the audio; never null.
  std::shared_ptr<AudioEffect> GetAudioEffect() const { return mEffect; }
  // A copy of the output names, in the order of the records' scores.
  std::vector<std::string> GetClassLabels() const { return mClassLabels; }

 private:
  std::string mFeatureName;
  std::shared_ptr<AudioEffect> mEffect;
  ZqClassifier* mClassifier = nullptr;
  std::vector<std::string> mClassLabels;
};

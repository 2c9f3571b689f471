#pragma once

#include <core/classifier/ZqClassifier.h>

#include <functional>
#include <memory>
#include <string>

// Makes classifiers of one loaded model for one block size and sample rate.
class ZqClassifierFactory {
 public:
  using ResultCallback = std::function<void(const ZqClassifier::Classification&)>;
  // Told the text of an error raised on a classifier's own thread.
  using ErrorCallback = std::function<void(const std::string&)>;
  // Makes one classifier (or none) that reports its thread errors to the callback, which may be
  // empty (the errors are then logged).
  using Maker = std::function<std::unique_ptr<ZqClassifier>(ErrorCallback)>;

  explicit ZqClassifierFactory(Maker maker);

  // A new classifier, or an empty pointer when the model gives none. Both callbacks may be
  // empty; a given result callback is connected to the classifier's result signal.
  std::unique_ptr<ZqClassifier> Create(ResultCallback onResult = {}, ErrorCallback onError = {}) const;

 private:
  Maker mMaker;
};

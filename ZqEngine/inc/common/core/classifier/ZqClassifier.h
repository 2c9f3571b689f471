#pragma once

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <span>
#include <vector>

// A sound classifier: takes blocks of mono float samples and publishes records of one score per
// output label of its model.
//
// Classify may be called from any thread; whether the inference runs before it returns is the
// implementation's. Slots of the result signal run on the thread on which the implementation
// emits (the caller's in synchronous mode, a thread of its own otherwise): they must be safe to
// run there and must not destroy the classifier. No record is emitted once the destructor has
// returned.
class ZqClassifier {
 public:
  struct Classification {
    // The timestamp the processing chain attached to the model input the record was made from.
    ZqTimestamp timestamp;
    // One value per model output, in the order of the configuration's output labels: the
    // model's float output (after the optional post-processing) as double.
    std::vector<double> scores;
  };
  using ResultSignature = void(const Classification&);

  virtual ~ZqClassifier();

  ZqClassifier(const ZqClassifier&) = delete;
  ZqClassifier& operator=(const ZqClassifier&) = delete;

  // Hands one block of samples with its timestamp to the classifier; the samples are copied
  // before it returns, so the caller may reuse its buffer. An empty span is accepted.
  virtual void Classify(ZqTimestamp timestamp, std::span<const float> samples) = 0;

  // The signal on which records are published; it belongs to the classifier and dies with it.
  virtual ZqSignal<ResultSignature>& GetResultSignal() = 0;

 protected:
  ZqClassifier() = default;
};

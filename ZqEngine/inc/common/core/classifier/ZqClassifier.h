#pragma once

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <span>
#include <vector>

// A sound classifier: takes blocks of mono float samples and reports, per classified block, one
// probability per output label of its model.
//
// Classify may be called from any thread. A synchronous classifier classifies on the
// calling thread and fires its result signal there (an exception of a slot reaches the caller of
// Classify); an asynchronous one only queues the samples and fires on a thread of its own, where
// an exception of a slot is caught and reported to the classifier's error callback.
class ZqClassifier {
 public:
  struct Classification {
    ZqTimestamp timestamp;              // time of the first sample of the classified block
    std::vector<double> probabilities;  // one per output label of the model
  };
  using ResultSignature = void(const Classification&);

  virtual ~ZqClassifier();

  ZqClassifier(const ZqClassifier&) = delete;
  ZqClassifier& operator=(const ZqClassifier&) = delete;

  // Hands one block of samples, the first taken at timestamp, to the classifier; the samples are
  // copied or consumed before it returns.
  virtual void Classify(ZqTimestamp timestamp, std::span<const float> samples) = 0;

  // Fired with each result on the thread that produced it; lives as long as the classifier.
  ZqSignal<ResultSignature>& GetResultSignal() { return mResultSignal; }

 protected:
  ZqClassifier() = default;

 private:
  ZqSignal<ResultSignature> mResultSignal;
};

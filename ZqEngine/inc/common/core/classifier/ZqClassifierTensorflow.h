#pragma once

#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifier/ZqClassifier.h>
#include <core/features/ZqPreProcessing.h>

#include <zqf/math/linear/ZqNDArray.h>
#include <zqf/time/ZqTimeInterval.h>

#include <functional>
#include <memory>

template <typename Output, bool Synchronous>
class ZqClassifierTensorflowImpl;

// The TensorFlow Lite classifier: sample blocks go through the pre-processing chain (1-D to the
// model's input rank N of Output = ZqNDArray<float, N>), each tensor it delivers through the
// model (an interpreter of its own, one thread), the scores through the optional 1-D
// post-processing, and each result leaves as a record on the result signal with the timestamp
// the chain attached. A tensor of another shape than the model's (trimmed) input is logged
// ("ZqClassifierTensorflowImpl: Pre-processed data shape does not match expected shape.") and
// dropped; a non-contiguous tensor reaches the model as its contiguous copy.
//
// Synchronous: everything runs inside Classify on the caller's thread (errors reach the caller);
// calls must not overlap. Threaded: Classify only copies the block into a queue of at most 5
// reused buffers and never waits for the threads' work (the oldest block dropped: onInputDropped
// gets the time lost, or the warning "ZqClassifierTensorflowImpl: Popping input data." is
// logged); the thread "ZqClTen:PreProcessing" runs the pre-processing into a queue of at most 2
// tensors (the oldest dropped: onPreProcessedDropped gets the time lost, and
// "ZqClassifierTensorflowImpl: Popping pre-processed input data." is logged), the thread
// "ZqClTen:Classifier" runs the model, the post-processing and the emission. Errors there are
// logged with the prefix "ZqClassifierTensorflowImpl: " and the loop goes on. The drop callbacks
// run under a queue's lock and must not call back into the classifier. The destructor waits for
// an entry in progress; queued entries are discarded, and nothing is emitted after it returns.
template <typename Output, bool Synchronous>
class ZqClassifierTensorflow : public ZqClassifier {
 public:
  using PreProcessor = ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, Output>;
  using PostProcessor = ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>;
  using DropCallback = std::function<void(ZqTimeInterval)>;

  // The pre-processor is required; the post-processor may be null; in synchronous mode the
  // callbacks are not used. Throws the interpreter's errors (no thread has started then).
  ZqClassifierTensorflow(std::unique_ptr<PreProcessor> preProcessor, std::unique_ptr<PostProcessor> postProcessor,
                         TensorflowLiteModel model, DropCallback onInputDropped, DropCallback onPreProcessedDropped);
  ~ZqClassifierTensorflow() override;

  void Classify(ZqTimestamp timestamp, std::span<const float> samples) override;
  ZqSignal<ResultSignature>& GetResultSignal() override;

 private:
  std::unique_ptr<ZqClassifierTensorflowImpl<Output, Synchronous>> impl;
};

extern template class ZqClassifierTensorflow<ZqNDArray<float, 1>, true>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 2>, true>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 3>, true>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 4>, true>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 1>, false>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 2>, false>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 3>, false>;
extern template class ZqClassifierTensorflow<ZqNDArray<float, 4>, false>;

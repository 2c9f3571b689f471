#include <core/classifier/ZqClassifierTensorflow.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr size_t kMaxQueuedBlocks = 5;
constexpr size_t kMaxQueuedTensors = 2;

// A thread loop's boundary: the error is logged and the loop goes on with its next entry.
template <typename Work>
void Guarded(Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    ZqPrintError("ZqClassifierTensorflowImpl: %s", e.what());
  } catch (...) {
    ZqPrintError("ZqClassifierTensorflowImpl: unknown error");
  }
}

}  // namespace

template <typename Output, bool Synchronous>
class ZqClassifierTensorflowImpl {
 public:
  using Outer = ZqClassifierTensorflow<Output, Synchronous>;

  ZqClassifierTensorflowImpl(std::unique_ptr<typename Outer::PreProcessor> pre,
                             std::unique_ptr<typename Outer::PostProcessor> post, TensorflowLiteModel model,
                             typename Outer::DropCallback inputDropped,
                             typename Outer::DropCallback preProcessedDropped)
      : preProcessor(std::move(pre)),
        postProcessor(std::move(post)),
        interpreter(std::move(model), 1),
        onInputDropped(std::move(inputDropped)) {
    const std::vector<size_t> modelShape = interpreter.GetModel().GetInputShape();
    for (size_t axis = 0; axis < Output::NDim(); ++axis) {
      expectedShape[axis] = axis < modelShape.size() ? modelShape[axis] : 0;
    }
    if (postProcessor) {
      postProcessorConnection = ZqScopedConnection::Create(postProcessor->GetDataReadySignal().connect(
          [this](const ZqNDArray<float, 1>& scores, ZqTimestamp timestamp) { Emit(scores, timestamp); }));
    }
    if constexpr (Synchronous) {
      static_cast<void>(preProcessedDropped);
      preProcessorConnection = ZqScopedConnection::Create(preProcessor->GetDataReadySignal().connect(
          [this](const Output& tensor, ZqTimestamp timestamp) { InferSynchronously(tensor, timestamp); }));
    } else {
      preProcessorConnection = ZqScopedConnection::Create(preProcessor->GetDataReadySignal().connect(
          [this, dropped = std::move(preProcessedDropped)](const Output& tensor, ZqTimestamp timestamp) {
            Queue(tensor, timestamp, dropped);
          }));
      preProcessingThread =
          std::make_unique<ZqThread>([this] { PreProcess(); }, "ZqClTen:PreProcessing", ZqThreadPoolType::Internal);
      classifierThread =
          std::make_unique<ZqThread>([this] { ClassifyQueued(); }, "ZqClTen:Classifier", ZqThreadPoolType::Internal);
      classifierThread->Start();
      preProcessingThread->Start();
    }
  }

  ~ZqClassifierTensorflowImpl() {
    if constexpr (!Synchronous) {
      {
        std::lock_guard<std::mutex> lock(preProcessedMutex);
        classifierRunning = false;
      }
      {
        std::lock_guard<std::mutex> lock(inputMutex);
        preProcessingRunning = false;
      }
      preProcessedCondition.notify_all();
      inputCondition.notify_all();
      classifierThread->Join();
      preProcessingThread->Join();
    }
  }

  void Classify(ZqTimestamp timestamp, std::span<const float> samples) {
    auto block = std::make_unique<ZqHeapDataBlock>(samples.size() * sizeof(float), std::nullopt);
    if (!samples.empty()) std::memcpy(block->Data(), samples.data(), samples.size() * sizeof(float));
    if constexpr (Synchronous) {
      preProcessor->AddData(ZqNDArray<float, 1>({samples.size()}, std::move(block)), timestamp);
    } else {
      bool wasEmpty = false;
      {
        std::lock_guard<std::mutex> lock(inputMutex);
        wasEmpty = inputQueue.empty();
        inputQueue.push_back({std::move(block), timestamp});
        while (inputQueue.size() > kMaxQueuedBlocks) {
          const ZqTimestamp dropped = inputQueue.front().timestamp;
          inputQueue.pop_front();
          const ZqTimeInterval lost = inputQueue.front().timestamp - dropped;
          if (onInputDropped) {
            onInputDropped(lost);
          } else {
            ZqPrintWarning("ZqClassifierTensorflowImpl: Popping input data.");
          }
        }
      }
      // The pre-processing thread waits only for an empty queue to fill: waking it for every
      // block would cost the caller a system call each time.
      if (wasEmpty) inputCondition.notify_all();
    }
  }

  ZqSignal<ZqClassifier::ResultSignature> resultSignal;

 private:
  struct QueuedBlock {
    std::unique_ptr<ZqDataBlock> samples;
    ZqTimestamp timestamp;
  };
  struct QueuedTensor {
    Output tensor;
    ZqTimestamp timestamp;
  };

  bool HasExpectedShape(const Output& tensor) const {
    if (tensor.Shape() == expectedShape) return true;
    ZqPrintError("ZqClassifierTensorflowImpl: Pre-processed data shape does not match expected shape.");
    return false;
  }

  void InferSynchronously(const Output& tensor, ZqTimestamp timestamp) {
    if (!HasExpectedShape(tensor)) return;
    // The model reads values in row-major order: a strided view goes in as its contiguous copy.
    if (tensor.Contiguous()) {
      Score(tensor, timestamp);
    } else {
      Score(Output::AsContiguous(tensor), timestamp);
    }
  }

  void Score(const Output& tensor, ZqTimestamp timestamp) {
    const ZqNDArray<float, 1> scores = interpreter.Invoke(std::span<const float>(tensor.Data(), tensor.Size()));
    if (postProcessor) {
      postProcessor->AddData(scores, timestamp);
    } else {
      Emit(scores, timestamp);
    }
  }

  void Emit(const ZqNDArray<float, 1>& scores, ZqTimestamp timestamp) {
    ZqClassifier::Classification record{timestamp, {}};
    record.scores.reserve(scores.Size());
    const float* values = scores.Data();
    for (size_t i = 0; i < scores.Size(); ++i) record.scores.push_back(static_cast<double>(values[i]));
    resultSignal(record);
  }

  void Queue(const Output& tensor, ZqTimestamp timestamp, const typename Outer::DropCallback& dropped) {
    if (!HasExpectedShape(tensor)) return;
    {
      std::lock_guard<std::mutex> lock(preProcessedMutex);
      preProcessedQueue.push_back({Output::AsContiguous(tensor), timestamp});
      while (preProcessedQueue.size() > kMaxQueuedTensors) {
        const ZqTimestamp oldest = preProcessedQueue.front().timestamp;
        preProcessedQueue.pop_front();
        if (dropped) dropped(preProcessedQueue.front().timestamp - oldest);
        ZqPrintWarning("ZqClassifierTensorflowImpl: Popping pre-processed input data.");
      }
    }
    preProcessedCondition.notify_all();
  }

  void PreProcess() {
    std::unique_lock<std::mutex> lock(inputMutex);
    while (preProcessingRunning) {
      inputCondition.wait(lock, [this] { return !inputQueue.empty() || !preProcessingRunning; });
      while (preProcessingRunning && !inputQueue.empty()) {
        QueuedBlock entry = std::move(inputQueue.front());
        inputQueue.pop_front();
        lock.unlock();
        Guarded([&] {
          const size_t count = entry.samples->Size() / sizeof(float);
          preProcessor->AddData(ZqNDArray<float, 1>({count}, std::move(entry.samples)), entry.timestamp);
        });
        lock.lock();
      }
    }
  }

  void ClassifyQueued() {
    std::unique_lock<std::mutex> lock(preProcessedMutex);
    while (classifierRunning) {
      preProcessedCondition.wait(lock, [this] { return !preProcessedQueue.empty() || !classifierRunning; });
      while (classifierRunning && !preProcessedQueue.empty()) {
        QueuedTensor entry = std::move(preProcessedQueue.front());
        preProcessedQueue.pop_front();
        lock.unlock();
        Guarded([&] { Score(entry.tensor, entry.timestamp); });
        lock.lock();
      }
    }
  }

  std::unique_ptr<typename Outer::PreProcessor> preProcessor;
  ZqScopedConnection preProcessorConnection;
  std::unique_ptr<typename Outer::PostProcessor> postProcessor;
  ZqScopedConnection postProcessorConnection;
  TensorflowLiteInterpreter interpreter;

  // Threaded mode only.
  std::deque<QueuedBlock> inputQueue;
  std::mutex inputMutex;
  std::condition_variable inputCondition;
  bool preProcessingRunning = true;
  std::unique_ptr<ZqThread> preProcessingThread;
  std::deque<QueuedTensor> preProcessedQueue;
  std::mutex preProcessedMutex;
  std::condition_variable preProcessedCondition;
  bool classifierRunning = true;
  std::unique_ptr<ZqThread> classifierThread;
  typename Outer::DropCallback onInputDropped;

  typename Output::ShapeType expectedShape{};
};

template <typename Output, bool Synchronous>
ZqClassifierTensorflow<Output, Synchronous>::ZqClassifierTensorflow(std::unique_ptr<PreProcessor> preProcessor,
                                                                    std::unique_ptr<PostProcessor> postProcessor,
                                                                    TensorflowLiteModel model,
                                                                    DropCallback onInputDropped,
                                                                    DropCallback onPreProcessedDropped)
    : impl(std::make_unique<ZqClassifierTensorflowImpl<Output, Synchronous>>(
          std::move(preProcessor), std::move(postProcessor), std::move(model), std::move(onInputDropped),
          std::move(onPreProcessedDropped))) {}

template <typename Output, bool Synchronous>
ZqClassifierTensorflow<Output, Synchronous>::~ZqClassifierTensorflow() = default;

template <typename Output, bool Synchronous>
void ZqClassifierTensorflow<Output, Synchronous>::Classify(ZqTimestamp timestamp, std::span<const float> samples) {
  impl->Classify(timestamp, samples);
}

template <typename Output, bool Synchronous>
ZqSignal<ZqClassifier::ResultSignature>& ZqClassifierTensorflow<Output, Synchronous>::GetResultSignal() {
  return impl->resultSignal;
}

template class ZqClassifierTensorflow<ZqNDArray<float, 1>, true>;
template class ZqClassifierTensorflow<ZqNDArray<float, 2>, true>;
template class ZqClassifierTensorflow<ZqNDArray<float, 3>, true>;
template class ZqClassifierTensorflow<ZqNDArray<float, 4>, true>;
template class ZqClassifierTensorflow<ZqNDArray<float, 1>, false>;
template class ZqClassifierTensorflow<ZqNDArray<float, 2>, false>;
template class ZqClassifierTensorflow<ZqNDArray<float, 3>, false>;
template class ZqClassifierTensorflow<ZqNDArray<float, 4>, false>;

#include <core/classifier/ZqClassifierTensorflow.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxQueuedBlocks = 5;
constexpr size_t kMaxQueuedTensors = 2;
constexpr size_t kCacheLine = 64;

// The lock of the waiting blocks. Both sides hold it for a few moves of pointers only, so a
// contender spins instead of sleeping in the kernel, which would also make the holder's unlock
// a system call.
class BlockQueueLock {
 public:
  void lock() {
    for (unsigned spins = 0; flag.test_and_set(std::memory_order_acquire); ++spins) {
      while (flag.test(std::memory_order_relaxed)) {
        if (++spins >= 256) {
          std::this_thread::yield();  // the holder was preempted
          spins = 0;
        }
      }
    }
  }
  void unlock() { flag.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag;
};

// A reusable copy of one block of samples: its storage stays between blocks. Each copy starts
// half a page away from its source modulo the page size. A copy whose stores land just ahead of
// its loads modulo 4 KiB runs many times slower (the loads wait, taken for reads of the pending
// stores), and a reused buffer would meet the same placement on every call.
class BlockBuffer {
 public:
  void Assign(std::span<const float> samples) {
    constexpr size_t kPage = 4096;
    const size_t needed = samples.size() + kPage / sizeof(float);
    if (mStorage.size() < needed) mStorage.resize(needed);
    const auto source = reinterpret_cast<std::uintptr_t>(samples.data());
    const auto base = reinterpret_cast<std::uintptr_t>(mStorage.data());
    const std::uintptr_t wanted = (source + kPage / 2) % kPage;
    mOffset = ((wanted + kPage - base % kPage) % kPage) / sizeof(float);
    mSize = samples.size();
    if (mSize > 0) std::memcpy(mStorage.data() + mOffset, samples.data(), mSize * sizeof(float));
  }
  float* Data() { return mStorage.data() + mOffset; }
  size_t Size() const { return mSize; }

 private:
  std::vector<float> mStorage;
  size_t mOffset = 0;
  size_t mSize = 0;
};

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
        std::lock_guard<BlockQueueLock> lock(inputLock);
        preProcessingRunning = false;
      }
      {
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakeRequested = true;
      }
      preProcessedCondition.notify_all();
      wakeCondition.notify_all();
      classifierThread->Join();
      preProcessingThread->Join();
    }
  }

  void Classify(ZqTimestamp timestamp, std::span<const float> samples) {
    if constexpr (Synchronous) {
      auto block = std::make_unique<ZqHeapDataBlock>(samples.size() * sizeof(float), std::nullopt);
      if (!samples.empty()) std::memcpy(block->Data(), samples.data(), samples.size() * sizeof(float));
      preProcessor->AddData(ZqNDArray<float, 1>({samples.size()}, std::move(block)), timestamp);
    } else {
      // The caller never waits for the pre-processing thread: the samples are copied into a
      // buffer of its own outside the queue's lock, and under the lock buffers only change
      // places. Buffers keep their capacity, so a block no longer than the earlier ones
      // allocates nothing.
      std::lock_guard<std::mutex> callerLock(callerMutex);
      spareBuffer.Assign(samples);
      bool wake = false;
      bool warnDropped = false;  // logged after the lock
      {
        std::lock_guard<BlockQueueLock> lock(inputLock);
        if (inputCount == kMaxQueuedBlocks) {
          // The oldest entry's slot takes the new block.
          const ZqTimestamp dropped = inputRing[inputHead].timestamp;
          std::swap(inputRing[inputHead].samples, spareBuffer);
          inputRing[inputHead].timestamp = timestamp;
          inputHead = (inputHead + 1) % kMaxQueuedBlocks;
          const ZqTimeInterval lost = inputRing[inputHead].timestamp - dropped;
          if (onInputDropped) {
            onInputDropped(lost);
          } else {
            warnDropped = true;
          }
        } else {
          QueuedBlock& slot = inputRing[(inputHead + inputCount) % kMaxQueuedBlocks];
          std::swap(slot.samples, spareBuffer);
          slot.timestamp = timestamp;
          ++inputCount;
        }
        // Only a sleeping pre-processing thread needs the system call of a wake-up.
        wake = preProcessingWaiting;
        preProcessingWaiting = false;
      }
      if (wake) {
        {
          std::lock_guard<std::mutex> lock(wakeMutex);
          wakeRequested = true;
        }
        wakeCondition.notify_one();
      }
      if (warnDropped) ZqPrintWarning("ZqClassifierTensorflowImpl: Popping input data.");
    }
  }

  ZqSignal<ZqClassifier::ResultSignature> resultSignal;

 private:
  struct QueuedBlock {
    BlockBuffer samples;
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
    BlockBuffer samples;
    std::unique_lock<BlockQueueLock> lock(inputLock);
    while (preProcessingRunning) {
      if (inputCount == 0) {
        preProcessingWaiting = true;
        lock.unlock();
        {
          std::unique_lock<std::mutex> wakeLock(wakeMutex);
          wakeCondition.wait(wakeLock, [this] { return wakeRequested; });
          wakeRequested = false;
        }
        lock.lock();
        continue;
      }
      QueuedBlock& slot = inputRing[inputHead];
      std::swap(slot.samples, samples);
      const ZqTimestamp timestamp = slot.timestamp;
      inputHead = (inputHead + 1) % kMaxQueuedBlocks;
      --inputCount;
      lock.unlock();
      Guarded([&] {
        // The array borrows the buffer for the call; steps keep no reference to their input.
        auto block = std::make_unique<ZqWrappedDataBlock>(samples.Data(), samples.Size() * sizeof(float),
                                                          std::function<void()>());
        preProcessor->AddData(ZqNDArray<float, 1>({samples.Size()}, std::move(block)), timestamp);
      });
      lock.lock();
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

  // Threaded mode only. What the caller of Classify, the pre-processing thread and the classifier
  // thread each write lies on cache lines of its own, so that one side's writes do not slow the
  // others' reads.
  // The callers of Classify, one at a time, and the buffer the next block is copied into.
  alignas(kCacheLine) std::mutex callerMutex;
  BlockBuffer spareBuffer;
  typename Outer::DropCallback onInputDropped;
  // The waiting blocks: inputCount entries from inputHead on, the oldest first.
  alignas(kCacheLine) BlockQueueLock inputLock;  // the ring, its indices and the two flags
  size_t inputHead = 0;
  size_t inputCount = 0;
  bool preProcessingWaiting = false;  // the pre-processing thread sleeps, or is about to
  bool preProcessingRunning = true;
  std::array<QueuedBlock, kMaxQueuedBlocks> inputRing;
  alignas(kCacheLine) std::mutex wakeMutex;
  std::condition_variable wakeCondition;
  bool wakeRequested = false;  // under wakeMutex
  std::unique_ptr<ZqThread> preProcessingThread;
  alignas(kCacheLine) std::deque<QueuedTensor> preProcessedQueue;
  std::mutex preProcessedMutex;
  std::condition_variable preProcessedCondition;
  bool classifierRunning = true;
  std::unique_ptr<ZqThread> classifierThread;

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

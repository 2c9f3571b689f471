#pragma once

#include <core/quality/MicrophoneClassification.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ArrayDataBlock;
class InputStreamGroup;
class StreamDataBlock;
class ZqDataBlock;
class ZqDataTransformer;
namespace ZqFft {
class ZqRealFourierTransform;
}

// Which tests a quality-assurance calculator runs; made only through the four presets.
struct ArrayQualityAssuranceCalculatorSelectedTests {
  bool mClassifyDeadMics = false;
  bool mClassifyHighAndLowMics = false;
  bool mClassifyNoisyMicsFFT = false;
  bool mClassifyLowCorrelationMics = false;
  bool mClassifyGhostMics = false;
  std::optional<std::vector<float>> mInputSignal;

  // Every test but the input signal.
  static ArrayQualityAssuranceCalculatorSelectedTests FullVersion();
  // Dead and level tests.
  static ArrayQualityAssuranceCalculatorSelectedTests SimplifiedVersion();
  // Dead, level, high-frequency noise and correlation tests.
  static ArrayQualityAssuranceCalculatorSelectedTests NoisyOnlyVersion();
  // Dead, level, noise and ghost tests, and the correlation with the given test signal.
  static ArrayQualityAssuranceCalculatorSelectedTests WithInputSignal(const std::vector<float>& signal);

 private:
  ArrayQualityAssuranceCalculatorSelectedTests() = default;
};

// Judges every microphone of one array input from its own audio. A consumer of array audio
// blocks: it collects N = sample rate x sample length samples per channel into one channel-major
// float buffer, runs the selected tests in the order dead, level, high-frequency noise,
// correlation, ghost, input signal, publishes one MicrophoneQualityInfo per microphone with the
// time of the buffer, fires the finished signal, and lets the interval's worth of audio pass
// before it collects the next buffer. Blocks that arrive during a pass or the interval are only
// counted.
//
// Threads: DataReady from one delivering thread. Passes run inside DataReady in the blocking
// context, otherwise on the transformer's own thread "Array QA DT" at low priority; the finished
// signal fires there, after the results are published and with no lock of the calculator held.
// Stop aborts a running pass at the next microphone and waits for it (up to 10 s).
class ArrayQualityAssuranceCalculator : public BlockInputStream::StreamBlockConsumer {
 public:
  // The read-only view of one full buffer: microphone m's N samples start at float m * N.
  struct ArrayData {
    const float* data = nullptr;
    size_t size = 0;
    int32_t mNumberOfElements = 0;
    int32_t samplesPerElement = 0;
    const float* MicrophoneData(int m) const;
  };

  // Thrown inside a pass when the calculator was stopped; caught by the pass alone.
  class ShouldTerminateException : public std::exception {
   public:
    const char* what() const noexcept override { return "ArrayQualityAssuranceCalculator stopped"; }
  };

  // microphoneCount must be at least 1 and equal the channel map's total: std::invalid_argument
  // otherwise. The transformer's errors (a buffer shorter than one processing block) propagate.
  ArrayQualityAssuranceCalculator(const ArrayQualityAssuranceCalculatorSelectedTests& selectedTests,
                                  int32_t microphoneCount, std::map<StreamIdentifier, int64_t> channelMap,
                                  ZqTimeInterval sampleLength, double sampleRate, ZqTimeInterval interval,
                                  bool blockingContext);
  ~ArrayQualityAssuranceCalculator() override;

  ArrayQualityAssuranceCalculator(const ArrayQualityAssuranceCalculator&) = delete;
  ArrayQualityAssuranceCalculator& operator=(const ArrayQualityAssuranceCalculator&) = delete;

  // Once in the calculator's life: throws std::runtime_error "Start can only be called once".
  void Start();
  // Ends intake for good and waits for a running pass; throws std::runtime_error when it is
  // still running after 10 s of the monotonic clock (ZqMonotonicClock).
  void Stop();

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  // DataReady with array = *AsArrayBlock(block); between buffers it only counts the block's
  // samples, without a lock.
  void TakeBlock(const std::shared_ptr<StreamDataBlock>& block, const ArrayDataBlock& array);
  // TakeBlock for a block that falls between buffers (or while stopped): true. False, with
  // nothing changed, for a block that goes into a buffer: TakeBlock takes it.
  bool CountBlock(const ArrayDataBlock& array);
  // The block as array audio, cheaply for a block of exactly that class; null for an empty block
  // or another class of that kind. A block of another kind stops the program
  // (StreamDataBlock::CastDataBlockTo).
  static const ArrayDataBlock* AsArrayBlock(const std::shared_ptr<StreamDataBlock>& block);

  ZqScopedConnection ConnectToClassificationFinishedSignal(std::function<void()> handler);
  std::vector<MicrophoneQualityInfo> GetArrayQualityInfo() const;
  std::vector<MicrophoneClassification> GetMicrophoneClassification() const;
  // The sample time of the first block of the buffer the last finished pass judged.
  ZqTimestamp GetResultTimestamp() const { return mResultTimestamp; }
  float GetSampleLengthInSeconds() const { return mSampleLengthInSeconds; }
  int32_t MicCount() const { return static_cast<int32_t>(mWorkingResults.size()); }
  // For the finished handler, on the pass thread; microphone must be a valid index.
  void ClearNoisyHistory(int microphone);

  // Adds (removes) the calculator as a Lossy consumer of each group's first "ArrayAudio" stream.
  void InitRawDataConsumerConnection(std::vector<std::shared_ptr<InputStreamGroup>>& groups);
  void RemoveRawDataConsumerConnection(std::vector<std::shared_ptr<InputStreamGroup>>& groups);

  // The steps of a pass.
  void ClassifyDeadMics(const ArrayData& data);
  void ClassifyHighAndLowMics(const ArrayData& data);
  void ClassifyNoisyMicsFFT(const ArrayData& data);
  void ClassifyLowCorrelationMics(const ArrayData& data);
  void ClassifyGhostMics();
  void ClassifyWithInputSignal(const ArrayData& data);
  // Mean over the microphones that are OK, mean removed (N values).
  std::vector<float> CalcBroadsideBeamformerOutput(const ArrayData& data) const;
  // Excess kurtosis of the cross-correlation of y with the reference whose reversed spectrum is R.
  double CalculateKurtosisValue(const std::vector<float>& y, const std::vector<std::complex<float>>& R);
  // A fixed permutation of 0 ... n - 1 (Fisher-Yates on a minimal-standard generator, seed 1).
  static std::vector<size_t> MakeRandomIndexMap(size_t n);
  static std::vector<float> Shuffle(const std::vector<float>& values, const std::vector<size_t>& map);
  void PerformMicrophoneClassification(std::shared_ptr<ZqDataBlock> buffer, ZqTimestamp time);
  void CheckTerminateFlag() const;

 private:
  void SetVerdict(int microphone, MicrophoneClassification classification);
  // Mean and population variance of microphone m's samples, computed once per buffer.
  std::pair<double, double> MeanAndVariance(const ArrayData& data, int m);
  void SetInProgress(bool value);
  // The next block goes into a buffer.
  // A buffer handed to the pass thread holds the next one back until its pass has run, as a pass
  // under way does: the pass reads the buffer time that the next buffer's first block sets.
  bool Collecting() const { return mSamplesSinceBuffer > mIntervalInSamples && !mInProgress && mPassesOwed <= 0; }
  // The end of a pass of the non-blocking context, whatever way it ends.
  void PassEnded() {
    if (!mBlocking) --mPassesOwed;
  }
  // Counts a block of that many bytes of int16 samples; blocks mostly have one size, whose
  // division is kept.
  void Count(uint64_t bytes) {
    if (bytes != mCountedBytes) {
      mCountedBytes = bytes;
      mCountedSamples = static_cast<int32_t>((bytes / 2) / static_cast<uint64_t>(MicCount()));
    }
    mSamplesSinceBuffer += mCountedSamples;
  }

  std::vector<MicrophoneQualityInfo> mWorkingResults;
  std::vector<MicrophoneQualityInfo> mPublishedResults;
  struct FinishedSignal;
  std::unique_ptr<FinishedSignal> mFinishedSignal;
  int32_t mSamplesPerMicrophone = 0;
  float mSampleLengthInSeconds = 0.0f;
  int32_t mIntervalInSamples = 0;
  double mSampleRate = 0.0;
  int32_t mSamplesSinceBuffer = 0;
  // The last block size counted (bytes of int16 samples) and its samples per channel; belong to
  // the delivering thread.
  uint64_t mCountedBytes = 0;
  int32_t mCountedSamples = 0;
  const ArrayQualityAssuranceCalculatorSelectedTests mSelectedTests;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mStarted{false};
  // Changed under mStateMutex (for the waits), read without it by the intake.
  std::atomic<bool> mInProgress{false};
  // Buffers handed to the pass thread whose pass has not ended; below 0 when a pass ends before
  // the intake counts its buffer, or a pass was run directly.
  std::atomic<int> mPassesOwed{0};
  bool mBlocking = false;
  mutable std::mutex mStateMutex;
  std::condition_variable mStateChanged;
  std::atomic<bool> mTimestampPending{true};
  std::atomic<ZqTimestamp> mResultTimestamp{ZqTimestamp()};
  ZqTimestamp mBufferTimestamp;
  mutable std::mutex mResultsMutex;
  // Plans the transforms and makes the working arrays of the passes, once.
  void PlanTransforms();
  // The excess kurtosis of the cross-correlation of the correlation input (the working array
  // that holds the channel's N samples, zeros after them) with the reference whose reversed
  // spectrum is R.
  double CorrelationInputKurtosis(const std::vector<std::complex<float>>& R);
  std::unique_ptr<ZqFft::ZqRealFourierTransform> mNoiseFft;
  std::unique_ptr<ZqFft::ZqRealFourierTransform> mCorrelationFft;
  struct Workspace;
  std::unique_ptr<Workspace> mWorkspace;
  std::unique_ptr<ZqDataTransformer> mTransformer;
  ZqScopedConnection mBufferReadyConnection;
  // Of the buffer being judged; belongs to the pass thread.
  const float* mMomentsOf = nullptr;
  std::vector<std::optional<std::pair<double, double>>> mBufferMoments;
};

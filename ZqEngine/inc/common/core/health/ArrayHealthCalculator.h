#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayInputStreamGroup;

// A band of the health evaluation: lower and upper cut-off in Hz.
struct ArrayHealthFrequencyBand {
  float lower = 0.0f;
  float upper = 0.0f;
};

// The directions a health sweep is evaluated for.
class DetachedSweeper {
 public:
  enum EvaluatedDirection : int32_t { Front = 0, Back = 1 };
};

// The verdict of a health evaluation.
class ArrayHealthIndicator {
 public:
  enum Classification : int32_t { Good = 0, Bad = 1, Warn = 2 };

  ArrayHealthIndicator(Classification classification, int evaluatedMicrophones, int failingMicrophones)
      : mClassification(classification),
        mEvaluatedMicrophones(evaluatedMicrophones),
        mFailingMicrophones(failingMicrophones) {}

  // 0 (good), 2 (reduced but usable) or 1 (bad).
  int GetArrayHealthClassification() const { return mClassification; }
  int GetEvaluatedMicrophones() const { return mEvaluatedMicrophones; }
  int GetFailingMicrophones() const { return mFailingMicrophones; }

 private:
  Classification mClassification;
  int mEvaluatedMicrophones;
  int mFailingMicrophones;
};

// The health evaluation of one array: one instance per band and direction, run on the Internal
// thread pool. An instance evaluates the array's microphone elements: a microphone the array's
// configuration has switched off (by the user or by the microphone monitor) fails. The array is
// good without failing microphones, reduced but usable with at most a tenth of them failing, and
// bad beyond that or without a configuration.
//
// Progress is the mean over the instances, 0 to 1, with a status text; the last report is
// "Finished" at 1.0, then the result fires once. Both fire on pool threads, one at a time under
// the calculator's lock, so a slot must not call back into it (cancelling excepted). Cancelling
// stops the instances not yet run and suppresses the signals. Made with std::make_shared.
class ArrayHealthCalculator : public std::enable_shared_from_this<ArrayHealthCalculator> {
 public:
  using ProgressSlot = std::function<void(double progress, std::string status)>;
  using ResultSlot = std::function<void(std::shared_ptr<ArrayHealthIndicator>)>;

  ArrayHealthCalculator(std::string arraySerial, std::shared_ptr<ArrayInputStreamGroup> array,
                        std::vector<ArrayHealthFrequencyBand> bands,
                        std::vector<DetachedSweeper::EvaluatedDirection> directions);
  ~ArrayHealthCalculator();

  static std::vector<ArrayHealthFrequencyBand> GetDefaultFrequencyBands();
  static std::vector<DetachedSweeper::EvaluatedDirection> GetDefaultEvaluatedDirections();

  // Starts the evaluation and returns at once; once only.
  void CalculateArrayHealth();
  void CancelCalculation();

  ZqScopedConnection ConnectToProgressSignal(ProgressSlot slot);
  ZqScopedConnection ConnectToResultSignal(ResultSlot slot);

 private:
  struct Signals;
  void RunInstance(size_t index);

  const std::string mArraySerial;
  const std::shared_ptr<ArrayInputStreamGroup> mArray;
  const std::vector<ArrayHealthFrequencyBand> mBands;
  const std::vector<DetachedSweeper::EvaluatedDirection> mDirections;
  std::atomic<bool> mCancelled{false};
  std::atomic<bool> mStarted{false};
  std::mutex mMutex;
  size_t mFinished = 0;
  int mWorstFailing = 0;
  int mEvaluated = 0;
  bool mConfigured = true;
  const std::unique_ptr<Signals> mSignals;
};

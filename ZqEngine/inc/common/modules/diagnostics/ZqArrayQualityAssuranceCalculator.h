#pragma once

#include <core/quality/MicrophoneClassification.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ArrayQualityAssuranceCalculator;
class SeekableStreamGroupSource;
class StreamDataBlock;
struct ArrayQualityAssuranceCalculatorSelectedTests;

// The classification of every microphone of one array.
struct ArrayQualityResult {
  std::string name;  // short name of the array's input stream group
  ZqTimestamp timestamp;
  std::vector<MicrophoneQualityInfo> arrayQualityInfo;  // one per channel, in channel order

  // "name", "timestamp" and "arrayQualityInfo" (eight keys per microphone).
  ZqKeyValueList AsList() const;
};

// One running classification of one array: feeds the calculator, keeps its result. Held by
// shared pointer; the block subscription that feeds it holds it weakly.
class ArrayQualityAssuranceCalculatorState {
 public:
  // Makes the calculator of a state from the constructor's arguments after the name; by default
  // the plain calculator.
  using CalculatorMaker = std::function<std::unique_ptr<ArrayQualityAssuranceCalculator>(
      const ArrayQualityAssuranceCalculatorSelectedTests&, int, std::map<StreamIdentifier, int64_t>, ZqTimeInterval,
      double, ZqTimeInterval, bool)>;

  // Replaces the calculator maker of states made during its lifetime (tests); the maker before
  // it returns afterwards.
  class ScopedCalculatorOverride {
   public:
    explicit ScopedCalculatorOverride(CalculatorMaker maker);
    ~ScopedCalculatorOverride();
    ScopedCalculatorOverride(const ScopedCalculatorOverride&) = delete;
    ScopedCalculatorOverride& operator=(const ScopedCalculatorOverride&) = delete;

   private:
    CalculatorMaker mPrevious;
  };

  // The arguments after the name go to the calculator unchanged; it is connected and started.
  ArrayQualityAssuranceCalculatorState(std::string name, const ArrayQualityAssuranceCalculatorSelectedTests& tests,
                                       int numberOfChannels, std::map<StreamIdentifier, int64_t> channelsPerStream,
                                       ZqTimeInterval analysisLength, double sampleRate, ZqTimeInterval pause,
                                       bool blockingContext);
  // Stops the calculator. A calculator that does not stop in time is logged and released: cut
  // off from the state, it is destroyed on a thread of its own once its pass has ended.
  ~ArrayQualityAssuranceCalculatorState();
  ArrayQualityAssuranceCalculatorState(const ArrayQualityAssuranceCalculatorState&) = delete;
  ArrayQualityAssuranceCalculatorState& operator=(const ArrayQualityAssuranceCalculatorState&) = delete;

  // Dropped once the classification has finished.
  void DataReady(std::shared_ptr<StreamDataBlock> block);
  void ClassificationFinished();
  // Throws std::runtime_error "Classification has not finished." before it has.
  ZqKeyValueList AsList() const;
  bool IsFinished() const;
  std::optional<ArrayQualityResult> GetArrayQualityInfo() const;
  const std::string& GetName() const { return mName; }

 private:
  std::string mName;
  std::atomic<bool> mFinished{false};
  std::unique_ptr<ArrayQualityAssuranceCalculator> mCalculator;
  std::optional<ArrayQualityResult> mResult;
  ZqScopedConnection mFinishedConnection;
  mutable std::mutex mMutex;
};

// Plays a stored source offline through a detached signal path and classifies the microphones of
// every array in it. Runs on the caller's thread and blocks until done. A source object can be
// analysed once: open it afresh for each analysis.
namespace ZqArrayQualityAssuranceCalculator {

// AnalyzeMicrophones with a 10 s time-out, as list forms.
ZqValueList CalculateArrayQuality(std::shared_ptr<SeekableStreamGroupSource> source, ZqTimeInterval interval,
                                  ZqTimestamp start);
// One result per array of the source (synced sources, then their groups, in order). `interval` is
// the length one classification analyses; the source plays from the later of `start` and its own
// start. Throws std::runtime_error "Microphone test timed out. This is a known software issue and
// does not indicate a failure in the product." when a classification has not finished `timeout`
// after playing.
std::vector<ArrayQualityResult> AnalyzeMicrophones(std::shared_ptr<SeekableStreamGroupSource> source,
                                                   ZqTimeInterval interval, ZqTimestamp start, ZqTimeInterval timeout);
// With the known input signal of the WAV file (its first channel); the analysis covers 98 % of the
// played span; the wait is bounded by that span plus 30 s and then fails with a std::runtime_error
// naming the arrays still running.
ZqValueList CalculateArrayQualityWithFile(std::shared_ptr<SeekableStreamGroupSource> source,
                                          const std::filesystem::path& path);
std::vector<ArrayQualityResult> AnalyzeMicrophonesWithFile(std::shared_ptr<SeekableStreamGroupSource> source,
                                                           const std::filesystem::path& path);

}  // namespace ZqArrayQualityAssuranceCalculator

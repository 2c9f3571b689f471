#pragma once

#include <zqf/math/linear/ZqNDArray.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Pre-processing of sample streams before a model: steps that turn one-dimensional float arrays
// into other arrays and fire each result synchronously, inside the AddData call that completes
// it. One thread at a time.
namespace ZqPreProcessing {

using Array = ZqNDArray<float, 1>;

// One step: its name and its parameters.
struct Config {
  std::string name;
  ZqKeyValueList parameters;
};

class PreProcessor {
 public:
  using DataReadySignal = ZqSignal<void(const Array&, ZqTimestamp)>;

  virtual ~PreProcessor() = default;
  // Appends the samples; fires the data-ready signal for every output they complete.
  virtual void AddData(const Array& data, ZqTimestamp timestamp) = 0;
  DataReadySignal& GetDataReadySignal() { return mDataReady; }

 protected:
  DataReadySignal mDataReady;
};

// Steps in order, each fed with the outputs of the one before.
class Pipeline : public PreProcessor {
 public:
  // inputShape: the length of the arrays handed to AddData. Throws the errors of
  // CreateResampleOrSpectrumPreProcessor, and std::invalid_argument "ZqPreProcessing::Pipeline
  // needs at least one step" for an empty list.
  Pipeline(std::vector<size_t> inputShape, ZqTimeInterval blockDuration, const std::vector<Config>& steps);
  void AddData(const Array& data, ZqTimestamp timestamp) override;

 private:
  std::vector<std::unique_ptr<PreProcessor>> mSteps;
  std::vector<ZqScopedConnection> mConnections;
};

}  // namespace ZqPreProcessing

// One step from its configuration, for inputs of inputLength samples lasting blockDuration.
// "Accumulate" with "outputShape" (a list of one integer N) and "overlap" (an integer V below
// N): frames of the newest N samples, the first once N samples have come, each later one N - V
// samples after the one before. Throws std::invalid_argument "Unknown pre-processing step:
// <name>" for another name, "Accumulate: outputShape must hold one length above 0" and
// "Accumulate: overlap must be at least 0 and below the frame length", and the key-value
// list's errors for missing keys.
std::unique_ptr<ZqPreProcessing::PreProcessor> CreateResampleOrSpectrumPreProcessor(
    const ZqPreProcessing::Config& config, size_t inputLength, ZqTimeInterval blockDuration);

#pragma once

#include <core/features/ZqPreProcessing.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Helpers of the pre-processing tests: outputs collected from a step, and parameter lists.
namespace preprocessing_test {

template <typename Out>
struct Output {
  std::vector<size_t> shape;
  std::vector<float> values;  // in logical (row-major) order
  long long timestampNs;
};

// Connects to the step's signal and keeps every output, in logical order, until destroyed.
template <typename In, typename Out>
class Outputs {
 public:
  explicit Outputs(ZqPreProcessing::PreProcessor<In, Out>& step)
      : mConnection(ZqScopedConnection::Create(
            step.GetDataReadySignal().connect([this](const Out& data, ZqTimestamp timestamp) {
              const Out contiguous = Out::AsContiguous(data);
              const auto shape = data.Shape();
              mOutputs.push_back({std::vector<size_t>(shape.begin(), shape.end()),
                                  std::vector<float>(contiguous.Data(), contiguous.Data() + contiguous.Size()),
                                  timestamp.GetNanoSeconds()});
              mLast = std::make_unique<Out>(data.Copy());
            }))) {}

  const std::vector<Output<Out>>& All() const { return mOutputs; }
  size_t Count() const { return mOutputs.size(); }
  const Output<Out>& operator[](size_t i) const { return mOutputs.at(i); }
  // The last output as it was emitted (its layout kept).
  const Out& Last() const { return *mLast; }

 private:
  std::vector<Output<Out>> mOutputs;
  std::unique_ptr<Out> mLast;
  ZqScopedConnection mConnection;
};

inline ZqValue List(std::initializer_list<double> values) {
  ZqValueList list;
  for (double v : values) list.Add(ZqValue(v));
  return ZqValue(list);
}

}  // namespace preprocessing_test

#pragma once

#include <zqf/math/linear/ZqNDArray.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <memory>
#include <string>

// Feature pre-processing: steps that turn float arrays of rank 1 to 4 into other arrays before
// a model, configured by name and parameters and chained into pipelines.
namespace ZqPreProcessing {

// One step of a configuration: its type name (matched exactly) and its parameters (may be
// empty). A plain value.
struct Config {
  std::string name;
  ZqKeyValueList parameters;
};

// Shapes and values of arrays are refused above this many values (and when their product
// overflows) before anything is allocated: configurations come from users.
inline constexpr std::size_t kMaxValueCount = std::size_t{64} * 1024 * 1024;

// A chain holds at most this many steps: each step is built, fed and released one call deeper
// than the one before it, so a chain of a user's thousands of steps would overflow the stack.
inline constexpr std::size_t kMostPipelineSteps = 64;

// The interface of every step, for In and Out any of ZqNDArray<float, 1> to ZqNDArray<float, 4>.
//
// A step is handed input arrays with the timestamps of their data and announces zero or more
// output arrays on its data-ready signal, synchronously inside AddData on the calling thread;
// an error raised there reaches the caller. A step is fed from one thread at a time and takes
// no lock. The input interval given to a step at construction is the time one input array
// covers; GetOutputLength is the time one output covers.
template <typename In, typename Out>
class PreProcessor {
 public:
  using InputType = In;
  using OutputType = Out;
  using DataReadySignal = ZqSignal<void(const Out&, ZqTimestamp)>;

  virtual ~PreProcessor() = default;
  // Hands one array over; outputs follow on the data-ready signal, now or in a later call.
  virtual void AddData(const In& data, ZqTimestamp timestamp) = 0;
  // The step's own signal, alive as long as the step.
  virtual DataReadySignal& GetDataReadySignal() = 0;
  // The shape of every output, fixed at construction.
  virtual typename Out::ShapeType GetOutputShape() const = 0;
  virtual ZqTimeInterval GetOutputLength() const = 0;
  // A new step of the same configuration with a fresh state: no buffered data, no
  // connections.
  virtual std::unique_ptr<PreProcessor> Copy() const = 0;
};

}  // namespace ZqPreProcessing

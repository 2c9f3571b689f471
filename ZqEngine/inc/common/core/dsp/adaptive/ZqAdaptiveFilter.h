#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ZqDsp {

// A time-domain adaptive FIR filter that removes from a primary signal what can be predicted
// from a reference signal: it filters the reference, subtracts the result from the primary
// signal delayed by (filterOrder + 1) / 2 samples, outputs that difference (the error) and
// adapts its weights after every sample to make the error small. Weights and signal histories
// carry over from block to block, so successive calls process one continuous stream.
//
// No locks: one filter serves one caller at a time. A new algorithm or parameter set means a
// new filter.
class AdaptiveFilter {
 public:
  enum class FilterUpdateAlgorithm : int32_t {
    NLMS = 0,              // normalised least mean squares
    AffineProjection = 1,  // over the last projectionVectors reference vectors
    NLMS_OCF = 2,          // affine projection over vectors projectionDelay samples apart
  };

  struct Parameters {
    // The largest values: a filter of 0.34 s at 48 kHz, and at most 32 x 32 projection sets of
    // its taps (the filters' memory grows with their product).
    static constexpr int32_t kMaxFilterOrder = 16384;
    static constexpr int32_t kMaxProjectionVectors = 32;
    static constexpr int32_t kMaxProjectionDelay = 32;

    // filterOrder 441, stepSize 0.01, projectionVectors 10, projectionDelay 5,
    // regularizationParameter 1e-10.
    Parameters() = default;
    // Throws std::invalid_argument "AdaptiveFilter::Parameters: <field> must be ..." for
    // filterOrder, projectionVectors or projectionDelay below 1 or above their largest value,
    // stepSize outside [0, 1] or a regularizationParameter below 0 (NaN included).
    Parameters(int32_t filterOrder, float stepSize, int32_t projectionVectors, int32_t projectionDelay,
               float regularizationParameter);

    int32_t filterOrder = 441;  // L; the filter has L + 1 taps
    float stepSize = 0.01f;     // mu
    int32_t projectionVectors = 10;
    int32_t projectionDelay = 5;
    float regularizationParameter = 1e-10f;
  };

  // One block: the primary signal and the reference signal.
  struct Input {
    std::span<const float> primary;
    std::span<const float> reference;
  };

  // The implementation of one update algorithm.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void ProcessAndUpdateFilter(std::span<float> output, Input input) = 0;
    virtual void ResetFilter() = 0;
  };

  // Throws std::runtime_error "Not implemented" for an algorithm outside the enumeration.
  AdaptiveFilter(FilterUpdateAlgorithm algorithm, Parameters parameters);
  ~AdaptiveFilter();
  AdaptiveFilter(AdaptiveFilter&&) noexcept;
  AdaptiveFilter& operator=(AdaptiveFilter&&) noexcept;

  // Filters output.size() samples and writes their errors to `output`. The two input spans are
  // expected to hold as many samples; a shorter or longer span is taken as the newest samples
  // of its signal (the older part of the block comes from the history).
  void ProcessAndUpdateFilter(std::span<float> output, Input input);
  // Restarts the projection state; the weights and histories are kept.
  void ResetFilter();

  FilterUpdateAlgorithm GetAlgorithm() const { return mAlgorithm; }
  const Parameters& GetParameters() const { return mParameters; }

 private:
  FilterUpdateAlgorithm mAlgorithm;
  Parameters mParameters;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace ZqDsp

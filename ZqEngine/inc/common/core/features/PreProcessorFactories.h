#pragma once

#include <core/features/ZqPreProcessing.h>

#include <memory>
#include <string>

// Steps from their configurations: a type name and its parameters (see each step for what it
// does). Each factory takes the name, the parameters, the step's input shape and the time one
// input covers, and returns a new step owned by the caller; every failure leaves it as an
// error and nothing is created.
//
// Parameters: numbers are doubles converted to the type the step reads; enumerated texts match
// whole and case-sensitively; a key with a default may be left out; unknown keys are ignored.
//   "Resample": "inputSampleRate", "outputSampleRate" (numbers), "type" ("SincBestQuality",
//     "SincMediumQuality", "SincFastest", "ZeroOrderHold", "Linear"; another text throws
//     std::runtime_error "Unknown type value for resampling").
//   "Spectrum": "fftLength" (integer), "powerToDb" (false), "normalize" ("none", "sum",
//     "constant"; "none"), "normalizeConstant" (1.0), "windowType" ("hann", "rectangular";
//     "hann"), "threshold" (1e-5), "flip" (false).
//   "StandardScaler": "mean", "std". "RangeScaler": "featureMin", "featureMax", "targetMin",
//     "targetMax". "Transpose": none. "Normalize": "method" ("maxAbs", "energy"; "maxAbs"),
//     "targetEnergyInDb" (1.0). "ResizeNearestNeighbor": "outputShape" (a list of N lengths).
//     "PowerToDb": "threshold". "Gain": "gainInDb". "LUTScaler" (1-D only): "values", one list
//     of [x, y] pairs per input element.
//   "Accumulate": "outputShape" (a list of output-rank lengths), "overlap" (0), "inverseOrder"
//     (false), "padding" ("Copy", "Zeros", "None"; "None").
//   "Reduce" (rank N to N - 1 only): "axis" (must be 0), "method" ("Max", "Min", "Plus"),
//     "init" (the lowest float, the largest float, 0).
//
// Errors, besides those of the steps and of the key-value list and value types:
// std::invalid_argument "<the rank-changing factory's signature>: unknown PreProcessor name
// '<name>'"; std::runtime_error "ZqPreProcessing::Reduce: Number of output dimensions must be
// exactly one less than number of input dimensions.", "ZqPreProcessing::Reduce: Only the
// reduce along the first axis is supported.", "ZqPreProcessing::Reduce: Unsupported method
// \"<method>\"", "Output shape does not match number of output dimensions.", "Size of output
// dimensions must be positive.", "ZqPreprocessing::LUTScaler: Number of LUT's does not match
// size of first axis of input.", "ZqPreprocessing::LUTScaler: LUT elements must be a value
// pair", "ZqKeyValueList::GetEnumValue() could not resolve string value '<text>' to any enum
// value.", and for an "outputShape" of more than ZqPreProcessing::kMaxValueCount values
// "ZqPreProcessing: Shape holds more than 67108864 values.".

// 1-D to 1-D: "Resample" and "Spectrum", any other name as CreateEqualRankPreProcessor1D.
std::unique_ptr<ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>>
CreateResampleOrSpectrumPreProcessor(const std::string& name, const ZqKeyValueList& parameters,
                                     const ZqNDArray<float, 1>::ShapeType& inputShape, ZqTimeInterval inputInterval);

// 1-D to 1-D without "Resample" and "Spectrum": the same-rank factory of rank 1.
std::unique_ptr<ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> CreateEqualRankPreProcessor1D(
    const std::string& name, const ZqKeyValueList& parameters, const ZqNDArray<float, 1>::ShapeType& inputShape,
    ZqTimeInterval inputInterval);

namespace ZqPreProcessing::details {

// N-D to N-D: "StandardScaler", "RangeScaler", "Transpose", "Normalize",
// "ResizeNearestNeighbor", "PowerToDb", "Gain", "LUTScaler"; any other name goes on to
// CreateUnequalInputOutputType<Array, Array>.
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> CreateEqualInputOutputType(const std::string& name,
                                                                       const ZqKeyValueList& parameters,
                                                                       const typename Array::ShapeType& inputShape,
                                                                       ZqTimeInterval inputInterval);

// X-D to Y-D: "Accumulate", and "Reduce" when Y = X - 1.
template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> CreateUnequalInputOutputType(const std::string& name,
                                                                    const ZqKeyValueList& parameters,
                                                                    const typename In::ShapeType& inputShape,
                                                                    ZqTimeInterval inputInterval);

}  // namespace ZqPreProcessing::details

#pragma once

#include <core/features/ZqPreProcessing.h>

#include <cstdint>
#include <string>
#include <vector>

class ZqKeyValueList;

// The parameters of a "TensorflowLite" classifier configuration, read and checked from its JSON
// object. Keys (case-sensitive; others are ignored): "modelFileName" (string), "modelInput"
// {"shape": list of integers >= 0, outermost first}, "modelOutput" {"shape": [size]},
// "outputLabels" (one string per output), "preProcessing" (at least one step) and the optional
// "postProcessing": steps as {"name": kind, "parameters": {...}} (parameters may be left out).
struct ZqClassifierFactoryTensorflowLiteParameters {
  static constexpr const char* kCheckSignature =
      "auto ZqClassifierFactoryTensorflowLiteParameters::ZqClassifierFactoryTensorflowLiteParameters(const "
      "ZqKeyValueList &)::(anonymous class)::operator()() const";
  static constexpr const char* kSignature =
      "ZqClassifierFactoryTensorflowLiteParameters::ZqClassifierFactoryTensorflowLiteParameters(const ZqKeyValueList "
      "&)";

  // Throws the key-value list's error for a missing key, the value's for a wrong type, and
  // std::runtime_error kCheckSignature + ": Expected input shape cannot be negative.", ": Output
  // shape must be 1-dimensional.", ": Output size cannot be negative.", kSignature + ": Expected
  // input shape is empty.", ": Output size and class label list must have the same length.",
  // ": Pre-processing parameters are empty", in the order the keys are read; ZqException
  // InvalidInput kSignature + ": \"preProcessing\" holds <count> steps; at most 64 are
  // supported" (or "postProcessing") for a chain of more steps than a pipeline takes.
  explicit ZqClassifierFactoryTensorflowLiteParameters(const ZqKeyValueList& config);

  std::string modelFileName;
  std::vector<uint64_t> expectedInputShape;
  uint64_t outputSize = 0;
  std::vector<std::string> outputLabels;
  std::vector<ZqPreProcessing::Config> preProcessing;
  std::vector<ZqPreProcessing::Config> postProcessing;
};

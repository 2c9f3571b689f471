/*
 * Builds the settings of one classifier from a key-value configuration, entirely within the
 * constructor. Each entry is first read and checked alone; the rules that tie entries together run
 * once all are in. A broken rule throws ZqException with InvalidInput, so a caller never holds a
 * half-filled object.
 */
#include <core/classifierconfig/ZqClassifierFactoryTensorflowLiteParameters.h>

#include <zqf/error/ZqException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>

namespace {

// The steps of the chain under `key`, at most ZqPreProcessing::kMostPipelineSteps of them.
std::vector<ZqPreProcessing::Config> ReadSteps(const ZqValue& steps, const char* key) {
  const ZqValueList& list = steps.GetValueList();
  // The length is checked before any step is copied. A list of exactly the limit passes, and an
  // empty one gives an empty vector.
  if (list.Size() > ZqPreProcessing::kMostPipelineSteps) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(ZqClassifierFactoryTensorflowLiteParameters::kSignature) + ": \"" + key +
                          "\" holds " + std::to_string(list.Size()) + " steps; at most " +
                          std::to_string(ZqPreProcessing::kMostPipelineSteps) + " are supported");
  }
  std::vector<ZqPreProcessing::Config> configs;
  for (const ZqValue& step : list) {
    const ZqKeyValueList& entry = step.GetKeyValueList();
    ZqPreProcessing::Config config;
    config.name = entry.Get("name").GetString();
    // A step without parameters keeps the default ones of Config.
    if (entry.HasKey("parameters")) {
      config.parameters = entry.Get("parameters").GetKeyValueList();
    }
    configs.push_back(std::move(config));
  }
  return configs;
}

[[noreturn]] void Fail(const char* signature, const std::string& message) {
  throw ZqException(ZqErrorKind::InvalidInput, std::string(signature) + ": " + message);
}

}  // namespace

ZqClassifierFactoryTensorflowLiteParameters::ZqClassifierFactoryTensorflowLiteParameters(const ZqKeyValueList& config) {
  modelFileName = config.Get("modelFileName").GetString();
  for (const ZqValue& length : config.Get("modelInput").GetKeyValueList().Get("shape").GetValueList()) {
    const long long value = length.GetInt();
    // The sign has to be checked before the cast: -1 would turn into 18446744073709551615. Zero
    // passes.
    if (value < 0) Fail(kCheckSignature, "Expected input shape cannot be negative.");
    expectedInputShape.push_back(static_cast<uint64_t>(value));
  }
  const ZqValueList& output = config.Get("modelOutput").GetKeyValueList().Get("shape").GetValueList();
  // A shape of [3] gives a size of 3, but [1, 3] is refused. The check also guarantees that
  // output[0] exists.
  if (output.Size() != 1) Fail(kCheckSignature, "Output shape must be 1-dimensional.");
  const long long size = output[0].GetInt();
  if (size < 0) Fail(kCheckSignature, "Output size cannot be negative.");
  outputSize = static_cast<uint64_t>(size);
  for (const ZqValue& label : config.Get("outputLabels").GetValueList()) {
    outputLabels.push_back(label.GetString());
  }
  preProcessing = ReadSteps(config.Get("preProcessing"), "preProcessing");
  // This chain may be absent or empty, unlike preProcessing, which must hold a step.
  if (config.HasKey("postProcessing")) {
    postProcessing = ReadSteps(config.Get("postProcessing"), "postProcessing");
  }
  if (expectedInputShape.empty()) Fail(kSignature, "Expected input shape is empty.");
  // A size of 3 needs exactly three labels; 0 with no labels passes.
  if (outputSize != outputLabels.size())
    Fail(kSignature, "Output size and class label list must have the same length.");
  if (preProcessing.empty()) Fail(kSignature, "Pre-processing parameters are empty");
}

#pragma once

#include <zqf/math/linear/ZqNDArray.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ZqTflite {
class Interpreter;
class Model;
}  // namespace ZqTflite

// A loaded TensorFlow Lite model with the input shape and output size its classifier
// configuration promises. Copies share the loaded model, which does not depend on its file
// after construction; immutable, usable from any thread.
class TensorflowLiteModel {
 public:
  // Keeps the input shape without its leading and trailing lengths of 1 ([1, 96, 1, 64, 1]
  // becomes [96, 1, 64], [1, 1] becomes []). Throws std::runtime_error "TensorflowLiteModel:
  // Failed to load model." (the reason is logged) for a file that cannot be read or is no model.
  TensorflowLiteModel(const std::filesystem::path& path, const std::vector<size_t>& inputShape, size_t outputSize);

  std::vector<size_t> GetInputShape() const;
  size_t GetOutputSize() const;
  const ZqTflite::Model& GetModel() const;
  const std::shared_ptr<const ZqTflite::Model>& GetSharedModel() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> mImpl;
};

// One prepared interpreter over a model. Invoke writes its tensors although it is const: one
// thread at a time per interpreter; every classifier has its own.
class TensorflowLiteInterpreter {
 public:
  static constexpr const char* kCreateSignature =
      "std::unique_ptr<tflite::Interpreter> (anonymous namespace)::CreateInterpreter(const tflite::FlatBufferModel &, "
      "const unsigned int)";
  static constexpr const char* kInvokeSignature =
      "ZqNDArray<float, 1> TensorflowLiteInterpreter::Invoke(const std::span<const float>) const";

  // The interpreter runs on the calling thread whatever numThreads says (every caller passes 1).
  // Throws std::runtime_error kCreateSignature + ": Failed to construct interprerter." (the reason
  // is logged) for a model the interpreter does not run, whose first input or output is not
  // float32, or whose first output holds fewer values than the configured output size.
  TensorflowLiteInterpreter(TensorflowLiteModel model, unsigned numThreads);
  ~TensorflowLiteInterpreter();
  TensorflowLiteInterpreter(const TensorflowLiteInterpreter&) = delete;
  TensorflowLiteInterpreter& operator=(const TensorflowLiteInterpreter&) = delete;

  const TensorflowLiteModel& GetModel() const;
  // The number of values of the first input tensor.
  size_t GetInputSize() const;

  // Copies the values into the first input tensor, runs the model and returns the first
  // GetOutputSize() values of the first output. Throws std::runtime_error kInvokeSignature + ":
  // input does not match the input tensor" for a span of another length.
  ZqNDArray<float, 1> Invoke(std::span<const float> input) const;

 private:
  TensorflowLiteModel mModel;
  std::unique_ptr<ZqTflite::Interpreter> mInterpreter;
};

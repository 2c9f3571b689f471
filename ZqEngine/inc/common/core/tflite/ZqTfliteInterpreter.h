#pragma once

#include <core/tflite/ZqTfliteModel.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ZqTflite {

// One prepared run of a model: float32 kernels (matrix products on the platform BLAS) for the
// operators FULLY_CONNECTED, CONV_2D, DEPTHWISE_CONV_2D, MAX_POOL_2D, AVERAGE_POOL_2D, MEAN,
// RESHAPE, SQUEEZE, SOFTMAX, LOGISTIC, RELU, RELU6, TANH, ADD, SUB, MUL (with broadcasting),
// CONCATENATION, PAD and DEQUANTIZE of float16 and int8 constants, with fused activations.
//
// The constructor checks the whole model before anything runs: one subgraph; every tensor,
// buffer, operator and operator-code index inside its table; static shapes whose sizes are
// computed with overflow checks and match their constant buffers; every operator of the set at
// a known version, with the input and output shapes and types it needs (float32 data, int32
// shapes and axes); a first input and output of float32; and an arena (all tensors the run
// writes plus scratch) of at most kMaxArenaBytes. Tensors are planned and allocated once, there.
// Anything else throws ZqException (InvalidInput or Unsupported) "ZqTflite: <reason>".
//
// Invoke runs on the calling thread; one thread at a time per interpreter (it writes its
// tensors), any number of interpreters at once.
class Interpreter {
 public:
  explicit Interpreter(std::shared_ptr<const Model> model);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // The first input and output tensor: their shapes and values.
  const std::vector<std::size_t>& GetInputShape() const;
  const std::vector<std::size_t>& GetOutputShape() const;
  std::span<float> GetInput();
  std::span<const float> GetOutput() const;

  // Runs every operator once on the current input.
  void Invoke();

  const std::shared_ptr<const Model>& GetModel() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace ZqTflite

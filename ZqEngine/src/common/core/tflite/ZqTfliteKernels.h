#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The float32 kernels of the interpreter. Shapes are checked by the interpreter before a kernel
// runs; a kernel trusts them and reads and writes only inside the sizes they give.
namespace ZqTflite::kernels {

enum class Activation { None, Relu, ReluN1To1, Relu6, Tanh };

void Activate(float* values, std::size_t count, Activation activation);

// output[b, o] = sum_i input[b, i] weights[o, i] + bias[o] (bias may be null).
void FullyConnected(const float* input, const float* weights, const float* bias, float* output, std::size_t batches,
                    std::size_t inputs, std::size_t outputs);

struct ConvGeometry {
  std::size_t batches, inputHeight, inputWidth, inputChannels;
  std::size_t outputHeight, outputWidth, outputChannels;
  std::size_t filterHeight, filterWidth;
  std::size_t strideHeight, strideWidth;
  std::size_t dilationHeight, dilationWidth;
  std::size_t padTop, padLeft;
  std::size_t depthMultiplier;  // depthwise only
};

// NHWC input, filter [outC, kh, kw, inC]; scratch holds outH x outW x kh x kw x inC floats
// (unused for 1 x 1 filters without stride or padding).
void Conv2D(const ConvGeometry& g, const float* input, const float* filter, const float* bias, float* output,
            float* scratch);
// Filter [1, kh, kw, inC x multiplier]; output channel c x multiplier + m.
void DepthwiseConv2D(const ConvGeometry& g, const float* input, const float* filter, const float* bias, float* output);
// Filter size in filterHeight/Width; average counts only the samples inside the input.
void MaxPool(const ConvGeometry& g, const float* input, float* output);
void AveragePool(const ConvGeometry& g, const float* input, float* output);

// Along the last axis of length depth, over rows rows.
void Softmax(const float* input, float* output, std::size_t rows, std::size_t depth, float beta);

enum class Binary { Add, Sub, Mul };
// Broadcasting over shapes of rank 4 (shorter shapes padded with leading 1s): a and b have
// lengths 1 or the output's along every axis.
void BroadcastBinary(Binary op, const float* a, const std::vector<std::size_t>& aShape, const float* b,
                     const std::vector<std::size_t>& bShape, float* output, const std::vector<std::size_t>& outShape);

// The mean over the axes marked true, output in the order of the remaining axes.
void Mean(const float* input, const std::vector<std::size_t>& shape, const std::vector<bool>& reduced, float* output);

// Copies input into output with before/after zeros per axis (rank 4).
void Pad(const float* input, const std::vector<std::size_t>& shape, const std::vector<std::size_t>& before,
         const std::vector<std::size_t>& outShape, float* output);

// The float of an IEEE 754 half-precision value.
float HalfToFloat(uint16_t half);

}  // namespace ZqTflite::kernels

/*
 * Computes single-precision tensor operations on raw buffers that the caller owns and sizes, with
 * images stored row by row and channels last. Fully connected layers and convolutions are both
 * reduced to one matrix product under a shared lock, followed by a bias pass, while depthwise
 * convolution, pooling, softmax, broadcasting, mean and padding are plain loops that take no lock.
 * Shapes and geometry are used as given, so output sizes and paddings must be worked out before a
 * call. Activations are a separate in-place pass that no kernel here runs, so it has to follow the
 * kernel whose output it shapes.
 */
#include "ZqTfliteKernels.h"

#include <zqf/math/linear/ZqPlatformNumerics.h>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace ZqTflite::kernels {

// Overwrites values in place, so the unactivated results are gone afterwards; None leaves the
// buffer untouched.
void Activate(float* values, std::size_t count, Activation activation) {
  switch (activation) {
    case Activation::None:
      return;
    case Activation::Relu:
      for (std::size_t i = 0; i < count; ++i) values[i] = std::max(values[i], 0.0f);
      return;
    case Activation::ReluN1To1:
      for (std::size_t i = 0; i < count; ++i) values[i] = std::clamp(values[i], -1.0f, 1.0f);
      return;
    case Activation::Relu6:
      for (std::size_t i = 0; i < count; ++i) values[i] = std::clamp(values[i], 0.0f, 6.0f);
      return;
    case Activation::Tanh:
      for (std::size_t i = 0; i < count; ++i) values[i] = std::tanh(values[i]);
      return;
  }
}

namespace {

// Treats output as rows of columns values and adds the same bias vector to each row, so bias holds
// one value per output channel. A null bias means the layer has none.
void AddBias(float* output, const float* bias, std::size_t rows, std::size_t columns) {
  if (bias == nullptr) return;
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = output + r * columns;
    for (std::size_t c = 0; c < columns; ++c) row[c] += bias[c];
  }
}

// output (m x n) = a (m x k) times b^T, b being n x k; all row-major. The serial BLAS shares its
// work buffers between threads, so every product holds the platform numerics lock.
void MultiplyTransposed(const float* a, const float* b, float* output, std::size_t m, std::size_t n, std::size_t k) {
  // The mutex is not recursive, so a caller must not already hold it. It covers just this product;
  // bias and patch building run outside it.
  std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  // With one row in a, the product is b (n x k) times a vector of k values, which needs no
  // transpose. The zero factor before output makes BLAS overwrite it, so output may be
  // uninitialised here and in the general case below. Sizes are narrowed to int and must fit.
  if (m == 1) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), 1.0f, b, static_cast<int>(k), a,
                1, 0.0f, output, 1);
    return;
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
              1.0f, a, static_cast<int>(k), b, static_cast<int>(k), 0.0f, output, static_cast<int>(n));
}

// The input row y (or -1 outside) for output row out and filter row f.
inline long long SourceIndex(std::size_t out, std::size_t f, std::size_t stride, std::size_t dilation,
                             std::size_t pad) {
  // The subtraction is done in signed arithmetic because the result can be negative: out 0, f 0
  // and pad 1 give -1, which unsigned values would wrap to a huge index. The upper bound is not
  // checked here, so callers test both ends.
  return static_cast<long long>(out * stride + f * dilation) - static_cast<long long>(pad);
}

}  // namespace

// Weights hold one row of inputs values per output, so each result is the dot product of an input
// row with a weight row, plus that output's bias.
void FullyConnected(const float* input, const float* weights, const float* bias, float* output, std::size_t batches,
                    std::size_t inputs, std::size_t outputs) {
  MultiplyTransposed(input, weights, output, batches, outputs, inputs);
  AddBias(output, bias, batches, outputs);
}

// Turns convolution into a matrix product: each output pixel becomes a row holding the input patch
// under the filter, and each output channel's filter is a row of patch weights. Unless the direct
// case applies, scratch must hold pixels * patch floats; a 3x3 filter over 8 channels with a 10x10
// output needs 100 * 72 = 7200. It is refilled for each batch image, so one image's worth is
// enough.
void Conv2D(const ConvGeometry& g, const float* input, const float* filter, const float* bias, float* output,
            float* scratch) {
  const std::size_t patch = g.filterHeight * g.filterWidth * g.inputChannels;
  const std::size_t pixels = g.outputHeight * g.outputWidth;
  // For an unpadded 1x1 filter with stride 1, a patch is just the pixel's own channels, so the
  // image already is the patch matrix and scratch is never touched.
  const bool direct = g.filterHeight == 1 && g.filterWidth == 1 && g.strideHeight == 1 && g.strideWidth == 1 &&
                      g.padTop == 0 && g.padLeft == 0;
  for (std::size_t n = 0; n < g.batches; ++n) {
    const float* image = input + n * g.inputHeight * g.inputWidth * g.inputChannels;
    float* result = output + n * pixels * g.outputChannels;
    const float* columns = image;
    if (!direct) {
      // One row of patch values per output pixel, zeros where the filter lies outside.
      const auto height = static_cast<long long>(g.inputHeight);
      const auto width = static_cast<long long>(g.inputWidth);
      const std::size_t channels = g.inputChannels;
      const std::size_t span = g.filterWidth * channels;
      float* row = scratch;
      for (std::size_t oy = 0; oy < g.outputHeight; ++oy) {
        const long long y0 = static_cast<long long>(oy * g.strideHeight) - static_cast<long long>(g.padTop);
        for (std::size_t ox = 0; ox < g.outputWidth; ++ox) {
          const long long x0 = static_cast<long long>(ox * g.strideWidth) - static_cast<long long>(g.padLeft);
          // Last input column the filter reaches, inclusive. Together with x0 it decides whether a
          // whole filter row can be copied at once.
          const long long x1 = x0 + static_cast<long long>((g.filterWidth - 1) * g.dilationWidth);
          for (std::size_t fy = 0; fy < g.filterHeight; ++fy) {
            const long long iy = y0 + static_cast<long long>(fy * g.dilationHeight);
            if (iy < 0 || iy >= height) {
              // The zeros must be written, since scratch may still hold the previous image's
              // patches, and row must still advance by span to keep each patch at its fixed
              // length.
              std::fill(row, row + span, 0.0f);
              row += span;
              continue;
            }
            const float* line = image + static_cast<std::size_t>(iy) * g.inputWidth * channels;
            // The single copy needs dilation 1, as otherwise the sampled pixels are not adjacent.
            // With width 5, filter width 3, stride 1 and left padding 1, ox 0 covers columns -1 to
            // 1 and takes the per-pixel path, while ox 1 covers 0 to 2 and is copied whole.
            if (g.dilationWidth == 1 && x0 >= 0 && x1 < width) {
              // The filter's row lies inside: one run of neighbouring pixels.
              std::copy_n(line + static_cast<std::size_t>(x0) * channels, span, row);
              row += span;
              continue;
            }
            for (std::size_t fx = 0; fx < g.filterWidth; ++fx) {
              const long long ix = x0 + static_cast<long long>(fx * g.dilationWidth);
              if (ix < 0 || ix >= width) {
                std::fill(row, row + channels, 0.0f);
              } else {
                std::copy_n(line + static_cast<std::size_t>(ix) * channels, channels, row);
              }
              row += channels;
            }
          }
        }
      }
      columns = scratch;
    }
    MultiplyTransposed(columns, filter, result, pixels, g.outputChannels, patch);
    AddBias(result, bias, pixels, g.outputChannels);
  }
}

// Input channels are not mixed: channel ic feeds only the depthMultiplier outputs starting at ic *
// depthMultiplier, so with a multiplier of 2, channel 2 feeds outputs 4 and 5. outputChannels must
// equal inputChannels * depthMultiplier, because oc indexes both out and the weights. The filter
// is laid out as height, width, output channel.
void DepthwiseConv2D(const ConvGeometry& g, const float* input, const float* filter, const float* bias, float* output) {
  const std::size_t outC = g.outputChannels;
  for (std::size_t n = 0; n < g.batches; ++n) {
    const float* image = input + n * g.inputHeight * g.inputWidth * g.inputChannels;
    float* result = output + n * g.outputHeight * g.outputWidth * outC;
    for (std::size_t oy = 0; oy < g.outputHeight; ++oy) {
      for (std::size_t ox = 0; ox < g.outputWidth; ++ox) {
        float* out = result + (oy * g.outputWidth + ox) * outC;
        // Seeding the sums with the bias replaces a later bias pass and clears whatever output
        // held before.
        for (std::size_t c = 0; c < outC; ++c) out[c] = bias != nullptr ? bias[c] : 0.0f;
        for (std::size_t fy = 0; fy < g.filterHeight; ++fy) {
          const long long iy = SourceIndex(oy, fy, g.strideHeight, g.dilationHeight, g.padTop);
          // Skipping a position outside the image has the same effect as reading a zero there.
          if (iy < 0 || iy >= static_cast<long long>(g.inputHeight)) continue;
          for (std::size_t fx = 0; fx < g.filterWidth; ++fx) {
            const long long ix = SourceIndex(ox, fx, g.strideWidth, g.dilationWidth, g.padLeft);
            if (ix < 0 || ix >= static_cast<long long>(g.inputWidth)) continue;
            const float* in =
                image + (static_cast<std::size_t>(iy) * g.inputWidth + static_cast<std::size_t>(ix)) * g.inputChannels;
            const float* weights = filter + (fy * g.filterWidth + fx) * outC;
            for (std::size_t ic = 0; ic < g.inputChannels; ++ic) {
              for (std::size_t m = 0; m < g.depthMultiplier; ++m) {
                const std::size_t oc = ic * g.depthMultiplier + m;
                out[oc] += in[ic] * weights[oc];
              }
            }
          }
        }
      }
    }
  }
}

namespace {

// Both pooling kinds share this window walk, with the choice made at compile time. Channels are
// pooled independently, the channel count comes from inputChannels, and the geometry's dilation is
// ignored.
template <bool Max>
void Pool(const ConvGeometry& g, const float* input, float* output) {
  const std::size_t channels = g.inputChannels;
  for (std::size_t n = 0; n < g.batches; ++n) {
    const float* image = input + n * g.inputHeight * g.inputWidth * channels;
    float* result = output + n * g.outputHeight * g.outputWidth * channels;
    for (std::size_t oy = 0; oy < g.outputHeight; ++oy) {
      for (std::size_t ox = 0; ox < g.outputWidth; ++ox) {
        float* out = result + (oy * g.outputWidth + ox) * channels;
        // lowest() is the most negative finite float, whereas min() is the smallest positive one
        // and would beat negative inputs. A window lying wholly outside the image keeps this
        // starting value.
        std::fill(out, out + channels, Max ? std::numeric_limits<float>::lowest() : 0.0f);
        std::size_t count = 0;
        for (std::size_t fy = 0; fy < g.filterHeight; ++fy) {
          const long long iy = SourceIndex(oy, fy, g.strideHeight, 1, g.padTop);
          if (iy < 0 || iy >= static_cast<long long>(g.inputHeight)) continue;
          for (std::size_t fx = 0; fx < g.filterWidth; ++fx) {
            const long long ix = SourceIndex(ox, fx, g.strideWidth, 1, g.padLeft);
            if (ix < 0 || ix >= static_cast<long long>(g.inputWidth)) continue;
            const float* in =
                image + (static_cast<std::size_t>(iy) * g.inputWidth + static_cast<std::size_t>(ix)) * channels;
            for (std::size_t c = 0; c < channels; ++c) {
              if constexpr (Max) {
                out[c] = std::max(out[c], in[c]);
              } else {
                out[c] += in[c];
              }
            }
            ++count;
          }
        }
        // The average divides by the positions inside the image, not by the window size. A 3x3
        // window with padding 1 covers 4 pixels at the top left corner, so its scale is 1/4.
        if constexpr (!Max) {
          if (count > 0) {
            const float scale = 1.0f / static_cast<float>(count);
            for (std::size_t c = 0; c < channels; ++c) out[c] *= scale;
          }
        }
      }
    }
  }
}

}  // namespace

void MaxPool(const ConvGeometry& g, const float* input, float* output) { Pool<true>(g, input, output); }
void AveragePool(const ConvGeometry& g, const float* input, float* output) { Pool<false>(g, input, output); }

// Normalises each row of depth values on its own. depth must be at least 1, because the largest
// element is dereferenced. Each input is read before its slot is written, so input and output may
// be the same buffer.
void Softmax(const float* input, float* output, std::size_t rows, std::size_t depth, float beta) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* in = input + r * depth;
    float* out = output + r * depth;
    const float largest = *std::max_element(in, in + depth);
    float sum = 0.0f;
    for (std::size_t i = 0; i < depth; ++i) {
      // Subtracting the largest value leaves the result unchanged but, for a positive beta, keeps
      // exponents at or below 0, so exp cannot overflow and sum is at least about 1. Inputs 1000
      // and 1001 with beta 1 become exp(-1) = 0.368 and 1, then 0.269 and 0.731.
      out[i] = std::exp((in[i] - largest) * beta);
      sum += out[i];
    }
    const float scale = 1.0f / sum;
    for (std::size_t i = 0; i < depth; ++i) out[i] *= scale;
  }
}

namespace {

// Strides (in elements) of a shape padded to rank 4, 0 along broadcast axes of length 1.
void BroadcastStrides(const std::vector<std::size_t>& shape, const std::vector<std::size_t>& outShape,
                      std::size_t (&strides)[4]) {
  std::size_t padded[4] = {1, 1, 1, 1};
  // Shapes are aligned at their last axis, and the rank must not exceed 4 or this unsigned
  // subtraction wraps.
  const std::size_t offset = 4 - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) padded[offset + i] = shape[i];
  std::size_t outPadded[4] = {1, 1, 1, 1};
  const std::size_t outOffset = 4 - outShape.size();
  for (std::size_t i = 0; i < outShape.size(); ++i) outPadded[outOffset + i] = outShape[i];
  std::size_t stride = 1;
  for (std::size_t axis = 4; axis-- > 0;) {
    // A zero stride rereads the same element along the axis. Shape {3, 1} against output {2, 4, 3,
    // 5} pads to {1, 1, 3, 1} and gets strides {0, 0, 1, 0}.
    strides[axis] = (padded[axis] == 1 && outPadded[axis] != 1) ? 0 : stride;
    stride *= padded[axis];
  }
}

}  // namespace

// outShape must already be the broadcast result of both inputs; it alone sets the loop bounds, and
// a mismatch is not detected. Output is written densely in row-major order.
void BroadcastBinary(Binary op, const float* a, const std::vector<std::size_t>& aShape, const float* b,
                     const std::vector<std::size_t>& bShape, float* output, const std::vector<std::size_t>& outShape) {
  std::size_t as[4], bs[4];
  BroadcastStrides(aShape, outShape, as);
  BroadcastStrides(bShape, outShape, bs);
  std::size_t dims[4] = {1, 1, 1, 1};
  const std::size_t offset = 4 - outShape.size();
  for (std::size_t i = 0; i < outShape.size(); ++i) dims[offset + i] = outShape[i];
  std::size_t at = 0;
  for (std::size_t i0 = 0; i0 < dims[0]; ++i0) {
    for (std::size_t i1 = 0; i1 < dims[1]; ++i1) {
      for (std::size_t i2 = 0; i2 < dims[2]; ++i2) {
        const float* ar = a + i0 * as[0] + i1 * as[1] + i2 * as[2];
        const float* br = b + i0 * bs[0] + i1 * bs[1] + i2 * bs[2];
        for (std::size_t i3 = 0; i3 < dims[3]; ++i3) {
          const float x = ar[i3 * as[3]];
          const float y = br[i3 * bs[3]];
          // Anything other than Add or Sub multiplies, so a new operation needs its own branch.
          output[at++] = op == Binary::Add ? x + y : op == Binary::Sub ? x - y : x * y;
        }
      }
    }
  }
}

// Sums in one pass over the input, then scales by the number of elements folded into each output.
// Kept axes stay in their original order, so the output data is the same whether or not the
// caller's shape retains reduced axes as length 1.
void Mean(const float* input, const std::vector<std::size_t>& shape, const std::vector<bool>& reduced, float* output) {
  const std::size_t rank = shape.size();
  // Output strides of the kept axes; reduced axes step 0.
  std::vector<std::size_t> outStrides(rank, 0);
  std::size_t stride = 1;
  std::size_t outCount = 1;
  std::size_t reducedCount = 1;
  for (std::size_t axis = rank; axis-- > 0;) {
    if (reduced[axis]) {
      reducedCount *= shape[axis];
    } else {
      outStrides[axis] = stride;
      stride *= shape[axis];
      outCount *= shape[axis];
    }
  }
  std::fill(output, output + outCount, 0.0f);
  std::vector<std::size_t> index(rank, 0);
  std::size_t count = 1;
  for (std::size_t length : shape) count *= length;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    output[at] += input[i];
    // Advances index like an odometer, last axis first, and moves at along with it. When an axis
    // wraps, the steps it added are taken back before the next axis moves. For shape {2, 3} with
    // axis 0 reduced, the strides are {0, 1}, so the six inputs go to outputs 0, 1, 2, 0, 1, 2 and
    // are scaled by 1/2.
    for (std::size_t axis = rank; axis-- > 0;) {
      at += outStrides[axis];
      if (++index[axis] < shape[axis]) break;
      at -= outStrides[axis] * shape[axis];
      index[axis] = 0;
    }
  }
  const float scale = 1.0f / static_cast<float>(reducedCount);
  for (std::size_t i = 0; i < outCount; ++i) output[i] *= scale;
}

// Zeroes the whole output, then copies the input in as runs along the last axis. Trailing padding
// is whatever outShape leaves over, so before[i] + shape[i] must not exceed outShape[i], and the
// rank is at most 4.
void Pad(const float* input, const std::vector<std::size_t>& shape, const std::vector<std::size_t>& before,
         const std::vector<std::size_t>& outShape, float* output) {
  std::size_t count = 1;
  for (std::size_t length : outShape) count *= length;
  std::fill(output, output + count, 0.0f);
  std::size_t in[4] = {1, 1, 1, 1}, out[4] = {1, 1, 1, 1}, pre[4] = {0, 0, 0, 0};
  const std::size_t offset = 4 - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) {
    in[offset + i] = shape[i];
    out[offset + i] = outShape[i];
    pre[offset + i] = before[i];
  }
  for (std::size_t i0 = 0; i0 < in[0]; ++i0) {
    for (std::size_t i1 = 0; i1 < in[1]; ++i1) {
      for (std::size_t i2 = 0; i2 < in[2]; ++i2) {
        const float* source = input + ((i0 * in[1] + i1) * in[2] + i2) * in[3];
        // For shape {2, 3}, before {1, 1} and outShape {4, 5}, the two input rows land at offsets
        // 6 and 11.
        float* target = output + (((i0 + pre[0]) * out[1] + i1 + pre[1]) * out[2] + i2 + pre[2]) * out[3] + pre[3];
        std::memcpy(target, source, in[3] * sizeof(float));
      }
    }
  }
}

// Splits the 16 bits into sign, 5 exponent bits and 10 mantissa bits, and builds the magnitude
// first.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  const uint32_t mantissa = half & 0x3ffu;
  float value;
  if (exponent == 0) {
    // Subnormals have no implicit leading bit and count in units of 2^-24; a zero mantissa gives
    // zero.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  } else {
    // Restores the implicit leading bit; 25 is the exponent bias of 15 plus the 10 mantissa bits.
    // For 0x3E00, exponent 15 and mantissa 0x200 give 1536 * 2^-10 = 1.5.
    value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  // Negating at the end also covers negative zero and negative infinity.
  return sign != 0 ? -value : value;
}

}  // namespace ZqTflite::kernels

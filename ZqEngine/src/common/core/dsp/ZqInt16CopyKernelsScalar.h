#pragma once

// The plain transposing conversion shared by the kernels of every instruction set. Private to
// core/dsp.

#include <cstdint>

namespace ZqInt16Copy {

// Frames [first, last) of every channel, each sample followed by factor - 1 zeros. A
// compile-time factor lets the compiler vectorise the common factors; Factor 0 takes the
// factor at run time.
template <int64_t Factor>
inline void TransposeRange(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                           uint64_t last, uint64_t channels, int64_t runtimeFactor) {
  const int64_t factor = Factor != 0 ? Factor : runtimeFactor;
  for (uint64_t channel = 0; channel < channels; ++channel) {
    float* row = destination + static_cast<int64_t>(channel) * rowStride;
    for (uint64_t frame = first; frame < last; ++frame) {
      float* cell = row + static_cast<int64_t>(frame) * factor;
      cell[0] = static_cast<float>(source[frame * channels + channel]) * scale;
      for (int64_t pad = 1; pad < factor; ++pad) {
        cell[pad] = 0.0f;
      }
    }
  }
}

inline void Transpose(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                      uint64_t last, uint64_t channels, int64_t factor) {
  switch (factor) {
    case 1:
      return TransposeRange<1>(destination, rowStride, source, scale, first, last, channels, factor);
    case 2:
      return TransposeRange<2>(destination, rowStride, source, scale, first, last, channels, factor);
    case 4:
      return TransposeRange<4>(destination, rowStride, source, scale, first, last, channels, factor);
    case 8:
      return TransposeRange<8>(destination, rowStride, source, scale, first, last, channels, factor);
    default:
      return TransposeRange<0>(destination, rowStride, source, scale, first, last, channels, factor);
  }
}

// Factors the 4-frame vector member takes.
inline bool VectorFactor(int64_t factor) { return factor == 1 || factor == 2 || factor == 4 || factor == 8; }

}  // namespace ZqInt16Copy

#pragma once

// The plain transposing conversion shared by the kernels of every instruction set. Private to
// core/dsp/kernels.

#include <cstdint>

namespace ZqInt16Copy {

// Frames [first, last) of every channel, each sample followed by factor - 1 zeros; a source
// frame holds frameStride samples (channels unless only some channels of a frame are
// converted). A compile-time factor lets the compiler vectorise the common factors; Factor 0
// takes the factor at run time.
template <int64_t Factor>
inline void TransposeRange(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                           uint64_t last, uint64_t channels, int64_t runtimeFactor, uint64_t frameStride) {
  const int64_t factor = Factor != 0 ? Factor : runtimeFactor;
  for (uint64_t channel = 0; channel < channels; ++channel) {
    float* row = destination + static_cast<int64_t>(channel) * rowStride;
    for (uint64_t frame = first; frame < last; ++frame) {
      float* cell = row + static_cast<int64_t>(frame) * factor;
      cell[0] = static_cast<float>(source[frame * frameStride + channel]) * scale;
      for (int64_t pad = 1; pad < factor; ++pad) {
        cell[pad] = 0.0f;
      }
    }
  }
}

inline void Transpose(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                      uint64_t last, uint64_t channels, int64_t factor, uint64_t frameStride) {
  switch (factor) {
    case 1:
      return TransposeRange<1>(destination, rowStride, source, scale, first, last, channels, factor, frameStride);
    case 2:
      return TransposeRange<2>(destination, rowStride, source, scale, first, last, channels, factor, frameStride);
    case 4:
      return TransposeRange<4>(destination, rowStride, source, scale, first, last, channels, factor, frameStride);
    case 8:
      return TransposeRange<8>(destination, rowStride, source, scale, first, last, channels, factor, frameStride);
    default:
      return TransposeRange<0>(destination, rowStride, source, scale, first, last, channels, factor, frameStride);
  }
}

inline void Transpose(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                      uint64_t last, uint64_t channels, int64_t factor) {
  Transpose(destination, rowStride, source, scale, first, last, channels, factor, channels);
}

// The 4-frame vector step over many frames: frames [0, frames) (a multiple of 4) of the whole
// groups of 8 channels in [firstChannel, lastChannel), source frames frameStride samples apart;
// the factor is 1, 2, 4 or 8. Converts by the plain rule where 128-bit vectors are missing.
void VectorTransposeGroups(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t frames,
                           uint64_t frameStride, uint64_t firstChannel, uint64_t lastChannel, int64_t factor);

// Factors the 4-frame vector member takes.
inline bool VectorFactor(int64_t factor) { return factor == 1 || factor == 2 || factor == 4 || factor == 8; }

}  // namespace ZqInt16Copy

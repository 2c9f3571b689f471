#include <core/dsp/ZqDataTransformer.h>

#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>

namespace {

// Samples [first, last) of every channel. A compile-time factor lets the compiler vectorise
// the common factors; Factor 0 takes the factor at run time.
template <int64_t Factor>
void ConvertRange(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
                  uint64_t last, uint64_t channels, int64_t runtimeFactor) {
  const int64_t factor = Factor != 0 ? Factor : runtimeFactor;
  for (uint64_t channel = 0; channel < channels; ++channel) {
    float* row = destination + static_cast<int64_t>(channel) * rowStride;
    for (uint64_t sample = first; sample < last; ++sample) {
      float* cell = row + static_cast<int64_t>(sample) * factor;
      cell[0] = static_cast<float>(source[sample * channels + channel]) * scale;
      for (int64_t pad = 1; pad < factor; ++pad) {
        cell[pad] = 0.0f;
      }
    }
  }
}

void Convert(float* destination, int64_t rowStride, const int16_t* source, float scale, uint64_t first,
             uint64_t last, uint64_t channels, int64_t factor) {
  switch (factor) {
    case 1:
      return ConvertRange<1>(destination, rowStride, source, scale, first, last, channels, factor);
    case 2:
      return ConvertRange<2>(destination, rowStride, source, scale, first, last, channels, factor);
    case 4:
      return ConvertRange<4>(destination, rowStride, source, scale, first, last, channels, factor);
    case 8:
      return ConvertRange<8>(destination, rowStride, source, scale, first, last, channels, factor);
    default:
      return ConvertRange<0>(destination, rowStride, source, scale, first, last, channels, factor);
  }
}

}  // namespace

void ZqDataTransformer::CopyAndConvertIntSamplesTransposed(float* destination, int64_t rowStride,
                                                           const int16_t* source, float scale,
                                                           uint64_t samplesPerChannel, uint64_t channels,
                                                           int64_t paddingFactor, bool parallel) {
  if (!parallel) {
    Convert(destination, rowStride, source, scale, 0, samplesPerChannel, channels, paddingFactor);
    return;
  }
  const uint64_t half = (samplesPerChannel / 2) & ~uint64_t{3};
  WorkBlockGroup group(ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing));
  for (uint64_t first : {uint64_t{0}, half}) {
    group.QueueFunction([=] { Convert(destination, rowStride, source, scale, first, first + half, channels, paddingFactor); });
  }
  group.CommitAndWait(
      [=] { Convert(destination, rowStride, source, scale, 2 * half, samplesPerChannel, channels, paddingFactor); },
      "DT Transpose");
}

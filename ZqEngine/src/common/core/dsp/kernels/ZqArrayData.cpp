#include <core/dsp/kernels/ZqArrayData.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <typename T>
const char* TypeName();
template <>
const char* TypeName<short>() {
  return "short";
}
template <>
const char* TypeName<float>() {
  return "float";
}
template <>
const char* TypeName<double>() {
  return "double";
}

template <typename T>
int16_t ToSample(T value) {
  if constexpr (std::is_same_v<T, short>) {
    return value;
  } else {
    const T scaled = std::clamp(value, T(-1), T(1)) * T(32767);
    // std::round (halves away from zero) in a form that vectorises: the fraction beside the
    // truncated value is exact for values within +-32767.
    const T truncated = T(int32_t(scaled));
    const T fraction = scaled - truncated;
    return static_cast<int16_t>(truncated + (fraction >= T(0.5) ? T(1) : fraction <= T(-0.5) ? T(-1) : T(0)));
  }
}

#if defined(__SSE2__)
// Eight samples from each of eight channels (channel k from in + offsets[k]) written as eight
// rows of eight channels, rowStride values apart.
void TransposeEightByEight(const int16_t* in, const int64_t* offsets, int16_t* out, size_t rowStride) {
  const auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + offsets[k])); };
  const __m128i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
  const __m128i v4 = load(4), v5 = load(5), v6 = load(6), v7 = load(7);
  const __m128i a0 = _mm_unpacklo_epi16(v0, v1), a1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i a2 = _mm_unpacklo_epi16(v2, v3), a3 = _mm_unpackhi_epi16(v2, v3);
  const __m128i a4 = _mm_unpacklo_epi16(v4, v5), a5 = _mm_unpackhi_epi16(v4, v5);
  const __m128i a6 = _mm_unpacklo_epi16(v6, v7), a7 = _mm_unpackhi_epi16(v6, v7);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i rows[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                           _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                           _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
  for (size_t t = 0; t < 8; ++t) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t * rowStride), rows[t]);
  }
}
#endif

}  // namespace

template <typename T>
std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData(const std::vector<T>& signal, const std::vector<int>& indexDelays,
                                                    size_t numberOfSamples, size_t timePadding, size_t step) {
  // The last sample read lies at (numberOfSamples - 1) x step + 2 x timePadding; with a step of 0
  // that is the padding's end, which the first condition alone lets lie past the signal.
  if (signal.size() < numberOfSamples * step + 2 * timePadding ||
      (numberOfSamples > 0 && signal.size() <= (numberOfSamples - 1) * step + 2 * timePadding)) {
    throw std::invalid_argument(
        std::string("std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData(const std::vector<T> &, const "
                    "std::vector<int> &, const size_t, const size_t, const size_t) [T = ") +
        TypeName<T>() + "]: Size of input data must be >= 'numberOfSamples' + 2*'timePadding'");
  }
  const size_t channels = indexDelays.size();
  auto block = ZqHeapDataBlock::Create(numberOfSamples * channels * sizeof(int16_t));

  std::vector<int16_t> samples(signal.size());
  std::transform(signal.begin(), signal.end(), samples.begin(), ToSample<T>);

  // One read offset per channel, the delay clamped to the padding: the warning is logged once
  // per clamped channel, not for each of its samples.
  const auto padding = static_cast<int64_t>(timePadding);
  std::vector<int64_t> offsets(channels);
  for (size_t j = 0; j < channels; ++j) {
    int64_t delay = indexDelays[j];
    if (delay > padding) {
      ZqPrintWarning("%s", "Clamping delay to 'timePadding'");
      delay = padding;
    } else if (delay < -padding) {
      ZqPrintWarning("%s", "Clamping delay to '-timePadding'");
      delay = -padding;
    }
    offsets[j] = padding - delay;
  }

  // Every index lies at most at (numberOfSamples - 1) x step + 2 x timePadding, inside the signal.
  auto* const out = static_cast<int16_t*>(block->Data());
  const int16_t* const in = samples.data();
  size_t firstScalarChannel = 0;
  size_t firstScalarSample = 0;
#if defined(__SSE2__)
  if (step == 1) {
    firstScalarChannel = channels - channels % 8;
    firstScalarSample = numberOfSamples - numberOfSamples % 8;
    for (size_t j = 0; j < firstScalarChannel; j += 8) {
      for (size_t t = 0; t < firstScalarSample; t += 8) {
        TransposeEightByEight(in + t, &offsets[j], out + t * channels + j, channels);
      }
    }
  }
#endif
  // What the blocks of eight channels by eight samples left: the last channels of every sample,
  // then all channels of the last samples.
  for (size_t t = 0; t < numberOfSamples; ++t) {
    const int16_t* const row = in + t * step;
    const size_t firstChannel = t < firstScalarSample ? firstScalarChannel : 0;
    for (size_t j = firstChannel; j < channels; ++j) out[t * channels + j] = row[offsets[j]];
  }
  return block;
}

template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<short>(const std::vector<short>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<float>(const std::vector<float>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<double>(const std::vector<double>&,
                                                                     const std::vector<int>&, size_t, size_t, size_t);

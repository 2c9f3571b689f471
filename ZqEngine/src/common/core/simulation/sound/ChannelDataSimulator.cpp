#include <core/simulation/sound/ChannelDataSimulator.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZqSimulation {

void MixSaturating(int16_t* target, const int16_t* source, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time: the saturating 16-bit addition of SSE2 is this sum exactly.
  for (; i + 8 <= count; i += 8) {
    const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), sum);
  }
#endif
  for (; i < count; ++i) {
    const int32_t sum = int32_t(target[i]) + int32_t(source[i]);
    target[i] = int16_t(std::clamp(sum, -32768, 32767));
  }
}

void MixScaledSaturating(int16_t* target, const int16_t* source, double gain, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const double sum = gain * double(source[i]) + double(target[i]);
    // Limited before the conversion, which is undefined beyond the target range; truncating the
    // limited value gives the same result as limiting the truncated one.
    target[i] = int16_t(std::clamp(sum, -32768.0, 32767.0));
  }
}

}  // namespace ZqSimulation

#include <core/dsp/kernels/ZqArrayData.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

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
    const T clamped = std::clamp(value, T(-1), T(1));
    // std::round takes halves away from zero.
    return static_cast<int16_t>(std::round(clamped * T(32767)));
  }
}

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
  auto* out = static_cast<int16_t*>(block->Data());
  const int16_t* const in = samples.data();
  for (size_t t = 0; t < numberOfSamples; ++t) {
    const int16_t* const row = in + t * step;
    for (size_t j = 0; j < channels; ++j) *out++ = row[offsets[j]];
  }
  return block;
}

template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<short>(const std::vector<short>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<float>(const std::vector<float>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
template std::shared_ptr<ZqDataBlock> ZqDsp::CreateArrayData<double>(const std::vector<double>&,
                                                                     const std::vector<int>&, size_t, size_t, size_t);

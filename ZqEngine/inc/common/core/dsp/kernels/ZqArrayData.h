#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace ZqDsp {

// A block of interleaved signed 16-bit samples (for each sample all channels in order) as a
// microphone array would record one source: channel j of output sample t is the signal at
// input index t * step + timePadding - indexDelays[j], so a positive delay makes the channel
// hear the source later. Delays count input samples (step is the ratio of the signal's rate to
// the output rate) and are clamped to +-timePadding, with the warning "Clamping delay to
// 'timePadding'" or "Clamping delay to '-timePadding'" logged once per clamped channel and
// call. short samples are copied; float and double samples are clamped to -1..1 and scaled by
// 32767, rounded half away from zero. The block holds numberOfSamples x indexDelays.size()
// samples. Throws std::invalid_argument when the signal holds fewer than
// numberOfSamples * step + 2 * timePadding values.
template <typename T>
std::shared_ptr<ZqDataBlock> CreateArrayData(const std::vector<T>& signal, const std::vector<int>& indexDelays,
                                             size_t numberOfSamples, size_t timePadding, size_t step);

extern template std::shared_ptr<ZqDataBlock> CreateArrayData<short>(const std::vector<short>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
extern template std::shared_ptr<ZqDataBlock> CreateArrayData<float>(const std::vector<float>&, const std::vector<int>&,
                                                                    size_t, size_t, size_t);
extern template std::shared_ptr<ZqDataBlock> CreateArrayData<double>(const std::vector<double>&,
                                                                     const std::vector<int>&, size_t, size_t, size_t);

}  // namespace ZqDsp

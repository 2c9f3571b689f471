#include <core/listening/beamformer/DelayAndSum.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/listening/beamformer/Beamformer.h>

#include "DelayAndSumKernels.h"

#include <zqf/debug/ZqThreadSanitizer.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

DelayAndSum::DelayAndSum(const Beamformer& beamformer, long long index, const SubarrayConfiguration& configuration,
                         std::shared_ptr<const ArrayConfiguration> arrayConfiguration)
    : Subarray(beamformer, index, std::move(arrayConfiguration)),
      mConfiguration(configuration),
      mInterpolationFactor(std::max(1, beamformer.GetInterpolationFactor())),
      mPadFactor(mArrayConfiguration->GetBeamformerUpsamplingFactor() * mInterpolationFactor),
      mKernel(MakeInterpolationKernel(mInterpolationFactor)) {}

DelayAndSum::~DelayAndSum() = default;

ZqVector<float> DelayAndSum::MakeInterpolationKernel(int interpolationFactor) {
  const int factor = std::max(1, interpolationFactor);
  const int length = 5 * (factor - 1) + 1;
  const float tap = 1.0f / static_cast<float>(factor);
  std::vector<float> d(static_cast<size_t>(length), 0.0f);
  for (int k = 0; k < factor; ++k) {
    d[static_cast<size_t>(k)] = tap;
  }
  for (int r = 2; r <= 5; ++r) {
    std::vector<float> q(static_cast<size_t>(length), 0.0f);
    for (int j = 0; j <= r * (factor - 1); ++j) {
      float sum = 0.0f;
      for (int k = std::max(0, j - (length - 1)); k <= std::min(j, factor - 1); ++k) {
        sum += d[static_cast<size_t>(j - k)] * tap;
      }
      q[static_cast<size_t>(j)] = sum;
    }
    d = std::move(q);
  }
  return ZqVector<float>(d.data(), d.data() + d.size());
}

void DelayAndSum::PerformArrayConfigSetup() {
  mElementWeights =
      std::make_shared<std::vector<float>>(static_cast<size_t>(mArrayConfiguration->GetNumberOfChannels()), 0.0f);
  const auto& elements = mArrayConfiguration->GetMicrophoneElements();
  const std::vector<float> weights =
      mConfiguration.GetElementWeights(mBeamformer.GetArrayGroupIndex(), elements, *mBeamformer.GetArrayGroup(),
                                       mBeamformer.GetMicrophoneElementVectors());
  for (size_t i = 0; i < elements.size(); ++i) {
    const float weight = weights[i];
    if (weight != 0.0f && !std::isnan(weight)) {
      SetSubarrayElementWeight(static_cast<int>(elements[i].index), weight);
    }
  }
}

void DelayAndSum::SetSubarrayElementWeight(int channel, float weight) {
  const int channels = mArrayConfiguration->GetNumberOfChannels();
  if (!mElementWeights || mElementWeights->size() != static_cast<size_t>(channels)) {
    throw std::runtime_error(
        "void DelayAndSum::SetSubarrayElementWeight(int, float) mNumberOfChannels != mElements.size(), "
        "PerformArrayConfigSetup() has probably not been called.");
  }
  if (channel < 0 || channel >= channels) {
    throw std::invalid_argument("void DelayAndSum::SetSubarrayElementWeight(int, float) channel index " +
                                std::to_string(channel) + " out of range");
  }
  (*mElementWeights)[static_cast<size_t>(channel)] = weight;
}

void DelayAndSum::PerformSteeringConfigSetup(ZqPoint3<float> /*point*/) {
  std::lock_guard<std::mutex> lock(mSteeringMutex);
  if (!mElementWeights) {
    throw std::runtime_error(
        "virtual void DelayAndSum::PerformSteeringConfigSetup(ZqPoint3f): no config loaded. Call "
        "PerformArrayConfigSetup before calling PerformSteeringConfigSetup.");
  }
  const auto& elements = mArrayConfiguration->GetMicrophoneElements();
  const auto disabled = mArrayConfiguration->GetDisabledMicrophones();
  mSteeringOffsets = mBeamformer.GetBufferSteeringOffsets();
  const auto& weights = *mElementWeights;
  const bool solo = std::count_if(weights.begin(), weights.end(), [](float w) { return w != 0.0f; }) == 1;
  mTaps.clear();
  for (size_t i = 0; i < weights.size(); ++i) {
    const int offset = mSteeringOffsets.at(i);
    if (!mBeamformer.IsInsideBuffer(offset / mPadFactor)) {
      continue;
    }
    const auto& element = elements.at(i);
    if (solo || disabled.empty() || disabled.find(element.name) == disabled.end()) {
      mTaps.push_back(Tap{static_cast<int>(i), weights[i], offset});
    }
  }
}

namespace {

// count zeros, as assign does; through memset, which the thread sanitizer checks as one range
// instead of float by float.
void Zero(std::vector<float>& values, size_t count) {
  values.resize(count);
  if (count > 0) std::memset(values.data(), 0, count * sizeof(float));
}

// Output i is gain times the kernel's dot product with the window of sum that starts at i x factor.
void ApplyInterpolationKernel(const float* sum, int count, int factor, const float* kernel, int kernelLength,
                              float gain, float* out) {
  for (int i = 0; i < count; ++i) {
    const float* window = sum + static_cast<size_t>(i) * factor;
    float dot = 0.0f;
    for (int j = 0; j < kernelLength; ++j) {
      dot += window[j] * kernel[j];
    }
    out[i] = gain * dot;
  }
}

}  // namespace

// The stretch [start, start + count) of one channel's row of the joined block, read from the
// rows of the stream data blocks it is joined from: entry e covers the columns from e x span,
// and what an entry lacks (a gap, a short row, the end) reads as zeros and adds nothing.
void DelayAndSum::QueueStretch(long long span, int channel, long long start, long long count, float weight) {
  const size_t first = mPieces.size();
  const long long end = start + count;
  long long column = start;
  // After the first, each entry starts where the one before stopped.
  for (long long entry = start / span; column < end; ++entry) {
    if (entry >= static_cast<long long>(mEntries.size())) {
      break;
    }
    const long long entryStart = entry * span;
    const long long stop = std::min(end, entryStart + span);
    const EntryRows& rows = mEntries[static_cast<size_t>(entry)];
    const long long available = std::min(stop, entryStart + rows.rowLength);
    if (rows.data && column < available) {
      mPieces.push_back(
          StretchPiece{column - start, available - start,
                       rows.data + static_cast<long long>(channel) * rows.rowLength + (column - entryStart)});
    }
    column = stop;
  }
  if (mPieces.size() > first) {
    mQueued.push_back(QueuedStretch{first, mPieces.size(), weight});
  }
}

// For the thread sanitizer, which checks neither the kernels nor the loop that hands them the
// stretches: the queue read once, each piece read once and the sums they add to written once.
// The rows are shared converted blocks that every beam reads, block by block, so each piece is
// reported by its ends (an exact or sampled range costs more than the additions).
ZQ_NO_THREAD_SANITIZE void DelayAndSum::ReportQueuedStretches(float* sum) const {
#if defined(ZQ_THREAD_SANITIZER)
  ZqThreadSanitizer::Read(mQueued.data(), mQueued.size() * sizeof(QueuedStretch));
  ZqThreadSanitizer::Read(mPieces.data(), mPieces.size() * sizeof(StretchPiece));
  long long low = 0;
  long long high = 0;
  for (size_t p = 0; p < mPieces.size(); ++p) {
    const StretchPiece& piece = mPieces[p];
    ZqThreadSanitizer::ReadEnds(piece.data, static_cast<size_t>(piece.end - piece.begin) * sizeof(float));
    low = p == 0 ? piece.begin : std::min(low, piece.begin);
    high = p == 0 ? piece.end : std::max(high, piece.end);
  }
  ZqThreadSanitizer::Write(sum + low, static_cast<size_t>(high - low) * sizeof(float));
#else
  static_cast<void>(sum);
#endif
}

// Up to eight stretches at a time. The span that every stretch of a group covers with its
// longest piece goes through one pass over the sums, each sample adding the stretches' products
// in the queue's order; what lies outside that span is added stretch by stretch in the same
// order. Each sample is thus summed either wholly in the pass or wholly stretch by stretch, in
// the order of one scale-and-add per stretch, with the sums read and written about once per group.
ZQ_NO_THREAD_SANITIZE void DelayAndSum::AddQueuedStretches(float* sum) {
  constexpr size_t kGroup = 8;
  // The short heads and tails go through the sum's one-row addition, chosen once per block.
  const ZqDsp::DelayWeightAndSumRow addRow = ZqDsp::SelectDelayWeightAndSumRow();
  ReportQueuedStretches(sum);
  for (size_t group = 0; group < mQueued.size(); group += kGroup) {
    const size_t groupEnd = std::min(group + kGroup, mQueued.size());
    size_t longest[kGroup];
    long long from = 0;
    long long to = -1;
    for (size_t q = group; q < groupEnd; ++q) {
      size_t best = mQueued[q].firstPiece;
      for (size_t p = best + 1; p < mQueued[q].lastPiece; ++p) {
        if (mPieces[p].end - mPieces[p].begin > mPieces[best].end - mPieces[best].begin) best = p;
      }
      longest[q - group] = best;
      if (q == group) {
        from = mPieces[best].begin;
        to = mPieces[best].end;
      } else {
        from = std::max(from, mPieces[best].begin);
        to = std::min(to, mPieces[best].end);
      }
    }
    if (to <= from) {
      from = to = 0;  // no common span: every piece is added on its own
    }
    const float* rows[kGroup];
    float weights[kGroup];
    int count = 0;
    for (size_t q = group; q < groupEnd; ++q) {
      const StretchPiece& piece = mPieces[longest[q - group]];
      rows[count] = piece.data + (from - piece.begin);
      weights[count] = mQueued[q].weight;
      ++count;
    }
    if (to > from) ZqDsp::DelayWeightAndSum(rows, weights, count, sum + from, static_cast<int>(to - from));
    for (size_t q = group; q < groupEnd; ++q) {
      const float weight = mQueued[q].weight;
      for (size_t p = mQueued[q].firstPiece; p < mQueued[q].lastPiece; ++p) {
        const StretchPiece& piece = mPieces[p];
        // The parts of the piece before and after the common span.
        const long long headEnd = std::min(piece.end, from);
        if (piece.begin < headEnd) {
          addRow(sum + piece.begin, piece.data, weight, static_cast<int>(headEnd - piece.begin));
        }
        const long long tailBegin = std::max(piece.begin, to);
        if (tailBegin < piece.end) {
          addRow(sum + tailBegin, piece.data + (tailBegin - piece.begin), weight,
                 static_cast<int>(piece.end - tailBegin));
        }
      }
    }
  }
  mQueued.clear();
  mPieces.clear();
}

void DelayAndSum::Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                           int count) {
  const bool parallel =
      mBeamformer.GetBeamformingConfig()->GetConfigMainUsage() == BeamformingConfiguration::SimpleLiveAudio;
  // Of P pad-rate samples of a row, only the first is not zero. With P a power of two the rows
  // are read unpadded (factor 1, each sample P times smaller, which the weight makes up exactly)
  // and each channel is added only where its samples fall: the same products added in the same
  // order, without reading or adding the zeros.
  const int padFactor = mPadFactor;
  const bool compact = padFactor == 2 || padFactor == 4 || padFactor == 8;
  const int readFactor = compact ? 1 : padFactor;
  // The rows are read where they come from: the converted rows of each stream data block,
  // shared by every subarray and beamformer that reads the block. A block over one data block
  // is converted as a whole.
  input->GetTransposedAndZeroPaddedFloatEntries(readFactor, parallel, mEntryBlocks);
  std::shared_ptr<const AudioProcessingBlock> converted;
  const int rows = input->GetNumberOfChannels();
  long long rowLength = 0;  // of the joined rows, in pad-rate samples
  long long span = 0;       // of one entry, in samples of the rows read
  mEntries.clear();
  if (!mEntryBlocks.empty()) {
    span = rows > 0 ? input->GetSamplesPerStreamBlock() / rows * readFactor : 0;
    rowLength = static_cast<long long>(input->GetNumberOfTimeSamples()) * padFactor;
    for (const auto& block : mEntryBlocks) {
      EntryRows entry;
      if (block) {
        entry.data = static_cast<const float*>(block->Data());
        entry.rowLength = static_cast<long long>(block->SizeAs<float>() / static_cast<uint64_t>(rows));
      }
      mEntries.push_back(entry);
    }
  } else {
    converted = input->GetTransposedAndZeroPaddedFloatData(readFactor, parallel);
    const auto data = converted->GetData();
    if (!data) {
      return;
    }
    span = converted->GetNumberOfTimeSamples();
    rowLength = span / readFactor * padFactor;
    mEntries.push_back(EntryRows{static_cast<const float*>(data->Data()), span});
  }
  if (count <= 0 || span <= 0) {
    return;
  }
  const long long reference = input->GetSamplesPerStreamBlock() / std::max(rows, 1) * padFactor;  // middle period
  const int kernelLength = mKernel.Size();
  const bool interpolated = mInterpolationFactor >= 2;
  // Pad-rate samples read per channel, starting kernelLength - 1 before the offset.
  const long long reads =
      interpolated ? static_cast<long long>(count - 1) * mInterpolationFactor + kernelLength : count;
  const long long before = interpolated ? kernelLength - 1 : 0;
  // Offsets whose window [reference + offset - before, ... + reads) lies inside the row.
  const long long lowest = before - reference;
  const long long highest = rowLength - reads + before - reference;
  if (highest < lowest) {
    return;  // a row too short for one window: silence
  }
  auto* out = static_cast<float*>(output->Data());

  std::lock_guard<std::mutex> lock(mSteeringMutex);
  const float gain = static_cast<float>(mInterpolationFactor);
  const float* kernel = mKernel.Data();
  if (!compact) {
    float* sum = out;
    if (interpolated) {
      Zero(mSum, static_cast<size_t>(reads));
      sum = mSum.data();
    }
    // Channel by channel in ascending order, each added over the whole window: the order of the
    // additions of every sample is that of one scale-and-add per channel.
    for (const Tap& tap : mTaps) {
      if (tap.channel >= rows) {
        continue;
      }
      const long long offset = std::clamp(static_cast<long long>(tap.offset), lowest, highest);
      QueueStretch(span, tap.channel, reference + offset - before, reads, tap.weight);
    }
    AddQueuedStretches(sum);
    if (interpolated) {
      ApplyInterpolationKernel(sum, count, mInterpolationFactor, kernel, kernelLength, gain, out);
    }
    return;
  }
  // Phase q collects the window samples m with m % P == q, in ascending channel order; a
  // channel whose window starts at s adds its samples to phase (P - s % P) % P only.
  const long long stride = (reads + padFactor - 1) / padFactor;
  Zero(mPhases, static_cast<size_t>(stride * padFactor));
  mTapStarts.clear();
  for (const Tap& tap : mTaps) {
    const long long start = reference + std::clamp(static_cast<long long>(tap.offset), lowest, highest) - before;
    // A channel the input lacks gets no phase.
    mTapStarts.push_back({start, tap.channel < rows ? (padFactor - start % padFactor) % padFactor : -1});
  }
  for (long long q = 0; q < padFactor && q < reads; ++q) {
    for (size_t t = 0; t < mTaps.size(); ++t) {
      const auto [start, phase] = mTapStarts[t];
      if (phase != q) {
        continue;
      }
      QueueStretch(span, mTaps[t].channel, (start + q) / padFactor, (reads - q + padFactor - 1) / padFactor,
                   mTaps[t].weight * static_cast<float>(padFactor));
    }
    AddQueuedStretches(mPhases.data() + q * stride);
  }
  const float* phases = mPhases.data();
  if (interpolated && padFactor == mInterpolationFactor) {
    // Window sample i x P + j of output i is sample i + j / P of phase j % P: each output's
    // products added in ascending tap order from 0 as in a dot product per output.
    ZqDelayAndSumKernels::SelectInterpolatePhases()(out, phases, stride, padFactor, kernel, kernelLength, gain, count);
    return;
  }
  float* sum = out;
  if (interpolated) {
    Zero(mSum, static_cast<size_t>(reads));
    sum = mSum.data();
  }
  for (long long q = 0; q < padFactor && q < reads; ++q) {
    const float* phase = phases + q * stride;
    for (long long m = q, b = 0; m < reads; m += padFactor, ++b) {
      sum[m] += phase[b];
    }
  }
  if (interpolated) {
    ApplyInterpolationKernel(sum, count, mInterpolationFactor, kernel, kernelLength, gain, out);
  }
}

std::map<int, float> DelayAndSum::GetActiveChannels() const {
  std::lock_guard<std::mutex> lock(mSteeringMutex);
  std::map<int, float> active;
  for (const Tap& tap : mTaps) active.emplace(tap.channel, tap.weight);
  return active;
}

std::vector<int> DelayAndSum::GetSteeringOffsets() const {
  std::lock_guard<std::mutex> lock(mSteeringMutex);
  return mSteeringOffsets;
}

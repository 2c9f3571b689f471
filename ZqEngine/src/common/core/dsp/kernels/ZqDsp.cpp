/*
 * Turns the geometry of a microphone array into one delay per element and adds delayed, weighted
 * channels into a single output. Delays begin as seconds relative to the origin, become whole
 * steps at the upsampled rate, and act in the summation as shifts of each channel's read pointer.
 * Both DelayWeightAndSum forms end in AddWeightedRows: one takes finished row pointers, the other
 * builds them in batches from a map of channel weights. The batches add into the same output, so
 * its starting values are part of the result.
 */
#include <core/dsp/kernels/ZqDsp.h>

#include <zqf/debug/ZqThreadSanitizer.h>

#include "ZqScaleAndAddKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

// The delay is the extra path from the point to the placed element, compared with the path to the
// coordinate origin, divided by the speed of sound. For a point at (0, 0, 4) and an element placed
// at (3, 0, 0) the paths are 5 and 4, so the delay is 1 m / soundSpeedMps. It is negative for
// elements nearer than the origin. The results keep the order of the elements; the speed and the
// sample rate must not be 0.
std::vector<float> ZqDsp::CalculateTimeDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                              ZqPoint3<float> point, const ZqAffineTransform<float>& placement,
                                              float soundSpeedMps, float arraySampleRateHz) {
  std::vector<float> delaysSeconds;
  delaysSeconds.reserve(elements.size());
  const float originDistance = point.Abs();
  const float secondsPerMetre = 1.0f / soundSpeedMps;
  const double samplePeriodSeconds = 1.0 / static_cast<double>(arraySampleRateHz);
  for (const auto& element : elements) {
    const float distance = (point - placement.Apply(element.position)).Abs();
    // Channels sampled one after the other: groups of incrementIndex channels, each group a
    // fixed fraction of a sample period later than the one before. An increment below 1 (not
    // a valid description) would divide by zero; such an element gets no multiplexing delay.
    double sampleDelaySeconds = 0.0;
    const auto increment = static_cast<int32_t>(element.sampleDelay.incrementIndex);
    if (increment >= 1) {
      // Integer division forms the groups: with an increment of 4, indices 0 to 3 are group 0 and
      // 4 to 7 are group 1.
      const int64_t group = element.index / static_cast<int64_t>(increment);
      sampleDelaySeconds =
          element.sampleDelay.incrementOverSamplerate * samplePeriodSeconds * static_cast<double>(group);
    }
    // The multiplexing delay is subtracted because a channel sampled later finds the same
    // wavefront at an earlier sample index.
    delaysSeconds.push_back((distance - originDistance) * secondsPerMetre - static_cast<float>(sampleDelaySeconds));
  }
  return delaysSeconds;
}

// The result counts steps of the upsampled signal: 0.001 s at 48000 Hz with a factor of 4 becomes
// 192.
std::vector<int> ZqDsp::CalculateIndexDelays(const std::vector<float>& delaysSeconds, float sampleRateHz,
                                             int upsamplingFactor) {
  const float samplesPerSecond = static_cast<float>(upsamplingFactor) * sampleRateHz;
  std::vector<int> indexDelays(delaysSeconds.size());
  for (size_t i = 0; i < delaysSeconds.size(); ++i) {
    const float samples = delaysSeconds[i] * samplesPerSecond;
    // std::round takes halves away from zero.
    indexDelays[i] = static_cast<int>(std::round(samples));
  }
  return indexDelays;
}

// The two rates have separate roles: arraySampleRateHz only sets the length of the multiplexing
// delay, while sampleRateHz converts seconds to indices.
std::vector<int> ZqDsp::CalculateIndexDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                             float sampleRateHz, float arraySampleRateHz, ZqPoint3<float> point,
                                             const ZqAffineTransform<float>& placement, float soundSpeedMps,
                                             int upsamplingFactor) {
  return CalculateIndexDelays(CalculateTimeDelays(elements, point, placement, soundSpeedMps, arraySampleRateHz),
                              sampleRateHz, upsamplingFactor);
}

// Same magnitudes as CalculateIndexDelays with the sign turned. Negating after the rounding loses
// nothing, as halves round away from zero on both sides.
std::vector<int> ZqDsp::CalculateVirtualOmniElementIndexDelays(
    const std::vector<ArrayDescription::MicrophoneElement>& elements, float sampleRateHz, float arraySampleRateHz,
    ZqPoint3<float> point, const ZqAffineTransform<float>& placement, float soundSpeedMps, int upsamplingFactor) {
  auto indexDelays = CalculateIndexDelays(elements, sampleRateHz, arraySampleRateHz, point, placement, soundSpeedMps,
                                          upsamplingFactor);
  for (int& delay : indexDelays) {
    delay = -delay;
  }
  return indexDelays;
}

namespace {

// The one body of both forms: groups of up to kMaxRows rows through the several-rows kernel, a
// group of one through the single-row kernel, in the rows' order.
ZQ_NO_THREAD_SANITIZE void AddWeightedRows(const ZqScaleAndAddKernels::Kernels& kernels, const float* const* rows,
                                           const float* weights, int rowCount, float* output, int numberOfSamples) {
  if (numberOfSamples <= 0) return;
  // If kMaxRows were 4, nine rows would go as 4, 4 and 1, the last through the single-row kernel.
  // A rowCount of 0 does nothing.
  for (int first = 0; first < rowCount; first += ZqScaleAndAddKernels::kMaxRows) {
    const int count = std::min(ZqScaleAndAddKernels::kMaxRows, rowCount - first);
    if (count == 1) {
      kernels.one(output, rows[first], weights[first], numberOfSamples);
    } else {
      kernels.rows(output, rows + first, weights + first, count, numberOfSamples);
    }
  }
}

}  // namespace

void ZqDsp::DelayWeightAndSum(const float* const* rows, const float* weights, int rowCount, float* output,
                              int numberOfSamples) {
  AddWeightedRows(ZqScaleAndAddKernels::SelectKernels(), rows, weights, rowCount, output, numberOfSamples);
}

// A caller can keep the returned function and use it for many rows without repeating the
// selection.
ZqDsp::DelayWeightAndSumRow ZqDsp::SelectDelayWeightAndSumRow() { return ZqScaleAndAddKernels::SelectAddScaled(); }

void ZqDsp::DelayWeightAndSum(const float* input, const std::map<int, float>& weights,
                              const std::vector<int>& indexDelays, float* output, int numberOfSamples,
                              int channelStride) {
  // Checked before anything is added, so that a refused call leaves the output as it was.
  for (const auto& [channel, weight] : weights) {
    if (channel < 0 || static_cast<size_t>(channel) >= indexDelays.size()) {
      throw std::out_of_range(
          "void ZqDsp::DelayWeightAndSum(const float *, const std::map<int, float> &, const std::vector<int> &, "
          "float *, int, int): no index delay for channel " +
          std::to_string(channel));
    }
  }
  // From here on the count is positive, so the cast to size_t below cannot turn a negative count
  // into a huge byte range.
  if (numberOfSamples <= 0) return;
  // The kernels are not seen by the thread sanitizer: the rows and the output reported here.
  const size_t bytes = static_cast<size_t>(numberOfSamples) * sizeof(float);
  ZqThreadSanitizer::Write(output, bytes);
  const ZqScaleAndAddKernels::Kernels kernels = ZqScaleAndAddKernels::SelectKernels();
  const float* rows[ZqScaleAndAddKernels::kMaxRows];
  float rowWeights[ZqScaleAndAddKernels::kMaxRows];
  int count = 0;
  for (const auto& [channel, weight] : weights) {
    // Channel 2 with a channelStride of 1000 and a delay of -3 starts at input + 1997. The delay
    // is not limited here, so the caller must provide numberOfSamples readable values from each
    // shifted start. Widening the channel first keeps the product out of int range limits.
    rows[count] = input + static_cast<int64_t>(channel) * channelStride + indexDelays[static_cast<size_t>(channel)];
    rowWeights[count] = weight;
    ZqThreadSanitizer::Read(rows[count], bytes);
    if (++count == ZqScaleAndAddKernels::kMaxRows) {
      AddWeightedRows(kernels, rows, rowWeights, count, output, numberOfSamples);
      count = 0;
    }
  }
  // Adds the last partial batch. When the number of weights is a multiple of kMaxRows, or the map
  // is empty, count is 0 and the call adds nothing.
  AddWeightedRows(kernels, rows, rowWeights, count, output, numberOfSamples);
}

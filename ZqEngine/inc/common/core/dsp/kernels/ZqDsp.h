#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>

#include <map>
#include <vector>

// Signal-processing free functions and small value types. They keep no state and run on the
// caller's thread. Further headers of the dsp families add to this namespace.
//
// Steering delays: positions in metres, the speed of sound in metres per second, rates in hertz.
// The origin of the frame the placement maps into is the reference point of every delay; a
// positive delay means that sound from the focus point reaches the element later than it would
// reach the origin. The model is spherical: the focus point lies at a finite distance.
namespace ZqDsp {

// One delay per element, in element order, in seconds: the distance from point to the
// element's position after placement, minus the distance from point to the origin, over
// soundSpeedMps; less the element's multiplexing delay, incrementOverSamplerate times
// (channel index / incrementIndex, both whole numbers) over arraySampleRateHz. An element
// whose incrementIndex is below 1 has no multiplexing delay. Empty for no elements.
std::vector<float> CalculateTimeDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                       ZqPoint3<float> point, const ZqAffineTransform<float>& placement,
                                       float soundSpeedMps, float arraySampleRateHz);

// Each time delay in whole samples of a grid of upsamplingFactor x sampleRateHz, rounded to the
// nearest integer with halves away from zero (the product is formed in single precision).
std::vector<int> CalculateIndexDelays(const std::vector<float>& delaysSeconds, float sampleRateHz,
                                      int upsamplingFactor);

// The time delays of the elements (arraySampleRateHz gives their multiplexing delay) in samples
// of a grid of upsamplingFactor x sampleRateHz.
std::vector<int> CalculateIndexDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                      float sampleRateHz, float arraySampleRateHz, ZqPoint3<float> point,
                                      const ZqAffineTransform<float>& placement, float soundSpeedMps,
                                      int upsamplingFactor);

// The negation of every entry of the index delays above for the same arguments: what a
// beamformer focused on the virtual omnidirectional element applies.
std::vector<int> CalculateVirtualOmniElementIndexDelays(
    const std::vector<ArrayDescription::MicrophoneElement>& elements, float sampleRateHz, float arraySampleRateHz,
    ZqPoint3<float> point, const ZqAffineTransform<float>& placement, float soundSpeedMps, int upsamplingFactor);

// For each (channel k, weight w) of weights in ascending channel order and each j below
// numberOfSamples: output[j] += w * input[k * channelStride + indexDelays[k] + j]. The output is
// accumulated, never cleared; channels without a weight add nothing and their delays are not
// read. The caller keeps every read inside the input. Throws std::out_of_range when a weighted
// channel has no entry in indexDelays (nothing is added then). Allocates nothing. Products are
// rounded and added as in the pointer form below.
void DelayWeightAndSum(const float* input, const std::map<int, float>& weights, const std::vector<int>& indexDelays,
                       float* output, int numberOfSamples, int channelStride);

// The same sum over rows the caller has already delayed: for r = 0 ... rowCount - 1 in turn and
// each j below numberOfSamples, output[j] += weights[r] * rows[r][j]. Each product is rounded to
// float and then added (no fused multiply-add), so every processor gives the same bits; the
// vector kernel is chosen once per call. No checks, no allocation: for hot loops whose rows do not
// lie at one stride.
void DelayWeightAndSum(const float* const* rows, const float* weights, int rowCount, float* output,
                       int numberOfSamples);
// The sum's addition of one row, output[j] += weight * row[j] for j below numberOfSamples, with
// its vector kernel chosen now: for a caller that adds many short stretches per block, choosing
// once. The same bits as the forms above; no checks, no allocation.
using DelayWeightAndSumRow = void (*)(float* output, const float* row, float weight, int numberOfSamples);
DelayWeightAndSumRow SelectDelayWeightAndSumRow();

}  // namespace ZqDsp

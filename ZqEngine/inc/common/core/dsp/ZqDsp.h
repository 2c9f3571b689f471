#pragma once

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/input/array/ArrayDescription.h>

#include <vector>

// Signal-processing free functions and small value types. They keep no state and run on the
// caller's thread. Further headers of the dsp families add to this namespace.
namespace ZqDsp {

// One delay per element, in element order, in seconds: the distance from point to the
// element's position after placement, minus the distance from point to the origin, over
// soundSpeedMps; less the element's multiplexing delay, incrementOverSamplerate times
// (channel index / incrementIndex, both whole numbers) over sampleRateHz. An element whose
// incrementIndex is below 1 has no multiplexing delay. Empty for no elements.
std::vector<float> CalculateTimeDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                       ZqPoint3<float> point, const ZqAffineTransform<float>& placement,
                                       float soundSpeedMps, float sampleRateHz);

}  // namespace ZqDsp

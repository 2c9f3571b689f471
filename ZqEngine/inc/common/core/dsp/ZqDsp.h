#pragma once

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/input/array/ArrayDescription.h>

#include <vector>

// Geometric signal-path computations of an array.
class ZqDsp {
 public:
  // One delay per element, in element order, in seconds: the distance from point to the
  // element's position after placement, minus the distance from point to the origin, over
  // soundSpeedMps; less the element's multiplexing delay, incrementOverSamplerate times
  // (channel index / incrementIndex, both whole numbers) over sampleRateHz. An element whose
  // incrementIndex is below 1 has no multiplexing delay. Empty for no elements.
  static std::vector<float> CalculateTimeDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                                ZqPoint3<float> point, const ZqAffineTransform<float>& placement,
                                                float soundSpeedMps, float sampleRateHz);
};

/*
 * Gives, per microphone, how much later a wave from a point reaches it than it reaches the
 * coordinate origin, less the time by which its channel is sampled late.
 */
#include <core/dsp/ZqDsp.h>

#include <cmath>
#include <cstdint>

namespace {

float Distance(const ZqPoint3<float>& a, const ZqPoint3<float>& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

std::vector<float> ZqDsp::CalculateTimeDelays(const std::vector<ArrayDescription::MicrophoneElement>& elements,
                                              ZqPoint3<float> point, const ZqAffineTransform<float>& placement,
                                              float soundSpeedMps, float sampleRateHz) {
  std::vector<float> delaysSeconds;
  delaysSeconds.reserve(elements.size());
  const float originDistance = Distance(point, ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  for (const auto& element : elements) {
    const float distance = Distance(point, placement.Apply(element.position));
    // Negative when the element is nearer to the point than the origin is: 0.66 m against 1.0 m at
    // 340 m/s gives -0.001 s.
    float delaySeconds = (distance - originDistance) / soundSpeedMps;
    // Channels sampled one after the other: the element's sample lies later by its slot.
    const auto increment = static_cast<int64_t>(element.sampleDelay.incrementIndex);
    if (increment >= 1) {
      // Integer division, so neighbouring elements share a slot: with an increment of 4, indices 4
      // to 7 all get slot 1.
      const auto slot = static_cast<double>(element.index / increment);
      delaySeconds -= static_cast<float>(element.sampleDelay.incrementOverSamplerate * slot / sampleRateHz);
    }
    delaysSeconds.push_back(delaySeconds);
  }
  return delaysSeconds;
}

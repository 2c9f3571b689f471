/*
 * Builds microphones and ArrayGroup values in memory for the tests. Microphone positions are local
 * to their array and the group's transforms place the arrays, so a test hands the i-th microphone
 * vector over together with the i-th transform. Group returns a shared pointer to const, so tests
 * cannot alter the group through it.
 */
#pragma once

#include <core/array/ArrayGroup.h>

#include <memory>
#include <string>
#include <vector>

// Array groups and microphones for the geometry tests: no device, only positions.
namespace dsptest {

inline ArrayDescription::MicrophoneElement Microphone(ZqPoint3<float> position, int64_t index = 0,
                                                      ArrayDescription::MicrophoneElement::SampleDelay delay = {}) {
  ArrayDescription::MicrophoneElement element;
  element.name = ArrayDescription::MicrophoneName("M" + std::to_string(index));
  element.position = position;
  element.index = index;
  element.enabled = true;
  element.sampleDelay = delay;
  return element;
}

// Microphones at the positions, indexed 0, 1, ... in order.
inline ArrayDescription::MicrophoneElementVector Microphones(const std::vector<ZqPoint3<float>>& positions) {
  ArrayDescription::MicrophoneElementVector elements;
  for (size_t i = 0; i < positions.size(); ++i) {
    elements.push_back(Microphone(positions[i], static_cast<int64_t>(i)));
  }
  return elements;
}

inline ZqAffineTransform<float> Identity() { return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend); }

inline ZqAffineTransform<float> Moved(ZqPoint3<float> offset, float turnAboutZDegrees = 0.0f) {
  // With Append the turn acts before the shift although Translate is called first. For an offset
  // of (1, 0.5) and 90 degrees, a microphone at (0.5, 0) turns to (0, 0.5) and lands at (1, 1).
  ZqAffineTransform<float> transform(ZqAffineTransform<float>::Append);
  transform.Translate(offset);
  transform.Rotate(ZqAngle<float>::Deg(turnAboutZDegrees), ZqFixedMatrix::Z);
  return transform;
}

// A group with one element per transform, in order.
inline std::shared_ptr<const ArrayGroup> Group(const std::vector<ZqAffineTransform<float>>& transforms) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (size_t i = 0; i < transforms.size(); ++i) {
    elements.emplace_back(static_cast<int>(i), "A" + std::to_string(i), transforms[i],
                          ArrayDescription::ArrayOutline());
  }
  return std::make_shared<const ArrayGroup>("Test", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>());
}

}  // namespace dsptest

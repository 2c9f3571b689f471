/*
 * Builds small array geometries: elements go into vectors, transforms go into an ArrayGroup, and a
 * test passes both side by side. The two must match in number and order, one element vector per
 * array of the group.
 */
#pragma once

#include <core/array/ArrayGroup.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Small array geometries for the generator tests.
namespace GeneratorTestArrays {

inline ArrayDescription::MicrophoneElement Element(const std::string& name, float x, float y, float z = 0.0f,
                                                   bool enabled = true) {
  ArrayDescription::MicrophoneElement element;
  element.name = ArrayDescription::MicrophoneName(name);
  element.position = ZqPoint3<float>(x, y, z);
  element.enabled = enabled;
  return element;
}

// One array element per transform, in order.
inline std::shared_ptr<const ArrayGroup> Group(const std::vector<ZqAffineTransform<float>>& transforms) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (const auto& transform : transforms) {
    // The size is read before the element is added, so the first array gets index 0 and the name
    // "A0", the second 1 and "A1".
    elements.emplace_back(static_cast<int>(elements.size()), "A" + std::to_string(elements.size()), transform,
                          ArrayDescription::ArrayOutline());
  }
  return std::make_shared<const ArrayGroup>("Test", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

inline ZqAffineTransform<float> Offset(float x, float y = 0.0f, float z = 0.0f) {
  ZqAffineTransform<float> transform(ZqAffineTransform<float>::Append);
  transform.Translate(x, y, z);
  return transform;
}

// Unshifted arrays, one per count.
inline std::shared_ptr<const ArrayGroup> Group(size_t arrays) {
  // A plain number such as Group(1) selects this overload, and a braced list of transforms the
  // other.
  return Group(std::vector<ZqAffineTransform<float>>(arrays, Offset(0.0f)));
}

// count elements on a spiral of outer radius `radius` (metres), named prefix0, prefix1, ...
inline ArrayDescription::MicrophoneElementVector Spiral(int count, float radius, const std::string& prefix = "m") {
  ArrayDescription::MicrophoneElementVector elements;
  for (int i = 0; i < count; ++i) {
    // The half step keeps element 0 off the centre and the last one inside the radius: for 8
    // elements on 0.1 m, r runs from 0.025 to about 0.097.
    const float r = radius * std::sqrt((i + 0.5f) / static_cast<float>(count));
    const float angle = 2.39996323f * static_cast<float>(i);
    elements.push_back(Element(prefix + std::to_string(i), r * std::cos(angle), r * std::sin(angle)));
  }
  return elements;
}

}  // namespace GeneratorTestArrays

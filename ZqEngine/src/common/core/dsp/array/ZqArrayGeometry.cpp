/*
 * Reduces the placed microphones of an array group to two figures: the position of one virtual
 * omnidirectional element, and the aperture size.
 */
#include <core/dsp/array/ZqArrayGeometry.h>

#include <core/array/ArrayGroup.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

ZqPoint3<float> ZqDsp::GetVirtualOmniElementPosition(
    const std::vector<ArrayDescription::MicrophoneElementVector>& vectors, const ArrayGroup& group) {
  const auto placed = group.GetCorrectedArrayElementVectors(vectors);
  // The limits start inverted so that the first element sets both ends. lowest() is needed because
  // min() is the smallest positive float and would be wrong for negative coordinates.
  float xMin = std::numeric_limits<float>::max();
  float xMax = std::numeric_limits<float>::lowest();
  float yMin = std::numeric_limits<float>::max();
  float yMax = std::numeric_limits<float>::lowest();
  bool any = false;
  for (const auto& elements : placed) {
    for (const auto& element : elements) {
      xMin = std::min(xMin, element.position.x);
      xMax = std::max(xMax, element.position.x);
      yMin = std::min(yMin, element.position.y);
      yMax = std::max(yMax, element.position.y);
      any = true;
    }
  }
  if (!any) {
    // The empty bounding rectangle would put the element at minus infinity.
    return ZqPoint3<float>(0.0f, 0.0f, 0.0f);
  }
  const float width = xMax - xMin;
  const float height = yMax - yMin;
  // Centre of the bounding rectangle, raised by half its longer side: 0.4 m by 0.2 m gives a z of
  // 0.2 m.
  return ZqPoint3<float>((xMax + xMin) / 2.0f, (yMax + yMin) / 2.0f, 0.5f * std::max(width, height));
}

float ZqDsp::GetApertureSize(const std::vector<ArrayDescription::MicrophoneElementVector>& vectors,
                             const ArrayGroup& group) {
  const ZqPoint3<float> centre = group.ComputeArrayGroupCenter(vectors);
  if (vectors.size() != group.GetNumberOfArrayGroupElements()) {
    throw std::runtime_error("Element vectors does not match group size");
  }
  float largestDistance = 0.0f;
  for (size_t i = 0; i < vectors.size(); ++i) {
    // Vectors and group elements are paired by index, hence the size check above.
    const auto& transform = group.GetArrayGroupElementWithIndex(i).GetTransform();
    for (const auto& element : vectors[i]) {
      largestDistance = std::max(largestDistance, (transform.Apply(element.position) - centre).Abs());
    }
  }
  // The largest distance is a radius, so it is doubled; without microphones the result is 0.
  return 2.0f * largestDistance;
}

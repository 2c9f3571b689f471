#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstddef>
#include <string>

class ArrayGroup;

namespace BeamformingConfig {

// The identity of one microphone of an array group: its position after the array's
// mass-centred transform (the group transform of its array, translated by minus the group's mass
// centre), in units of 10 micrometres. Element weights, generators and geometry hashes key
// microphones by it, so every id of a group must be made with that same transform.
//
// Text form "p_<x>_<y>_<z>" in decimal (p_1250_-3400_0). Ordered by x, then y, then z.
class MicrophonePositionId {
 public:
  // The transformed position times 100000 (float), each coordinate rounded to the nearest
  // integer, halves away from zero.
  MicrophonePositionId(const ArrayDescription::MicrophoneElement& element, ZqAffineTransform<float> transform);
  // Parses the text form. Throws std::runtime_error "<signature>Invalid microphone position id:
  // <text>" unless the text has exactly four "_"-separated parts, "<signature>Invalid microphone
  // position id (marker): <text>" when the first part is not "p"; a coordinate that is no
  // 32-bit decimal number throws std::stoi's std::invalid_argument or std::out_of_range.
  explicit MicrophonePositionId(const std::string& text);

  std::string ToString() const;
  const ZqPoint3<int>& GetPosition() const { return mPosition; }

  bool operator==(const MicrophonePositionId& other) const;
  bool operator!=(const MicrophonePositionId& other) const { return !(*this == other); }
  bool operator<(const MicrophonePositionId& other) const;

 private:
  ZqPoint3<int> mPosition;
};

// The transform that makes the ids of array `array` of the group: the array's group transform,
// acting after a move of the group's mass centre to the origin.
ZqAffineTransform<float> MassCentredTransform(const ArrayGroup& group, size_t array, const ZqPoint3<float>& massCenter);

}  // namespace BeamformingConfig

#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqPoint3.h>

#include <vector>

class ArrayGroup;

// Group-wide quantities of an array group's geometry. The element vectors hold one vector per
// group element, in group order, positions in each array's own frame; results are in the
// group frame, in metres.
namespace ZqDsp {

// The point in front of the centre of the rectangle that bounds every microphone in x and y,
// at half the rectangle's longer side: the place of the virtual omnidirectional element. The
// origin when there is no microphone. Throws the group's std::runtime_error when the number of
// vectors differs from the number of group elements.
ZqPoint3<float> GetVirtualOmniElementPosition(const std::vector<ArrayDescription::MicrophoneElementVector>& vectors,
                                              const ArrayGroup& group);

// The diameter of the smallest sphere about the centre of the microphones' bounding box that
// holds every microphone; 0 without microphones. Throws std::runtime_error "Element vectors
// does not match group size" when the number of vectors differs from the number of group
// elements (the group's std::out_of_range "vector" first when there are more vectors).
float GetApertureSize(const std::vector<ArrayDescription::MicrophoneElementVector>& vectors, const ArrayGroup& group);

}  // namespace ZqDsp

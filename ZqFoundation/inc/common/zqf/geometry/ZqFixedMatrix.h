#pragma once

namespace ZqFixedMatrix {

// The axis of an elementary rotation of ZqMatrix3x3 and ZqMatrix4x4.
enum RotationAxis { X = 0, Y = 1, Z = 2 };

}  // namespace ZqFixedMatrix

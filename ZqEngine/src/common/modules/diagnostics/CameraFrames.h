#pragma once

#include <core/calibration/CameraSpec.h>

#include <zqf/image/RawRgbImage.h>

#include <cstdint>
#include <optional>
#include <string>

class GrabbedFrames;
class ZqEngine;
class ZqMicrophoneArray;

namespace CameraFrames {

// The datasheet of the array's camera at the index of its description's camera components. Throws
// std::runtime_error "Camera index <n> is out of range" past the last one.
CameraSpec SpecOfCamera(const ZqMicrophoneArray& array, uint64_t cameraIndex);

// The frame of the camera at the index, as the focus test analyses it: the second camera of an
// AR1335C array is mounted upside down and is turned by 180 degrees. Throws the error of
// GrabbedFrames::FrameFromCameraIndex when that camera delivered none.
RawRgbImage FrameOfCamera(const GrabbedFrames& frames, uint64_t cameraIndex, const CameraSpec& datasheet);

// One frame of every camera of the live array, or nothing when they did not arrive within the
// grabber's wait. Throws std::runtime_error when the engine has no source discovery module, and
// the grabber's errors.
std::optional<GrabbedFrames> Grab(ZqEngine* engine, const std::string& identifier);

}  // namespace CameraFrames

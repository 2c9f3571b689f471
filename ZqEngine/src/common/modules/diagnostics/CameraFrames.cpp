/*
 * Fetches frames from a live array's cameras and prepares them for analysis. Grab takes the
 * frames, SpecOfCamera looks up the datasheet by the part name in the array's description, and
 * FrameOfCamera uses that datasheet to decide whether a frame has to be turned.
 */
#include "CameraFrames.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <core/engine/ZqEngine.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/image/ZqOpenCVUtils.h>

#include <stdexcept>
#include <vector>

namespace CameraFrames {

CameraSpec SpecOfCamera(const ZqMicrophoneArray& array, uint64_t cameraIndex) {
  const std::vector<ArrayDescription::Component> cameras =
      array.GetArrayDescription().GetComponents(ArrayDescription::Component::Camera);
  // Indices count from 0, so with two cameras 0 and 1 are accepted and 2 throws; an array without
  // cameras rejects every index.
  if (cameraIndex >= cameras.size()) {
    throw std::runtime_error("Camera index " + std::to_string(cameraIndex) + " is out of range");
  }
  return CameraSpec(CameraSpec::CameraTypeFromPartName(cameras[cameraIndex].partName));
}

RawRgbImage FrameOfCamera(const GrabbedFrames& frames, uint64_t cameraIndex, const CameraSpec& datasheet) {
  RawRgbImage frame = frames.FrameFromCameraIndex(cameraIndex);
  if (datasheet.GetType() == CameraSpec::LIAR1335C097H && cameraIndex == 1) frame = ZqOpenCVUtils::Rotate180(frame);
  return frame;
}

std::optional<GrabbedFrames> Grab(ZqEngine* engine, const std::string& identifier) {
  // A null engine is treated like an engine without the module: both end in the exception below.
  SourceDiscoveryModule* module = engine ? FindModule<SourceDiscoveryModule>(*engine) : nullptr;
  if (!module) {
    throw std::runtime_error(std::string("The camera cannot be read without the source discovery module (") +
                             SourceDiscoveryModule::kModuleId + ")");
  }
  ArrayVideoframeGrabber grabber(module, identifier);
  return grabber.GetFrames();
}

}  // namespace CameraFrames

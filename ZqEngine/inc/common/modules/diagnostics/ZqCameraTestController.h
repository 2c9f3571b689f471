#pragma once

#include <modules/diagnostics/CameraFocusTest.h>

#include <cstdint>
#include <string>

class ZqEngine;

// Runs the camera focus test directly: finds the array, grabs one frame of its camera (up to
// 5 s) and analyses it. No state besides the engine; the caller's thread blocks.
class ZqCameraTestController {
 public:
  explicit ZqCameraTestController(ZqEngine* engine) : mEngine(engine) {}

  // The camera index counts the camera components of the array's description from 0. Throws
  // std::runtime_error "Failed to find array with identifier '<identifier>'", "Camera index <n>
  // is out of range", "Failed to acquire video frame for analysis", the grabber's errors (also
  // naming a missing source discovery module) and the analysis' errors.
  FocusTestResult RunFocusTest(const std::string& identifier, uint64_t cameraIndex);

 private:
  ZqEngine* mEngine;
};

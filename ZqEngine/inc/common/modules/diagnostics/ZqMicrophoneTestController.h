#pragma once

#include <modules/diagnostics/ZqMicrophoneTest.h>

#include <core/quality/MicrophoneClassification.h>

#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <string>
#include <vector>

class ZqEngine;

// What the microphone test of an array checks.
struct MicrophoneTestInfo {
  std::string criteriaTitle;
  std::string criteriaDescription;
  int32_t criteriaVersion = 0;
  int32_t microphoneCount = 0;  // microphone elements of the array description
};

struct MicrophoneReportEntry {
  std::string name;
  ZqPoint3<float> position;
  MicrophoneClassification classification{};
};

// The classification of every microphone element, in the description's order, and the verdict
// of the array's pass criteria.
struct MicrophoneTestReport {
  std::vector<MicrophoneReportEntry> mics;
  bool passed = false;
};

// Runs the microphone test on a connected array through the engine's storage and source
// discovery modules. Calls block the caller's thread.
class ZqMicrophoneTestController {
 public:
  explicit ZqMicrophoneTestController(ZqEngine* engine) : mEngine(engine) {}

  // Throws std::runtime_error "Failed to find array with identifier '<identifier>'".
  MicrophoneTestInfo TestInfoForArray(const std::string& identifier) const;
  // Records the array's live source, classifies it and judges it; the recordings the test made
  // are deleted afterwards, whatever the outcome. Throws std::runtime_error "Unable to find array
  // '<identifier>'", the test's failure text, and "The result dataset from microphone testing was
  // empty".
  MicrophoneTestReport RunMicrophoneTest(const std::string& identifier, ZqMicrophoneTest::AudioPlayback playback);

 private:
  ZqEngine* mEngine;
};

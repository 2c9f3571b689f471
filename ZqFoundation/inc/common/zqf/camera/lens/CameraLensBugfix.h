#pragma once

#include <string>
#include <vector>

class ZqKeyValueList;

// Repairs of stored lens descriptions that carry a known fault. Pure functions of their
// arguments and the built-in unit list; any thread.
class CameraLensBugfix {
 public:
  // True when `serial` names an array unit whose stored camera calibrations carry the reversed
  // sensor offset (exact, whole-text comparison); false for an empty serial.
  static bool IsFlaggedForSensorOffsetReversedFix(const std::string& serial);
  // A copy of the lens's key-value form with "Image sensor x offset" and "Image sensor y offset"
  // negated in place and "Camera errata" set to the one entry "SensorOffsetReversed" (added at the
  // end when absent). Throws std::runtime_error "Camera lens description is missing sensor
  // x-offset" or "... y-offset" without an offset, and "Camera lens is marked as fixed for the
  // sensor offset reversed bug" when the errata already hold the repair; an errata entry that is
  // no text throws the value's type error.
  static ZqKeyValueList FixSensorOffsetReversed(const ZqKeyValueList& lensList);

  // Adds serials to the flagged units while it lives (tests; one at a time, made and destroyed
  // while no other thread asks).
  class ScopedFlaggedUnitsForTesting {
   public:
    explicit ScopedFlaggedUnitsForTesting(std::vector<std::string> serials);
    ~ScopedFlaggedUnitsForTesting();
    ScopedFlaggedUnitsForTesting(const ScopedFlaggedUnitsForTesting&) = delete;
    ScopedFlaggedUnitsForTesting& operator=(const ScopedFlaggedUnitsForTesting&) = delete;

   private:
    std::vector<std::string> mSerials;
    friend class CameraLensBugfix;
  };
};

#pragma once

#include <string>
#include <utility>
#include <vector>

class ZqKeyValueList;

// Repairs of stored lens descriptions that carry a known fault. Pure functions of their
// arguments, the built-in unit lists and the built-in lens descriptions; any thread.
class CameraLensBugfix {
 public:
  // The projection name and parameters to use for a stored lens. Only for the name "Rectilinear"
  // with a "Horizontal opening angle": an angle of 50.5 gives ("Rectilinear-DSL235Correction",
  // the "Parameters" of the "lens" of the built-in lens "AptinaDSL235"); else a unit of the
  // rectilinear-lens list gives ("Rectilinear-LI-OV5640-MIPI-FF-D105Correction", those of
  // "LI-OV5640-MIPI-FF-D105"). Everything else comes back unchanged. The errors of loading the
  // built-in lens (ZqLens) and of its key-value lists pass on.
  static std::pair<std::string, ZqKeyValueList> CheckAndFixLegacyLensParameters(
      const std::string& projectionName, const ZqKeyValueList& projectionParameters, const std::string& serial);
  // True when `serial` names an array unit whose stored camera calibrations carry the reversed
  // sensor offset (exact, whole-text comparison); false for an empty serial.
  static bool IsFlaggedForSensorOffsetReversedFix(const std::string& serial);
  // True when `serial` names an array unit whose rectilinear lens is the module described by the
  // built-in lens "LI-OV5640-MIPI-FF-D105" (exact, whole-text comparison).
  static bool IsFittedWithLiOv5640Lens(const std::string& serial);
  // A copy of the lens's key-value form with "Image sensor x offset" and "Image sensor y offset"
  // negated in place and "Camera errata" set to the one entry "SensorOffsetReversed" (added at the
  // end when absent). Throws std::runtime_error "Camera lens description is missing sensor
  // x-offset" or "... y-offset" without an offset, and "Camera lens is marked as fixed for the
  // sensor offset reversed bug" when the errata already hold the repair; an errata entry that is
  // no text throws the value's type error.
  static ZqKeyValueList FixSensorOffsetReversed(const ZqKeyValueList& lensList);

  // Adds serials to one of the unit lists while it lives (tests; one of each kind at a time, made
  // and destroyed while no other thread asks).
  class ScopedFlaggedUnitsForTesting {
   public:
    enum class List { SensorOffsetReversed, LiOv5640Lens };
    explicit ScopedFlaggedUnitsForTesting(std::vector<std::string> serials, List list = List::SensorOffsetReversed);
    ~ScopedFlaggedUnitsForTesting();
    ScopedFlaggedUnitsForTesting(const ScopedFlaggedUnitsForTesting&) = delete;
    ScopedFlaggedUnitsForTesting& operator=(const ScopedFlaggedUnitsForTesting&) = delete;

   private:
    std::vector<std::string> mSerials;
    List mList;
    friend class CameraLensBugfix;
  };
};

/*
 * Corrects stored lens calibrations that are known to be wrong or too coarse. Legacy rectilinear
 * parameters are swapped for those of a built-in lens description, chosen by opening angle or by
 * the unit's serial, and reversed sensor offsets are negated and marked as fixed. Serials are
 * looked up in compiled-in lists first and then in a list that a scoped test object can register.
 */
#include <zqf/camera/lens/CameraLensBugfix.h>

#include <zqf/camera/description/ZqLens.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Written into the errata by FixSensorOffsetReversed and searched for there, to refuse a second
// correction.
constexpr const char* kSensorOffsetReversed = "SensorOffsetReversed";

// The units whose stored calibrations carry the reversed sensor offset, and the units fitted with
// the LI-OV5640-MIPI-FF-D105 module behind a plain rectilinear description. Production records;
// none entered yet.
constexpr std::array<std::string_view, 0> kSensorOffsetReversedUnits{};
constexpr std::array<std::string_view, 0> kLiOv5640LensUnits{};

// Null unless a ScopedFlaggedUnitsForTesting is alive; they point to that object without owning
// it.
std::atomic<const CameraLensBugfix::ScopedFlaggedUnitsForTesting*> gTestSensorOffsetUnits{nullptr};
std::atomic<const CameraLensBugfix::ScopedFlaggedUnitsForTesting*> gTestLiOv5640Units{nullptr};

template <std::size_t N>
bool Listed(const std::array<std::string_view, N>& units,
            const std::atomic<const CameraLensBugfix::ScopedFlaggedUnitsForTesting*>& testUnits,
            const std::string& serial,
            const std::vector<std::string>& (*serialsOf)(const CameraLensBugfix::ScopedFlaggedUnitsForTesting&)) {
  // An empty serial means the unit is unknown and matches nothing, even if a list held an empty
  // entry.
  if (serial.empty()) return false;
  if (std::find(units.begin(), units.end(), serial) != units.end()) return true;
  // Pairs with the release store in the constructor, so a thread that sees the pointer also sees
  // the filled serials.
  const CameraLensBugfix::ScopedFlaggedUnitsForTesting* test = testUnits.load(std::memory_order_acquire);
  if (test == nullptr) return false;
  const std::vector<std::string>& serials = serialsOf(*test);
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

// The "Parameters" of the "lens" of a built-in lens description.
ZqKeyValueList BuiltInParameters(const std::string& lensName) {
  return ZqLens(lensName).AsList().Get("lens").GetKeyValueList().Get("Parameters").GetKeyValueList();
}

}  // namespace

// The name must match exactly. A corrected name is longer, so a calibration saved after the
// correction passes through unchanged when loaded again.
std::pair<std::string, ZqKeyValueList> CameraLensBugfix::CheckAndFixLegacyLensParameters(
    const std::string& projectionName, const ZqKeyValueList& projectionParameters, const std::string& serial) {
  if (projectionName == CameraLens::kRectilinearProjectionName &&
      projectionParameters.HasKey(CameraLens::kHorizontalOpeningAngle)) {
    // Exact comparison works here because 50.5 is represented exactly in both float and double.
    // This test comes before the serial, so a listed unit with 50.5 still gets the DSL235
    // parameters.
    if (projectionParameters.Get(CameraLens::kHorizontalOpeningAngle).GetDouble() == 50.5) {
      return {"Rectilinear-DSL235Correction", BuiltInParameters("AptinaDSL235")};
    }
    if (IsFittedWithLiOv5640Lens(serial)) {
      return {"Rectilinear-LI-OV5640-MIPI-FF-D105Correction", BuiltInParameters("LI-OV5640-MIPI-FF-D105")};
    }
  }
  // Other projections, and rectilinear ones without an opening angle, are returned as they came.
  return {projectionName, projectionParameters};
}

// Just answers the question; the correction itself is made by FixSensorOffsetReversed.
bool CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(const std::string& serial) {
  return Listed(
      kSensorOffsetReversedUnits, gTestSensorOffsetUnits, serial,
      [](const ScopedFlaggedUnitsForTesting& test) -> const std::vector<std::string>& { return test.mSerials; });
}

bool CameraLensBugfix::IsFittedWithLiOv5640Lens(const std::string& serial) {
  return Listed(
      kLiOv5640LensUnits, gTestLiOv5640Units, serial,
      [](const ScopedFlaggedUnitsForTesting& test) -> const std::vector<std::string>& { return test.mSerials; });
}

// Works on a copy and leaves the input untouched. Offsets of 0.02 and -0.01 become -0.02 and 0.01.
ZqKeyValueList CameraLensBugfix::FixSensorOffsetReversed(const ZqKeyValueList& lensList) {
  if (!lensList.HasKey("Image sensor x offset")) {
    throw std::runtime_error("Camera lens description is missing sensor x-offset");
  }
  if (!lensList.HasKey("Image sensor y offset")) {
    throw std::runtime_error("Camera lens description is missing sensor y-offset");
  }
  if (lensList.HasKey("Camera errata")) {
    for (const ZqValue& entry : lensList.Get("Camera errata").GetValueList()) {
      if (entry.GetString() == kSensorOffsetReversed) {
        // Negating twice would bring the wrong offsets back, so a marked list is refused.
        throw std::runtime_error("Camera lens is marked as fixed for the sensor offset reversed bug");
      }
    }
  }
  ZqKeyValueList fixed = lensList;
  fixed.AddOrOverwrite(ZqKeyValuePair("Image sensor x offset", -lensList.Get("Image sensor x offset").GetDouble()));
  fixed.AddOrOverwrite(ZqKeyValuePair("Image sensor y offset", -lensList.Get("Image sensor y offset").GetDouble()));
  fixed.AddOrOverwrite(ZqKeyValuePair("Camera errata", ZqValueList{ZqValue(kSensorOffsetReversed)}));
  return fixed;
}

// Registers its own address, so the object must stay in place while it is alive. Each list has a
// single slot: a second object for the same list takes over from the first.
CameraLensBugfix::ScopedFlaggedUnitsForTesting::ScopedFlaggedUnitsForTesting(std::vector<std::string> serials,
                                                                             List list)
    : mSerials(std::move(serials)), mList(list) {
  (mList == List::SensorOffsetReversed ? gTestSensorOffsetUnits : gTestLiOv5640Units)
      .store(this, std::memory_order_release);
}

// Clears the slot instead of restoring an earlier object, so scopes for the same list cannot be
// nested.
CameraLensBugfix::ScopedFlaggedUnitsForTesting::~ScopedFlaggedUnitsForTesting() {
  (mList == List::SensorOffsetReversed ? gTestSensorOffsetUnits : gTestLiOv5640Units)
      .store(nullptr, std::memory_order_release);
}

#include <zqf/camera/lens/CameraLensBugfix.h>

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

constexpr const char* kSensorOffsetReversed = "SensorOffsetReversed";

// The units whose stored calibrations carry the reversed sensor offset. Production records; none
// entered yet.
constexpr std::array<std::string_view, 0> kSensorOffsetReversedUnits{};

std::atomic<const CameraLensBugfix::ScopedFlaggedUnitsForTesting*> gTestUnits{nullptr};

}  // namespace

bool CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(const std::string& serial) {
  if (serial.empty()) return false;
  if (std::find(kSensorOffsetReversedUnits.begin(), kSensorOffsetReversedUnits.end(), serial) !=
      kSensorOffsetReversedUnits.end()) {
    return true;
  }
  const ScopedFlaggedUnitsForTesting* test = gTestUnits.load(std::memory_order_acquire);
  return test != nullptr && std::find(test->mSerials.begin(), test->mSerials.end(), serial) != test->mSerials.end();
}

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

CameraLensBugfix::ScopedFlaggedUnitsForTesting::ScopedFlaggedUnitsForTesting(std::vector<std::string> serials)
    : mSerials(std::move(serials)) {
  gTestUnits.store(this, std::memory_order_release);
}

CameraLensBugfix::ScopedFlaggedUnitsForTesting::~ScopedFlaggedUnitsForTesting() {
  gTestUnits.store(nullptr, std::memory_order_release);
}

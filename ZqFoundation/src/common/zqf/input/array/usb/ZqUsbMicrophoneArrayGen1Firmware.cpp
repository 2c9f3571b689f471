// Firmware listing, the compatibility rule and the upgrade of a generation-1 USB array.
#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/io/ZqInputStream.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace {

// One row of the compatibility table: arrays whose article number begins with `articlePrefix`
// and whose revision number contains one of `revisions` take only the versions `accepts` allows.
struct CompatibilityRule {
  std::string_view articlePrefix;
  std::array<std::string_view, 2> revisions;  // an empty text is no entry
  bool (*accepts)(const ZqVersion&);
};

// The article prefixes exclude one another, so at most one row applies.
constexpr CompatibilityRule kCompatibilityRules[] = {
    {"K35-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v <= ZqVersion(1, 1, 0, ""); }},
    {"KT45-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v <= ZqVersion(1, 1, 0, ""); }},
    {"K256-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v == ZqVersion(1, 3, 0, ""); }},
    {"Bolt", {"BOM0.1", "BOM0.2"}, [](const ZqVersion& v) { return v == ZqVersion(15, 5, 977, ""); }},
    {"FNU-7", {"BOM0.3", "BOM0.4"}, [](const ZqVersion& v) { return v == ZqVersion(21, 1, 1919, ""); }},
};

}  // namespace

bool ZqUsbMicrophoneArrayGen1::FirmwareCompatible(const std::string& articleNumber, const std::string& revisionNumber,
                                                  const ZqVersion& version) {
  for (const CompatibilityRule& rule : kCompatibilityRules) {
    if (!articleNumber.starts_with(rule.articlePrefix)) continue;
    for (const std::string_view revision : rule.revisions) {
      if (!revision.empty() && revisionNumber.find(revision) != std::string::npos) return rule.accepts(version);
    }
  }
  return true;
}

ZqMicrophoneArrayFirmware::Set ZqUsbMicrophoneArrayGen1::ListAvailableFirmwares() const {
  throw std::runtime_error("not built yet");
}

std::pair<bool, ZqMicrophoneArrayFirmware> ZqUsbMicrophoneArrayGen1::RequiresFirmwareUpgrade() const {
  throw std::runtime_error("not built yet");
}

void ZqUsbMicrophoneArrayGen1::PerformFirmwareUpgrade(ProgressFunction, std::shared_ptr<ZqInputStream>, ZqVersion) {
  throw std::runtime_error("not built yet");
}

#pragma once

#include <zqf/handheld/ZqEmbeddedScreenController.h>
#include <zqf/platform/ZqUnitEvents.h>
#include <zqf/quillback/QuillApiTypes.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZqQuillbackApi;

// The checks a main controller card passes before the unit connects to it: its four production
// cards with real card versions, no bootstrap image, the supported controller version and a
// supported battery profile. A refused card shows an error screen and is not connected. Only a
// development build (the CMake option ZQ_HARDWARE_DEVELOPMENT) lets a unit marked as a hardware
// development unit connect to a card that fails the first three; a wrong battery profile is
// refused in every build.
namespace FendralCardValidation {

// A failed check.
struct ValidationError {
  std::string id;
  zqf::SystemErrorTitle title;
  std::string message;
};

using SetErrorFunction =
    std::function<void(std::string_view, zqf::SystemErrorTitle, std::string_view, zqf::EventSeverity)>;

inline constexpr size_t kNumberOfCards = 4;
inline constexpr const char* kHardwareDevelopmentMarker = "/opt/brellix/loomhost/bin/IS_HARDWARE_DEVELOPMENT";
inline constexpr const char* kBatteryProfileErrorId = "battery.internal.profile.unsupported";

// Each check, empty when it passes.
std::optional<ValidationError> CheckCards(const QuillApiType::Version& version);
std::optional<ValidationError> CheckBootstrap(const QuillApiType::Version& version);
std::optional<ValidationError> CheckControllerVersion(const QuillApiType::Version& version);
std::optional<ValidationError> CheckBatteryProfile(const QuillApiType::Version& version);
// The failed checks in the order cards, bootstrap, controller version, battery profile.
std::vector<ValidationError> Check(const QuillApiType::Version& version);
// The failed checks that refuse the card, in order: all of them, or on a development unit only
// the battery profile's.
std::vector<ValidationError> Refusals(const std::vector<ValidationError>& errors, bool developmentUnit);
// Whether this is a development build, where the development marker counts (ZQ_HARDWARE_DEVELOPMENT).
bool HonoursDevelopmentMarker();

// Reads the card's version and sets an error (severity 3) for every failed check. A unit is a
// development unit in a development build when the development marker exists; it then gets the
// error "amc.hardware.development" (severity 2). When Refusals leaves an error, the first one's
// title is drawn on the card's screen at full brightness and std::runtime_error
// "FendralHardwareController: AMC has errors" is thrown; else the card may be connected. Errors
// reading the version pass through, with nothing set or drawn.
void Validate(ZqQuillbackApi& card, const SetErrorFunction& setError);

// The error screen: with `flag` "Error" above and "Please contact support" below the text.
std::unique_ptr<ZqScreenFrame<Fendral>> CreateImageWithText(const std::string& text, bool flag);
// Writes a picture to the card's display as RGB565, as the display device's redraw does.
void WriteToScreen(ZqQuillbackApi& card, const ZqScreenFrame<Fendral>& image);

// Where a development build looks for the development marker (kHardwareDevelopmentMarker unless
// overridden).
std::filesystem::path HardwareDevelopmentMarker();

// Looks for the development marker at another path while it lives (tests). Not nested.
class ScopedHardwareDevelopmentMarker {
 public:
  explicit ScopedHardwareDevelopmentMarker(std::filesystem::path marker);
  ~ScopedHardwareDevelopmentMarker();
  ScopedHardwareDevelopmentMarker(const ScopedHardwareDevelopmentMarker&) = delete;
  ScopedHardwareDevelopmentMarker& operator=(const ScopedHardwareDevelopmentMarker&) = delete;
};

}  // namespace FendralCardValidation

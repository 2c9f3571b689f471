#include <zqf/quillback/FendralCardValidation.h>

#include <zqf/image/ZqImgDrawing.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/ZqQuillbackApi.h>

#include <FendralDevelopmentBuild.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace FendralCardValidation {

namespace {

const ZqVersion kCardVersionLimit(1, 0, 0, "");
const ZqVersion kSupportedControllerVersion(3, 3, 0, "");

std::mutex gMarkerMutex;
std::optional<std::filesystem::path> gMarkerOverride;

// Text on one of the screen's ten rows of 24 pixels, centred horizontally.
void DrawCenteredText(ZqScreenFrame<Fendral>& image, const std::string& text, int32_t centreY,
                      ZqImg::FontHeight fontHeight, ZqImg::Color color) {
  const auto width = static_cast<int32_t>(ZqImg::MeasureWidth(text, fontHeight));
  const auto height = static_cast<int32_t>(ZqImg::MeasureHeight(text, fontHeight));
  const ZqImg::Position topLeft{(static_cast<int32_t>(Fendral::kDisplayWidth) - width) / 2, centreY - height / 2};
  ZqImg::DrawText(image.View(), topLeft, text, color, fontHeight, 1.0f);
}

int32_t RowCentre(int32_t row) { return row * static_cast<int32_t>(Fendral::kDisplayHeight) / 10; }

}  // namespace

std::optional<ValidationError> CheckCards(const QuillApiType::Version& version) {
  const auto missing = [](const char* message) {
    return ValidationError{"amc.factory.data.missing", zqf::SystemErrorTitle("Missing AMC factory data"), message};
  };
  if (version.cards.size() != kNumberOfCards) {
    return missing("AMC is missing cards. Factory write setup from Trunnel is needed.");
  }
  for (const QuillApiType::CardEntry& card : version.cards) {
    if (card.version <= kCardVersionLimit) {
      return missing("Unsupported AMC card version. Factory write setup from Trunnel is needed.");
    }
  }
  return std::nullopt;
}

std::optional<ValidationError> CheckBootstrap(const QuillApiType::Version& version) {
  if (!version.isBootstrapImage) return std::nullopt;
  return ValidationError{"amc.firmware.bootstrap", zqf::SystemErrorTitle("Bootstrap firmware image"),
                         "AMC is booted from a bootstrap image. Software update is needed."};
}

std::optional<ValidationError> CheckControllerVersion(const QuillApiType::Version& version) {
  if (version.controller == kSupportedControllerVersion) return std::nullopt;
  return ValidationError{"amc.controller.version.unsupported", zqf::SystemErrorTitle("Unsupported controller ver"),
                         "Quillback controller version " + version.controller.ToString(ZqVersion::Full) +
                             " is not supported. Contact support."};
}

std::optional<ValidationError> CheckBatteryProfile(const QuillApiType::Version& version) {
  if (version.batteryProfile >= 4 && version.batteryProfile <= 6) return std::nullopt;
  return ValidationError{
      kBatteryProfileErrorId, zqf::SystemErrorTitle("Unsupported battery profile"),
      "Battery profile " + std::to_string(version.batteryProfile) + " is not supported. Contact support."};
}

std::vector<ValidationError> Check(const QuillApiType::Version& version) {
  std::vector<ValidationError> errors;
  for (const auto& check : {&CheckCards, &CheckBootstrap, &CheckControllerVersion, &CheckBatteryProfile}) {
    if (std::optional<ValidationError> error = check(version)) errors.push_back(std::move(*error));
  }
  return errors;
}

std::vector<ValidationError> Refusals(const std::vector<ValidationError>& errors, bool developmentUnit) {
  if (!developmentUnit) return errors;
  // The battery profile decides how the card charges and protects the battery: no unit skips it.
  std::vector<ValidationError> refusals;
  for (const ValidationError& error : errors) {
    if (error.id == kBatteryProfileErrorId) refusals.push_back(error);
  }
  return refusals;
}

bool HonoursDevelopmentMarker() { return ZQ_HARDWARE_DEVELOPMENT_BUILD != 0; }

void Validate(ZqQuillbackApi& card, const SetErrorFunction& setError) {
  const std::vector<ValidationError> errors = Check(card.GetVersion());
  for (const ValidationError& error : errors) setError(error.id, error.title, error.message, zqf::EventSeverity{3});
  std::error_code ignored;
  const bool developmentUnit =
      HonoursDevelopmentMarker() && std::filesystem::exists(HardwareDevelopmentMarker(), ignored);
  if (developmentUnit) {
    setError("amc.hardware.development", zqf::SystemErrorTitle("Hardware development state"),
             "The device is in a hardware development state. All AMC validation errors will only be shown as system "
             "events.",
             zqf::EventSeverity{2});
  }
  const std::vector<ValidationError> refusals = Refusals(errors, developmentUnit);
  if (refusals.empty()) return;
  const std::unique_ptr<ZqScreenFrame<Fendral>> image =
      CreateImageWithText(std::string(refusals.front().title.View()), true);
  WriteToScreen(card, *image);
  card.SetScreenBrightness(QuillApiType::ScreenBrightness{15});
  throw std::runtime_error("FendralHardwareController: AMC has errors");
}

std::unique_ptr<ZqScreenFrame<Fendral>> CreateImageWithText(const std::string& text, bool flag) {
  auto image = std::make_unique<ZqScreenFrame<Fendral>>();
  constexpr ZqImg::Color kWhite{255, 255, 255};
  if (flag) DrawCenteredText(*image, "Error", RowCentre(2), 26, ZqImg::Color{84, 11, 20});
  DrawCenteredText(*image, text, 96, 23, kWhite);
  if (flag) DrawCenteredText(*image, "Please contact support", RowCentre(6), 18, kWhite);
  return image;
}

void WriteToScreen(ZqQuillbackApi& card, const ZqScreenFrame<Fendral>& image) {
  constexpr size_t kPixels = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight;
  std::vector<uint8_t> frame(kPixels * 2);
  const uint8_t* planes = image.pixels.data();
  ZqConvertToRgb565BigEndian(planes, planes + kPixels, planes + 2 * kPixels, frame.data(), kPixels);
  const auto block = ZqWrappedDataBlock::Create(frame.data(), frame.size(), [] {});
  card.WriteCompleteScreenFrame(*block);
}

std::filesystem::path HardwareDevelopmentMarker() {
  std::lock_guard<std::mutex> lock(gMarkerMutex);
  return gMarkerOverride.value_or(std::filesystem::path(kHardwareDevelopmentMarker));
}

ScopedHardwareDevelopmentMarker::ScopedHardwareDevelopmentMarker(std::filesystem::path marker) {
  std::lock_guard<std::mutex> lock(gMarkerMutex);
  gMarkerOverride = std::move(marker);
}

ScopedHardwareDevelopmentMarker::~ScopedHardwareDevelopmentMarker() {
  std::lock_guard<std::mutex> lock(gMarkerMutex);
  gMarkerOverride.reset();
}

}  // namespace FendralCardValidation

#pragma once

#include <filesystem>
#include <memory>

class ZqInputStream;

// The controller image that boots a bare USB controller (FX3) of a USB array: the built-in image
// that ships with the application as a protected resource, or a custom image file.
class ZqUsbControllerFirmware {
 public:
  // The logical path of the built-in image (controller firmware release 1.70.3). It is stored
  // in the array-processing folder (ZqPlatform::SystemDirectory::ArrayProcessing) under the
  // SHA-1 of this text, enciphered with the protected-resource key (length-header layout).
  static constexpr const char* kBuiltInImagePath = "drivers/usb/fx3/mv-fx3-1.70.3_rel.img";

  // The built-in image.
  ZqUsbControllerFirmware();
  // The custom image file at `path`, read as it is. Throws std::invalid_argument "Firmware
  // override path cannot be empty" for an empty path.
  explicit ZqUsbControllerFirmware(const std::filesystem::path& path);

  // The image for reading from its first byte (the built-in one deciphered); the caller owns the
  // stream. A missing or unreadable file throws the stream's exception; a deciphering failure
  // shows when the stream is read.
  std::unique_ptr<ZqInputStream> Open();

 private:
  std::filesystem::path mOverridePath;  // empty: the built-in image
};

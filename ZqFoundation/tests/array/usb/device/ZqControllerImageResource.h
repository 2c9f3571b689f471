#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>

// Our USB controller image, written at test time by scripts/make-usb-controller-image.py (run by
// Debian's python3, which has python3-cryptography).
namespace ZqControllerImageResource {

inline constexpr const char* kNotWritten =
    "scripts/make-usb-controller-image.py did not write the USB controller image";

// Runs the script with the given arguments; false when it failed or left `written` (when given)
// missing or empty.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written = {}) {
  return zqtest::RunSetUpScript("make-usb-controller-image.py", arguments, written);
}

// The built-in image, enciphered with the resource key, in the platform's array-processing
// folder. The key reaches the script through its environment only.
inline bool WriteBuiltInImage() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered " + zqtest::Quoted(folder.string()), folder);
}

// The image as it is, in `file`.
inline bool WritePlainImage(const std::filesystem::path& file) {
  return RunScript("--plain " + zqtest::Quoted(file.string()), file);
}

}  // namespace ZqControllerImageResource

#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>

// Our USB controller image, written at test time by scripts/make-usb-controller-image.py (run by
// Debian's python3, which has python3-cryptography).
namespace ZqControllerImageResource {

inline constexpr const char* kToolMissing =
    "python3 with python3-cryptography is needed to write the USB controller image";

// Runs the script with the given arguments; false when it failed.
inline bool RunScript(const std::string& arguments) {
  return zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-usb-controller-image.py " +
                     arguments)
             .exitCode == 0;
}

// The built-in image, enciphered with the resource key, in the platform's array-processing
// folder. The key reaches the script through its environment only.
inline bool WriteBuiltInImage() {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered " + zqtest::Quoted(folder.string()));
}

// The image as it is, in `file`.
inline bool WritePlainImage(const std::filesystem::path& file) {
  return RunScript("--plain " + zqtest::Quoted(file.string()));
}

}  // namespace ZqControllerImageResource

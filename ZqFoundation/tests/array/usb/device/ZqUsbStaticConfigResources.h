#pragma once

#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

// Our static configurations of USB arrays, written at test time by
// scripts/make-usb-static-configs.py (run by Debian's python3; the enciphered form needs
// python3-cryptography).
namespace ZqUsbStaticConfigResources {

inline constexpr const char* kNotWritten =
    "scripts/make-usb-static-configs.py did not write the USB static configurations";

// False when the script failed or left `folder` empty.
inline bool RunScript(const std::string& option, const std::filesystem::path& folder,
                      const std::vector<std::string>& names) {
  std::string arguments = option + " " + zqtest::Quoted(folder.string());
  for (const std::string& name : names) arguments += " --name " + zqtest::Quoted(name);
  return zqtest::RunSetUpScript("make-usb-static-configs.py", arguments, folder);
}

// The configurations (the script's built-in set when `names` is empty) as the program's own:
// enciphered in the platform's array-processing folder. The key reaches the script through its
// environment only.
inline bool WriteInternal(const std::vector<std::string>& names = {}) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered", folder, names);
}

// The configurations as plain files <folder>/<name>.zip.
inline bool WritePlain(const std::filesystem::path& folder, const std::vector<std::string>& names = {}) {
  return RunScript("--plain", folder, names);
}

// The configurations as the user's uploads.
inline bool WriteUploaded(const std::vector<std::string>& names) {
  return WritePlain(ZqUsbStaticConfigurations::UploadedFolder(), names);
}

}  // namespace ZqUsbStaticConfigResources

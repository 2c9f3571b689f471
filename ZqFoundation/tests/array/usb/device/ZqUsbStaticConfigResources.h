#pragma once

#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTools.h"

// Our static configurations of USB arrays, written at test time by
// scripts/make-usb-static-configs.py (run by Debian's python3; the enciphered form needs
// python3-cryptography).
namespace ZqUsbStaticConfigResources {

inline constexpr const char* kToolMissing =
    "python3 with python3-cryptography is needed to write the USB static configurations";

inline bool RunScript(const std::string& arguments, const std::vector<std::string>& names) {
  std::string command =
      std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-usb-static-configs.py " + arguments;
  for (const std::string& name : names) command += " --name " + zqtest::Quoted(name);
  return zqtest::Run(command).exitCode == 0;
}

// The configurations (the script's built-in set when `names` is empty) as the program's own:
// enciphered in the platform's array-processing folder. The key reaches the script through its
// environment only.
inline bool WriteInternal(const std::vector<std::string>& names = {}) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered " + zqtest::Quoted(folder.string()), names);
}

// The configurations as plain files <folder>/<name>.zip.
inline bool WritePlain(const std::filesystem::path& folder, const std::vector<std::string>& names = {}) {
  return RunScript("--plain " + zqtest::Quoted(folder.string()), names);
}

// The configurations as the user's uploads.
inline bool WriteUploaded(const std::vector<std::string>& names) {
  return WritePlain(ZqUsbStaticConfigurations::UploadedFolder(), names);
}

}  // namespace ZqUsbStaticConfigResources

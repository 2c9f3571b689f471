#pragma once

#include <zqf/crypto/ZqCryptoUtils.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqReferenceTool.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

// Our USB firmware packages (fixtures without real firmware), written at test time by
// scripts/make-usb-firmware-packages.py with Debian's python3 (python3-cryptography for the
// enciphered form).
namespace ZqFirmwarePackageFixtures {

inline constexpr const char* kNotWritten =
    "scripts/make-usb-firmware-packages.py did not write the USB firmware packages";
inline constexpr const char* kLogicalFolder = "drivers/usb/firmware/";

// False when the script failed or left `written` (when given) missing or empty; its output then
// in *output.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written = {},
                      std::string* output = nullptr) {
  return zqtest::RunSetUpScript("make-usb-firmware-packages.py", arguments, written, output);
}

// The versions of the packages, in the script's order (ascending).
inline std::vector<std::string> Versions() {
  std::string listed;
  return RunScript("--list", {}, &listed) ? ZqWords(listed) : std::vector<std::string>();
}

inline std::string FileName(const std::string& version) { return "fw_" + version + ".zip"; }

// Every package as a plain zip file "fw_<version>.zip" in the folder; false when the script failed.
inline bool WritePlain(const std::filesystem::path& folder) {
  return RunScript("--plain " + zqtest::Quoted(folder.string()), folder);
}

// Every package as a protected resource "drivers/usb/firmware/fw_<version>.zip" in the store
// folder, enciphered with the built-in resource key, which reaches the script through its
// environment only.
inline bool WriteEnciphered(const std::filesystem::path& store) {
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered " + zqtest::Quoted(store.string()), store);
}

}  // namespace ZqFirmwarePackageFixtures

#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The demo array "VRC-Spiral64" in the forms the system reads, written at test time by
// scripts/make-array-descriptions.py (run by Debian's python3, which has python3-cryptography).
namespace ZqSpiral64Resources {

inline constexpr const char* kToolMissing =
    "python3 with python3-cryptography is needed to write the demo array's description folder";

// Runs the script with the given arguments; false when it failed.
inline bool RunScript(const std::string& arguments) {
  return zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-array-descriptions.py " +
                     arguments)
             .exitCode == 0;
}

// Writes the description folder into the platform's array-processing folder, enciphered with
// the resource key or plain. The key reaches the script through its environment only.
inline bool WriteStore(bool enciphered) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  if (!enciphered) {
    return RunScript("--plain " + zqtest::Quoted(folder.string()));
  }
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return RunScript("--enciphered " + zqtest::Quoted(folder.string()));
}

// The binary form, or null when the script failed.
inline std::shared_ptr<const ZqDataBlock> MakeBinaryForm() {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "spiral64.zip";
  if (!RunScript("--binary " + zqtest::Quoted(file.string()))) {
    return nullptr;
  }
  return std::make_shared<ZqContainerDataBlock<std::string>>(ZqTestTempFolder::ReadFile(file));
}

}  // namespace ZqSpiral64Resources

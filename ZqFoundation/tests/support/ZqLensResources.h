#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>

// Our built-in lens descriptions in the platform's array-processing folder, written at test time
// by scripts/make-lens-descriptions.py (run by Debian's python3, which has python3-cryptography).
namespace ZqLensResources {

inline constexpr const char* kNotWritten =
    "scripts/make-lens-descriptions.py did not write the built-in lens descriptions";

// Enciphered with the resource key, or plain; false when the script failed. The key reaches the
// script through its environment only.
inline bool WriteStore(bool enciphered) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  if (!enciphered) {
    return zqtest::RunSetUpScript("make-lens-descriptions.py", "--plain " + zqtest::Quoted(folder.string()), folder);
  }
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return zqtest::RunSetUpScript("make-lens-descriptions.py", "--enciphered " + zqtest::Quoted(folder.string()), folder);
}

}  // namespace ZqLensResources

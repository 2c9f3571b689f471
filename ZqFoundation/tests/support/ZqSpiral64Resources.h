#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

// The demo array "VRC-Spiral64" in the forms the system reads, written at test time by
// scripts/make-array-descriptions.py (run by Debian's python3, which has python3-cryptography).
namespace ZqSpiral64Resources {

inline constexpr const char* kNotWritten =
    "scripts/make-array-descriptions.py did not write the demo array's description folder";

// Runs the script with the given arguments; false when it failed or left `written` (when given)
// missing or empty.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written = {}) {
  return zqtest::RunSetUpScript("make-array-descriptions.py", arguments, written);
}

// What the script writes with `option` (--plain or --enciphered) into an empty folder, made once
// in a build for each version of the scripts and key (ZqTestCache): most tests of the demo array
// start from the same store, and the copy saves a Python process each.
inline std::optional<std::filesystem::path> CachedOutput(const std::string& option, const std::string& key) {
  const std::filesystem::path scripts = zqtest::ScriptsFolder();
  std::string inputs = ZqTestCache::FileText(scripts / "make-array-descriptions.py");
  inputs.append(ZqTestCache::FileText(scripts / "binary_kvl.py")).append("\n").append(key);
  std::string name = "spiral64";
  name.append(option).append("-").append(ZqTestCache::Hash(inputs));
  return ZqTestCache::Entry(name, [&](const std::filesystem::path& into) {
    std::string arguments = option;
    arguments.append(" ").append(zqtest::Quoted(into.string()));
    return RunScript(arguments, into);
  });
}

// Writes the description folder into the platform's array-processing folder, enciphered with
// the resource key or plain. The key reaches the script through its environment only. A store
// that has an index already (other resources share it) is written by the script, which adds to
// it; otherwise the build's copy of the script's output goes in.
inline bool WriteStore(bool enciphered) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  if (!enciphered) {
    if (const std::optional<std::filesystem::path> cached = CachedOutput("--plain", "")) {
      return ZqTestCache::CopyInto(*cached, folder);
    }
    return RunScript("--plain " + zqtest::Quoted(folder.string()), folder);
  }
  const std::string keyText = ZqCryptoUtils::GetCryptoString();
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", keyText);
  std::error_code error;
  if (!std::filesystem::exists(folder / ZqCryptoUtils::GetHashedFilenameForFilepath("rootIndex.json"), error) &&
      !error) {
    if (const std::optional<std::filesystem::path> cached = CachedOutput("--enciphered", keyText)) {
      return ZqTestCache::CopyInto(*cached, folder);
    }
  }
  return RunScript("--enciphered " + zqtest::Quoted(folder.string()), folder);
}

// The binary form, or null when the script failed.
inline std::shared_ptr<const ZqDataBlock> MakeBinaryForm() {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "spiral64.zip";
  if (!RunScript("--binary " + zqtest::Quoted(file.string()), file)) {
    return nullptr;
  }
  return std::make_shared<ZqContainerDataBlock<std::string>>(ZqTestTempFolder::ReadFile(file));
}

}  // namespace ZqSpiral64Resources

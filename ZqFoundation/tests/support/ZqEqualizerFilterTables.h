#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The equaliser's coefficient tables (the built-in "filters" of the array-processing
// resources), written at test time by scripts/make-eq-filter-tables.py, run by Debian's python3
// (which has python3-scipy and python3-cryptography).
namespace ZqEqualizerFilterTables {

inline constexpr const char* kNotWritten =
    "scripts/make-eq-filter-tables.py did not write the equaliser's filter tables";

// True when the script can run. Tests require its modules instead:
// ZQ_REQUIRE_PYTHON_MODULE("scipy") and ZQ_REQUIRE_PYTHON_MODULE("cryptography").
inline bool ToolsPresent() {
  return zqtest::MissingPythonModuleReason("scipy").empty() &&
         zqtest::MissingPythonModuleReason("cryptography").empty();
}

// Runs the script with the arguments; false when it failed or left `written` missing or empty,
// its output then in *output.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written,
                      std::string* output = nullptr) {
  return zqtest::RunSetUpScript("make-eq-filter-tables.py", arguments, written, output);
}

// The plain documents of the tables as the script writes them, made once in a build for each
// version of the script and choice of filters (ZqTestCache): designing them takes seconds.
inline std::optional<std::filesystem::path> CachedPlain(const std::string& filters, std::string* output) {
  const std::filesystem::path script = zqtest::ScriptsFolder() / "make-eq-filter-tables.py";
  const std::string name = "eq-filter-tables-" + ZqTestCache::Hash(ZqTestCache::FileText(script) + "\n" + filters);
  return ZqTestCache::Entry(name, [&](const std::filesystem::path& into) {
    std::string arguments = "--plain " + zqtest::Quoted(into.string());
    if (!filters.empty()) arguments += " --filters " + zqtest::Quoted(filters);
    return RunScript(arguments, into, output);
  });
}

// Writes the tables (all, or the comma-separated filter names) into the platform's
// array-processing folder, enciphered with the resource key, which reaches the scripts through
// their environment only. The script's plain documents come from the build's cache when it has
// them, and scripts/write-resource-store.py enciphers them into the store.
inline bool WriteStore(const std::string& filters = "", std::string* output = nullptr) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const std::string keyText = ZqCryptoUtils::GetCryptoString();
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", keyText);
  if (const std::optional<std::filesystem::path> plain = CachedPlain(filters, output)) {
    const auto encipher = [&](const std::filesystem::path& into) {
      return zqtest::RunSetUpScript(
          "write-resource-store.py",
          "--plain " + zqtest::Quoted(plain->string()) + " --enciphered " + zqtest::Quoted(into.string()), into,
          output);
    };
    // A store without an index yet gets the build's copy of the enciphered tables (made once for
    // these documents, scripts and key); one with an index is added to by the script.
    std::error_code error;
    if (!std::filesystem::exists(folder / ZqCryptoUtils::GetHashedFilenameForFilepath("rootIndex.json"), error) &&
        !error) {
      const std::filesystem::path scripts = zqtest::ScriptsFolder();
      std::string inputs = plain->filename().string();
      inputs.append("\n").append(ZqTestCache::FileText(scripts / "write-resource-store.py"));
      inputs.append(ZqTestCache::FileText(scripts / "resource_store.py"));
      inputs.append(ZqTestCache::FileText(scripts / "make-array-descriptions.py")).append("\n").append(keyText);
      std::string name = "eq-filter-store-";
      name.append(ZqTestCache::Hash(inputs));
      if (const std::optional<std::filesystem::path> cached = ZqTestCache::Entry(name, encipher)) {
        const bool copied = ZqTestCache::CopyInto(*cached, folder);
        if (output && copied) output->clear();
        return copied;
      }
    }
    return encipher(folder);
  }
  std::string arguments = "--enciphered " + zqtest::Quoted(folder.string());
  if (!filters.empty()) arguments += " --filters " + zqtest::Quoted(filters);
  return RunScript(arguments, folder, output);
}

// The plain documents under folder/filters/.
inline bool WritePlain(const std::filesystem::path& folder, const std::string& filters = "") {
  std::string arguments = "--plain " + zqtest::Quoted(folder.string());
  if (!filters.empty()) arguments += " --filters " + zqtest::Quoted(filters);
  return RunScript(arguments, folder);
}

}  // namespace ZqEqualizerFilterTables

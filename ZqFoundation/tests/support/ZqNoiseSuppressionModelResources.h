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

// Our noise suppression model archive, written at test time into the platform's array-processing
// folder by scripts/make-noise-suppression-model.py (run by Debian's python3, which has
// python3-cryptography). The key reaches the script through its environment only.
namespace ZqNoiseSuppressionModelResources {

inline constexpr const char* kNotWritten =
    "scripts/make-noise-suppression-model.py did not write the noise suppression model";
inline constexpr const char* kArchiveName =
    "cml_small_noise_suppression_model_post_normalize_36fff17eeade41718ed62f9929839232_linux.mlarchive";

// The model, or (entriesJson, a JSON object of entry name to text) an archive of those entries
// under the model's name. False when the script failed. Into a store without an index yet, the
// build's copy of the script's output for the same scripts, key and entries goes (ZqTestCache);
// a store that has one (other resources share it) is written by the script, which adds to it.
inline bool WriteStore(const std::string& entriesJson = "") {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const auto write = [&entriesJson](const std::filesystem::path& into) {
    std::string arguments = "--enciphered " + zqtest::Quoted(into.string());
    if (!entriesJson.empty()) {
      arguments += " --entries " + zqtest::Quoted(entriesJson);
    }
    return zqtest::RunSetUpScript("make-noise-suppression-model.py", arguments, into);
  };
  std::error_code error;
  if (!std::filesystem::exists(folder / ZqCryptoUtils::GetHashedFilenameForFilepath("rootIndex.json"), error) &&
      !error) {
    const std::string inputs =
        entriesJson + "\n" + ZqCryptoUtils::GetCryptoString() + "\n" +
        ZqTestCache::FilesText(zqtest::ScriptsFolder(), {"make-noise-suppression-model.py", "resource_store.py",
                                                         "make-array-descriptions.py", "binary_kvl.py"});
    if (const std::optional<std::filesystem::path> cached =
            ZqTestCache::Entry("noise-suppression-model-" + ZqTestCache::Hash(inputs), write)) {
      return ZqTestCache::CopyInto(*cached, folder);
    }
  }
  return write(folder);
}

}  // namespace ZqNoiseSuppressionModelResources

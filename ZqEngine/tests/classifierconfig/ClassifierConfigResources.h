#pragma once

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Classifier configurations written at test time by scripts/make-classifier-configs.py (run by
// Debian's python3): the built-in ones enciphered into a store folder (the key reaches the script
// through its environment only) or as plain folders, and the tests' own configurations.
namespace ClassifierConfigResources {

inline constexpr const char* kNotWritten =
    "scripts/make-classifier-configs.py did not write the classifier configurations";

// False when the script failed or left `written` missing or empty.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written) {
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  return zqtest::RunSetUpScript("make-classifier-configs.py", arguments, written);
}

// What the script writes with `option` into an empty folder, made once in a build for each
// version of the scripts and key (ZqTestCache): a Python process with numpy costs a third of a
// second, and many tests start from the same configurations.
inline std::optional<std::filesystem::path> CachedOutput(const std::string& option) {
  const std::string inputs =
      option + "\n" + ZqCryptoUtils::GetCryptoString() + "\n" +
      ZqTestCache::FilesText(zqtest::ScriptsFolder(),
                             {"make-classifier-configs.py", "tflite_builder.py", "resource_store.py",
                              "make-array-descriptions.py", "binary_kvl.py"});
  return ZqTestCache::Entry("classifier-configs" + option + "-" + ZqTestCache::Hash(inputs),
                            [&option](const std::filesystem::path& into) {
                              return RunScript(option + " " + zqtest::Quoted(into.string()), into);
                            });
}

// Writes the script's output with `option` into the folder, from the build's copy where there is
// one.
inline bool WriteCopied(const std::string& option, const std::filesystem::path& folder) {
  if (const std::optional<std::filesystem::path> cached = CachedOutput(option)) {
    return ZqTestCache::CopyInto(*cached, folder);
  }
  return RunScript(option + " " + zqtest::Quoted(folder.string()), folder);
}

// The eight built-in configurations as protected resources of the store folder. A store that has
// an index already (other resources share it) is added to by the script, from the build's copy of
// what it made from the same store.
inline bool WriteBuiltInStore(const std::filesystem::path& storeFolder) {
  std::error_code error;
  if (!std::filesystem::exists(storeFolder / ZqCryptoUtils::GetHashedFilenameForFilepath("rootIndex.json"), error) &&
      !error) {
    return WriteCopied("--enciphered", storeFolder);
  }
  const std::string inputs =
      ZqCryptoUtils::GetCryptoString() + "\n" +
      ZqTestCache::FilesText(zqtest::ScriptsFolder(),
                             {"make-classifier-configs.py", "tflite_builder.py", "resource_store.py",
                              "make-array-descriptions.py", "binary_kvl.py"});
  return ZqTestCache::AddedToFolder("classifier-configs-added", storeFolder, inputs,
                                    [](const std::filesystem::path& into) {
                                      return RunScript("--enciphered " + zqtest::Quoted(into.string()), into);
                                    });
}
inline bool WritePlainBuiltIns(const std::filesystem::path& folder) { return WriteCopied("--plain", folder); }
// DenseNet, MelCnn, Int8Weights, UnsupportedOperator and Truncated (".zqclassifier" folders).
inline bool WriteTestConfigs(const std::filesystem::path& folder) { return WriteCopied("--test-configs", folder); }

// Protected files of the store folder, a JSON object of virtual path to text.
inline bool WriteProtectedFiles(const std::filesystem::path& storeFolder, const std::string& filesJson) {
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const std::string program =
      "import json, sys; sys.path.insert(0, sys.argv[1]); from resource_store import resources_module; "
      "r = resources_module(); r.write_enciphered(sys.argv[2], {k: v.encode() for k, v in "
      "json.loads(sys.argv[3]).items()}, r.resource_key(None))";
  return zqtest::Run("/usr/bin/python3 -c " + zqtest::Quoted(program) + " " +
                     zqtest::Quoted(zqtest::ScriptsFolder().string()) + " " + zqtest::Quoted(storeFolder.string()) +
                     " " + zqtest::Quoted(filesJson))
             .exitCode == 0;
}

// Everything a freshly opened stream holds (deciphering streams cannot seek).
inline std::string ReadAll(const std::shared_ptr<ZqInputStream>& stream) {
  std::string text(static_cast<size_t>(stream->Length()), '\0');
  stream->Read(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

inline ZqKeyValueList ParseConfig(const std::shared_ptr<ZqInputStream>& stream) {
  return ZqJsonParser::ParseAsZqValue(stream, -1)->GetKeyValueList();
}

}  // namespace ClassifierConfigResources

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The rules every classifier configuration store shares.
class ZqInputStream;

namespace ZqClassifierConfigFiles {

inline constexpr const char* kConfigPrefix = "classifier_config_";
inline constexpr const char* kPathOutside = "Path leaves the classifier config folder: ";

// The configuration file among the names of a folder, in their order: the first name of at
// least 18 characters that begins with "classifier_config_" and whose ending (from its last
// ".") is exactly ".json".
std::optional<std::string> FindConfigFile(const std::vector<std::string>& names);

// The path relative to a configuration folder, unchanged when it stays inside: throws
// std::runtime_error kPathOutside + path for an empty or absolute path and for one with a ".."
// element.
const std::string& CheckedPath(const std::string& relativePath);

// The file for reading. Throws std::runtime_error "Not a regular file: <path>" for anything
// else that is there (a folder, a device, a pipe, also behind a link), and the file layer's
// "Failed to open file: <path>" when nothing is.
std::shared_ptr<ZqInputStream> OpenRegularFile(const std::filesystem::path& path);

}  // namespace ZqClassifierConfigFiles

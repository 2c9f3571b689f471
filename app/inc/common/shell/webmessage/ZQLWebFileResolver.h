#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The local file a web component asks for: its URL path (percent escapes removed) taken
// relative to the component root, whether it begins with "/" or not. Refused (none) when the
// path holds a ".." element, a NUL or a backslash, or when the file, links resolved, lies
// outside the root. The root must exist.
class ZQLWebFileResolver {
 public:
  explicit ZQLWebFileResolver(std::filesystem::path root);

  const std::filesystem::path& root() const { return mRoot; }
  // The file inside the root, or none.
  std::optional<std::filesystem::path> resolve(std::string_view urlPath) const;
  // Percent escapes removed; none for a malformed escape.
  static std::optional<std::string> decodePercent(std::string_view text);

 private:
  std::filesystem::path mRoot;
};

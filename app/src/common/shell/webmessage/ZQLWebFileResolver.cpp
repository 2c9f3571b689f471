/*
 * Turns the path of a web URL into a file path below one root folder, or into nothing. resolve
 * decodes the percent escapes once, checks each element, then makes the path canonical and
 * compares it with the root that the constructor made canonical. Callers must pass the path still
 * encoded.
 */
#include <shell/webmessage/ZQLWebFileResolver.h>

#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `path` (both normal and absolute) lies in `root` or is it.
bool Within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  // Compares whole elements, not characters, so /a/bc does not count as lying in /a/b.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

ZQLWebFileResolver::ZQLWebFileResolver(std::filesystem::path root) {
  std::error_code error;
  mRoot = std::filesystem::weakly_canonical(root, error);
  if (error) mRoot = std::move(root);
}

std::optional<std::string> ZQLWebFileResolver::decodePercent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" fails the whole
    // text.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

std::optional<std::filesystem::path> ZQLWebFileResolver::resolve(std::string_view urlPath) const {
  const std::optional<std::string> decoded = decodePercent(urlPath);
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path relative;
  // relative_path drops a leading slash; with it, mRoot / relative would discard the root.
  for (const auto& element : std::filesystem::path(*decoded).relative_path()) {
    if (element == "..") return std::nullopt;
    if (element.empty() || element == ".") continue;
    relative /= element;
  }
  if (relative.empty()) return std::nullopt;
  std::error_code error;
  // Follows symbolic links, so one that leads out of the root is refused below. The file need not
  // exist.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(mRoot / relative, error);
  if (error || !Within(resolved, mRoot)) return std::nullopt;
  return resolved;
}

#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

// The kernel writes blank, tab, newline and backslash of paths as three octal digits.
std::string UnescapeMountField(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        plain.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  return plain;
}

bool ParseNumber(const std::string& text, uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && next == end && !text.empty();
}

}  // namespace

bool ZqParseLinuxMountLine(const std::string& line, ZqLinuxMount& mount) {
  std::istringstream in(line);
  std::string id, parent, device, root, point, options;
  if (!(in >> id >> parent >> device >> root >> point >> options)) return false;
  // Optional fields up to the separator "-".
  std::string field;
  bool separated = false;
  while (in >> field) {
    if (field == "-") {
      separated = true;
      break;
    }
  }
  std::string type, source;
  if (!separated || !(in >> type)) return false;
  in >> source;
  const size_t colon = device.find(':');
  if (colon == std::string::npos) return false;
  ZqLinuxMount parsed;
  if (!ParseNumber(device.substr(0, colon), parsed.major) || !ParseNumber(device.substr(colon + 1), parsed.minor)) {
    return false;
  }
  parsed.root = UnescapeMountField(root);
  parsed.mountPoint = UnescapeMountField(point);
  parsed.fileSystemType = type;
  parsed.source = UnescapeMountField(source);
  mount = std::move(parsed);
  return true;
}

std::vector<ZqLinuxMount> ZqReadLinuxMounts(const std::filesystem::path& mountInfo) {
  std::vector<ZqLinuxMount> mounts;
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    ZqLinuxMount mount;
    if (ZqParseLinuxMountLine(line, mount)) mounts.push_back(std::move(mount));
  }
  return mounts;
}

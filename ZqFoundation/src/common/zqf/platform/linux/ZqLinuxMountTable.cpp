#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <charconv>
#include <fstream>
#include <iterator>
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

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue": id,
// parent id, device numbers, root, mount point, options, optional fields up to "-", type,
// source, super-block options.
bool ParseLine(const std::string& line, ZqLinuxMount& mount, std::string* mountOptions) {
  std::istringstream in(line);
  std::string id, parent, device, root, point, options;
  if (!(in >> id >> parent >> device >> root >> point >> options)) return false;
  std::string field;
  bool separated = false;
  while (in >> field) {
    if (field == "-") {
      separated = true;
      break;
    }
  }
  std::string type, source;
  // A line cut short before its source is no mount.
  if (!separated || !(in >> type >> source)) return false;
  const size_t colon = device.find(':');
  if (colon == std::string::npos) return false;
  ZqLinuxMount parsed;
  if (!ParseNumber(device.substr(0, colon), parsed.major) || !ParseNumber(device.substr(colon + 1), parsed.minor)) {
    return false;
  }
  parsed.root = UnescapeMountField(root);
  parsed.mountPoint = UnescapeMountField(point);
  parsed.fileSystemType = UnescapeMountField(type);
  parsed.source = UnescapeMountField(source);
  mount = std::move(parsed);
  if (mountOptions != nullptr) *mountOptions = options;
  return true;
}

// Whether `prefix` is `path` or one of its parents, element by element.
bool IsSameOrParent(const std::filesystem::path& prefix, const std::filesystem::path& path) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

size_t ElementCount(const std::filesystem::path& path) {
  size_t count = 0;
  for (const auto& element : path) {
    if (!element.empty()) ++count;
  }
  return count;
}

}  // namespace

bool ZqParseLinuxMountLine(const std::string& line, ZqLinuxMount& mount) { return ParseLine(line, mount, nullptr); }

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

ZqLinuxMountTable ZqLinuxMountTable::Read(const std::filesystem::path& sourceRoot) {
  std::ifstream in(sourceRoot / "proc/self/mountinfo");
  if (!in) return {};
  return Parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

ZqLinuxMountTable ZqLinuxMountTable::Parse(const std::string& text) {
  ZqLinuxMountTable table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ZqLinuxMount mount;
    std::string options;
    if (!ParseLine(line, mount, &options)) continue;
    table.mMounts.push_back(Mount{mount.mountPoint, mount.fileSystemType, mount.source, mount.root, options});
  }
  return table;
}

std::optional<ZqLinuxMountTable::Mount> ZqLinuxMountTable::FindMountHolding(const std::filesystem::path& path) const {
  const std::filesystem::path normal = path.lexically_normal();
  const Mount* best = nullptr;
  size_t bestDepth = 0;
  for (const Mount& mount : mMounts) {
    if (!IsSameOrParent(mount.mountPoint, normal)) continue;
    const size_t depth = ElementCount(mount.mountPoint);
    if (best == nullptr || depth >= bestDepth) {
      best = &mount;
      bestDepth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

bool ZqLinuxMountTable::IsRemovableFileSystem(const std::string& type) {
  return type == "vfat" || type == "msdos" || type == "exfat";
}

/*
 * Turns the kernel's mount list into a table and answers path lookups from it. Text passes from
 * Read through ReadFile to Parse, which keeps the lines ParseLine accepts in their listed order.
 * Both lookups rely on that order, because a later mount covers an earlier one at the same point.
 * The table is a snapshot: mounts made afterwards show only in a newly read one.
 */
#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <zqf/filesystem/ZqFstream.h>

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
    // The first digit stops at 3 so that the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32, a blank. Anything else after a backslash is kept as it stands.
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

// The whole text must be decimal digits that fit 32 bits: "98" passes, "98x" and an empty text do
// not.
bool ParseNumber(const std::string& text, uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && next == end && !text.empty();
}

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue": id,
// parent id, device numbers, root, mount point, options, optional fields up to "-", type,
// source, super-block options.
bool ParseLine(const std::string& line, ZqLinuxMountTable::Mount& mount) {
  std::istringstream in(line);
  std::string id, parent, device, root, point, options;
  // Splitting at blanks comes before unescaping, since a blank inside a path is still \040 here.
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
  // Filled apart from `mount`, which stays untouched when a number is refused.
  ZqLinuxMountTable::Mount parsed;
  if (!ParseNumber(device.substr(0, colon), parsed.major) || !ParseNumber(device.substr(colon + 1), parsed.minor)) {
    return false;
  }
  parsed.root = UnescapeMountField(root);
  parsed.mountPoint = UnescapeMountField(point);
  parsed.fileSystemType = UnescapeMountField(type);
  parsed.source = UnescapeMountField(source);
  parsed.options = options;
  mount = std::move(parsed);
  return true;
}

// Whether `prefix` is `path` or one of its parents, element by element.
bool IsSameOrParent(const std::filesystem::path& prefix, const std::filesystem::path& path) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    // "/mnt/" iterates as "/", "mnt" and an empty element. Whole elements are compared, so "/mnt1"
    // is no parent of "/mnt10".
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

// The root counts as one element: "/" is 1, "/mnt/usb" is 3.
size_t ElementCount(const std::filesystem::path& path) {
  size_t count = 0;
  for (const auto& element : path) {
    if (!element.empty()) ++count;
  }
  return count;
}

}  // namespace

ZqLinuxMountTable ZqLinuxMountTable::Read(const std::filesystem::path& sourceRoot) {
  // No leading slash: an absolute right-hand side would replace `sourceRoot`.
  return ReadFile(sourceRoot / "proc/self/mountinfo");
}

ZqLinuxMountTable ZqLinuxMountTable::ReadFile(const std::filesystem::path& mountInfo) {
  ZqIfstream in(mountInfo);
  if (!in) return {};
  return Parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

ZqLinuxMountTable ZqLinuxMountTable::Parse(const std::string& text) {
  ZqLinuxMountTable table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Mount mount;
    if (ParseLine(line, mount)) table.mMounts.push_back(std::move(mount));
  }
  return table;
}

std::optional<ZqLinuxMountTable::Mount> ZqLinuxMountTable::FindMountHolding(const std::filesystem::path& path) const {
  // Resolves "." and ".." in the text alone; symbolic links are not followed.
  const std::filesystem::path normal = path.lexically_normal();
  const Mount* best = nullptr;
  size_t bestDepth = 0;
  for (const Mount& mount : mMounts) {
    if (!IsSameOrParent(mount.mountPoint, normal)) continue;
    const size_t depth = ElementCount(mount.mountPoint);
    // With >=, the later of two equally deep mounts wins.
    if (best == nullptr || depth >= bestDepth) {
      best = &mount;
      bestDepth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<ZqLinuxMountTable::Mount> ZqLinuxMountTable::FindMountAt(const std::filesystem::path& mountPoint) const {
  const auto normal = [](const std::filesystem::path& path) {
    std::filesystem::path plain = path.lexically_normal();
    // "/mnt/usb/" becomes "/mnt/usb", while "/" has no relative part and stays whole.
    if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
    return plain;
  };
  const std::filesystem::path wanted = normal(mountPoint);
  // Searched backwards, so the first match is the last listed.
  for (auto mount = mMounts.rbegin(); mount != mMounts.rend(); ++mount) {
    if (normal(mount->mountPoint) == wanted) return *mount;
  }
  return std::nullopt;
}

bool ZqLinuxMountTable::IsRemovableFileSystem(const std::string& type) {
  return type == "vfat" || type == "msdos" || type == "exfat";
}

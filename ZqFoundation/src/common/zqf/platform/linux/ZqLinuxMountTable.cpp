#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string DecodeMountField(const std::string& field) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        text += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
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

ZqLinuxMountTable ZqLinuxMountTable::Read(const std::filesystem::path& sourceRoot) {
  std::ifstream in(sourceRoot / "proc/self/mountinfo");
  if (!in) return {};
  return Parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

ZqLinuxMountTable ZqLinuxMountTable::Parse(const std::string& text) {
  // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue": id,
  // parent id, device numbers, root, mount point, options, optional fields up to "-", type,
  // source, super-block options.
  ZqLinuxMountTable table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    if (field != "-" || before.size() < 6) continue;
    std::string type, source;
    if (!(fields >> type >> source)) continue;
    table.mMounts.push_back(Mount{DecodeMountField(before[4]), DecodeMountField(type), DecodeMountField(source),
                                  DecodeMountField(before[3]), before[5]});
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

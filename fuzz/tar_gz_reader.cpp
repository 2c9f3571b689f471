// Feeds arbitrary bytes to the tar.gz reader as an archive in memory and reads every member it
// gives, data included (at most 64 members and 8 MiB of data). Every member must have a path
// that could be written below a folder (relative, no empty, "." or ".." component), and a file
// must give exactly its size in data.
#include <zqf/io/ZqTarGzReader.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxMembers = 64;
constexpr uint64_t kMaxData = 8 << 20;

bool IsContained(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at) == std::string::npos ? path.size() : path.find('/', at);
    const std::string component = path.substr(at, slash - at);
    if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string::npos) {
      return false;
    }
    at = slash + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::unique_ptr<ZqTarGzReader> reader = ZqTarGzReader::OpenMemory(data, size);
    std::vector<char> piece(65536);
    uint64_t total = 0;
    for (int count = 0; count < kMaxMembers; ++count) {
      const auto member = reader->Next();
      if (!member) break;
      if (!IsContained(member->path)) __builtin_trap();
      if (member->kind == ZqTarGzReader::Member::Kind::Folder) {
        if (member->size != 0 || reader->ReadData(piece.data(), piece.size()) != 0) __builtin_trap();
        continue;
      }
      if (member->size > kMaxData - total) return 0;
      uint64_t read = 0;
      while (const size_t got = reader->ReadData(piece.data(), piece.size())) read += got;
      if (read != member->size) __builtin_trap();
      total += read;
    }
  } catch (const std::exception&) {
  }
  return 0;
}

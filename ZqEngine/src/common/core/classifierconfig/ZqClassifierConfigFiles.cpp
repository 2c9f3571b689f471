#include <core/classifierconfig/ZqClassifierConfigFiles.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>

#include <cstring>

namespace ZqClassifierConfigFiles {

std::optional<std::string> FindConfigFile(const std::vector<std::string>& names) {
  const size_t prefixLength = std::strlen(kConfigPrefix);
  for (const std::string& name : names) {
    if (name.size() >= prefixLength && name.compare(0, prefixLength, kConfigPrefix) == 0 &&
        ZqFileSystemUtils::GetEndingForString(name, true) == ".json") {
      return name;
    }
  }
  return std::nullopt;
}

const std::string& CheckedPath(const std::string& relativePath) {
  bool outside = relativePath.empty() || relativePath.front() == '/';
  size_t begin = 0;
  while (!outside && begin <= relativePath.size()) {
    size_t end = relativePath.find('/', begin);
    if (end == std::string::npos) end = relativePath.size();
    outside = relativePath.compare(begin, end - begin, "..") == 0;
    begin = end + 1;
  }
  if (outside) {
    throw ZqException(ZqErrorKind::InvalidInput, kPathOutside + relativePath);
  }
  return relativePath;
}

std::shared_ptr<ZqInputStream> OpenRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw ZqException(ZqErrorKind::InvalidInput, "Not a regular file: " + path.string());
  }
  return ZqFileIoStream::Open(path, ZqStream::Mode::Read);
}

}  // namespace ZqClassifierConfigFiles

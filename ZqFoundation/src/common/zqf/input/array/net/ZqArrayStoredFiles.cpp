#include <zqf/input/array/net/ZqArrayStoredFiles.h>

#include <zqf/io/ZqFileIoStream.h>

#include <system_error>

std::string ZqPlainArrayStoredFiles::FindFile(const std::string& relativePath) const {
  const auto path = mRoot / relativePath;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) ? path.string() : std::string();
}

std::shared_ptr<ZqInputStream> ZqPlainArrayStoredFiles::OpenFile(const std::string& fullPath) const {
  return ZqFileIoStream::Open(fullPath, ZqStream::Mode::Read);
}

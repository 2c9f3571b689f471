/*
 * Looks up, opens and lists files below a root folder on disk. The lookups take paths relative to
 * mRoot and hand out joined paths, which OpenFile takes as they are. File system errors don't
 * throw from the lookups; they shorten or empty the result.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>

#include <zqf/io/ZqFileIoStream.h>

#include <algorithm>
#include <system_error>

std::string ZqPlainArrayStoredFiles::FindFile(const std::string& relativePath) const {
  const auto path = mRoot / relativePath;
  std::error_code error;
  // The error_code overload returns false on failure, so a missing file and a folder both give an
  // empty string.
  return std::filesystem::is_regular_file(path, error) ? path.string() : std::string();
}

std::shared_ptr<ZqInputStream> ZqPlainArrayStoredFiles::OpenFile(const std::string& fullPath) const {
  return ZqFileIoStream::Open(fullPath, ZqStream::Mode::Read);
}

std::map<std::string, std::string> ZqPlainArrayStoredFiles::ListFiles(const std::string& relativeFolder) const {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(mRoot / relativeFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    // If this type query fails, the entry is skipped and the walk goes on, because
    // increment(error) sets error anew before the loop tests it.
    if (entry->is_regular_file(error)) {
      files[entry->path().filename().string()] = entry->path().string();
    }
  }
  return files;
}

std::vector<std::string> ZqPlainArrayStoredFiles::ListFolders(const std::string& relativeFolder) const {
  std::vector<std::string> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(mRoot / relativeFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_directory(error)) {
      folders.push_back(entry->path().filename().string());
    }
  }
  // Directory iteration has no specified order, so sorting makes the result repeatable.
  std::sort(folders.begin(), folders.end());
  return folders;
}

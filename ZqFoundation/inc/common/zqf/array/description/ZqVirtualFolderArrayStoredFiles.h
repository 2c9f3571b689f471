#pragma once

#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/crypto/ZqVirtualFolder.h>

// The stored files of a protected virtual folder (by default the platform's "array-processing"
// folder), enciphered or plain as ZqVirtualFolder reads them. The full path of a file is the
// folder's path joined with the file's relative path; OpenFile accepts only such paths and
// throws std::invalid_argument "Not a file of the store: <path>" for others. Any thread.
class ZqVirtualFolderArrayStoredFiles : public ZqArrayStoredFiles {
 public:
  explicit ZqVirtualFolderArrayStoredFiles(ZqVirtualFolder folder = ZqVirtualFolder::ArrayProcessing());

  std::string FindFile(const std::string& relativePath) const override;
  std::shared_ptr<ZqInputStream> OpenFile(const std::string& fullPath) const override;
  // From the folder's index when it has one, else from the plain folder.
  std::map<std::string, std::string> ListFiles(const std::string& relativeFolder) const override;
  std::vector<std::string> ListFolders(const std::string& relativeFolder) const override;

 private:
  std::string FullPath(const std::string& relativePath) const;

  ZqVirtualFolder mFolder;
};

#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;

// Read access to the stored files of the array-processing directory by their relative paths
// ("drivers/net/Array/registermapping/flashMap.json"). The protected virtual folder implements
// it; ZqPlainArrayStoredFiles reads a plain folder. Implementations may be used from several
// threads at once.
class ZqArrayStoredFiles {
 public:
  virtual ~ZqArrayStoredFiles() = default;
  // The full path of the stored file, or an empty text when there is none.
  virtual std::string FindFile(const std::string& relativePath) const = 0;
  // The content of a file FindFile returned, ready to read; throws the stream's error.
  virtual std::shared_ptr<ZqInputStream> OpenFile(const std::string& fullPath) const = 0;
  // The files directly in the folder: file name to full path, ordered by file name. Empty for
  // a folder that does not exist.
  virtual std::map<std::string, std::string> ListFiles(const std::string& relativeFolder) const = 0;
  // The names of the sub-folders of the folder, in the store's order.
  virtual std::vector<std::string> ListFolders(const std::string& relativeFolder) const = 0;
};

// The files of a plain folder, stored under their relative paths without enciphering.
class ZqPlainArrayStoredFiles : public ZqArrayStoredFiles {
 public:
  explicit ZqPlainArrayStoredFiles(std::filesystem::path root) : mRoot(std::move(root)) {}
  // A regular file at root / relativePath.
  std::string FindFile(const std::string& relativePath) const override;
  std::shared_ptr<ZqInputStream> OpenFile(const std::string& fullPath) const override;
  std::map<std::string, std::string> ListFiles(const std::string& relativeFolder) const override;
  // Ordered by name.
  std::vector<std::string> ListFolders(const std::string& relativeFolder) const override;

 private:
  std::filesystem::path mRoot;
};

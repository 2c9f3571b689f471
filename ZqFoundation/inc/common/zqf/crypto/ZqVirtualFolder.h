#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <string>

class ZqInputStream;

// A read-only store of files named by relative paths ("drivers/net/Array/P1/cameraSupport.json")
// inside one folder. A file is looked for in two forms, in this order:
// - enciphered: stored under ZqCryptoUtils::GetHashedFilenameForFilepath of its relative path and
//   enciphered with the resource key (ZqCryptoUtils::GetCryptoString) in the length-header layout;
// - plain: the file under its relative path (development folders, tests).
// Sub-folders come from the enciphered index (ZqCryptoUtils::kVirtualFolderIndexName) when the
// folder has one, else from the plain folder tree.
//
// Holds only the folder's path: cheap to copy, any thread. Nothing is cached; every call looks at
// the disk again.
class ZqVirtualFolder {
 public:
  explicit ZqVirtualFolder(std::filesystem::path directory);
  // The platform's "array-processing" folder (ZqPlatform::SystemDirectory::ArrayProcessing).
  static ZqVirtualFolder ArrayProcessing();

  const std::filesystem::path& GetDirectory() const { return mDirectory; }
  // True when either form holds the file.
  bool FileExists(const std::string& relativePath) const;
  // The plaintext of the file as a stream read from its start; Length() is the plaintext length.
  // A file that neither form holds throws the file layer's ZqIoException "Failed to open file: "
  // (for the enciphered name). A damaged enciphered file fails in the reader of the stream.
  std::shared_ptr<ZqInputStream> OpenFile(const std::string& relativePath) const;
  // The names of the sub-folders of `relativeFolder` ("/"-separated, a trailing "/" allowed):
  // with an index in its order, else of the plain folder in ascending name order. Empty when
  // the folder is missing.
  std::list<std::string> ListFolders(const std::string& relativeFolder) const;

 private:
  std::filesystem::path mDirectory;
};

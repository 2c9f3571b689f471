#include <core/audio/model/TemporaryDirectoryScope.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>

#include <exception>

TemporaryDirectoryScope::TemporaryDirectoryScope()
    : mPath(ZqFileSystemUtils::UniquePath(std::filesystem::temp_directory_path() / "%%%%-%%%%-%%%%-%%%%")) {
  // Private: the folder holds deciphered resources.
  ZqFileSystemUtils::CreatePrivateFolder(mPath);
}

TemporaryDirectoryScope::~TemporaryDirectoryScope() {
  try {
    ZqFileSystemUtils::DeleteFolderRecursivly(mPath);
  } catch (const std::exception& error) {
    ZqPrintError("%s caught exception in destrutor: %s", "TemporaryDirectoryScope::~TemporaryDirectoryScope()",
                 error.what());
  }
}

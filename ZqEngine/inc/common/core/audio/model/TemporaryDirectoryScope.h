#pragma once

#include <filesystem>

// A uniquely named folder "%%%%-%%%%-%%%%-%%%%" (random hexadecimal digits) under the system's
// temporary folder, readable by its owner alone, that lives as long as the object: the
// destructor removes it with everything in it (a failure is logged as "%s caught exception in
// destrutor: %s"). Shared read-only through shared pointers.
class TemporaryDirectoryScope {
 public:
  // Throws the file system's error when the folder cannot be made.
  TemporaryDirectoryScope();
  ~TemporaryDirectoryScope();
  TemporaryDirectoryScope(const TemporaryDirectoryScope&) = delete;
  TemporaryDirectoryScope& operator=(const TemporaryDirectoryScope&) = delete;

  const std::filesystem::path& GetPath() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

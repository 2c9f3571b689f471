#pragma once

#include <string>

// Opens files and URLs that the platform hands to the product (the application's main module).
class FileOpenHandler {
 public:
  virtual ~FileOpenHandler() = default;
  virtual void OpenFile(const std::string& path) = 0;
  // Nothing unless overridden.
  virtual void OpenUrl(const std::string& /*url*/) {}
};

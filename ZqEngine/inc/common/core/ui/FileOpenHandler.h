#pragma once

#include <string>

// Opens files that the user asks the product to open (the application's main module).
class FileOpenHandler {
 public:
  virtual ~FileOpenHandler() = default;
  virtual void OpenFile(const std::string& path) = 0;
};

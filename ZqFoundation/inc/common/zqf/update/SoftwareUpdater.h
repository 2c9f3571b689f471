#pragma once

#include <functional>
#include <string>

// Receives software updates for one product and version. It asks its condition before it
// starts an update.
class SoftwareUpdater {
 public:
  SoftwareUpdater(const std::string& productName, const std::string& productVersion, std::function<bool()> mayUpdate);

  const std::string& GetProductName() const { return mProductName; }
  const std::string& GetProductVersion() const { return mProductVersion; }
  // Whether an update may start now; true when no condition was given.
  bool MayUpdate() const;

 private:
  std::string mProductName;
  std::string mProductVersion;
  std::function<bool()> mMayUpdate;
};

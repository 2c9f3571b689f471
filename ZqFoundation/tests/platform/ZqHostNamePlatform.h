#pragma once

#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <string>
#include <utility>

// The running platform under a host name of the test's choosing, installed while it lives: its
// folders, executables and hardware name stay the real platform's.
class ZqHostNamePlatform : public ZqPlatform {
 public:
  explicit ZqHostNamePlatform(std::string hostname) : mHostname(std::move(hostname)), mOverride(*this) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mReal.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }
  std::string GetHardwareName() const override { return mReal.GetHardwareName(); }
  std::string GetHostname() const override { return mHostname; }

 private:
  ZqPlatform& mReal = *ZqPlatform::GetInstance();
  std::string mHostname;
  ZqScopedPlatformOverride mOverride;
};

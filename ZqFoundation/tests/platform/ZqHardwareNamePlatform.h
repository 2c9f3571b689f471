#pragma once

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

// A platform that reports the given hardware name, or fails to read it. Its folders are one
// folder of this process's own: a shared one could be written by other tests at once.
class ZqHardwareNamePlatform : public ZqPlatform {
 public:
  explicit ZqHardwareNamePlatform(std::string machine, bool fails = false)
      : mMachine(std::move(machine)), mFails(fails) {}
  std::filesystem::path GetDirectory(const SystemDirectory&) const override {
    static const ZqTestTempFolder folder;
    return folder.Path();
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/nonexistent"; }
  std::string GetHardwareName() const override {
    if (mFails) throw std::runtime_error("no hardware name");
    return mMachine;
  }

 private:
  std::string mMachine;
  bool mFails;
};

#pragma once

#include "support/ZqTestTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Points $XDG_DATA_HOME, $XDG_STATE_HOME and $XDG_CONFIG_HOME at fresh folders while it lives
// (so that settings, stores and logs land there), then restores the variables. The user folders
// file of the new configuration folder names "desktop" in it as the desktop, so that nothing is
// written to the real desktop either.
class ZqScopedXdgFolders {
 public:
  ZqScopedXdgFolders() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      mSaved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (mFolder.Path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (mFolder.Path() / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (mFolder.Path() / "config").c_str(), 1);
    std::filesystem::create_directories(mFolder.Path() / "config");
    ZqTestTempFolder::WriteFile(mFolder.Path() / "config" / "user-dirs.dirs",
                                "XDG_DESKTOP_DIR=\"" + (mFolder.Path() / "desktop").string() + "\"\n");
  }
  ~ZqScopedXdgFolders() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (mSaved[i]) {
        ::setenv(kNames[i], mSaved[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  ZqScopedXdgFolders(const ZqScopedXdgFolders&) = delete;
  ZqScopedXdgFolders& operator=(const ZqScopedXdgFolders&) = delete;

  const std::filesystem::path& Path() const { return mFolder.Path(); }

 private:
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
  ZqTestTempFolder mFolder;
  std::vector<std::optional<std::string>> mSaved;
};

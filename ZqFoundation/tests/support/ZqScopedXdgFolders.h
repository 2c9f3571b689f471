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
  ZqScopedXdgFolders();
  ~ZqScopedXdgFolders();
  ZqScopedXdgFolders(const ZqScopedXdgFolders&) = delete;
  ZqScopedXdgFolders& operator=(const ZqScopedXdgFolders&) = delete;

  const std::filesystem::path& Path() const { return mFolder.Path(); }

 private:
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
  ZqTestTempFolder mFolder;
  std::vector<std::optional<std::string>> mSaved;
};

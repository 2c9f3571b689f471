#pragma once

#include "support/ZqTestTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Points $XDG_DATA_HOME, $XDG_STATE_HOME, $XDG_CONFIG_HOME and $XDG_RUNTIME_DIR at fresh folders
// while it lives (so that settings, stores, logs and the user's locks and sockets land there),
// then restores the variables. A runtime folder shared with other tests would share the engine
// lock: a window started beside another test's engine would wait for that engine to quit. The
// user folders file of the new configuration folder names "desktop" in it as the desktop, so that
// nothing is written to the real desktop either.
class ZqScopedXdgFolders {
 public:
  ZqScopedXdgFolders();
  ~ZqScopedXdgFolders();
  ZqScopedXdgFolders(const ZqScopedXdgFolders&) = delete;
  ZqScopedXdgFolders& operator=(const ZqScopedXdgFolders&) = delete;

  const std::filesystem::path& Path() const { return mFolder.Path(); }

 private:
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
  ZqTestTempFolder mFolder;
  std::vector<std::optional<std::string>> mSaved;
};

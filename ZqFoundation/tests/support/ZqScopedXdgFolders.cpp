/*
 * Saves the XDG variables, points them into a temporary folder and puts them back on destruction.
 * Saved values are matched to names by index, so mSaved must follow the order of kNames.
 */
#include "support/ZqScopedXdgFolders.h"

#include <cstdlib>

ZqScopedXdgFolders::ZqScopedXdgFolders() {
  for (const char* name : kNames) {
    const char* value = std::getenv(name);
    // An unset variable is kept as nullopt, apart from one set to an empty string, so that the
    // destructor removes it.
    mSaved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("XDG_DATA_HOME", (mFolder.Path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (mFolder.Path() / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (mFolder.Path() / "config").c_str(), 1);
  // Only the user may enter it, as for a session's own (Qt refuses another mode).
  std::filesystem::create_directories(mFolder.Path() / "runtime");
  std::filesystem::permissions(mFolder.Path() / "runtime", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (mFolder.Path() / "runtime").c_str(), 1);
  std::filesystem::create_directories(mFolder.Path() / "config");
  ZqTestTempFolder::WriteFile(mFolder.Path() / "config" / "user-dirs.dirs",
                              "XDG_DESKTOP_DIR=\"" + (mFolder.Path() / "desktop").string() + "\"\n");
}

// This body runs before mFolder is destroyed, so the variables are restored before the folder's
// own destructor runs.
ZqScopedXdgFolders::~ZqScopedXdgFolders() {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (mSaved[i]) {
      ::setenv(kNames[i], mSaved[i]->c_str(), 1);
    } else {
      ::unsetenv(kNames[i]);
    }
  }
}

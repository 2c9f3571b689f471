#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include <zqf/error/ZqException.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  throw ZqException("No home folder");
}

// XDG: a variable that is unset, empty or not absolute is ignored.
std::filesystem::path StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return state;
  }
  return HomeFolder() / ".local" / "state";
}

std::filesystem::path DataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return data;
  }
  return HomeFolder() / ".local" / "share";
}

// Read on every call, so that the folder follows the environment, and made when missing.
std::filesystem::path LogFolder() {
  std::filesystem::path folder = StateFolder() / "Brellix" / "Logs";
  std::filesystem::create_directories(folder);
  return folder;
}

// The program's own data (stores, settings files), one folder per program as the desktop keeps
// one per application identifier. Read on every call and made when missing.
std::filesystem::path SettingsFolder() {
  std::filesystem::path folder =
      DataFolder() / "Brellix" / std::filesystem::read_symlink("/proc/self/exe").filename();
  std::filesystem::create_directories(folder);
  return folder;
}

// Files the program reads and never writes (protected resources); not made when missing.
std::filesystem::path ResourcesFolder() { return DataFolder() / "Brellix" / "Resources"; }

}  // namespace

ZqLinuxPlatform::ZqLinuxPlatform() { LogFolder(); }

std::filesystem::path ZqLinuxPlatform::GetDirectory(const SystemDirectory& kind) const {
  switch (kind) {
    case SystemDirectory::Home:
      return HomeFolder();
    case SystemDirectory::Logs:
      return LogFolder();
    case SystemDirectory::Settings:
      return SettingsFolder();
    case SystemDirectory::Resources:
      return ResourcesFolder();
    case SystemDirectory::Temporary:
      return std::filesystem::temp_directory_path();
    default:
      throw ZqException("Unknown directory: " + std::to_string(static_cast<int>(kind)));
  }
}

std::filesystem::path ZqLinuxPlatform::GetProductExecutablePath(std::string name) const {
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  if (name.empty()) {
    return executable;
  }
  return executable.parent_path() / name;
}

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One line of a mountinfo file (proc(5)): which device is mounted where, with what file system.
struct ZqLinuxMount {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;        // the folder of the file system mounted here
  std::string mountPoint;  // unescaped ("\040" is a blank)
  std::string fileSystemType;
  std::string source;

  bool operator==(const ZqLinuxMount&) const = default;
};

// The mounts of a mountinfo file ("/proc/self/mountinfo" for this process's namespace), in file
// order. Lines that do not have the file's shape are skipped; a file that cannot be read gives
// nothing.
std::vector<ZqLinuxMount> ZqReadLinuxMounts(const std::filesystem::path& mountInfo);
// One line's fields; false when the line does not have the shape of a mountinfo line.
bool ZqParseLinuxMountLine(const std::string& line, ZqLinuxMount& mount);

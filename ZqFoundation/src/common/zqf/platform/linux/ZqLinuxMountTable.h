#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The mounted volumes as the kernel lists them in /proc/self/mountinfo.
class ZqLinuxMountTable {
 public:
  struct Mount {
    std::filesystem::path mountPoint;
    std::string fileSystemType;  // "ext4", "vfat", ...
    std::string source;          // the device or what stands for it ("/dev/sdb1", "tmpfs")
    std::filesystem::path root;  // the part of the file system mounted there ("/" for all of it)
    std::string options;         // the mount's own options ("rw,nosuid")
    uint32_t major = 0;          // the device numbers of the file system
    uint32_t minor = 0;

    bool operator==(const Mount&) const = default;
  };

  // The mounts of `sourceRoot`/proc/self/mountinfo in the file's order; empty when it cannot be
  // read.
  static ZqLinuxMountTable Read(const std::filesystem::path& sourceRoot);
  // The mounts of a mountinfo file.
  static ZqLinuxMountTable ReadFile(const std::filesystem::path& mountInfo);
  // The mounts of mountinfo text. Lines that do not have mountinfo's form are left out; the
  // escapes \040, \011, \012 and \134 are decoded.
  static ZqLinuxMountTable Parse(const std::string& text);

  const std::vector<Mount>& GetMounts() const { return mMounts; }
  // The mount that holds the absolute `path`: the deepest mount point that is the path or one of
  // its parents, the last listed among equals (it covers the earlier ones). Compared lexically.
  std::optional<Mount> FindMountHolding(const std::filesystem::path& path) const;
  // The mount whose mount point is `mountPoint` (the last listed: it covers the earlier ones).
  std::optional<Mount> FindMountAt(const std::filesystem::path& mountPoint) const;

  // FAT ("vfat", "msdos") and exFAT ("exfat") volumes are the removable ones.
  static bool IsRemovableFileSystem(const std::string& type);

 private:
  std::vector<Mount> mMounts;
};

#pragma once

#include <filesystem>
#include <string>

// The state file beside the temporary path P of a download from a recording server (P is
// usually the output path followed by ".zqdownload"): which server and which remote item the
// download belongs to, so that an interrupted download can be resumed or cleaned away at the
// next start. The file P + ".inprogress" holds three texts, each an unsigned 64-bit
// little-endian length and that many bytes; it is written as P + ".tmpprogress" and renamed
// into place, so readers see a whole old or a whole new file. Static operations; no lock.
class ZqDownloadState {
 public:
  struct Instance {
    std::string hostName;
    std::string protocol;  // "http:" or "https:"
    std::string remotePath;

    bool operator==(const Instance&) const = default;
  };

  static std::filesystem::path GetStateFilePath(const std::filesystem::path& path);
  static std::filesystem::path GetTmpFilePath(const std::filesystem::path& path);
  // P + ".inprogress" exists (of any kind); errors other than its absence throw the file
  // system's exception.
  static bool HasStateForFile(const std::filesystem::path& path);
  // File stream failures pass on; no state file changes then.
  static void StoreStateInstance(const std::filesystem::path& path, const Instance& instance);
  // Fails as the file stream does: an absent file, and one shorter than its lengths announce
  // (the end-of-stream failure), which is never given more memory than it holds.
  static Instance GetStateInstance(const std::filesystem::path& path);
  // Removes the state file, the temporary state file and P with everything below it; missing
  // entries are passed over, other file-system errors throw.
  static void Cleanup(const std::filesystem::path& path);
};

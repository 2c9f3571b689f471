#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Unpacks a gzip-compressed tar archive into a folder, member by member as ZqTarGzReader reads
// them, within bounds that are checked before each member is written: the bytes the members take
// on disk, their number, and where they lie. Files are written with their permission bits less
// the set-id and sticky bits and less write access for others, always readable and writable by
// the owner; folders as 0755. A member is never written through a link, and a file that appears
// twice is refused.
//
// Throws ZqException: InvalidInput for what ZqTarGzReader refuses and for a bound passed, the
// errno's kind when the folder cannot be written (a full disk). What was written before the
// throw stays in the folder: unpack into a folder of your own and remove it on failure.
class ZqTarGzExtractor {
 public:
  struct Limits {
    // The most the members may take: each file's size rounded up to 4096 bytes, and 4096 bytes
    // for each file and folder.
    uint64_t maxBytes = 0;
    uint64_t maxMembers = 0;
    // When not empty, every member must be this top folder or lie below it.
    std::string topFolder;
  };
  struct Result {
    uint64_t bytes = 0;  // counted as for Limits::maxBytes
    uint64_t members = 0;
  };

  // Unpacks the archive file into the folder, which must exist.
  static Result Extract(const std::filesystem::path& archive, const std::filesystem::path& folder,
                        const Limits& limits);
};

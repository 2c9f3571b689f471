#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Reads the members of a gzip-compressed tar archive one at a time, in the ustar, GNU and pax
// forms that tar writes (long names included), and refuses what cannot be unpacked safely before
// any of its data is read: members other than regular files and folders (hard and symbolic
// links, devices, FIFOs, sparse and multi-volume members), paths that are absolute or climb out
// with "..", headers whose checksum is wrong, and names or extended headers beyond the bounds
// below. Concatenated gzip members are read as one stream, as gzip does; the archive ends at its
// first zero block, and nothing after it is decompressed.
//
// Every refusal and every damaged or truncated archive throws ZqException (InvalidInput) whose
// text says why, naming the member ("\"a/link\" is a symbolic link: only files and folders are
// unpacked"); a file that cannot be read throws the errno's kind. One thread at a time.
class ZqTarGzReader {
 public:
  // Longest member path, and longest extended (pax) header, that the reader takes.
  static constexpr size_t kMaxPathBytes = 4096;
  static constexpr size_t kMaxExtendedHeaderBytes = 65536;
  // Extended headers (pax, GNU long names) that may stand before one member.
  static constexpr int kMaxExtendedHeadersPerMember = 8;

  struct Member {
    enum class Kind { File, Folder };
    Kind kind = Kind::File;
    // Relative, "/"-separated, without empty, "." or ".." components; never empty.
    std::string path;
    // Bytes of a file's data; 0 for a folder.
    uint64_t size = 0;
    // The permission bits of the header (07777).
    uint32_t mode = 0;
  };

  // Reads the archive file. Throws when it cannot be opened.
  static std::unique_ptr<ZqTarGzReader> OpenFile(const std::filesystem::path& path);
  // Reads bytes in memory, which must outlive the reader.
  static std::unique_ptr<ZqTarGzReader> OpenMemory(const void* data, size_t size);

  ~ZqTarGzReader();
  ZqTarGzReader(const ZqTarGzReader&) = delete;
  ZqTarGzReader& operator=(const ZqTarGzReader&) = delete;

  // The next member, or nothing at the archive's end. Data of the member before that was not
  // read is skipped.
  std::optional<Member> Next();
  // Up to `size` bytes of the current file's data; 0 once all of it has been read.
  size_t ReadData(void* into, size_t size);

 private:
  struct Source;
  explicit ZqTarGzReader(std::unique_ptr<Source> source);

  // Decompressed bytes: exactly `size` of them, or a throw for an archive that ends sooner.
  void ReadExactly(void* into, size_t size, const char* where);
  void Skip(uint64_t size, const char* where);

  std::unique_ptr<Source> mSource;
  uint64_t mDataLeft = 0;
  uint64_t mPaddingLeft = 0;
  bool mEnded = false;
};

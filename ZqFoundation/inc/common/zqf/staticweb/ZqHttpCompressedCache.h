#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The raw DEFLATE form (RFC 1951: no zlib header, no checksum) of one file's bytes.
struct DeflateStream {
  // The compressor's output buffer; the stream is its first `size` bytes.
  std::vector<uint8_t> data;
  uint64_t size = 0;
};

// The process-wide cache of the compressed forms of the files the static web servers send with
// "Content-Encoding: deflate": at most 500,000,000 compressed bytes, the least recently used
// dropped first. An entry serves only while its file keeps the size, modification time, device
// and inode it was made from (a file replaced under its name is another file); otherwise the file is read and
// compressed again. Any thread; files are read and compressed without the cache's lock held (two misses of one file at
// once may both compress it; one result is kept).
class ZqHttpCompressedCache {
 public:
  static constexpr uint64_t kMaxBytes = 500000000;

  // Made on first use, kept until the process ends.
  static ZqHttpCompressedCache* GetInstance();

  // The file's compressed form, from the cache or made now. Throws std::filesystem::
  // filesystem_error for a file that cannot be sized (missing, or a folder); a miss counts.
  std::shared_ptr<const DeflateStream> GetDeflateStream(const std::filesystem::path& path);
  // Reads and compresses the file (level 6, 32 KiB window, memory level 9); touches no member.
  static std::shared_ptr<const DeflateStream> CreateDeflateStream(const std::filesystem::path& path);

  // Logs "ZqLRUCache cache hit ratio: <hits>/<lookups> (<percent>%)" (-1 % before any lookup).
  void PrintRatio() const;
  int64_t GetHits() const { return mHits.load(); }
  int64_t GetMisses() const { return mMisses.load(); }
  uint64_t GetTotalBytes() const;

 private:
  ZqHttpCompressedCache() = default;

  struct Stamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Stamp& other) const {
      return size == other.size && modified == other.modified && device == other.device && inode == other.inode;
    }
  };
  struct Entry {
    std::filesystem::path path;
    Stamp stamp;
    std::shared_ptr<const DeflateStream> stream;
  };
  using Recency = std::list<Entry>;  // most recently used first

  // Throws std::filesystem::filesystem_error for a file that cannot be sized.
  static Stamp StampOf(const std::filesystem::path& path);
  // Under the lock.
  void Erase(std::map<std::filesystem::path, Recency::iterator>::iterator entry);

  mutable std::mutex mMutex;
  Recency mRecency;
  std::map<std::filesystem::path, Recency::iterator> mIndex;
  std::atomic<int64_t> mHits{0};
  std::atomic<int64_t> mMisses{0};
  uint64_t mTotalBytes = 0;
};

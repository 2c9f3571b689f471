#pragma once

// Records the fsync and fdatasync calls of the test program while a ZqScopedFileSyncCounter
// lives, per file (device and inode, so a file keeps its record when it is renamed), with the
// file's size at each call. The calls still reach the kernel.
//
// Include this header in exactly one source file of a test program: it defines fsync and
// fdatasync for the whole program in place of the C library's, so that the code under test,
// linked into the program, calls these.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

class ZqScopedFileSyncCounter {
 public:
  ZqScopedFileSyncCounter() {
    ZqScopedFileSyncCounter* expected = nullptr;
    if (!Active().compare_exchange_strong(expected, this)) {
      throw std::logic_error("ZqScopedFileSyncCounter: another counter is in place");
    }
  }
  ~ZqScopedFileSyncCounter() { Active() = nullptr; }
  ZqScopedFileSyncCounter(const ZqScopedFileSyncCounter&) = delete;
  ZqScopedFileSyncCounter& operator=(const ZqScopedFileSyncCounter&) = delete;

  // The file's size at each sync of the file or folder now at `path` (links followed), in
  // order; empty when it was never synced or does not exist.
  std::vector<int64_t> SizesAtSyncs(const std::filesystem::path& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      return {};
    }
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mSyncs.find({info.st_dev, info.st_ino});
    return found == mSyncs.end() ? std::vector<int64_t>{} : found->second;
  }
  size_t Syncs(const std::filesystem::path& path) const { return SizesAtSyncs(path).size(); }

  // Called by the fsync and fdatasync below.
  static void Record(int fd) {
    ZqScopedFileSyncCounter* counter = Active().load();
    struct stat info {};
    if (counter == nullptr || ::fstat(fd, &info) != 0) {
      return;
    }
    std::lock_guard<std::mutex> lock(counter->mMutex);
    counter->mSyncs[{info.st_dev, info.st_ino}].push_back(static_cast<int64_t>(info.st_size));
  }

 private:
  static std::atomic<ZqScopedFileSyncCounter*>& Active() {
    static std::atomic<ZqScopedFileSyncCounter*> active{nullptr};
    return active;
  }

  mutable std::mutex mMutex;
  std::map<std::pair<dev_t, ino_t>, std::vector<int64_t>> mSyncs;
};

extern "C" int fsync(int fd) {
  ZqScopedFileSyncCounter::Record(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  ZqScopedFileSyncCounter::Record(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

#pragma once

#include <zqf/platform/ZqDiskUnmounter.h>

#include <filesystem>
#include <mutex>
#include <thread>

// Unmounts a volume through udisks ("udisksctl unmount") when the tool is installed and the
// volume is a block device, else (or when udisks refuses) with umount2. Never forced: a volume
// with files still open on it is busy, stays mounted and is reported false (and logged as busy).
// The outcome is reported on a worker thread that the object owns; destruction waits for it.
class ZqLinuxDiskUnmounter : public ZqDiskUnmounter {
 public:
  explicit ZqLinuxDiskUnmounter(std::filesystem::path volume);
  ~ZqLinuxDiskUnmounter() override;

  void Run(Callback callback) override;
  bool IsDone() const;

  // The source (device) mounted at `mountPoint` per /proc/self/mountinfo; empty when none.
  static std::string FindMountSource(const std::filesystem::path& mountPoint);

 private:
  void Unmount();

  const std::filesystem::path volume_;
  mutable std::mutex mutex_;
  Callback callback_;
  bool done_ = false;
  std::thread worker_;
};

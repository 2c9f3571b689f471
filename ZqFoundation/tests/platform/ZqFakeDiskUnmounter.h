#pragma once

#include <zqf/platform/ZqDiskUnmounter.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

// An unmounter for tests: unmounts nothing and reports a chosen outcome from its own thread,
// as the platform's unmounter does. Install it with a ZqScopedDiskUnmounterFactory.
class ZqFakeDiskUnmounter : public ZqDiskUnmounter {
 public:
  ZqFakeDiskUnmounter(std::filesystem::path volume, bool outcome);
  // Waits for a pending report.
  ~ZqFakeDiskUnmounter() override;

  void Run(Callback callback) override;

  const std::filesystem::path& GetVolume() const { return volume_; }
  int GetRunCount() const;

 private:
  const std::filesystem::path volume_;
  const bool outcome_;
  mutable std::mutex mutex_;
  int runCount_ = 0;
  std::thread reporter_;
};

#pragma once

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/stream/block/BlockInputStream.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class StreamDataBlock;

// The health monitor of one array's microphones: a consumer of the array's audio blocks that
// takes them in while active. It keeps the count of blocks taken in and names its array by serial
// number in its log lines. Its statistics are stable once it has taken in the options' stable
// block count; the stable signal fires then, once, on the thread that delivered that block. The
// analysis that switches microphones off is not part of it yet. Every operation may be called
// from any thread.
class MicrophoneMonitor : public BlockInputStream::StreamBlockConsumer {
 public:
  // Active from construction.
  MicrophoneMonitor(MicrophoneMonitorOptions options, bool loggingEnabled, std::string arraySerialNumber);
  ~MicrophoneMonitor() override;

  // Counts the block while active; ignores it otherwise.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  void SetActive(bool active);
  bool IsActive() const { return mActive.load(); }

  const MicrophoneMonitorOptions& GetOptions() const { return mOptions; }
  bool IsLoggingEnabled() const { return mLoggingEnabled; }
  const std::string& GetArraySerialNumber() const { return mArraySerialNumber; }
  // Blocks taken in while active.
  uint64_t GetMonitoredBlockCount() const { return mMonitoredBlocks.load(); }
  bool IsStable() const { return mMonitoredBlocks.load() >= mOptions.stableBlockCount; }
  // The slot runs when the monitor turns stable (not for a monitor that is stable already).
  ZqScopedConnection ConnectToIsStableSignal(std::function<void()> slot);

 private:
  struct StableSignal;
  const MicrophoneMonitorOptions mOptions;
  const bool mLoggingEnabled;
  const std::string mArraySerialNumber;
  std::atomic<bool> mActive{true};
  std::atomic<uint64_t> mMonitoredBlocks{0};
  const std::unique_ptr<StableSignal> mStableSignal;
};

#pragma once

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/stream/block/BlockInputStream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class StreamDataBlock;

// The health monitor of one array's microphones: a consumer of the array's audio blocks that
// takes them in while active. It keeps the count of blocks taken in and names its array by serial
// number in its log lines. The analysis that switches microphones off is not part of it yet.
// Every operation may be called from any thread.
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

 private:
  const MicrophoneMonitorOptions mOptions;
  const bool mLoggingEnabled;
  const std::string mArraySerialNumber;
  std::atomic<bool> mActive{true};
  std::atomic<uint64_t> mMonitoredBlocks{0};
};

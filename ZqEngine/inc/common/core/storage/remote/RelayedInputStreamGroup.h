#pragma once

#include <core/stream/block/ArrayInputStreamGroup.h>

#include <functional>
#include <memory>
#include <vector>

class MicrophoneMonitor;
class RelayedBlockInputStream;
class StreamGroupMetaData_4_X;
struct SystemEvent;

// One stream group of a relayed source, rebuilt from the relay's metadata. A microphone-array
// group has the array configuration of its attributes and a microphone monitor on its first
// array-audio stream, whose system events go to `monitorEvents` when the source is live.
class RelayedInputStreamGroup : public ArrayInputStreamGroup {
 public:
  // Throws the key-value list's error for a microphone-array group without "ArraySerial".
  RelayedInputStreamGroup(std::shared_ptr<StreamGroupMetaData_4_X> metaData, uint64_t groupIndex, bool live,
                          std::function<void(const SystemEvent&)> monitorEvents);
  ~RelayedInputStreamGroup() override;

  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override { return mArrayConfiguration; }
  std::shared_ptr<ArrayConfiguration> GetMutableArrayConfiguration() const { return mArrayConfiguration; }

  // Null for an index out of range.
  std::shared_ptr<RelayedBlockInputStream> GetRelayedStream(uint64_t streamIndex) const;
  std::shared_ptr<MicrophoneMonitor> GetMicrophoneMonitor() const { return mMonitor; }
  bool IsLive() const { return mLive; }

 private:
  std::shared_ptr<StreamGroupMetaData_4_X> mMetaData;
  bool mLive;
  std::shared_ptr<ArrayConfiguration> mArrayConfiguration;
  std::vector<std::shared_ptr<RelayedBlockInputStream>> mStreams;
  std::shared_ptr<MicrophoneMonitor> mMonitor;
  std::shared_ptr<BlockInputStream> mMonitoredStream;
};

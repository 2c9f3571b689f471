#pragma once

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/storage/sync/FileDataReceiver.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class MicrophoneMonitor;
class StreamsStorageSynchronizer;

// One stored stream group of a recording as an input stream group: its streams are file data
// receivers registered with the synchroniser, added one by one with AddFileReceiver. A group of
// "Type" "MicrophoneArray" has the array configuration built from its attributes and a
// microphone monitor (named by the group's "ArraySerial"), which consumes the group's first
// "ArrayAudio" stream as soon as that stream is added: directly on the delivering thread when
// the options' mode is 1, through the stream's lossy delivery otherwise.
//
// Threads: every operation may be called from any thread.
class FileStreamConnection : public ArrayInputStreamGroup {
 public:
  // Reads the group's attributes. For an array group builds the configuration
  // (ArrayConfiguration::Create, whose errors pass out) and follows its updates. The group
  // index is fixed.
  FileStreamConnection(uint64_t groupIndex, std::shared_ptr<StreamsStorageSynchronizer> synchronizer,
                       MicrophoneMonitorOptions options);
  ~FileStreamConnection() override;

  // Creates the receiver of stream (group index, streamIndex) with the transform and keeps it.
  // Each stream index is added once. FileDataReceiver::Create's errors pass out (a standard
  // exception; nothing is added then).
  void AddFileReceiver(uint64_t streamIndex, FileDataReceiver::Transform transform);

  // The synchroniser's attributes of the group, read anew at each call.
  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  // The receivers in stream order.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  // The current index is accepted and changes nothing; another throws std::runtime_error
  // "virtual void FileStreamConnection::SetGroupIndex(size_t): Changing group index on files is
  // not supported."
  void SetGroupIndex(uint64_t groupIndex) override;
  // Throws std::runtime_error "Not allowed: This stream has no audio" for a group that is no
  // array.
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override;

  MicrophoneMonitorOptions GetMicrophoneMonitorOptions() const { return mOptions; }
  // Switches the monitor on or off; throws std::runtime_error "void
  // FileStreamConnection::SetMicrophoneMonitorActive(bool) not array stream." without one.
  void SetMicrophoneMonitorActive(bool active);
  // The monitor of an array group; empty otherwise.
  std::shared_ptr<MicrophoneMonitor> GetMicrophoneMonitor() const { return mMicrophoneMonitor; }

 private:
  void ElementsUpdated();

  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
  MicrophoneMonitorOptions mOptions;
  std::shared_ptr<ArrayConfiguration> mArrayConfiguration;  // empty for a group that is no array
  ZqScopedConnection mUpdateConnection;
  mutable std::recursive_mutex mReceiversMutex;
  std::map<uint64_t, std::shared_ptr<FileDataReceiver>> mReceivers;  // by stream index
  // Taken before the receivers' lock, never after it.
  std::mutex mMonitorMutex;
  std::shared_ptr<MicrophoneMonitor> mMicrophoneMonitor;  // empty for a group that is no array
  std::shared_ptr<BlockInputStream> mMonitoredStream;     // under mMonitorMutex; set once attached
};

/*
 * Presents one stream group of a recording and owns a FileDataReceiver per stream index. For a
 * group of type MicrophoneArray it also builds the array configuration and a microphone monitor,
 * and attaches the monitor to the first array stream it finds. Changes to the configuration reach
 * the receivers as a flag for their coming blocks. One mutex guards the receiver map and another
 * the monitored stream.
 */
#include <core/storage/sync/FileStreamConnection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <utility>

FileStreamConnection::FileStreamConnection(uint64_t groupIndex,
                                           std::shared_ptr<StreamsStorageSynchronizer> synchronizer,
                                           MicrophoneMonitorOptions options)
    : mSynchronizer(std::move(synchronizer)), mOptions(options) {
  // Checked first because the attribute lookup below dereferences the synchroniser, as
  // GetInputStreamGroupAttributes does on later calls too.
  if (!mSynchronizer) {
    throw std::invalid_argument("FileStreamConnection: no synchroniser");
  }
  // The base's index; its streams do not exist yet.
  InputStreamGroup::SetGroupIndex(groupIndex);
  // Needs the group index set just above, since the lookup goes by GetGroupIndex().
  const ZqKeyValueList attributes = GetInputStreamGroupAttributes();
  // Any other group keeps a null configuration and monitor, which makes GetArrayConfiguration and
  // SetMicrophoneMonitorActive throw.
  if (!attributes.HasKey("Type") || attributes.Get("Type").GetString() != "MicrophoneArray") {
    return;
  }
  mArrayConfiguration = ArrayConfiguration::Create(attributes);
  // The callback captures this, so the connection must end before the object does; the destructor
  // drops it first.
  mUpdateConnection = mArrayConfiguration->ConnectToUpdateSignal([this](ArrayConfiguration*) { ElementsUpdated(); });
  // A recording's monitor raises no system events.
  mMicrophoneMonitor =
      std::make_shared<MicrophoneMonitor>(mOptions, false, attributes.Get("ArraySerial").GetString(), nullptr);
  mArrayConfiguration->SetManagingMicrophoneMonitor(mMicrophoneMonitor);
}

FileStreamConnection::~FileStreamConnection() {
  mUpdateConnection = ZqScopedConnection();
  {
    std::lock_guard<std::mutex> lock(mMonitorMutex);
    // The monitored stream is set only when a monitor exists, so the monitor is dereferenced here
    // without a check.
    if (mMonitoredStream) {
      try {
        mMonitoredStream->RemoveConsumer(*mMicrophoneMonitor);
      } catch (const std::exception& e) {
        ZqPrintError("%s: %s", "virtual FileStreamConnection::~FileStreamConnection()", e.what());
      }
      mMonitoredStream.reset();
    }
  }
  // The receivers end outside the lock: each leaves the synchroniser under the synchroniser's lock,
  // which the synchroniser holds while its blocks reach ElementsUpdated, which takes this one.
  std::map<uint64_t, std::shared_ptr<FileDataReceiver>> receivers;
  {
    std::lock_guard<std::recursive_mutex> lock(mReceiversMutex);
    receivers.swap(mReceivers);
  }
}

void FileStreamConnection::SetMicrophoneMonitorActive(bool active) {
  if (!mMicrophoneMonitor) {
    throw std::runtime_error("void FileStreamConnection::SetMicrophoneMonitorActive(bool) not array stream.");
  }
  mMicrophoneMonitor->SetActive(active);
}

void FileStreamConnection::AddFileReceiver(uint64_t streamIndex, FileDataReceiver::Transform transform) {
  // The receiver joins the synchroniser, and one it replaces leaves it, outside the lock: the
  // synchroniser holds its own lock while its blocks reach ElementsUpdated, which takes this one.
  std::shared_ptr<FileDataReceiver> receiver = FileDataReceiver::Create(
      StreamIdentifier{GetGroupIndex(), streamIndex}, mSynchronizer, mArrayConfiguration, std::move(transform));
  {
    std::lock_guard<std::recursive_mutex> lock(mReceiversMutex);
    // For a new index, operator[] first creates a null entry, which the swap fills before the lock
    // is released. ElementsUpdated therefore never meets a null receiver and calls through each
    // entry unchecked.
    std::swap(mReceivers[streamIndex], receiver);
  }
  receiver.reset();
  if (!mMicrophoneMonitor) {
    return;
  }
  std::lock_guard<std::mutex> lock(mMonitorMutex);
  // The monitor listens to one stream only: once one is attached, receivers added later leave it
  // as it is.
  if (mMonitoredStream) {
    return;
  }
  if (std::shared_ptr<BlockInputStream> audio = GetFirstBlockInputStreamOfType(ArrayDataBlock::kStreamType)) {
    audio->AddConsumer(*mMicrophoneMonitor,
                       mOptions.bufferReadyContext == 1 ? BlockInputStream::Direct : BlockInputStream::Lossy);
    // Recorded only after AddConsumer has returned, so the destructor does not remove a monitor
    // whose attachment threw.
    mMonitoredStream = std::move(audio);
  }
}

ZqKeyValueList FileStreamConnection::GetInputStreamGroupAttributes() const {
  return mSynchronizer->GetInputStreamGroupAttributes(GetGroupIndex());
}

std::vector<std::shared_ptr<BlockInputStream>> FileStreamConnection::GetBlockInputStreams() const {
  // The result is a snapshot in ascending stream index. Its entries share ownership, so the caller
  // can use them after the lock is released.
  std::lock_guard<std::recursive_mutex> lock(mReceiversMutex);
  std::vector<std::shared_ptr<BlockInputStream>> streams;
  streams.reserve(mReceivers.size());
  for (const auto& entry : mReceivers) {
    streams.push_back(entry.second);
  }
  return streams;
}

void FileStreamConnection::SetGroupIndex(uint64_t groupIndex) {
  if (groupIndex != GetGroupIndex()) {
    throw std::runtime_error(
        "virtual void FileStreamConnection::SetGroupIndex(size_t): Changing group index on files is not supported.");
  }
}

std::shared_ptr<const ArrayConfiguration> FileStreamConnection::GetArrayConfiguration() const {
  if (!mArrayConfiguration) {
    throw std::runtime_error("Not allowed: This stream has no audio");
  }
  return mArrayConfiguration;
}

void FileStreamConnection::ElementsUpdated() {
  std::lock_guard<std::recursive_mutex> lock(mReceiversMutex);
  for (const auto& entry : mReceivers) {
    entry.second->SetElementsUpdated();
  }
}

/*
 * Turns the metadata of one stream group into relayed block streams and, for a microphone array,
 * attaches a health monitor to its audio. The constructor does all the wiring: the attributes
 * decide whether there is an array configuration, the configuration decides whether there is a
 * monitor, and the monitor consumes the group's first array data stream. The destructor undoes
 * that last link.
 */
#include <core/storage/remote/RelayedInputStreamGroup.h>

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/health/MicrophoneMonitorOptions.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/storage/remote/RelayedBlockInputStream.h>
#include <core/stream/block/ArrayDataBlock.h>

#include <utility>

RelayedInputStreamGroup::RelayedInputStreamGroup(std::shared_ptr<StreamGroupMetaData_4_X> metaData, uint64_t groupIndex,
                                                 bool live, std::function<void(const SystemEvent&)> monitorEvents)
    : mMetaData(std::move(metaData)), mLive(live) {
  InputStreamGroup::SetGroupIndex(groupIndex);
  const ZqKeyValueList attributes = GetInputStreamGroupAttributes();
  const bool isArray = attributes.HasKey("Type") && attributes.Get("Type").GetString() == "MicrophoneArray";
  if (isArray) {
    mArrayConfiguration = ArrayConfiguration::Create(attributes);
  }
  for (uint64_t i = 0; i < mMetaData->GetStreamCount(); ++i) {
    // Stream i lands at position i, which GetRelayedStream relies on. Each stream also gets a raw
    // pointer to this group, which does not keep the group alive.
    mStreams.push_back(std::make_shared<RelayedBlockInputStream>(mMetaData->GetStreamMetaData(i), this,
                                                                 StreamIdentifier{groupIndex, i}));
  }
  if (mArrayConfiguration) {
    MicrophoneMonitorOptions options;
    options.bufferReadyContext = 0;
    options.complexity = DefaultMicMonitorComplexityForPlatform();
    mMonitor = std::make_shared<MicrophoneMonitor>(options, live, attributes.Get("ArraySerial").GetString(),
                                                   std::move(monitorEvents));
    mArrayConfiguration->SetManagingMicrophoneMonitor(mMonitor);
    // A group without array audio has nothing to monitor.
    mMonitoredStream = GetFirstBlockInputStreamOfType(ArrayDataBlock::kStreamType);
    if (mMonitoredStream) {
      mMonitoredStream->AddConsumer(*mMonitor, BlockInputStream::Lossy);
    }
  }
}

RelayedInputStreamGroup::~RelayedInputStreamGroup() {
  // The stream took the monitor by reference and can outlive this group through a shared pointer,
  // so it must let go of the monitor before the members are destroyed.
  if (mMonitoredStream && mMonitor) {
    mMonitoredStream->RemoveConsumer(*mMonitor);
  }
}

ZqKeyValueList RelayedInputStreamGroup::GetInputStreamGroupAttributes() const { return mMetaData->GetAttributes(); }

std::vector<std::shared_ptr<BlockInputStream>> RelayedInputStreamGroup::GetBlockInputStreams() const {
  return {mStreams.begin(), mStreams.end()};
}

// With three streams, index 2 gives the last one and index 3 gives null.
std::shared_ptr<RelayedBlockInputStream> RelayedInputStreamGroup::GetRelayedStream(uint64_t streamIndex) const {
  return streamIndex < mStreams.size() ? mStreams[streamIndex] : nullptr;
}

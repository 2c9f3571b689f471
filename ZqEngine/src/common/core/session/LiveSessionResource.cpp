#include <core/session/LiveSessionResource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/source/array/ConnectedArrayDevice.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <map>
#include <utility>

namespace {

constexpr const char* kMicrophoneArray = "MicrophoneArray";
constexpr const char* kExternalVideoFeed = "ExternalVideoFeed";

}  // namespace

LiveSessionResource::LiveSessionResource(ZqEngine* engine, std::shared_ptr<SourceQueryResult> liveSources)
    : mEngine(engine), mLiveSources(std::move(liveSources)), mTerminateCtx(std::make_shared<WillTerminateCtx>()) {}

LiveSessionResource::~LiveSessionResource() {
  // A handler still running would use this object: wait for it and stop the others.
  EndHandlers();
}

void LiveSessionResource::EndHandlers() {
  std::unique_lock<std::shared_mutex> lock(mTerminateCtx->mutex);
  mTerminateCtx->terminated = true;
}

std::shared_lock<std::shared_mutex> LiveSessionResource::HoldWhileLive(const std::shared_ptr<WillTerminateCtx>& ctx) {
  std::shared_lock<std::shared_mutex> lock;
  if (!ctx) return lock;
  lock = std::shared_lock<std::shared_mutex>(ctx->mutex, std::try_to_lock);
  if (lock.owns_lock() && ctx->terminated) lock.unlock();
  return lock;
}

std::shared_ptr<SourceQueryResult> LiveSessionResource::LoadLiveSources() const {
  std::lock_guard<std::mutex> lock(mLiveSourcesMutex);
  return mLiveSources;
}

void LiveSessionResource::SetupForSession(Session&) {
  const std::shared_ptr<SourceQueryResult> sources = LoadLiveSources();
  if (sources) {
    // The slot reads this object only once it holds the context: the object may be gone by then.
    ZqSlot<void()> slot([this, ctx = std::weak_ptr<WillTerminateCtx>(mTerminateCtx)] {
      const std::shared_ptr<WillTerminateCtx> held = ctx.lock();
      const auto lock = HoldWhileLive(held);
      if (lock.owns_lock()) UpdateSourceList();
    });
    slot.track_foreign(std::weak_ptr<WillTerminateCtx>(mTerminateCtx));
    mListConnections.push_back(sources->ConnectToListUpdated(slot));
  }
  UpdateSourceList();
}

void LiveSessionResource::SessionWillTerminate() {
  EndHandlers();
  {
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    mTriggerConnection = ZqScopedConnection();
  }
  mListConnections.clear();
  std::shared_ptr<SourceQueryResult> released;
  {
    std::lock_guard<std::mutex> lock(mLiveSourcesMutex);
    released = std::exchange(mLiveSources, nullptr);
  }
  released.reset();
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
  {
    std::lock_guard<std::mutex> lock(mSynchronizerMutex);
    synchronizer = std::exchange(mSynchronizer, nullptr);
  }
  // Released outside the lock: the synchroniser unsubscribes its buffers from their streams.
  synchronizer.reset();
}

void LiveSessionResource::UpdateSourceList() {
  {
    std::lock_guard<std::mutex> lock(mUpdateMutex);
    mUpdatePending = true;
    if (mUpdating) return;
    mUpdating = true;
  }
  try {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mUpdateMutex);
        if (!mUpdatePending) {
          mUpdating = false;
          return;
        }
        mUpdatePending = false;
      }
      ApplySourceList();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mUpdateMutex);
    mUpdating = false;
    throw;
  }
}

void LiveSessionResource::ApplySourceList() {
  const std::shared_ptr<SourceQueryResult> liveSources = LoadLiveSources();
  if (!liveSources) {
    return;
  }
  std::vector<std::shared_ptr<StreamGroupSource>> sources = liveSources->GetStreamGroupSources();
  {
    std::lock_guard<std::mutex> lock(mConnectionMutex);
    if (mRelaySource) {
      sources = {mRelaySource};
    }
  }
  {
    std::lock_guard<std::mutex> lock(mSynchronizerMutex);
    if (mSynchronizer) {
      mSynchronizer->UpdateSources(sources);
    } else {
      mSynchronizer = StreamDataSynchronizer::Create(sources);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mTriggerMutex);
    if (AudioEndpoint* endpoint = mEngine != nullptr ? FindRole<AudioEndpoint>(*mEngine) : nullptr) {
      ZqSlot<void(ZqTimeRange)> slot([this, ctx = std::weak_ptr<WillTerminateCtx>(mTerminateCtx)](ZqTimeRange range) {
        const std::shared_ptr<WillTerminateCtx> held = ctx.lock();
        const auto lock = HoldWhileLive(held);
        if (lock.owns_lock()) HandleTrigger(range);
      });
      slot.track_foreign(std::weak_ptr<WillTerminateCtx>(mTerminateCtx));
      mTriggerConnection = ZqScopedConnection(endpoint->ConnectToTrigger(slot, StreamGroupSource::ArrayRate));
    }
  }
  sourcesChangedSignal();
}

void LiveSessionResource::HandleTrigger(ZqTimeRange range) {
  double shiftSeconds;
  BeamformerBuffer::TimingType timing;
  {
    std::lock_guard<std::mutex> connectionLock(mConnectionMutex);
    if (mRelaySource) {
      shiftSeconds = (mLagCount > 0 ? mLagSum / static_cast<double>(mLagCount) : 0.0) + kRelayShiftSeconds;
      timing = BeamformerBuffer::Sequential;
    } else {
      shiftSeconds = kLocalShiftSeconds;
      timing = BeamformerBuffer::ByTimeRange;
    }
  }
  const ZqTimeInterval shift = ZqTimeInterval::Seconds(shiftSeconds);
  const ZqTimeRange shifted(range.GetStart() + shift, range.GetEnd() + shift);
  if (const auto synchronizer = GetStreamDataSynchronizer()) {
    synchronizer->TriggerTimerange(shifted, timing);
  }
}

std::shared_ptr<StreamDataSynchronizer> LiveSessionResource::GetStreamDataSynchronizer() const {
  std::lock_guard<std::mutex> lock(mSynchronizerMutex);
  return mSynchronizer;
}

std::vector<SyncedSource> LiveSessionResource::GetSyncedSources() const {
  const auto synchronizer = GetStreamDataSynchronizer();
  return synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>{};
}

// Relay.

LiveSessionResource::ConnectionMode LiveSessionResource::GetConnectionMode() const {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  return mRelaySource ? Relayed : Local;
}

void LiveSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection> connection) {
  // A relay this one replaces is closed once the connection mutex is free (see
  // ClearServerConnection).
  std::shared_ptr<ServerStreamsConnection> replaced;
  try {
    {
      std::lock_guard<std::mutex> lock(mConnectionMutex);
      mServerConnection = connection;
      if (!connection) {
        throw std::invalid_argument("no server connection");
      }
      std::shared_ptr<ServerStreamsConnection> relay =
          ServerStreamsConnection::Open(connection->GetHostName(), connection->GetSessionId(), "");
      mProgressionConnection = relay->ConnectToTimestampProgressionSignal(
          [this](ZqTimestamp timestamp) { HandleTimestampProgression(timestamp); });
      replaced = std::exchange(mRelaySource, std::move(relay));
    }
    replaced.reset();
    UpdateSourceList();
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s",
                 "virtual void LiveSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection>)",
                 error.what());
    std::shared_ptr<ServerStreamsConnection> dropped;
    {
      std::lock_guard<std::mutex> lock(mConnectionMutex);
      mProgressionConnection = ZqScopedConnection();
      dropped = std::exchange(mRelaySource, nullptr);
    }
  }
}

void LiveSessionResource::ClearServerConnection() {
  std::shared_ptr<ServerStreamsConnection> relay;
  {
    std::lock_guard<std::mutex> lock(mConnectionMutex);
    mProgressionConnection = ZqScopedConnection();
    mServerConnection.reset();
    relay = std::exchange(mRelaySource, nullptr);
    ClearLagSamples();
  }
  if (relay) {
    // Closing joins the relay's thread, which may be reporting a progression that waits for the
    // connection mutex: the mutex is free meanwhile, and what such a report added goes after.
    relay->Close();
    std::lock_guard<std::mutex> lock(mConnectionMutex);
    if (!mRelaySource) ClearLagSamples();
  }
  relay.reset();
  UpdateSourceList();
}

void LiveSessionResource::StartRelay() {
  std::shared_ptr<ServerStreamsConnection> relay;
  std::shared_ptr<ZqServerConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mConnectionMutex);
    relay = mRelaySource;
    connection = mServerConnection;
  }
  if (relay) {
    relay->Start();
  }
}

void LiveSessionResource::StopRelay() {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  if (mRelaySource) {
    mRelaySource->Stop();
  }
}

void LiveSessionResource::HandleTimestampProgression(ZqTimestamp timestamp) {
  const double seconds = static_cast<double>((timestamp - ZqTimestamp::Now()).GetNanoSeconds()) * 1e-9;
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  AddLagSample(seconds);
}

// With the connection mutex held.
void LiveSessionResource::AddLagSample(double seconds) {
  if (mLagCount == kLagSamples) {
    // The oldest sample sits where the next one goes.
    mLagSum -= mLagSamples[mLagNext];
  } else {
    ++mLagCount;
  }
  mLagSamples[mLagNext] = seconds;
  mLagSum += seconds;
  mLagNext = (mLagNext + 1) % kLagSamples;
}

void LiveSessionResource::ClearLagSamples() {
  mLagCount = 0;
  mLagNext = 0;
  mLagSum = 0.0;
}

double LiveSessionResource::GetMeanRelayLagSeconds() const {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  return mLagCount > 0 ? mLagSum / static_cast<double>(mLagCount) : 0.0;
}

size_t LiveSessionResource::GetRelayLagSampleCount() const {
  std::lock_guard<std::mutex> lock(mConnectionMutex);
  return mLagCount;
}

// Commands.

ZqKeyValueList LiveSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "GetCurrentTime") {
    return ZqKeyValueList().Add({"time", ZqValue(ZqTimestamp::Now())});
  }
  if (command == "DiodeIdentification") {
    return DiodeIdentification(arguments);
  }
  if (command == "GetConnectedSources") {
    return ConnectedSources(arguments);
  }
  if (command == "GetConnectedArrays") {
    return ConnectedArrays();
  }
  throw ZqUnknownCommandError(command);
}

ZqKeyValueList LiveSessionResource::DiodeIdentification(const ZqKeyValueList& arguments) {
  const bool identify = arguments.Get("onoff").GetString() == "enable";
  struct Array {
    ZqKeyValueList attributes;
    std::shared_ptr<ZqMicrophoneArray> device;
  };
  // By serial number, byte by byte; a later group of the same number replaces the earlier.
  std::map<std::string, Array> arrays;
  for (const SyncedSource& synced : GetSyncedSources()) {
    if (!synced.source) {
      continue;
    }
    for (const auto& group : synced.source->GetInputStreamGroups()) {
      const auto* connected = dynamic_cast<const ConnectedArrayDevice*>(group.get());
      if (connected == nullptr || group->GetType() != kMicrophoneArray) {
        continue;
      }
      ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
      const std::string serial = attributes.Get("ArraySerial").GetString();
      arrays[serial] = Array{std::move(attributes), connected->GetMicrophoneArray()};
    }
  }
  static const std::array<std::pair<const char*, ZqColor>, 4> kColours = {
      std::pair{"red", ZqColor(1.0f, 0.0f, 0.0f, 1.0f)}, std::pair{"green", ZqColor(0.0f, 1.0f, 0.0f, 1.0f)},
      std::pair{"blue", ZqColor(0.0f, 0.0f, 1.0f, 1.0f)}, std::pair{"yellow", ZqColor(1.0f, 1.0f, 0.0f, 1.0f)}};
  ZqValueList entries;
  size_t index = 0;
  for (const auto& [serial, array] : arrays) {
    ZqKeyValueList entry;
    entry.Add({"serial", array.attributes.Get("ArraySerial")});
    entry.Add({"firmware", array.attributes.Get("ArrayFirmwareVersion")});
    if (!array.device || !array.device->HasLEDControl()) {
      entry.Add({"color", ZqValue(std::string("none"))});
    } else if (identify) {
      if (index < kColours.size()) {
        array.device->SetLEDColor(kColours[index].second, false);
        entry.Add({"color", ZqValue(std::string(kColours[index].first))});
      }
      ++index;
    } else {
      array.device->SetLEDColor(ZqColor(0.0f, 0.0f, 0.0f, 1.0f), true);
      entry.Add({"color", ZqValue(std::string("none"))});
    }
    entries.Add(ZqValue(std::move(entry)));
  }
  return ZqKeyValueList().Add({"arraydiodes", ZqValue(std::move(entries))});
}

ZqKeyValueList LiveSessionResource::ConnectedSources(const ZqKeyValueList& arguments) const {
  const std::string type = arguments.GetDefault("type", ZqValue(std::string("*"))).GetString();
  const bool arrays = type == "*" || type == "all" || type == "arrays";
  const bool cameras = type == "*" || type == "all" || type == "cameras";
  ZqValueList sources;
  for (const SyncedSource& synced : GetSyncedSources()) {
    if (!synced.source) {
      continue;
    }
    ZqValueList groups;
    bool admitted = true;
    for (const auto& group : synced.source->GetInputStreamGroups()) {
      const std::string groupType = group->GetType();
      if ((groupType == kMicrophoneArray && !arrays) || (groupType == kExternalVideoFeed && !cameras)) {
        admitted = false;
        break;
      }
      ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
      if (groupType == kMicrophoneArray && dynamic_cast<const ConnectedArrayDevice*>(group.get()) != nullptr) {
        const auto arrayGroup = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
        const auto configuration = arrayGroup ? arrayGroup->GetArrayConfiguration() : nullptr;
        if (configuration) {
          attributes.Add({"arrayOutline",
                          ZqValue(ArrayGroup::ShapeAsList(configuration->GetArrayDescription().GetArrayOutline()))});
        }
      }
      ZqValueList streams;
      for (const auto& stream : group->GetBlockInputStreams()) {
        streams.Add(ZqValue(stream->GetBlockInputStreamAttributes()));
      }
      groups.Add(ZqValue(ZqKeyValueList()
                             .Add({"attributes", ZqValue(std::move(attributes))})
                             .Add({"streams", ZqValue(std::move(streams))})));
    }
    if (!admitted) {
      continue;
    }
    ZqKeyValueList entry;
    entry.Add({"inputStreams", ZqValue(std::move(groups))});
    entry.Add({"uniqueIdentifier", ZqValue(std::string(synced.source->GetUniqueIdentifier()))});
    if (const auto arrayGroup = synced.source->GetArrayGroup()) {
      entry.Add({"arrayGroup", ZqValue(arrayGroup->AsList())});
    }
    sources.Add(ZqValue(std::move(entry)));
  }
  return ZqKeyValueList().Add({"sources", ZqValue(std::move(sources))});
}

ZqKeyValueList LiveSessionResource::ConnectedArrays() const {
  ZqPrintWarning("GetConnectArrays is deprecated, use GetConnectedSources");
  ZqValueList arrays;
  for (const SyncedSource& synced : GetSyncedSources()) {
    if (!synced.source) {
      continue;
    }
    for (const auto& group : synced.source->GetInputStreamGroups()) {
      if (group->GetType() == kMicrophoneArray) {
        arrays.Add(ZqValue(group->GetInputStreamGroupAttributes()));
      }
    }
  }
  return ZqKeyValueList().Add({"arrays", ZqValue(std::move(arrays))});
}

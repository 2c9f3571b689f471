#pragma once

#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class ServerStreamsConnection;
class SourceQueryResult;
class StreamGroupSource;
class ZqEngine;
struct SyncedSource;

// The live sources of a session as one selectable source: a synchroniser over the stream-group
// sources of the live-source query (the connected and simulated arrays and the cameras), kept
// current as they come and go, driven by the audio endpoint's clock 250 ms behind it, so that
// the listening path finds its audio in the beamformer buffers. While a recording server's
// connection is set, the synchroniser holds the server's relayed live source alone, driven by
// the mean lag of the relayed data less 100 ms. Every rebuild of the list fires the
// sources-changed signal. Commands: see HandleCommand.
//
// Threads and locks: the session's callers set it up, end it and send commands; the query's
// list updates arrive on the discovery's threads, the triggers on the audio engine's processing
// thread, the relay's progress on its receiving thread. The list-updated and trigger handlers
// only try the terminate context's shared lock, reached through the context they hold and not
// through this object, and do nothing once the session ends or the object goes (which take it
// exclusively, so that none of them still runs afterwards). The connection, synchroniser and
// trigger mutexes are taken one at a time; the relay's Stop is called under the connection mutex.
//
// Made with std::make_shared.
class LiveSessionResource : public SessionResource,
                            public SourceSelection,
                            public std::enable_shared_from_this<LiveSessionResource> {
 public:
  enum ConnectionMode : int32_t { Local = 0, Relayed = 1 };

  static constexpr const char* kResourceKey = "com.brellix.session.LiveSessionResource";
  static constexpr double kLocalShiftSeconds = -0.25;
  static constexpr double kRelayShiftSeconds = -0.1;
  static constexpr size_t kLagSamples = 10;

  // The engine finds the audio endpoint; the query gives the live sources (may be null: no
  // sources).
  LiveSessionResource(ZqEngine* engine, std::shared_ptr<SourceQueryResult> liveSources);
  // Ends the handlers as SessionWillTerminate does.
  ~LiveSessionResource() override;
  LiveSessionResource(const LiveSessionResource&) = delete;
  LiveSessionResource& operator=(const LiveSessionResource&) = delete;

  std::string GetId() const override { return kResourceKey; }
  std::string GetSourceName() const override { return kResourceKey; }
  // Follows the query's list and runs one list update.
  void SetupForSession(Session& session) override;
  // Stops the handlers, drops the trigger and list connections, the query and the synchroniser;
  // the relay state stays.
  void SessionWillTerminate() override;

  // "GetCurrentTime" -> {"time"}; "DiodeIdentification" {"onoff": "enable" or anything else} ->
  // {"arraydiodes"}; "GetConnectedSources" {"type": "*", "all", "arrays" or "cameras"} ->
  // {"sources"}; "GetConnectedArrays" (deprecated) -> {"arrays"}. Names compared exactly; any
  // other throws ZqUnknownCommandError.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // The server's relayed live source replaces the local ones; its data flow after StartRelay. A
  // failure is logged and leaves the resource local with the connection kept.
  void SetServerConnection(std::shared_ptr<ZqServerConnection> connection) override;
  // Closes the relay and brings the local sources back.
  void ClearServerConnection() override;
  void StartRelay() override;
  void StopRelay() override;
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override;

  std::vector<SyncedSource> GetSyncedSources() const;
  ConnectionMode GetConnectionMode() const;
  // The mean of the latest (at most kLagSamples) relay lags in seconds; 0 without any.
  double GetMeanRelayLagSeconds() const;
  size_t GetRelayLagSampleCount() const;

  // The list update and the relay's progress handler, for the session's own threads. An update
  // asked for while another runs is left to that one, which then reads the list again: the
  // synchroniser always ends with the latest list, never with one that an older read returned.
  void UpdateSourceList();
  void HandleTimestampProgression(ZqTimestamp timestamp);

 private:
  // Set once the session ends; the handlers take the mutex shared, never waiting.
  struct WillTerminateCtx {
    std::shared_mutex mutex;
    bool terminated = false;
  };

  void EndHandlers();
  // The context's shared lock, not held when the session has ended, is ending or `ctx` is gone.
  // The slots of other threads take it through the context alone, before they read this object,
  // which may be destroyed by the time they run (its destructor waits only for a holder).
  static std::shared_lock<std::shared_mutex> HoldWhileLive(const std::shared_ptr<WillTerminateCtx>& ctx);
  // One pass of UpdateSourceList: reads the list and hands it to the synchroniser.
  void ApplySourceList();
  // The audio endpoint's trigger, with the shared lock held: drives the synchroniser.
  void HandleTrigger(ZqTimeRange range);
  std::shared_ptr<SourceQueryResult> LoadLiveSources() const;
  void AddLagSample(double seconds);
  void ClearLagSamples();
  ZqKeyValueList DiodeIdentification(const ZqKeyValueList& arguments);
  ZqKeyValueList ConnectedSources(const ZqKeyValueList& arguments) const;
  ZqKeyValueList ConnectedArrays() const;

  ZqEngine* const mEngine;
  std::mutex mUpdateMutex;  // guards the two flags of UpdateSourceList
  bool mUpdating = false;
  bool mUpdatePending = false;
  mutable std::mutex mLiveSourcesMutex;
  std::shared_ptr<SourceQueryResult> mLiveSources;
  mutable std::mutex mSynchronizerMutex;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  std::mutex mTriggerMutex;
  ZqScopedConnection mTriggerConnection;
  std::list<ZqScopedConnection> mListConnections;
  const std::shared_ptr<WillTerminateCtx> mTerminateCtx;

  mutable std::mutex mConnectionMutex;
  std::shared_ptr<ZqServerConnection> mServerConnection;
  std::shared_ptr<ServerStreamsConnection> mRelaySource;
  ZqScopedConnection mProgressionConnection;
  std::array<double, kLagSamples> mLagSamples{};
  size_t mLagCount = 0;
  size_t mLagNext = 0;
  double mLagSum = 0.0;
};

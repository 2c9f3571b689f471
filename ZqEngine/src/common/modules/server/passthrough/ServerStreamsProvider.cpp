/*
 * Serves one websocket client with the blocks of a live or stored stream source until the
 * connection ends. HandleConnectionForSession picks the source from the query, sends the metadata,
 * starts a write thread and then runs the client's commands one after the other on its own thread.
 * Relays and selections put binary frames into two bounded queues that the write thread drains,
 * while text answers go out directly under the same send mutex. The callbacks given to relays,
 * selections and signals hold the connection weakly, and the teardown stops these producers before
 * it joins the writer.
 */
#include <modules/server/passthrough/ServerStreamsProvider.h>

#include "ActiveStreamsSelection.h"

#include <modules/server/passthrough/StreamBlockWebsocketRelay.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/server/HttpServletRequest.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kHandleSignature =
    "void ServerStreamsProvider::HandleConnectionForSession(ZqWebSocketServer &, std::shared_ptr<Session>)";
// The length of one playback step: the trigger thread moves the position on by it and paces itself
// by it.
constexpr int64_t kTriggerStepNs = 5'805'056;
// How far the trigger's clock may be from its steps, either way, before it starts counting afresh.
constexpr int64_t kResyncNs = 70'000'000;
// The most bytes of frames one write of the write thread takes (at least one frame): a text
// answer waits for at most two such writes (the websocket holds two at once).
constexpr uint64_t kWriteBatchBytes = uint64_t{512} << 10;
// The bytes of selection frames beyond which a selection waits for the client.
constexpr uint64_t kSelectionQueueBytes = uint64_t{2} << 20;
// How often the command loop looks whether the connection was closed for a slow client.
constexpr int64_t kCommandPollMs = 250;
// The websocket standard's close code for a broken policy, sent to a client that asks for nothing
// in time.
constexpr uint16_t kPolicyViolation = 1008;

ZqKeyValueJsonStore JsonStore() { return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None); }

ZqKeyValueList ErrorEvent(const std::string& reason) { return {{"eventType", "error"}, {"reason", reason}}; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The value outside 0 to 15 lets DecodeQueryValue tell a bad escape from a digit.
  return -1;
}

// Percent-decodes one query value; a bad escape stays as it is.
std::string DecodeQueryValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'. "%zz" and a cut-off "%4" at the end are copied
    // as they stand, and so is a plus sign, which does not become a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A FIFO of finished frames that holds at most `limit` bytes.
class FrameQueue {
 public:
  // False (nothing queued) when the frame would take the queue beyond the limit.
  bool Push(ZqWebSocketMessageParts frame, uint64_t limit) {
    std::lock_guard<std::mutex> lock(mMutex);
    const uint64_t size = frame.Size();
    // An empty queue makes no exception: a frame larger than the limit is refused even when it
    // would be alone, and the connection then counts the client as too slow.
    if (mBytes + size > limit) return false;
    mBytes += size;
    mFrames.push_back(std::move(frame));
    return true;
  }
  // Moves frames from the front to `out`, oldest first, while they stay within `bytes` (the
  // first always goes); false when the queue was empty.
  bool PopInto(std::vector<ZqWebSocketMessageParts>& out, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFrames.empty()) return false;
    uint64_t taken = 0;
    // With 512 KiB allowed and frames of 300, 200 and 100 KiB waiting, the first two go (500 KiB)
    // and the third stays for the next call.
    while (!mFrames.empty() && (taken == 0 || taken + mFrames.front().Size() <= bytes)) {
      taken += mFrames.front().Size();
      out.push_back(std::move(mFrames.front()));
      mFrames.pop_front();
    }
    mBytes -= taken;
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.clear();
    mBytes = 0;
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBytes;
  }

 private:
  std::mutex mMutex;
  std::deque<ZqWebSocketMessageParts> mFrames;
  uint64_t mBytes = 0;
};

// The calls the stored selections make on the synchronizer's thread. Each holds the connection
// while it runs; the teardown closes the gate and waits for them, so the last reference to the
// connection (and with it the session) is never dropped on the thread of the synchronizer the
// session owns.
class SelectionCallbackGate {
 public:
  // A caller that got true has to call Leave, since CloseAndWait waits for the count to return to
  // zero.
  bool Enter() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosed) return false;
    ++mInFlight;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mMutex);
    --mInFlight;
    mLeft.notify_all();
  }
  void CloseAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    // Closed before the wait, so that no new call enters and the count can only fall.
    mClosed = true;
    mLeft.wait(lock, [this] { return mInFlight == 0; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mLeft;
  int mInFlight = 0;
  bool mClosed = false;
};

// One relay connection: everything that lives from the metadata to the teardown.
struct RelayConnection : std::enable_shared_from_this<RelayConnection> {
  RelayConnection(ZqWebSocketServer& socket, uint64_t queueLimit, size_t selections)
      : ws(socket), limit(queueLimit), selectionLimit(selections) {}

  // Borrowed from the caller of HandleConnectionForSession. The write thread, which uses it, is
  // joined before that method returns.
  ZqWebSocketServer& ws;
  // Read once when the connection is made, and applied to each of the two queues by itself, so
  // together they may hold twice as much.
  const uint64_t limit;
  const size_t selectionLimit;
  std::shared_ptr<Session> session;
  std::shared_ptr<StreamGroupSource> source;
  std::shared_ptr<SeekableStreamGroupSource> seekable;
  // Filled before the write thread and the commands start. Relays are made from it and
  // SelectionFrame looks up streams in it, so it has to stay in place after the metadata was sent.
  std::unique_ptr<MetaDataSection_4_X> section;
  const ZqPolicyManager* policies = nullptr;
  std::shared_ptr<RecordingManagerInterface> recordingManager;

  // Every websocket write is made under it; `ended` (under it) keeps late writers off.
  std::mutex sendMutex;
  bool ended = false;

  FrameQueue relayQueue;
  FrameQueue selectionQueue;
  std::mutex wakeMutex;
  std::condition_variable wake;
  // Remembers a wake that came while the write thread was not waiting. Without it, a frame pushed
  // between the look at the queues and the wait would lie there until the wait times out.
  bool framesWaiting = false;  // under wakeMutex
  // Set by the first frame a queue refuses and not reset afterwards: later frames are dropped at
  // once, and the command loop ends the relay when it next looks.
  std::atomic<bool> tooSlow{false};
  // Set once the write thread has ended: no frame goes out any more.
  std::atomic<bool> writerGone{false};
  // The selections' sinks wait on it for room in the selection queue.
  std::mutex roomMutex;
  std::condition_variable room;

  std::mutex relaysMutex;
  std::vector<std::unique_ptr<StreamBlockWebsocketRelay>> relays;
  bool running = false;  // command thread only
  // Whether the client has had a command carried out (command thread only).
  bool asked = false;
  std::atomic<bool> recording{false};
  std::atomic<bool> exporting{false};
  std::vector<ZqScopedConnection> subscriptions;  // command thread only

  std::mutex triggerMutex;
  // Empty until the first Start on a seekable source. It stays set after a Stop, which is fine
  // because its stop may be called again.
  std::optional<ServerStreamsProvider::TriggerControls> trigger;

  // Shared and not part of the connection's own memory, because a callback has to enter the gate
  // before it touches the connection.
  const std::shared_ptr<SelectionCallbackGate> selectionCallbacks = std::make_shared<SelectionCallbackGate>();
  std::recursive_mutex registryMutex;
  std::map<int64_t, std::shared_ptr<ActiveStreamsSelection>> registry;
  // Selections whose id a later one took: the teardown still cancels them.
  std::vector<std::weak_ptr<ActiveStreamsSelection>> replaced;

  // The selections whose workers have not stopped, replaced ones included. Under registryMutex.
  size_t RunningSelections() {
    size_t running = 0;
    for (const auto& [id, record] : registry) running += record->GetState() != ActiveStreamsSelection::Done ? 1 : 0;
    // One pass counts and prunes: entries whose record is gone or done are erased, the others are
    // kept and counted.
    std::erase_if(replaced, [&running](const std::weak_ptr<ActiveStreamsSelection>& weak) {
      const auto record = weak.lock();
      if (!record || record->GetState() == ActiveStreamsSelection::Done) return true;
      ++running;
      return false;
    });
    return running;
  }

  void SendText(const std::string& text) {
    std::lock_guard<std::mutex> lock(sendMutex);
    // A text that comes after the teardown set `ended`, such as the answer to a late jump, is
    // dropped without an error.
    if (!ended) ws.WriteString(text);
  }
  void SendEvent(const ZqKeyValueList& event) { SendText(JsonStore().ToJson(event)); }

  void Wake() {
    {
      std::lock_guard<std::mutex> lock(wakeMutex);
      framesWaiting = true;
    }
    wake.notify_one();
  }

  void Push(FrameQueue& queue, ZqWebSocketMessageParts frame, const char* which) {
    if (tooSlow.load()) return;
    if (!queue.Push(std::move(frame), limit)) {
      // Several threads push here; the exchange lets just the first refusal write the log line.
      if (!tooSlow.exchange(true)) {
        ZqPrintError("%s The client falls behind: its %s queue is full (%llu bytes). Closing the relay.",
                     kHandleSignature, which, static_cast<unsigned long long>(limit));
      }
    }
    Wake();
  }

  // A selection's frame waits while the selection queue holds kSelectionQueueBytes or more (or
  // the queue's limit, when that is lower), so that a client slower than the reading holds the
  // reading back instead of being closed for falling behind. It waits no longer once the
  // selection has been cancelled (as the teardown does first).
  void PushSelectionFrame(ZqWebSocketMessageParts frame, const ActiveStreamsSelection& record) {
    // With a queue limit of 64 MiB the bound is 2 MiB; with a limit of 1 MiB it is 1 MiB, so that
    // waiting for room comes before a refusal by the queue.
    const uint64_t bound = std::min(limit, kSelectionQueueBytes);
    {
      std::unique_lock<std::mutex> lock(roomMutex);
      room.wait(lock, [&] {
        const uint64_t queued = selectionQueue.Bytes();
        // An empty queue ends the wait whatever the frame's size. Otherwise a 3 MiB frame would
        // wait for ever under a bound of 2 MiB.
        return queued == 0 || queued + frame.Size() <= bound ||
               record.GetState() == ActiveStreamsSelection::Cancelled || tooSlow.load() || writerGone.load();
      });
    }
    // The wait also ends for reasons other than room, so they are tested again. A finished
    // selection passes this test, since its last frames still have to reach the client.
    if (record.GetState() == ActiveStreamsSelection::Cancelled || writerGone.load()) return;
    Push(selectionQueue, std::move(frame), "selection");
  }

  // Drops the selection's entry, unless another selection has taken its id since.
  void Unregister(const ActiveStreamsSelection& record) {
    // Runs when the last block is framed and again when the selection completes. The second call
    // finds no entry, or one of a later selection, and changes nothing.
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    const auto found = registry.find(record.GetId());
    if (found != registry.end() && found->second.get() == &record) registry.erase(found);
  }

  // The sinks wait on values that are kept outside roomMutex. Taking the mutex for a moment makes
  // sure that a sink which has just found no room is already asleep when the notification comes;
  // without it the wake-up could fall between its test and its sleep and be lost.
  void WakeSelections() {
    { std::lock_guard<std::mutex> lock(roomMutex); }
    room.notify_all();
  }

  void CopyFlagsToRelays() {
    // Called from the command thread and from the signal callbacks. It copies what the flags hold
    // now, so the call that gets the mutex last leaves the relays with the newest values.
    std::lock_guard<std::mutex> lock(relaysMutex);
    for (const auto& relay : relays) {
      relay->SetRecording(recording.load());
      relay->SetExporting(exporting.load());
    }
  }

  void ReleaseRelays() {
    std::vector<std::unique_ptr<StreamBlockWebsocketRelay>> released;
    {
      std::lock_guard<std::mutex> lock(relaysMutex);
      // Swapped out under the mutex and destroyed after it is released, so no relay's destructor
      // runs with relaysMutex held. A second call finds an empty list and does nothing.
      released.swap(relays);
    }
    released.clear();
  }

  // Gives out a copy, so that callers use the controls without the mutex; stop waits for the
  // trigger thread and may take a while.
  std::optional<ServerStreamsProvider::TriggerControls> Trigger() {
    std::lock_guard<std::mutex> lock(triggerMutex);
    return trigger;
  }

  void WriteFrames() {
    static constexpr const char* kSignature = "void ServerStreamsProvider::WriteThread()";
    ZqThisThread::SetHighPriority();
    // A selection waiting for room in the queue stops waiting once nothing drains it.
    struct Gone {
      RelayConnection& connection;
      ~Gone() {
        // The flag is set before the wake-up: a sink woken first would still find no room and go
        // back to sleep.
        connection.writerGone = true;
        connection.WakeSelections();
      }
    } gone{*this};
    std::vector<ZqWebSocketMessageParts> frames;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (ended) break;
      }
      try {
        if (!ws.IsOpen()) break;
        // What waits goes out in one write of the connection, block frames before selection
        // frames.
        frames.clear();
        const bool relayed = relayQueue.PopInto(frames, kWriteBatchBytes);
        // Selection frames go only when no block frame waits, so a large selection does not hold
        // up playback for longer than the batch being written.
        const bool selected = !relayed && selectionQueue.PopInto(frames, kWriteBatchBytes);
        // Room exists as soon as the frames are popped, so the sinks can refill the queue while
        // this batch is still being written.
        if (selected) WakeSelections();
        if (!relayed && !selected) {
          std::unique_lock<std::mutex> lock(wakeMutex);
          // The time limit brings the loop back to its tests of `ended` and of the socket even
          // when no frame arrives.
          wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return framesWaiting; });
          framesWaiting = false;
          continue;
        }
        // Taken after the frames were popped, so producers are not held up by a slow write.
        // `ended` is tested again because the teardown may have set it since the top of the loop.
        std::lock_guard<std::mutex> lock(sendMutex);
        if (!ended) ws.WriteBinaryMessages(frames);
      } catch (const std::exception& e) {
        ZqPrintError("%s, %s", kSignature, e.what());
        // An error ends the thread only if the socket is closed. On an open socket the next pass
        // clears this batch and goes on with the frames that follow.
        if (!ws.IsOpen()) break;
      }
    }
  }
};

std::shared_ptr<StreamGroupSource> FirstSyncedSource(const std::shared_ptr<StreamDataSynchronizer>& synchronizer) {
  if (!synchronizer) return nullptr;
  const std::vector<SyncedSource> sources = synchronizer->GetSyncedSources();
  // Just the first synced source is relayed. Null, for no synchronizer or no source, makes the
  // caller refuse the relay.
  return sources.empty() ? nullptr : sources.front().source;
}

std::unique_ptr<MetaDataSection_4_X> BuildSection(const StreamGroupSource& source) {
  auto section = std::make_unique<MetaDataSection_4_X>(0);
  const auto groups = source.GetInputStreamGroups();
  // The counts are set before the entries of a group or stream are filled in. The indices g and s
  // form the identifier by which SelectionFrame finds a stream's metadata again.
  section->SetStreamGroupCount(groups.size());
  section->SetSourceAttributes(source.GetStreamGroupSourceAttributes());
  for (uint64_t g = 0; g < groups.size(); ++g) {
    const auto streams = groups[g]->GetBlockInputStreams();
    section->SetStreamCount(g, streams.size());
    section->GetGroupMetaData(g)->SetAttributes(groups[g]->GetInputStreamGroupAttributes());
    for (uint64_t s = 0; s < streams.size(); ++s) {
      section->GetStreamMetaData({g, s})->SetAttributes(streams[s]->GetBlockInputStreamAttributes());
    }
  }
  return section;
}

// The selection frame of one block: 3 (4 for the selection's last block), the id, the stream's
// block identifier, the time stamp, the size and the payload. The payload is the block's own,
// sent after the header without a copy (from the recording file, when the block left its bytes
// there).
ZqWebSocketMessageParts SelectionFrame(const StreamDataBlock& block, int64_t id, const MetaDataSection_4_X& section) {
  const auto metadata = section.GetStreamMetaData(block.GetStreamIdentifier());
  if (!metadata) throw std::runtime_error("no stream metadata for the block's stream");
  const uint64_t size = block.GetSize();
  uint8_t header[8 * 5];
  int length = ZqVariLengthUint::Encode(block.GetStreamEvent().code == StreamEvent::SelectionLast
                                            ? kSelectionEndStreamBlockIdentifier
                                            : kSelectionStreamBlockIdentifier,
                                        header);
  length += ZqVariLengthUint::Encode(id, header + length);
  length += ZqVariLengthUint::Encode(metadata->GetStreamBlockIdentifier(), header + length);
  const auto time = static_cast<uint64_t>(block.GetSampleTimestamp().GetNanoSeconds());
  // The time stamp takes a fixed eight bytes, lowest byte first, unlike the variable-length fields
  // around it: a time of 258 ns is written as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) header[length++] = static_cast<uint8_t>(time >> (8 * i));
  length += ZqVariLengthUint::Encode(static_cast<long long>(size), header + length);
  ZqWebSocketMessageParts frame;
  frame.head = ZqHeapDataBlock::CreateByCopyingData(header, static_cast<unsigned long>(length));
  // An empty block is sent as a header alone, with 0 in its size field.
  if (size > 0) frame.body = block.GetDataBlock();
  return frame;
}

// Carries out the client's commands on the thread that reads them, which is why `running`, `asked`
// and the subscriptions need no lock. A command that does not fit the present state is answered
// with an error event and the relay goes on; an exception that leaves Run ends the relay in the
// command loop.
class CommandRunner {
 public:
  CommandRunner(const std::shared_ptr<RelayConnection>& connection,
                std::function<std::shared_ptr<RecordingManagerInterface>()> recordingManager)
      : mConnection(connection), mRecordingManager(std::move(recordingManager)) {}

  void Run(const ServerStreamsProvider::Command& command) {
    const std::string& name = command.name;
    const ZqKeyValueList& args = command.args;
    RelayConnection& c = *mConnection;
    if (name == "Start") {
      Start();
    } else if (name == "Stop") {
      Stop();
    } else if (name == "Jump") {
      // Refusals come before `asked` is set, here and in the other commands, so a refused command
      // does not lift the time limit for the first request.
      if (!c.seekable) return c.SendEvent(ErrorEvent("Cannot call jump on non-seekable streams"));
      c.asked = true;
      Jump(args);
    } else if (name == "SetLoop") {
      if (!c.seekable) return c.SendEvent(ErrorEvent("Cannot call setLoop on non-seekable streams"));
      const ZqTimestamp start = args.Get("start").GetTimeStamp();
      const ZqTimestamp end = args.Get("end").GetTimeStamp();
      ZqPrintMessage("%s Setting Loop %s", kHandleSignature, ZqValue(args).ToJson(true).c_str());
      c.asked = true;
      // The trigger thread asks the source for its loop at each step, so a new loop takes effect
      // without a message to the trigger.
      c.seekable->SetLoop(start, end);
      c.SendEvent({{"eventType", "setLoop"}, {"start", start}, {"end", end}});
    } else if (name == "ClearLoop") {
      if (!c.seekable) return c.SendEvent(ErrorEvent("Cannot call clearLoop on non-seekable streams"));
      ZqPrintMessage("%s Clearing Loop %s", kHandleSignature, ZqValue(args).ToJson(true).c_str());
      c.asked = true;
      c.seekable->ClearLoop();
      c.SendEvent({{"eventType", "clearLoop"}});
    } else if (name == "NewSelection") {
      if (!c.seekable) return c.SendEvent(ErrorEvent("Cannot call NewSelection on non-seekable streams"));
      NewSelection(args);
    } else if (name == "CancelSelection") {
      CancelSelection(args);
    } else {
      c.SendEvent(ErrorEvent("Unknown command " + name));
    }
  }

 private:
  // Makes one relay for each stream of the source, subscribes them, and only then sets a seekable
  // source going, so that the relays are in place when playback begins.
  void Start() {
    RelayConnection& c = *mConnection;
    ZqPrintMessage("%s Start command received", kHandleSignature);
    if (!c.running) {
      c.asked = true;
      std::vector<std::unique_ptr<StreamBlockWebsocketRelay>> made;
      // The connection owns the relays, so a strong reference in their callback would form a cycle
      // and neither would be freed.
      std::weak_ptr<RelayConnection> weak = mConnection;
      for (const auto& group : c.source->GetInputStreamGroups()) {
        for (const auto& stream : group->GetBlockInputStreams()) {
          made.push_back(std::make_unique<StreamBlockWebsocketRelay>(
              [weak](std::shared_ptr<const ZqDataBlock> frame) {
                if (auto connection = weak.lock()) {
                  connection->Push(connection->relayQueue, {std::move(frame), nullptr}, "relay");
                }
              },
              *c.section, stream, c.policies));
        }
      }
      {
        std::lock_guard<std::mutex> lock(c.relaysMutex);
        // The relays are built without the mutex and put in place under it, because a signal
        // callback may walk the list from another thread.
        c.relays = std::move(made);
        for (const auto& relay : c.relays) relay->Subscribe();
      }
      if (c.seekable) {
        c.seekable->Start();
        // A seekable source need not come from a file, so reading starts only if the session has a
        // file resource.
        if (auto file = c.session->GetSessionResource<FileSessionResource>()) file->StartReading();
        // Comes last because the trigger's thread begins to step at once, from the position the
        // source has at this moment.
        auto controls = ServerStreamsProvider::RunSeekableStreamDataTrigger(c.seekable);
        std::lock_guard<std::mutex> lock(c.triggerMutex);
        c.trigger = std::move(controls);
      }
      c.running = true;
    } else {
      c.SendEvent(ErrorEvent("Start called, but relay is already running"));
    }
    // Reached after a refused second Start as well, which then just brings the flags up to date.
    RefreshFlags();
  }

  // The flags from the current recording and export state; the subscriptions to their changes
  // are made once per running relay.
  void RefreshFlags() {
    RelayConnection& c = *mConnection;
    // A manager once found is kept; while there is none, the next Start looks again.
    if (!c.recordingManager) c.recordingManager = mRecordingManager();
    if (c.recordingManager) {
      // A recording that is still starting counts as a recording, here and in the signal callback
      // below.
      c.recording = c.recordingManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()) ||
                    c.recordingManager->IsAnySourceInRecordingState(StorageRecordingStatus::StartingRecording());
    }
    const auto exporter = c.session->GetSessionResource<ExporterSessionResource>();
    c.exporting = exporter && exporter->GetExportState();
    c.CopyFlagsToRelays();
    if (!c.subscriptions.empty()) return;
    std::weak_ptr<RelayConnection> weak = mConnection;
    if (exporter) {
      c.subscriptions.push_back(exporter->ConnectToExportStateChangedSignal([weak](bool exporting) {
        auto connection = weak.lock();
        if (!connection) return;
        connection->exporting = exporting;
        connection->CopyFlagsToRelays();
      }));
    }
    if (!c.recordingManager) return;
    c.subscriptions.push_back(ZqScopedConnection::Create(c.recordingManager->ConnectToRecordingSourceStateChanged(
        [weak](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
          auto connection = weak.lock();
          if (!connection) return;
          connection->recording = state.recordingState == StorageRecordingStatus::Recording() ||
                                  state.recordingState == StorageRecordingStatus::StartingRecording();
          connection->CopyFlagsToRelays();
        })));
  }

  void Stop() {
    RelayConnection& c = *mConnection;
    ZqPrintMessage("%s Stop command received", kHandleSignature);
    if (!c.running) return c.SendEvent(ErrorEvent("Stop called, but relay is not running"));
    if (c.seekable) {
      // The trigger goes first: its stop returns after the thread has ended, so no further step
      // reaches a source that was stopped.
      if (auto trigger = c.Trigger()) trigger->stop();
      c.seekable->Stop();
    }
    c.ReleaseRelays();
    // RefreshFlags subscribes only when this list is empty, so clearing it lets the next Start
    // connect to the signals again.
    c.subscriptions.clear();
    c.running = false;
  }

  void Jump(const ZqKeyValueList& args) {
    RelayConnection& c = *mConnection;
    const ZqTimestamp position = args.Get("pos").GetTimeStamp();
    // Sent back in the answer, so that a client with several jumps under way can tell which one is
    // complete.
    const int64_t jumpId = args.Get("jumpId").ConvertToInt();
    ZqPrintMessage("%s Jumping %s", kHandleSignature, ZqValue(args).ToJson(true).c_str());
    std::weak_ptr<RelayConnection> weak = mConnection;
    // Before the first Start there is no trigger to move. The one made later takes its position
    // from the source, so the jump still counts.
    const std::optional<ServerStreamsProvider::TriggerControls> trigger = c.Trigger();
    c.seekable->JumpToPosition(position, [weak, trigger, position, jumpId] {
      // The trigger moves only when the source reports the jump complete, and before the client
      // hears of it.
      if (trigger) trigger->setPosition(position);
      // The completion may run after the relay has ended; the trigger's own state is shared, so
      // the line above needs no connection.
      auto connection = weak.lock();
      if (!connection) return;
      // A failed send is logged here, so that it does not pass as an exception into the source
      // that runs this callback.
      try {
        connection->SendEvent({{"eventType", "jump"}, {"jumpId", static_cast<long long>(jumpId)}});
        ZqPrintMessage("%s Jump complete %lld", kHandleSignature, static_cast<long long>(jumpId));
      } catch (const std::exception& e) {
        ZqPrintWarning("%s Jump answer not sent: %s", kHandleSignature, e.what());
      }
    });
  }

  // Prepares a record with a waiting worker, asks the source for the selection, registers the
  // record and only then starts the reading. Frames then go from the block callback to the
  // record's ring, from there through the worker to the selection queue, and on to the write
  // thread.
  void NewSelection(const ZqKeyValueList& args) {
    RelayConnection& c = *mConnection;
    // Being a set, it keeps a stream once even if the client lists the same group and stream index
    // twice.
    std::set<StreamIdentifier> streams;
    for (const ZqValue& entry : args.Get("streams").GetValueList()) {
      const ZqKeyValueList& stream = entry.GetKeyValueList();
      streams.insert(StreamIdentifier{static_cast<uint64_t>(stream.Get("groupIndex").ConvertToInt()),
                                      static_cast<uint64_t>(stream.Get("streamIndex").ConvertToInt())});
    }
    const ZqTimestamp start = args.Get("selectionStart").GetTimeStamp();
    const ZqTimestamp end = args.Get("selectionEnd").GetTimeStamp();
    const int64_t id = args.Get("selectionId").ConvertToInt();
    {
      std::lock_guard<std::recursive_mutex> lock(c.registryMutex);
      // With a limit of 4 and four workers still running, a fifth selection is refused. Selections
      // are added on this thread alone, so the count cannot grow between this test and the
      // registration below.
      if (c.RunningSelections() >= c.selectionLimit) {
        return c.SendEvent(ErrorEvent("NewSelection failed for selection id " + std::to_string(id) + ": " +
                                      std::to_string(c.selectionLimit) + " selections are running already"));
      }
    }
    c.asked = true;
    std::weak_ptr<RelayConnection> weak = mConnection;
    auto record = std::make_shared<ActiveStreamsSelection>(
        [weak](ZqWebSocketMessageParts frame, const ActiveStreamsSelection& active) {
          if (auto connection = weak.lock()) connection->PushSelectionFrame(std::move(frame), active);
        },
        id);
    record->StartWorker();
    std::shared_ptr<StreamsSelection> selection;
    try {
      selection = c.seekable->NewSelection(streams, start, end);
      if (!selection) throw std::runtime_error("the source made no selection");
    } catch (...) {
      // The worker already waits on the empty ring and holds its own reference to the record.
      // Without the cancel it would keep a pool thread for ever.
      record->Cancel();
      throw;
    }
    // Set before the record is registered, so that a cancel which finds the record can stop its
    // reading too.
    record->SetSelection(selection);
    {
      std::lock_guard<std::recursive_mutex> lock(c.registryMutex);
      auto& entry = c.registry[id];
      // A reused id does not stop the earlier selection. If 7 is taken again, CancelSelection for
      // 7 reaches the later one, while the earlier runs on and still counts towards the limit.
      if (entry) c.replaced.push_back(entry);
      entry = record;
    }
    // A connection that sends bodies from files gets the stored blocks' bytes from the file.
    if (c.ws.SendsFileBodies()) selection->SetLeavesBytesInFile();
    // The record holds the selection, and the selection is handed the callbacks below. A strong
    // reference to the record in them could keep both alive.
    std::weak_ptr<ActiveStreamsSelection> weakRecord = record;
    const std::shared_ptr<SelectionCallbackGate> gate = c.selectionCallbacks;
    selection->ProcessBlocksAsync(
        [weak, weakRecord, id, gate](std::shared_ptr<StreamDataBlock> block) {
          // The gate is entered before the weak pointer is locked, so that a call which may hold
          // the connection is already counted when the teardown waits.
          if (!gate->Enter()) return;
          {
            auto connection = weak.lock();
            auto active = weakRecord.lock();
            // Blocks that arrive after a cancel are passed over before a frame is built for them.
            if (connection && active && active->GetState() == ActiveStreamsSelection::Running) {
              ZqWebSocketMessageParts frame = SelectionFrame(*block, id, *connection->section);
              // Gone from the registry before its end reaches the client: a client that cancels
              // a selection it has seen end is told that there is none.
              if (block->GetStreamEvent().code == StreamEvent::SelectionLast) connection->Unregister(*active);
              // Blocks while the ring is full, which is how a slow client holds the reading back.
              // A cancel wakes it and the frame is dropped.
              active->Push(std::move(frame));
            }
          }
          // The inner scope has dropped its references by now. Leaving earlier would let the
          // teardown go on while this thread could still hold the last one.
          gate->Leave();
        },
        [weak, weakRecord, gate] {
          if (!gate->Enter()) return;
          {
            auto active = weakRecord.lock();
            if (active) {
              // The order matters: Finish tells the worker to hand over what is left, the wait
              // lasts until it has, and then the entry goes, if the last block has not removed it
              // already.
              active->Finish();
              active->WaitUntilDone();
              if (auto connection = weak.lock()) connection->Unregister(*active);
            }
          }
          gate->Leave();
        });
  }

  void CancelSelection(const ZqKeyValueList& args) {
    RelayConnection& c = *mConnection;
    const int64_t id = args.Get("selectionId").ConvertToInt();
    std::shared_ptr<ActiveStreamsSelection> record;
    {
      std::lock_guard<std::recursive_mutex> lock(c.registryMutex);
      auto found = c.registry.find(id);
      if (found != c.registry.end()) {
        record = found->second;
        // The entry is taken out here and the wait follows without the mutex, because the
        // selection's callbacks need registryMutex to unregister.
        c.registry.erase(found);
      }
    }
    if (!record) {
      return c.SendEvent(ErrorEvent("CancelSelection failed, no selection with id " + std::to_string(id)));
    }
    c.asked = true;
    CancelAndWait(c, *record);
    // The worker has stopped by now, so no more frames of this selection are queued. Those already
    // in the selection queue may still reach the client after this event.
    c.SendEvent({{"eventType", "selectionCancelled"}, {"selectionId", static_cast<long long>(id)}});
  }

 public:
  // Used by CancelSelection and by the teardown. The state changes first, because a sink woken for
  // room goes back to sleep unless it sees the cancel. Then the reading is cancelled, and the wait
  // comes last, when nothing holds the worker any more.
  static void CancelAndWait(RelayConnection& connection, ActiveStreamsSelection& record) {
    record.Cancel();
    connection.WakeSelections();
    if (auto selection = record.GetSelection()) selection->Cancel();
    record.WaitUntilDone();
  }

 private:
  std::shared_ptr<RelayConnection> mConnection;
  std::function<std::shared_ptr<RecordingManagerInterface>()> mRecordingManager;
};

}  // namespace

// The engine is borrowed from install to removal. Connections load the pointer when they need it
// and treat null as having no policies and no storage.
void ServerStreamsProvider::OnModuleInstall(ZqEngine& engine) { mEngine.store(&engine); }

void ServerStreamsProvider::OnModuleRemove() { mEngine.store(nullptr); }

std::string ServerStreamsProvider::GetModuleId() { return kModuleId; }

std::string ServerStreamsProvider::GetModuleName() { return "Passthrough server streams provider"; }

ZqKeyValueList ServerStreamsProvider::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  if (command == "GetSupportedModes") {
    return {
        {"modes", ZqValueList().Add(ZqValue("LiveRelay")).Add(ZqValue("FileRelay")).Add(ZqValue("MultiRelayMode"))}};
  }
  throw std::invalid_argument(
      "virtual ZqKeyValueList ServerStreamsProvider::HandleCommand(const std::string &, const ZqKeyValueList &) "
      "Unknown command " +
      command);
}

void ServerStreamsProvider::SetRecordingPathCheck(RecordingPathCheck check) {
  std::lock_guard<std::mutex> lock(mCheckMutex);
  // A check that is set replaces the lookup in the archive altogether; an empty function brings
  // the lookup back.
  mRecordingPathCheck = std::move(check);
}

void ServerStreamsProvider::SetRecordingManagerSource(RecordingManagerSource source) {
  std::lock_guard<std::mutex> lock(mCheckMutex);
  mRecordingManagerSource = std::move(source);
}

std::shared_ptr<RecordingManagerInterface> ServerStreamsProvider::FindRecordingManager() {
  {
    std::lock_guard<std::mutex> lock(mCheckMutex);
    // Called with mCheckMutex held, so the function must not call back into this object's setters
    // or lookups that take the same mutex.
    if (mRecordingManagerSource) return mRecordingManagerSource();
  }
  ZqEngine* engine = mEngine.load();
  auto* storage = engine ? FindModule<StorageModule>(*engine) : nullptr;
  // Null without an engine or a storage module; the recording flag then keeps its value and no
  // recording signal is connected.
  return storage ? storage->GetRecordingManager() : nullptr;
}

std::optional<std::string> ServerStreamsProvider::CheckRecordingPath(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mCheckMutex);
    if (mRecordingPathCheck) return mRecordingPathCheck(path);
  }
  ZqEngine* engine = mEngine.load();
  auto* storage = engine ? FindModule<StorageModule>(*engine) : nullptr;
  const auto archive = storage ? storage->GetRecordingArchive() : nullptr;
  // Without an archive no path is accepted, so a file relay needs either the storage module or a
  // check that was set.
  if (!archive) return std::nullopt;
  const auto canonical = archive->IndexedRecordingPath(path);
  if (!canonical) return std::nullopt;
  // The archive's own form of the path is returned, and that is what gets opened, not the text the
  // client sent.
  return canonical->string();
}

std::string ServerStreamsProvider::RelayQueryParameter(const HttpServletRequest& request, const std::string& name) {
  const std::string query = request.GetUrl().query;
  size_t begin = 0;
  // In "source=file&filePath=%2Fa" the first piece ends at 11 and the next begins at 12. After the
  // last piece `begin` is one past the size, which ends the loop.
  while (begin <= query.size()) {
    size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(begin, end - begin);
    const size_t equals = piece.find('=');
    const std::string key = DecodeQueryValue(piece.substr(0, equals));
    // The first match wins. A name without '=' gives an empty string, just as a missing one does.
    // Decoding comes after the split, so an encoded '&' or '=' stays part of its value.
    if (key == name) return equals == std::string::npos ? std::string() : DecodeQueryValue(piece.substr(equals + 1));
    begin = end + 1;
  }
  return {};
}

ServerStreamsProvider::Command ServerStreamsProvider::ParseCommand(const std::string& message) {
  // Text from the first null character on is ignored; without one the whole message is kept.
  const std::string text = message.substr(0, message.find('\0'));
  Command command;
  // Only the first colon divides: "CancelSelection:{"selectionId":7}" is cut at 15, and the colon
  // inside the JSON stays with the arguments.
  const size_t colon = text.find(':');
  command.name = text.substr(0, colon);
  const std::string arguments = colon == std::string::npos ? text : text.substr(colon + 1);
  if (!arguments.empty()) command.args = JsonStore().FromJson(arguments);
  return command;
}

namespace {

// The end of a relay whose client asked for nothing in time: no socket error.
struct NotStartedInTime : std::runtime_error {
  NotStartedInTime() : std::runtime_error("the client asked for nothing in time") {}
};

// Reads the next command; with `abandon`, it looks every kCommandPollMs whether the relay is to
// end and throws the reason it gives.
ServerStreamsProvider::Command ReadCommandOf(ZqWebSocketServer& ws, const std::function<const char*()>& abandon) {
  std::shared_ptr<ZqWebSocketData> message;
  while (!message) {
    // A read that brings no message is repeated. With `abandon` that happens after at most 250 ms,
    // so the relay can end although the client stays silent.
    message = ws.ReadData(abandon ? kCommandPollMs : -1);
    if (message || !abandon) continue;
    // `abandon` returns null to go on. It may also throw by itself, and that exception passes
    // through to the command loop.
    if (const char* reason = abandon()) throw std::runtime_error(reason);
  }
  if (!message->IsOfType(ZqWebSocketData::Text)) {
    ZqPrintError("%s got unsupported binary message. Closing websocket",
                 "static ServerStreamsProvider::Command ServerStreamsProvider::ReadCommand(ZqWebSocketServer &)");
    // Commands are text, so a binary message closes the socket here and the exception ends the
    // command loop.
    ws.Close();
    throw std::runtime_error("binary message from the relay client");
  }
  return ServerStreamsProvider::ParseCommand(message->GetString());
}

}  // namespace

ServerStreamsProvider::Command ServerStreamsProvider::ReadCommand(ZqWebSocketServer& ws) {
  return ReadCommandOf(ws, {});
}

// Starts a thread that plays the source in real time, one step after the other, and returns
// controls to stop it or move it. The position is kept in the shared state, so a jump from another
// thread is picked up by the next step.
ServerStreamsProvider::TriggerControls ServerStreamsProvider::RunSeekableStreamDataTrigger(
    std::shared_ptr<SeekableStreamGroupSource> source) {
  // Shared by the thread and both controls, so it lives as long as the last of them. The mutex
  // guards the position and the two flags.
  struct State {
    std::mutex mutex;
    std::condition_variable pacing;
    bool running = true;
    bool done = false;
    std::condition_variable doneCondition;
    std::once_flag joined;
    ZqTimestamp position;
  };
  auto state = std::make_shared<State>();
  state->position = source->GetCurrentPosition();
  // The stop control is stored in a copyable function, so the thread sits behind a shared pointer
  // that copies of the controls have in common.
  auto thread = std::make_shared<std::unique_ptr<ZqThread>>();
  *thread = std::make_unique<ZqThread>(
      [state, source] {
        ZqThisThread::SetHighPriority();
        auto t0 = std::chrono::steady_clock::now();
        int64_t elapsed = 0;
        std::unique_lock<std::mutex> lock(state->mutex);
        while (state->running) {
          ZqTimestamp start = state->position;
          // A position outside the loop, the loop's end included, goes to the loop's start. That
          // also brings playback into a loop set elsewhere in the recording.
          if (source->HasLoop() && (start < source->GetLoopStart() || !(start < source->GetLoopEnd()))) {
            start = source->GetLoopStart();
          }
          // At or past the end, playback begins again at the source's start position.
          if (!(start < source->GetEndPosition())) start = source->GetStartPosition();
          const ZqTimestamp end = start.TimestampOffsetByNanoseconds(kTriggerStepNs);
          // Stored before the step is delivered, so that a position set during the step is not
          // overwritten afterwards.
          state->position = end;
          // Waiting for data may take long; with the mutex released, stop and setPosition can go
          // ahead meanwhile.
          lock.unlock();
          try {
            // A buffer still filling (the first step, a jump) would lose the step's blocks.
            source->AwaitData(ZqTimeRange(start, end), true);
            source->TriggerNextAudioFrame(ZqTimeRange(start, end));
          } catch (const std::exception& e) {
            ZqPrintError("%s %s", "ServerStreamsProvider::RunSeekableStreamDataTrigger", e.what());
          }
          lock.lock();
          elapsed += kTriggerStepNs;
          const auto now = std::chrono::steady_clock::now();
          // The time by which the steps are ahead of the clock. After ten steps `elapsed` is
          // 58,050,560 ns; if 50 ms have passed since t0, 8,050,560 ns are left to wait.
          const int64_t wait = std::chrono::duration_cast<std::chrono::nanoseconds>(t0 - now).count() + elapsed;
          // A short delay is made up by steps without a wait. After more than 70 ms, as when data
          // was slow to come, the clock starts again from now instead of sending a burst of steps.
          if (wait > kResyncNs || wait < -kResyncNs) {
            t0 = now;
            elapsed = 0;
          } else if (wait > 0) {
            // Only a stop ends this wait early; a new position takes effect at the next step.
            state->pacing.wait_for(lock, std::chrono::nanoseconds(wait), [&] { return !state->running; });
          }
        }
        state->done = true;
        state->doneCondition.notify_all();
      },
      "Relay trigger", ZqThreadPoolType::Internal);
  (*thread)->Start();
  TriggerControls controls;
  // Returns when the thread has ended, so it must not be called from that thread. Both the Stop
  // command and the teardown may call it, and the once flag keeps the join to a single time.
  controls.stop = [state, thread] {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->running = false;
    state->pacing.notify_all();
    state->doneCondition.wait(lock, [&] { return state->done; });
    lock.unlock();
    std::call_once(state->joined, [&] { (*thread)->Join(); });
  };
  controls.setPosition = [state](ZqTimestamp position) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->position = position;
  };
  return controls;
}

void ServerStreamsProvider::HandleConnectionForSession(ZqWebSocketServer& ws, std::shared_ptr<Session> session) {
  // With an empty function the command loop has no session end to look for.
  HandleConnectionForSession(ws, std::move(session), {});
}

// Runs a whole relay on the calling thread and returns only after its teardown, so the socket has
// to stay valid for that long.
void ServerStreamsProvider::HandleConnectionForSession(ZqWebSocketServer& ws, std::shared_ptr<Session> session,
                                                       std::function<bool()> sessionEnded) {
  ZqPrintMessage("%s Incoming WS connection", kHandleSignature);
  auto connection = std::make_shared<RelayConnection>(ws, mQueueLimit.load(), mSelectionLimit.load());
  connection->session = session;
  ZqEngine* engine = mEngine.load();
  connection->policies = engine ? &engine->GetPolicyManager() : nullptr;
  // Used before the write thread exists and before anything is subscribed, so closing the socket
  // is all the cleanup needed.
  const auto refuse = [&](const char* why) {
    ZqPrintError("%s Refusing the relay: %s", kHandleSignature, why);
    ws.Close();
  };

  // The source.
  const std::string sourceKind = RelayQueryParameter(ws.GetRequest(), "source");
  if (sourceKind == "live") {
    ZqPrintMessage("%s Live streams requested", kHandleSignature);
    auto live = session->GetSessionResource<LiveSessionResource>();
    if (!live) return refuse("the session has no live resource");
    connection->source = FirstSyncedSource(live->GetStreamDataSynchronizer());
  } else if (sourceKind == "file") {
    ZqPrintMessage("%s Stored streams requested", kHandleSignature);
    const std::string path = RelayQueryParameter(ws.GetRequest(), "filePath");
    ZqPrintMessage("%s File path: %s", kHandleSignature, path.c_str());
    if (path.empty()) return refuse("no file path");
    // Checked before the session's file resource is asked to open anything.
    const std::optional<std::string> canonical = CheckRecordingPath(path);
    if (!canonical) {
      ZqPrintError("%s Refused %s: not an indexed recording of a storage location", kHandleSignature, path.c_str());
      try {
        // The client is told why before the close. If the send fails there is nothing more to do,
        // as the socket is closed next in either case.
        connection->SendEvent(ErrorEvent("Refused " + path + ": not an indexed recording of a storage location"));
      } catch (const std::exception&) {
      }
      ws.Close();
      return;
    }
    auto file = session->GetSessionResource<FileSessionResource>();
    if (!file) return refuse("the session has no file resource");
    {
      // Relays that share a session open their files in its one file resource: the open and the
      // take of the source are one step, so that each relay takes the recording it opened.
      std::lock_guard<std::mutex> lock(mOpenMutex);
      const ZqKeyValueList reply = file->HandleCommand("OpenFile", {{"filename", *canonical}});
      // Only a text status of "failed" counts as a failure here. After any other reply the source
      // is taken, and a missing one is refused below.
      if (reply.HasKey("status") && reply.Get("status").GetValueType() == ZqValue::ZqValueType::String &&
          reply.Get("status").GetString() == "failed") {
        ZqPrintError("%s Failed to open file %s.", kHandleSignature, path.c_str());
        ws.Close();
        return;
      }
      connection->source = FirstSyncedSource(file->GetStreamDataSynchronizer());
    }
  }
  // Catches a missing or unknown `source` parameter too, as neither branch has set a source then.
  if (!connection->source) return refuse("no source for the request");
  // If the cast gives null, the relay is treated as not seekable, and commands such as Jump are
  // answered with an error.
  if (connection->source->IsSeekable()) {
    connection->seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(connection->source);
  }

  // The metadata message.
  connection->section = BuildSection(*connection->source);
  try {
    streamrelay::Metadata metadata;
    metadata.version = "1.0.0";
    metadata.sourceAttributes = connection->section->GetSourceAttributes();
    if (connection->seekable) {
      metadata.startTime = connection->seekable->GetStartPosition();
      metadata.endTime = connection->seekable->GetEndPosition();
    }
    // The writer reads the groups from the section; it only borrows it here.
    metadata.section = std::shared_ptr<MetaDataSection_4_X>(connection->section.get(), [](MetaDataSection_4_X*) {});
    // Sent before the write thread starts, so no binary frame can reach the client ahead of the
    // metadata.
    connection->SendText(streamrelay::WriteMetadata(metadata));
  } catch (const std::exception& e) {
    ZqPrintMessage("%s : %s", kHandleSignature, e.what());
  }
  ZqPrintMessage("%s Streams metadata written, waiting for initial start command", kHandleSignature);

  // Frames are large and follow each other: the last segment of each goes out at once instead of
  // waiting for the client's acknowledgement of the one before.
  try {
    ws.SetNoDelay();
  } catch (const std::exception& e) {
    ZqPrintWarning("%s : %s", kHandleSignature, e.what());
  }
  // The thread holds a strong reference to the connection and has to be joined below, because it
  // writes to the borrowed socket.
  ZqThread writer([connection] { connection->WriteFrames(); }, "Relay write thread", ZqThreadPoolType::Internal);
  writer.Start();

  CommandRunner runner(connection, [this] { return FindRecordingManager(); });
  // Fixed once. It applies only until the client's first accepted command sets `asked`.
  const auto startBy = std::chrono::steady_clock::now() + kStartTimeLimit;
  // Called between reads on this same thread, which is why it may look at `asked` without a lock.
  const std::function<const char*()> abandon = [&connection, &sessionEnded, &ws, startBy]() -> const char* {
    if (connection->tooSlow.load()) return "the relay was closed for a slow client";
    if (sessionEnded && sessionEnded()) return "the relay's session ended";
    if (!connection->asked && std::chrono::steady_clock::now() >= startBy) {
      // Closes with a code and a reason, then throws a type of its own. The loop catches that type
      // ahead of the general exception, so the end is logged as a message and not as a socket
      // error.
      ws.CloseWith(kPolicyViolation, "Not started in time");
      throw NotStartedInTime();
    }
    return nullptr;
  };
  while (true) {
    try {
      if (!ws.IsOpen()) break;
      runner.Run(ReadCommandOf(ws, abandon));
    } catch (const NotStartedInTime&) {
      ZqPrintMessage("%s Closing a relay whose client asked for nothing within %lld s", kHandleSignature,
                     static_cast<long long>(kStartTimeLimit.count()));
      break;
    } catch (const std::exception& e) {
      ZqPrintError("%s Socket error %s", kHandleSignature, e.what());
      // Stops new block frames at once; the teardown calls this again, which then finds no relays.
      connection->ReleaseRelays();
      try {
        if (ws.IsOpen()) ws.Close();
      } catch (const std::exception&) {
      }
      break;
    }
  }

  // Teardown.
  std::vector<std::shared_ptr<ActiveStreamsSelection>> selections;
  {
    // The records are collected under the mutex and cancelled after it is released, since a
    // callback that is finishing needs the mutex to unregister its record.
    std::lock_guard<std::recursive_mutex> lock(connection->registryMutex);
    for (auto& [id, record] : connection->registry) selections.push_back(std::move(record));
    connection->registry.clear();
    for (const auto& weak : connection->replaced) {
      if (auto record = weak.lock()) selections.push_back(std::move(record));
    }
    connection->replaced.clear();
  }
  for (const auto& record : selections) CommandRunner::CancelAndWait(*connection, *record);
  // Comes after the cancels, which free callbacks that wait in Push or WaitUntilDone. The other
  // way round, this wait could last on calls that nothing has released.
  connection->selectionCallbacks->CloseAndWait();
  connection->subscriptions.clear();
  connection->ReleaseRelays();
  // Needed for a relay still running. After a Stop command the thread has already ended and the
  // call returns at once.
  if (auto trigger = connection->Trigger()) trigger->stop();
  if (connection->seekable && connection->running) connection->seekable->Stop();
  {
    // Taking the mutex waits for a write in progress; from then on neither texts nor frames are
    // written.
    std::lock_guard<std::mutex> lock(connection->sendMutex);
    connection->ended = true;
  }
  // Lets the write thread see `ended` now instead of at the end of its 50 ms wait.
  connection->Wake();
  writer.Join();
  ZqPrintMessage("%s Closing relay stream", kHandleSignature);
  // Frames that were not sent are released here, after the join, when nothing drains the queues
  // any more.
  connection->relayQueue.Clear();
  connection->selectionQueue.Clear();
}

/*
 * Plays the client side of a stream relay: it opens a websocket to a server, builds local stream
 * groups from the metadata sent first, and feeds them the blocks that follow. Requests are written
 * under mSendMutex; blocks and answers are read by Run on its own thread, which passes binary
 * frames to HandleBinary and the rest to HandleText. Jumps and selections are matched to their
 * answers by numeric ids. When the relay ends, waiting selections are woken, and a relay that
 * closed before any request is opened again on demand.
 */
#include <core/streamrelay/RelayStreamsConnection.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/storage/remote/RelayedBlockInputStream.h>
#include <core/storage/remote/RelayedInputStreamGroup.h>
#include <core/storage/remote/RelayedStreamsSelection.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455Client.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Bounds how long Run stays in one read before it looks at mRunning again, and so roughly how long
// Close waits for an idle reader.
constexpr int64_t kReadTimeoutMs = 1000;

// The time a relay opened again may take for its metadata.
constexpr int64_t kReopenMetadataTimeoutMs = 10000;

// The metadata message that opens a relay: a websocket connected to the relay's URL and its
// first message, which must be text.
streamrelay::Metadata ReadMetadata(ZqWebSocketRFC6455Client& websocket, int64_t timeoutMs) {
  // A null result counts as a failure too, so opening a relay either yields metadata or throws.
  const std::shared_ptr<ZqWebSocketData> first = websocket.ReadData(timeoutMs);
  if (!first || !first->IsOfType(ZqWebSocketData::Text)) {
    throw std::runtime_error(
        "static ServerStreamsConnection::Metadata ServerStreamsConnection::ParseMetadata(const "
        "std::shared_ptr<ZqWebSocketData>): Expected string frame");
  }
  return streamrelay::ParseMetadata(first->GetString());
}

// Whether two metadata sections number the same streams the same way.
bool SameStreams(const MetaDataSection_4_X& a, const MetaDataSection_4_X& b) {
  // Compares counts, not contents: groups of 2 and 3 streams do not match groups of 3 and 2,
  // although both hold five.
  if (a.GetStreamGroupCount() != b.GetStreamGroupCount()) return false;
  for (uint64_t g = 0; g < a.GetStreamGroupCount(); ++g) {
    if (a.GetGroupMetaData(g)->GetStreamCount() != b.GetGroupMetaData(g)->GetStreamCount()) return false;
  }
  return true;
}

// A server may close a relay that has asked for nothing for a while (it holds a thread there):
// such a relay is opened again, with the same streams, when it is first asked for something.
class RelayStreamsConnection : public ServerStreamsConnection {
 public:
  // Connects and reads the metadata on the caller's thread, so a finished object has its groups,
  // times and attributes. The reader is started last; an exception before that leaves no thread
  // running.
  RelayStreamsConnection(const std::string& host, const std::string& sessionId, const std::string& path)
      : mHost(host),
        mUrl(streamrelay::RelayUrl(host, sessionId, path.empty() ? std::nullopt : std::optional<std::string>(path))),
        mRunningThread([this] { Run(); }, "ServerStreamsConnection", ZqThreadPoolType::Internal) {
    mWebsocket = std::make_shared<ZqWebSocketRFC6455Client>(mUrl, nullptr);
    mWebsocket->Connect();
    streamrelay::Metadata metadata = ReadMetadata(*mWebsocket, -1);
    mSection = metadata.section;
    mSourceAttributes = metadata.sourceAttributes;
    mStart = metadata.startTime;
    mEnd = metadata.endTime;
    std::vector<std::shared_ptr<RelayedInputStreamGroup>> groups;
    // Groups must be made in the section's order: frames name a group by this index, and
    // HandleBinary applies it to mGroups.
    for (uint64_t g = 0; g < mSection->GetStreamGroupCount(); ++g) {
      groups.push_back(std::make_shared<RelayedInputStreamGroup>(mSection->GetGroupMetaData(g), g, path.empty(),
                                                                 ZqEngine::LogToMainModule));
    }
    for (auto& group : groups) {
      AddInputStreamGroup(group);
    }
    mGroups = std::move(groups);
    // The configurations in group order: the sorted ones need the array group made here.
    mArrayGroup = CreateArrayGroupFromSourceAttributes(GetStreamGroupSourceAttributes(),
                                                       GetArrayConfigurations(GetInputStreamGroups()));
    // Is given this object itself, so it comes after the groups, attributes and times are in
    // place.
    mUniqueIdentifier = ZqlFileUtils::CalculateUniqueIdentifier(*this);
    // Read from the metadata on: selections and jump answers come before any start, and the
    // server's pings need their answers while nothing is relayed.
    mRunning = true;
    mRunningThread.Start();
  }

  ~RelayStreamsConnection() override {
    // An exception leaving a destructor would end the program, so a failure in Close is only
    // logged.
    try {
      Close();
    } catch (const std::exception& e) {
      ZqPrintError("%s %s", "RelayStreamsConnection::~RelayStreamsConnection()", e.what());
    }
  }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mUniqueIdentifier; }

  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    std::lock_guard<std::mutex> lock(mSendMutex);
    // Close resets mSection, so from then on this throws instead of returning old attributes.
    if (!mSection) {
      throw std::runtime_error(
          "virtual ZqKeyValueList ServerStreamsConnection::GetStreamGroupSourceAttributes() const No metadata "
          "available, probably not connected to a server");
    }
    // Changed on a copy, so mSourceAttributes keeps what the server sent.
    ZqKeyValueList attributes = mSourceAttributes;
    attributes.AddOrOverwrite({"Type", "Relayed"});
    return attributes;
  }

  bool IsSeekable() const override { return false; }
  ZqTimestamp GetStartPosition() const override { return mStart; }
  ZqTimestamp GetEndPosition() const override { return mEnd; }
  // Atomic because the reader thread stores it while other threads ask. It is zero until the first
  // live block of stream 0 in group 0 arrives.
  ZqTimestamp GetCurrentPosition() const override { return ZqTimestamp(mCurrentPosition.load()); }

  // Start may open the relay again, while Stop leaves a closed one closed.
  void Start() override { Send(streamrelay::StartCommand(), "void ServerStreamsConnection::SendStart()", true); }
  void Stop() override { Send(streamrelay::StopCommand(), "void ServerStreamsConnection::SendStop()", false); }

  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    // If the relay cannot be opened, the completion is neither kept nor called.
    if (!IsConnected(true)) {
      return;
    }
    int64_t id = 0;
    {
      // The completion is queued before the command goes out, because the reader may handle the
      // answer before Write returns. The lock ends before Write, which may have to wait for
      // mSendMutex or open the relay again.
      std::lock_guard<std::mutex> lock(mJumpMutex);
      id = mJumpCounter++;
      mPendingJumps.emplace_back(id, std::move(completion));
    }
    Write(streamrelay::JumpCommand(position, id),
          "virtual void ServerStreamsConnection::JumpToPosition(ZqTimestamp, std::function<void ()>)");
  }

  void Rewind() override { JumpToPosition(GetStartPosition(), {}); }

  // A loop over the full range counts as none: between 0 and 60 seconds, 10 to 20 is a loop and 0
  // to 60 is not.
  bool HasLoop() const override {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    if (mLoopStart == ZqTimestamp::DistantPast() || mLoopEnd == ZqTimestamp::DistantPast()) {
      return false;
    }
    return mLoopEnd != GetEndPosition() || mLoopStart != GetStartPosition();
  }
  ZqTimestamp GetLoopStart() const override {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    return mLoopStart;
  }
  ZqTimestamp GetLoopEnd() const override {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    return mLoopEnd;
  }

  // The range is kept even when the relay is closed. The getters answer from this copy, so
  // HandleText can ignore the server's setLoop event.
  void SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) override {
    {
      std::lock_guard<std::mutex> lock(mLoopMutex);
      mLoopStart = loopStart;
      mLoopEnd = loopEnd;
    }
    if (IsConnected(true)) {
      Write(streamrelay::SetLoopCommand(loopStart, loopEnd),
            "virtual void ServerStreamsConnection::SetLoop(ZqTimestamp, ZqTimestamp)");
    }
  }

  void ClearLoop() override {
    {
      // Stores the full range, which HasLoop takes as no loop.
      std::lock_guard<std::mutex> lock(mLoopMutex);
      mLoopStart = GetStartPosition();
      mLoopEnd = GetEndPosition();
    }
    if (IsConnected(true)) {
      Write(streamrelay::ClearLoopCommand(), "virtual void ServerStreamsConnection::ClearLoop()");
    }
  }

  bool AwaitData(ZqTimeRange, bool) override {
    throw std::runtime_error(
        "virtual bool ServerStreamsConnection::AwaitData(ZqTimeRange, bool) This is not yet supported");
  }

  bool TriggerNextAudioFrame(ZqTimeRange) override { return true; }

  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    static constexpr const char* kSignature =
        "auto ServerStreamsConnection::NewSelection(std::set<StreamIdentifier>, ZqTimestamp, "
        "ZqTimestamp)::(anonymous class)::operator()() const";
    if (!IsConnected(true)) {
      throw std::runtime_error(
          "virtual std::shared_ptr<StreamsSelection> ServerStreamsConnection::NewSelection(std::set<StreamIdentifier>, "
          "ZqTimestamp, ZqTimestamp) connection is closed");
    }
    // Held from the test of mSelectionsEnded to the insertion, so that either the ending relay
    // finds the new selection in the map or the flag is seen here. Otherwise a selection could
    // slip in after the waking and wait for ever.
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    const int64_t id = mSelectionCounter++;
    const std::string request =
        streamrelay::NewSelectionCommand(id, from, to, std::vector<StreamIdentifier>(streams.begin(), streams.end()));
    const std::string cancel = streamrelay::CancelSelectionCommand(id);
    // Both callbacks capture this, so neither may run after the connection is destroyed. They go
    // through Write, which tests the relay again at that moment.
    auto selection = std::make_shared<RelayedStreamsSelection>([this, request] { Write(request, kSignature); },
                                                               [this, cancel] { Write(cancel, kSignature); });
    if (mSelectionsEnded) {
      // The relay ended after the check above: nothing will wake the selection later.
      selection->Wake();
      return selection;
    }
    // Stays registered until its last block, its cancellation or the end of the relay.
    mSelections[id] = selection;
    return selection;
  }

  void Close() override {
    // The reader is joined before mSendMutex is taken, as Run needs that mutex to begin, and
    // before mGroups is cleared, as HandleBinary reads it without a lock. mRunning stays true when
    // Run ends by itself, so that thread is joined here too; a repeated Close skips the join. Do
    // not call this from a callback on the reader thread, which would wait for itself.
    if (mRunning.exchange(false)) {
      mRunningThread.Join();
    }
    std::map<int64_t, std::shared_ptr<RelayedStreamsSelection>> selections;
    {
      std::lock_guard<std::mutex> lock(mSendMutex);
      // Null after the first Close, so a later call does not take the groups down twice.
      if (mWebsocket) {
        try {
          if (mWebsocket->IsOpen()) {
            mWebsocket->Close();
          }
        } catch (const std::exception& e) {
          ZqPrintWarning("%s %s", "void ServerStreamsConnection::Close()", e.what());
        }
        mWebsocket.reset();
        mSection.reset();
        for (const auto& group : mGroups) {
          RemoveInputStreamGroup(group);
        }
        mGroups.clear();
        mHost.clear();
      }
    }
    // Waiting selections end with the connection instead of waiting for ever.
    {
      std::lock_guard<std::mutex> lock(mSelectionMutex);
      mSelectionsEnded = true;
      // Swapped out so that the waking below happens with the mutex released.
      selections.swap(mSelections);
    }
    for (const auto& [id, selection] : selections) {
      selection->Wake();
    }
  }

  // Callbacks run on the reader thread inside HandleBinary, so a slow one delays the frames that
  // follow.
  ZqScopedConnection ConnectToTimestampProgressionSignal(std::function<void(ZqTimestamp)> callback) override {
    return ZqScopedConnection::Create(mProgression.connect(std::move(callback)));
  }

 private:
  // Whether the relay is open; `asking`: opened again first where the server closed it before
  // it was asked for anything.
  bool IsConnected(bool asking = false) {
    // The answer can be out of date once the lock is released, which is why Write tests again.
    std::lock_guard<std::mutex> lock(mSendMutex);
    return asking ? OpenForRequestLocked() : mWebsocket && mWebsocket->IsOpen();
  }

  // Under mSendMutex: the relay open for a request, opened again if need be; the request counts
  // as asked from now on.
  bool OpenForRequestLocked() {
    static constexpr const char* kSignature = "RelayStreamsConnection::OpenForRequest()";
    if (!mWebsocket) return false;
    // mAsked is never reset, so a relay lost after its first request stays closed. A failed
    // attempt leaves it false, and the next request tries again.
    if (!mWebsocket->IsOpen() && !mAsked) {
      try {
        auto websocket = std::make_shared<ZqWebSocketRFC6455Client>(mUrl, nullptr);
        websocket->Connect();
        const streamrelay::Metadata metadata = ReadMetadata(*websocket, kReopenMetadataTimeoutMs);
        // mGroups and mSection are kept from the first opening and frames address streams by
        // number, so a different layout would bring blocks to the wrong streams.
        if (!SameStreams(*metadata.section, *mSection)) {
          websocket->Close();
          throw std::runtime_error("the server relays other streams now");
        }
        // The reader of the closed relay has ended (or ends now): a new one reads this one.
        mRunningThread.Join();
        mWebsocket = std::move(websocket);
        {
          // Comes after the join, because the old reader sets mSelectionsEnded as it ends and
          // could otherwise undo this. mSelectionMutex is taken here inside mSendMutex, so code
          // must not wait for mSendMutex while it holds mSelectionMutex.
          std::lock_guard<std::mutex> selectionLock(mSelectionMutex);
          mSelectionsEnded = false;
        }
        // If Close has already cleared mRunning, the connection is ending and gets no new reader.
        if (mRunning.load()) mRunningThread.Start();
        ZqPrintMessage("Opened the relay from %s again", mHost.c_str());
      } catch (const std::exception& e) {
        ZqPrintError("%s Cannot open the relay from %s again: %s", kSignature, mHost.c_str(), e.what());
        return false;
      }
    }
    mAsked = true;
    return mWebsocket->IsOpen();
  }

  // The caller is not told when the command could not go out: a write that throws is logged, and a
  // relay that stays closed ends the call early.
  void Write(const std::string& text, const char* signature) {
    std::lock_guard<std::mutex> lock(mSendMutex);
    if (!OpenForRequestLocked()) {
      return;
    }
    try {
      mWebsocket->WriteString(text);
    } catch (const std::exception& e) {
      ZqPrintWarning("%s WebSocket already down? %s", signature, e.what());
    }
  }

  void Send(const std::string& text, const char* signature, bool start) {
    std::lock_guard<std::mutex> lock(mSendMutex);
    // The conditional operator binds last, so both tests after the colon belong to stopping.
    if (start ? !OpenForRequestLocked() : !mWebsocket || !mWebsocket->IsOpen()) {
      return;
    }
    ZqPrintMessage(start ? "Starting relayed stream from %s (@ %s)" : "Stopping relayed stream from %s (@ %s)",
                   mHost.c_str(), signature);
    try {
      mWebsocket->WriteString(text);
    } catch (const std::exception& e) {
      ZqPrintWarning("%s WebSocket already down? %s", signature, e.what());
    }
    bool expected = false;
    // The constructor has already set mRunning, so normally the exchange fails and the reader is
    // left alone.
    if (start && mRunning.compare_exchange_strong(expected, true)) {
      mRunningThread.Start();
    }
  }

  void Run() {
    static constexpr const char* kSignature = "void ServerStreamsConnection::Run()";
    ZqThisThread::SetHighPriority();
    // References of its own keep the socket and the section alive for the whole loop, whatever
    // happens to the members meanwhile.
    std::shared_ptr<ZqWebSocketRFC6455Client> websocket;
    std::shared_ptr<MetaDataSection_4_X> section;
    {
      std::lock_guard<std::mutex> lock(mSendMutex);
      websocket = mWebsocket;
      section = mSection;
    }
    while (websocket && section && mRunning.load() && websocket->IsOpen()) {
      std::shared_ptr<ZqWebSocketData> message;
      // A timeout is the normal idle case and leads to the next read. A closed connection or an
      // unexpected error ends the loop, and with it the waiting selections.
      try {
        message = websocket->ReadData(kReadTimeoutMs);
      } catch (const ZqTcpConnectionClosedException& e) {
        if (mAsked.load()) {
          ZqPrintError("%s Relay connection ended: %s", kSignature, e.what());
        } else {
          ZqPrintMessage(
              "%s The server closed the relay before it was asked for anything (%s); it opens again "
              "when asked",
              kSignature, e.what());
        }
        break;
      } catch (const ZqTcpConnectionTimeoutException&) {
        continue;
      } catch (const std::exception& e) {
        ZqPrintError("%s Caught unexpected exception: %s", kSignature, e.what());
        break;
      }
      if (!message) {
        continue;
      }
      if (message->IsOfType(ZqWebSocketData::Binary)) {
        HandleBinary(message->GetPayload(), *section);
      } else {
        HandleText(message->GetString());
      }
    }
    // The relay has ended: nothing more will wake the waiting selections.
    std::map<int64_t, std::shared_ptr<RelayedStreamsSelection>> selections;
    {
      std::lock_guard<std::mutex> lock(mSelectionMutex);
      mSelectionsEnded = true;
      // Emptied under the same lock that sets the flag; NewSelection depends on seeing both
      // changes or neither.
      selections.swap(mSelections);
    }
    for (const auto& [id, selection] : selections) {
      selection->Wake();
    }
  }

  void HandleBinary(const std::shared_ptr<const ZqDataBlock>& payload, const MetaDataSection_4_X& section) {
    streamrelay::Frame frame;
    // A frame that cannot be decoded is logged and dropped, and the reader goes on with the next
    // one.
    try {
      frame = streamrelay::DecodeFrame(payload, section);
    } catch (const std::exception& e) {
      ZqPrintError("# %s Unexpected exception when relaying block %s", "void ServerStreamsConnection::Run()", e.what());
      return;
    }
    const StreamIdentifier stream = frame.block.blockIdentifier.streamIdentifier;
    const auto block = std::make_shared<const MultiplexedStreamBlock>(frame.block);
    try {
      // The indices come from the server, so they are checked before use; a block for an unknown
      // stream is dropped without a message.
      if (stream.groupIndex >= mGroups.size()) {
        return;
      }
      auto relayed = mGroups[stream.groupIndex]->GetRelayedStream(stream.streamIndex);
      if (!relayed) {
        return;
      }
      // A live block goes to the stream itself, a selection block only to the selection that asked
      // for it.
      if (!frame.isSelection) {
        // The position moves first, so that it is never behind a block a subscriber was given.
        if (stream == StreamIdentifier{0, 0}) {
          // The times of other streams do not move the position.
          const ZqTimestamp time = frame.block.blockIdentifier.sampleTimestamp;
          mCurrentPosition = time.GetNanoSeconds();
          mProgression(time);
        }
        relayed->RelayBlock(block);
        return;
      }
      std::shared_ptr<RelayedStreamsSelection> selection;
      {
        // Looked up under the lock but delivered outside it; the copied pointer keeps the
        // selection alive after its removal. On its last frame it leaves the map first, so the end
        // of the relay no longer wakes it.
        std::lock_guard<std::mutex> lock(mSelectionMutex);
        auto found = mSelections.find(frame.selectionId);
        if (found != mSelections.end()) {
          selection = found->second;
          if (frame.isSelectionEnd) {
            mSelections.erase(found);
          }
        }
      }
      // Blocks may still arrive for a selection that was cancelled; they are dropped.
      if (!selection) {
        return;
      }
      selection->DeliverBlock(
          relayed->MakeBlock(block, frame.isSelectionEnd ? StreamEvent::SelectionLast : StreamEvent::Continuing));
      // Comes after the delivery, so that the selection has its last block when it finishes.
      if (frame.isSelectionEnd) {
        selection->Finish();
      }
    } catch (const std::exception& e) {
      ZqPrintError("# %s Unexpected exception when relaying block (sbi=%lld) %s", "void ServerStreamsConnection::Run()",
                   static_cast<long long>(frame.streamBlockIdentifier), e.what());
    }
  }

  void HandleText(const std::string& text) {
    static constexpr const char* kSignature = "void ServerStreamsConnection::Run()";
    try {
      const streamrelay::ControlEvent event = streamrelay::ParseControlEvent(text);
      if (event.type == "jump") {
        std::lock_guard<std::mutex> lock(mJumpMutex);
        // Answers are expected in the order of the requests, so only the oldest entry is compared.
        // With 4 and 5 pending, an answer for 5 is logged and 4 stays at the front.
        if (mPendingJumps.empty()) {
          ZqPrintError("%s Unexpected jumpId in control frame: none pending, got %lld", kSignature,
                       static_cast<long long>(event.jumpId));
        } else if (mPendingJumps.front().first != event.jumpId) {
          ZqPrintError("%s Unexpected jumpId in control frame: %lld != %lld", kSignature,
                       static_cast<long long>(mPendingJumps.front().first), static_cast<long long>(event.jumpId));
        } else {
          // Rewind queues an empty completion, hence the test. A completion runs on the reader
          // thread with mJumpMutex held, so it must not call JumpToPosition.
          if (mPendingJumps.front().second) {
            mPendingJumps.front().second();
          }
          mPendingJumps.pop_front();
        }
      } else if (event.type == "selectionCancelled") {
        std::shared_ptr<RelayedStreamsSelection> selection;
        {
          std::lock_guard<std::mutex> lock(mSelectionMutex);
          auto found = mSelections.find(event.selectionId);
          if (found != mSelections.end()) {
            selection = found->second;
            mSelections.erase(found);
          }
        }
        // No last block is delivered on this path, so waking is what tells the selection.
        if (selection) {
          selection->Wake();
        }
      } else if (event.type == "error") {
        // Caught at the end of this function, so an error from the server is logged and the relay
        // goes on.
        throw std::runtime_error("Got error from websocket command " + event.reason);
      } else if (event.type != "setLoop" && event.type != "clearLoop") {
        ZqPrintError("%s Unexpected or missing eventType: %s", kSignature,
                     event.type.empty() ? "(null)" : event.type.c_str());
      }
    } catch (const std::exception& e) {
      ZqPrintError("%s Unexpected exception when reading control frame %s", kSignature, e.what());
    }
  }

  std::string mHost;
  // Kept for the life of the object because opening the relay again connects to the same URL.
  const std::string mUrl;
  mutable std::mutex mSendMutex;
  // Replaced on opening again and reset by Close, both under mSendMutex. Null after Close, which
  // no request can undo.
  std::shared_ptr<ZqWebSocketRFC6455Client> mWebsocket;
  // Whether a request has gone out on the relay (set under mSendMutex).
  std::atomic<bool> mAsked{false};
  std::shared_ptr<MetaDataSection_4_X> mSection;
  // Filled before the reader starts and cleared after Close has joined it, so HandleBinary can use
  // it without a lock.
  std::vector<std::shared_ptr<RelayedInputStreamGroup>> mGroups;
  ZqKeyValueList mSourceAttributes;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  std::atomic<long long> mCurrentPosition{0};
  mutable std::mutex mLoopMutex;
  ZqTimestamp mLoopStart{0LL};
  ZqTimestamp mLoopEnd{0LL};
  std::string mUniqueIdentifier;
  ZqSignal<void(ZqTimestamp)> mProgression;
  // Tells whether a reader is wanted, not whether one is running: it stays true when Run ends by
  // itself.
  std::atomic<bool> mRunning{false};
  std::mutex mJumpMutex;
  int64_t mJumpCounter = 0;
  // Jumps not yet answered, oldest first, under mJumpMutex.
  std::deque<std::pair<int64_t, CompletionFunction>> mPendingJumps;
  std::mutex mSelectionMutex;
  int64_t mSelectionCounter = 0;
  std::map<int64_t, std::shared_ptr<RelayedStreamsSelection>> mSelections;
  bool mSelectionsEnded = false;  // under mSelectionMutex: the relay ended, selections were woken
  // Declared last, so it is constructed after the members that Run uses and destroyed before them.
  ZqThread mRunningThread;
};

// The program relays through this client.
const ServerStreamsConnection::ScopedMaker gMaker(OpenRelayStreamsConnection);

}  // namespace

// Whatever links this family asks for this symbol (see its CMake declaration), so that this
// object, and with it the relay client, is always linked.
extern "C" const bool zq_stream_relay_client_installed = true;

std::shared_ptr<ServerStreamsConnection> OpenRelayStreamsConnection(const std::string& host,
                                                                    const std::string& sessionId,
                                                                    const std::string& path) {
  // Returns only after the metadata has been read; an exception from the constructor reaches the
  // caller.
  return std::make_shared<RelayStreamsConnection>(host, sessionId, path);
}

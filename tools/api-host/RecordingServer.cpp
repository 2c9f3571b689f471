#include "RecordingServer.h"

#include "RelayEndpoint.h"
#include "ServerSessions.h"

#include <modules/api/ApiPingWatch.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/webinterface/WebInterfaceCommandRouter.h>
#include <core/webinterface/WebInterfaceMessage.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char* kChannelKey = "com.brellix.webinterface.WebInterfaceModule";
constexpr const char* kLogName = "RecordingServer";
constexpr const char* kContentUpdated = "update:com.brellix.storage.StorageModule.FileBrowserContentUpdated:{}";
constexpr uint64_t kUnreadLimitBytes = uint64_t{16} << 20;
// Frames of one client whose answers are still to come: beyond it the channel reads no more
// until one is answered, so that a client cannot queue commands without end.
constexpr int kOutstandingLimit = 32;
constexpr const char* kTooManySessions = "Too many sessions";
constexpr uint16_t kTryAgainLater = 1013;
constexpr uint16_t kPolicyViolation = 1008;
constexpr uint16_t kGoingAway = 1001;

// A handshake that finds no place for its channel.
struct NoPlace : std::runtime_error {
  NoPlace() : std::runtime_error(kTooManySessions) {}
};

class CommandChannel;

// What the command channels share: the engine and the sessions they open, every open channel,
// and the places of those past their handshake.
struct Registry {
  Registry(ZqEngine& e, ServerSessions& s, bool downloads) : engine(e), sessions(s), websocketDownloads(downloads) {}

  // A place for the channel past its handshake, or none (RecordingServer::kSessionLimit): when all
  // are taken, the channel silent longest gives its place up once it has sent nothing but pongs
  // for RecordingServer::kSilenceLimit; else the one silent longest of the address that holds
  // the most, if that address holds more than RecordingServer::kFewPerAddress and two more than
  // the channel's own. The channel that gave its place up is closed.
  bool TakePlace(const std::shared_ptr<CommandChannel>& channel, const std::string& address);
  void ReleasePlace(const CommandChannel* channel);
  // The channel has sent a frame: its silence begins anew.
  void NoteFrame(const CommandChannel* channel);

  ZqEngine& engine;
  ServerSessions& sessions;
  const bool websocketDownloads;

  std::mutex mutex;
  std::condition_variable channelsEnded;
  std::list<std::weak_ptr<CommandChannel>> channels;  // under mutex
  bool stopping = false;                              // under mutex
  struct Place {
    const CommandChannel* channel;
    std::weak_ptr<CommandChannel> held;
    std::string address;
    std::chrono::steady_clock::time_point lastFrame;
  };
  std::list<Place> places;                             // under mutex, oldest first
  std::unordered_map<std::string, size_t> perAddress;  // under mutex
  uint64_t refusedUnlogged = 0;                        // under mutex
  std::optional<std::chrono::steady_clock::time_point> refusalLogged;
  int holds = 0;  // under mutex (ConnectionHold)
};

// A channel's connection held while no read of it is pending (its message is being handled, or
// its reading waits for room): nothing else holds it then. The connection needs its port's I/O
// context, so the stop waits for every hold to go before the port is taken down.
class ConnectionHold {
 public:
  // None while the face stops.
  static std::shared_ptr<ConnectionHold> Take(const std::shared_ptr<Registry>& registry,
                                              std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> connection) {
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->stopping || !connection) return nullptr;
    ++registry->holds;
    return std::shared_ptr<ConnectionHold>(new ConnectionHold(registry, std::move(connection)));
  }
  ~ConnectionHold() {
    mConnection.reset();
    std::lock_guard<std::mutex> lock(mRegistry->mutex);
    --mRegistry->holds;
    mRegistry->channelsEnded.notify_all();
  }
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;

 private:
  ConnectionHold(std::shared_ptr<Registry> registry, std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> connection)
      : mRegistry(std::move(registry)), mConnection(std::move(connection)) {}

  const std::shared_ptr<Registry> mRegistry;
  std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> mConnection;
};

// One command websocket (RecordingServer.h). Its messages are read one at a time and handled
// on the internal pool; its frames go out in the order they are sent.
class CommandChannel final : public std::enable_shared_from_this<CommandChannel> {
 public:
  CommandChannel(std::shared_ptr<Registry> registry, std::string address)
      : mRegistry(std::move(registry)), mAddress(std::move(address)) {}

  // The events of its connection (CommandChannelSession).
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) {
    if (error) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mConnection = connection->GetHandle();
    }
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mRegistry->mutex);
      stopping = mRegistry->stopping;
      if (!stopping) mRegistry->channels.push_back(weak_from_this());
    }
    if (stopping) {
      connection->CloseWith(kGoingAway, "The server goes");
      return;
    }
    RequestRead();
  }

  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) {
    if (error || !message) {
      // Beyond the frame bound the connection has closed with 1009 already.
      ZqPrintMessage("%s The channel of %s ends: %s", kLogName, mAddress.c_str(), error.GetMessage().c_str());
      End();
      return;
    }
    if (!message->IsOfType(ZqWebSocketData::Text)) {
      ZqPrintError("%s A binary frame from %s; its channel ends", kLogName, mAddress.c_str());
      connection->Close();
      return;
    }
    mRegistry->NoteFrame(this);
    // No read is pending while the message is handled: the job holds the connection.
    auto hold = ConnectionHold::Take(mRegistry, connection->GetHandle().lock());
    if (!hold) {
      connection->CloseWith(kGoingAway, "The server goes");
      return;
    }
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction([self = shared_from_this(), hold = std::move(hold),
                      text = message->GetString()]() mutable { self->Handle(text, std::move(hold)); },
                     "WebChannelRead");
  }

  void OnWrite() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWriting.empty()) return;
    mUnreadBytes -= mWriting.front();
    mWriting.pop_front();
  }

  void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) { mPingWatch.OnTimeout(connection); }
  void OnPong() { mPingWatch.OnPong(); }

  // Queues the frame; nothing once the channel ended or fell behind.
  void Send(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEnded) return;
    const auto connection = mConnection.lock();
    if (!connection) return;
    if (mUnreadBytes + text.size() > kUnreadLimitBytes) {
      ZqPrintError("%s %s leaves %llu bytes unread; its channel ends", kLogName, mAddress.c_str(),
                   static_cast<unsigned long long>(mUnreadBytes));
      mEnded = true;
      connection->CloseWith(kPolicyViolation, "Replies left unread");
      return;
    }
    mUnreadBytes += text.size();
    mWriting.push_back(text.size());
    connection->WriteString(text);
  }

  bool Handshaken() const { return mHandshaken.load(); }

  // Once, when the connection has ended or gone: the channel's session and place go on the pool
  // (a session's relays may take a moment to end).
  void End() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mEndPosted) return;
      mEndPosted = true;
      mEnded = true;
    }
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction([self = shared_from_this()] { self->Finish(); }, "WebChannelEnd");
  }

  // Another address's newcomer took the channel's place.
  void GiveUpPlace() {
    ZqPrintWarning("%s The session of %s gives its place to a newcomer", kLogName, mAddress.c_str());
    Close(kTryAgainLater, kTooManySessions);
  }

  void Close(uint16_t code, const std::string& reason) {
    std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> connection;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      connection = mConnection.lock();
    }
    if (connection) connection->CloseWith(code, reason);
  }

 private:
  void RequestRead() {
    std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> connection;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mEnded) return;
      connection = mConnection.lock();
    }
    if (connection) connection->Read();
  }

  // One message, on the pool; the next is read afterwards, once fewer than kOutstandingLimit
  // answers are due.
  void Handle(const std::string& text, std::shared_ptr<ConnectionHold> hold) {
    {
      std::lock_guard<std::mutex> routerLock(mRouterMutex);
      if (!mRouter) {
        if (mFinished) return;
        mRouter = MakeRouter();
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mOutstanding;
      }
      try {
        mRouter->HandleMessage(text);
      } catch (const NoPlace&) {
        Refuse(text);
        return;
      } catch (const std::exception& error) {
        // The handshake failed.
        ZqPrintError("%s The channel of %s ends: %s", kLogName, mAddress.c_str(), error.what());
        Close(kGoingAway, "The session could not be opened");
        return;
      }
    }
    bool read = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      read = mOutstanding < kOutstandingLimit;
      mReadHeld = !read;
      // Until an answer makes room (or the channel finishes).
      if (!read && !mEnded) mHeld = std::move(hold);
    }
    if (read) RequestRead();
  }

  std::unique_ptr<WebInterfaceCommandRouter> MakeRouter() {
    auto router = std::make_unique<WebInterfaceCommandRouter>(
        WebInterfaceCommandRouter::Options{
            kLogName,
            [this](const ZqKeyValueList&, std::shared_ptr<Session>& session) { return Handshake(session); },
            {{ArrayDebugModule::kModuleId, "DebugArrayExecuteCommand"}}},
        [weak = weak_from_this()](const std::string& reply) {
          if (const auto self = weak.lock()) self->Answer(reply);
        });
    router->SetSession(nullptr, &mRegistry->engine);
    return router;
  }

  // Under mRouterMutex.
  ZqKeyValueList Handshake(std::shared_ptr<Session>& session) {
    if (!mRegistry->TakePlace(shared_from_this(), mAddress)) throw NoPlace();
    try {
      mSessionId = mRegistry->sessions.Open();
    } catch (...) {
      mRegistry->ReleasePlace(this);
      throw;
    }
    session = mRegistry->sessions.Find(mSessionId);
    mHandshaken = true;
    // Before the next read: the client's frames from now on are a session's.
    if (const auto connection = Connection()) connection->SetAuthenticated();
    return HandshakeReply(mSessionId);
  }

  // Under mRouterMutex: the handshake found no place.
  void Refuse(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mRegistry->mutex);
      ++mRegistry->refusedUnlogged;
      const auto now = std::chrono::steady_clock::now();
      if (!mRegistry->refusalLogged || now - *mRegistry->refusalLogged >= std::chrono::seconds(10)) {
        ZqPrintWarning("%s Refused %llu handshakes: %zu sessions are open, the most at once", kLogName,
                       static_cast<unsigned long long>(mRegistry->refusedUnlogged), RecordingServer::kSessionLimit);
        mRegistry->refusedUnlogged = 0;
        mRegistry->refusalLogged = now;
      }
    }
    Answer(WebInterfaceMessage::Format(WebInterfaceMessage::Parse(text).id,
                                       std::string(WebInterfaceCommandRouter::kWebInterface) + ".StartSessionError",
                                       "{ \"reason\": \"" + std::string(kTooManySessions) + "\" }"));
    Close(kTryAgainLater, kTooManySessions);
  }

  ZqKeyValueList HandshakeReply(const std::string& sessionId) const {
    ProductMainModule& main = ZqEngine::GetMainModule();
    const bool downloads = mRegistry->websocketDownloads;
    return ZqKeyValueList{
        {"sessionId", ZqValue(sessionId)},
        {"productName", ZqValue(main.GetProductName())},
        {"productVersion", ZqValue(main.GetProductVersion().ToString(ZqVersion::Full))},
        {"hostname", ZqValue(ZqPlatform::GetInstance()->GetHostname())},
        {"extendedServerConfig", ZqValue(ZqKeyValueList{{"websocketDownloadSupported", ZqValue(downloads)},
                                                        {"contdWebsocketDownloadSupported", ZqValue(downloads)}})}};
  }

  // An answer of the router: room for one more frame of the client.
  void Answer(const std::string& reply) {
    std::shared_ptr<ConnectionHold> held;
    bool read = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      --mOutstanding;
      if (mReadHeld && mOutstanding < kOutstandingLimit) {
        mReadHeld = false;
        read = true;
        held = std::move(mHeld);
      }
    }
    Send(reply);
    if (read) RequestRead();
  }

  std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> Connection() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnection.lock();
  }

  // Once: the replies still to come are dropped, then the session goes: its relays, then its
  // resources.
  void Finish() {
    std::string sessionId;
    {
      std::lock_guard<std::mutex> routerLock(mRouterMutex);
      if (mFinished) return;
      mFinished = true;
      mRouter.reset();
      sessionId = std::move(mSessionId);
    }
    {
      // The connection has ended or is closing: a read that waits for room never comes.
      std::shared_ptr<ConnectionHold> held;
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
      held = std::move(mHeld);
    }
    if (!sessionId.empty()) mRegistry->sessions.Close(sessionId);
    mRegistry->ReleasePlace(this);
    std::lock_guard<std::mutex> lock(mRegistry->mutex);
    mRegistry->channels.remove_if([this](const std::weak_ptr<CommandChannel>& entry) {
      const auto channel = entry.lock();
      return !channel || channel.get() == this;
    });
    mRegistry->channelsEnded.notify_all();
  }

  const std::shared_ptr<Registry> mRegistry;
  const std::string mAddress;
  Api::ApiPingWatch mPingWatch;
  std::atomic<bool> mHandshaken{false};

  // The router, the session's id and whether the channel has finished, under mRouterMutex,
  // which one message's handling holds.
  std::mutex mRouterMutex;
  std::unique_ptr<WebInterfaceCommandRouter> mRouter;
  std::string mSessionId;
  bool mFinished = false;

  std::mutex mMutex;
  std::weak_ptr<Websocket::ZqAsyncWebsocketConnection> mConnection;
  int mOutstanding = 0;
  bool mReadHeld = false;
  // While the read waits for room.
  std::shared_ptr<ConnectionHold> mHeld;
  uint64_t mUnreadBytes = 0;
  std::deque<size_t> mWriting;  // the sizes of the frames being written, in order
  bool mEnded = false;
  bool mEndPosted = false;
};

// The session of a channel's connection, which the connection holds: the channel, shared with
// its jobs, ends when the connection does or goes.
class CommandChannelSession final : public WebsocketSession {
 public:
  explicit CommandChannelSession(std::shared_ptr<CommandChannel> channel) : mChannel(std::move(channel)) {}
  ~CommandChannelSession() override { mChannel->End(); }

  bool AwaitsAuthentication() const override { return true; }
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    mChannel->OnAccept(error, connection);
  }
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override {
    mChannel->OnRead(std::move(message), error, connection);
  }
  void OnWrite(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override { mChannel->OnWrite(); }
  void OnClose(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override { mChannel->End(); }
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) override { mChannel->OnTimeout(connection); }
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override { mChannel->OnPong(); }

 private:
  const std::shared_ptr<CommandChannel> mChannel;
};

bool Registry::TakePlace(const std::shared_ptr<CommandChannel>& channel, const std::string& address) {
  std::shared_ptr<CommandChannel> givesUp;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (places.size() >= RecordingServer::kSessionLimit) {
      // The silent longest among those `eligible`.
      const auto silentLongest = [&](const auto& eligible) {
        auto found = places.end();
        for (auto it = places.begin(); it != places.end(); ++it) {
          if (eligible(*it) && (found == places.end() || it->lastFrame < found->lastFrame)) found = it;
        }
        return found;
      };
      auto place = silentLongest([](const Place&) { return true; });
      if (now - place->lastFrame < RecordingServer::kSilenceLimit) {
        size_t most = 0;
        for (const auto& [_, count] : perAddress) most = std::max(most, count);
        const auto own = perAddress.find(address);
        const size_t mine = own == perAddress.end() ? 0 : own->second;
        if (most < mine + 2 || most <= RecordingServer::kFewPerAddress) return false;
        place = silentLongest([&](const Place& held) { return perAddress[held.address] == most; });
      }
      givesUp = place->held.lock();
      if (--perAddress[place->address] == 0) perAddress.erase(place->address);
      places.erase(place);
    }
    places.push_back(Place{channel.get(), channel, address, now});
    ++perAddress[address];
  }
  if (givesUp) givesUp->GiveUpPlace();
  return true;
}

void Registry::NoteFrame(const CommandChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found =
      std::find_if(places.begin(), places.end(), [channel](const Place& place) { return place.channel == channel; });
  if (found != places.end()) found->lastFrame = std::chrono::steady_clock::now();
}

void Registry::ReleasePlace(const CommandChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found =
      std::find_if(places.begin(), places.end(), [channel](const Place& place) { return place.channel == channel; });
  if (found == places.end()) return;
  if (--perAddress[found->address] == 0) perAddress.erase(found->address);
  places.erase(found);
}

}  // namespace

struct RecordingServer::Parts : HttpServlet, std::enable_shared_from_this<RecordingServer::Parts> {
  Parts(ZqEngine& e, HttpServletProvider& s, ServerSessions& ss, bool downloads)
      : servlets(s), registry(std::make_shared<Registry>(e, ss, downloads)) {}

  HttpServletProvider& servlets;
  const std::shared_ptr<Registry> registry;
  ZqScopedConnection archiveUpdates;
  std::atomic<bool> pushPending{false};

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string& remoteAddress) const override {
    return std::make_unique<CommandChannelSession>(std::make_shared<CommandChannel>(registry, remoteAddress));
  }

  // One push job at a time: changes that come before it runs join it.
  void ArchiveChanged() {
    if (pushPending.exchange(true)) return;
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [weak = weak_from_this()] {
              const auto self = weak.lock();
              if (!self) return;
              self->pushPending = false;
              std::lock_guard<std::mutex> lock(self->registry->mutex);
              for (const auto& entry : self->registry->channels) {
                const auto channel = entry.lock();
                if (channel && channel->Handshaken()) channel->Send(kContentUpdated);
              }
            },
            "WebContentUpdate");
  }
};

RecordingServer::RecordingServer(ZqEngine& engine, RelayEndpoint& relay, bool websocketDownloads) {
  HttpServletProvider* servlets = relay.GetServlets();
  ServerSessions* sessions = relay.GetSessions();
  if (servlets == nullptr || sessions == nullptr) {
    ZqPrintWarning("zq-api-host: no recording server without the relay's port");
    return;
  }
  mParts = std::make_shared<Parts>(engine, *servlets, *sessions, websocketDownloads);
  auto* storage = FindModule<StorageModule>(engine);
  if (const auto archive = storage != nullptr ? storage->GetRecordingArchive() : nullptr) {
    mParts->archiveUpdates =
        ZqScopedConnection::Create(archive->ConnectToUpdateSignal([weak = std::weak_ptr<Parts>(mParts)] {
          if (const auto parts = weak.lock()) parts->ArchiveChanged();
        }));
  } else {
    ZqPrintWarning("zq-api-host: no storage archive; the recording server pushes no content updates");
  }
  servlets->AddHttpServlet(kChannelKey, mParts.get());
  try {
    const ZqNetService record = ZqServerDiscovery::MakeAnnouncementRecord();
    mAnnouncement = ZqNetServicePublisher::Publish(record);
    ZqPrintMessage("zq-api-host: the recording server is announced as %s (%s on port %d)", record.name.c_str(),
                   record.type.c_str(), record.port);
  } catch (const std::exception& error) {
    ZqPrintError("zq-api-host: the recording server is not announced: %s", error.what());
  }
}

void RecordingServer::Stop() {
  if (!mParts) return;
  Registry& registry = *mParts->registry;
  std::vector<std::shared_ptr<CommandChannel>> open;
  std::unique_lock<std::mutex> lock(registry.mutex);
  registry.stopping = true;
  for (const auto& entry : registry.channels) {
    if (auto channel = entry.lock()) open.push_back(std::move(channel));
  }
  lock.unlock();
  for (const auto& channel : open) channel->Close(kGoingAway, "The server goes");
  open.clear();
  lock.lock();
  registry.channelsEnded.wait(lock, [&registry] { return registry.channels.empty() && registry.holds == 0; });
}

RecordingServer::~RecordingServer() {
  if (!mParts) return;
  // No client is to find the face while it goes.
  mAnnouncement.reset();
  mParts->servlets.RemoveHttpServlet(kChannelKey);
  mParts->archiveUpdates = ZqScopedConnection();
  Stop();
}

bool RecordingServer::IsServing() const { return mParts != nullptr; }

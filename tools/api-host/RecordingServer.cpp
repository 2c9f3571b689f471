#include "RecordingServer.h"

#include "RelayEndpoint.h"
#include "ServerSessions.h"

#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/webinterface/WebInterfaceCommandRouter.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr const char* kChannelKey = "com.brellix.webinterface.WebInterfaceModule";
constexpr const char* kLogName = "RecordingServer";
constexpr const char* kContentUpdated = "update:com.brellix.storage.StorageModule.FileBrowserContentUpdated:{}";
constexpr size_t kFrameLimitBytes = size_t{1} << 20;
constexpr uint64_t kUnreadLimitBytes = uint64_t{16} << 20;
// Frames of one client whose answers are still to come: beyond it the channel reads no more
// until one is answered, so that a client cannot queue commands without end.
constexpr int kOutstandingLimit = 32;
// How often a channel's reader looks whether it is to end.
constexpr int64_t kPollMs = 250;

// The frames going out on one command websocket, written in order by one pool job at a time.
class Channel : public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(ZqWebSocketServer& ws) : mWs(ws) {}

  // A frame of the client was taken; its answer comes through Answer.
  void Taken() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mOutstanding;
  }
  // Waits until fewer than kOutstandingLimit answers are due; false when none came within the
  // time.
  bool WaitForRoom(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAnswered.wait_for(lock, time, [this] { return mOutstanding < kOutstandingLimit; });
  }
  void Answer(std::string text) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      --mOutstanding;
    }
    mAnswered.notify_all();
    Send(std::move(text));
  }

  // Queues the frame; nothing once the channel ended or fell behind.
  void Send(std::string text) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEnded || mTooSlow) return;
    if (mUnreadBytes + text.size() > kUnreadLimitBytes) {
      mTooSlow = true;
      ZqPrintError("%s A client leaves %llu bytes unread; its channel ends", kLogName,
                   static_cast<unsigned long long>(mUnreadBytes));
      return;
    }
    mUnreadBytes += text.size();
    mQueue.push_back(std::move(text));
    if (mWriting) return;
    mWriting = true;
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction([self = shared_from_this()] { self->Write(); }, "WebChannelWrite");
  }

  bool TooSlow() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTooSlow;
  }

  // Drops what waits and returns once no frame is being written.
  void End() {
    std::unique_lock<std::mutex> lock(mMutex);
    mEnded = true;
    mQueue.clear();
    mIdle.wait(lock, [this] { return !mWriting; });
  }

  bool Handshaken() const { return mHandshaken.load(); }
  void SetHandshaken() { mHandshaken = true; }

 private:
  void Write() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mEnded && !mQueue.empty()) {
      std::string text = std::move(mQueue.front());
      mQueue.pop_front();
      lock.unlock();
      try {
        mWs.WriteString(text);
      } catch (const std::exception& error) {
        ZqPrintWarning("%s A frame was not sent: %s", kLogName, error.what());
      }
      lock.lock();
      mUnreadBytes -= text.size();
    }
    mWriting = false;
    mIdle.notify_all();
  }

  ZqWebSocketServer& mWs;
  std::mutex mMutex;
  std::condition_variable mIdle;
  std::condition_variable mAnswered;
  int mOutstanding = 0;
  std::deque<std::string> mQueue;
  uint64_t mUnreadBytes = 0;
  bool mWriting = false;
  bool mEnded = false;
  bool mTooSlow = false;
  std::atomic<bool> mHandshaken{false};
};

}  // namespace

struct RecordingServer::Parts : HttpServlet, std::enable_shared_from_this<RecordingServer::Parts> {
  Parts(ZqEngine& e, HttpServletProvider& s, ServerSessions& ss, bool downloads)
      : engine(e), servlets(s), sessions(ss), websocketDownloads(downloads) {}

  ZqEngine& engine;
  HttpServletProvider& servlets;
  ServerSessions& sessions;
  const bool websocketDownloads;
  ZqScopedConnection archiveUpdates;
  std::atomic<bool> pushPending{false};

  std::mutex mutex;
  std::condition_variable channelsEnded;
  std::list<std::weak_ptr<Channel>> channels;  // under mutex
  bool stopping = false;                       // under mutex

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }

  void HandleWebsocket(ZqWebSocketServer& ws) override {
    auto channel = std::make_shared<Channel>(ws);
    std::list<std::weak_ptr<Channel>>::iterator entry;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) {
        ws.Close();
        return;
      }
      entry = channels.insert(channels.end(), channel);
    }
    std::string sessionId;
    {
      WebInterfaceCommandRouter router(
          WebInterfaceCommandRouter::Options{
              kLogName,
              [this, &sessionId, &channel](const ZqKeyValueList&, std::shared_ptr<Session>& session) {
                sessionId = sessions.Open();
                session = sessions.Find(sessionId);
                channel->SetHandshaken();
                return HandshakeReply(sessionId);
              },
              {{ArrayDebugModule::kModuleId, "DebugArrayExecuteCommand"}}},
          [channel](const std::string& reply) { channel->Answer(reply); });
      router.SetSession(nullptr, &engine);
      Serve(ws, *channel, router);
      try {
        if (ws.IsOpen()) ws.Close();
      } catch (const std::exception&) {
      }
      channel->End();
    }
    if (!sessionId.empty()) sessions.Close(sessionId);
    std::lock_guard<std::mutex> lock(mutex);
    channels.erase(entry);
    channelsEnded.notify_all();
  }

  // Reads and routes frames until the client goes or the channel is to end.
  void Serve(ZqWebSocketServer& ws, Channel& channel, WebInterfaceCommandRouter& router) {
    try {
      while (ws.IsOpen()) {
        if (!channel.WaitForRoom(std::chrono::milliseconds(kPollMs))) {
          if (channel.TooSlow() || Stopping()) return;
          continue;
        }
        const std::shared_ptr<ZqWebSocketData> message = ws.ReadData(kPollMs);
        if (!message) {
          if (channel.TooSlow() || Stopping()) return;
          continue;
        }
        if (!message->IsOfType(ZqWebSocketData::Text)) {
          ZqPrintError("%s A binary frame from %s; its channel ends", kLogName, ws.GetRemoteAddress().c_str());
          return;
        }
        const std::string text = message->GetString();
        if (text.size() > kFrameLimitBytes) {
          ZqPrintError("%s A frame of %zu bytes from %s; its channel ends", kLogName, text.size(),
                       ws.GetRemoteAddress().c_str());
          return;
        }
        channel.Taken();
        router.HandleMessage(text);
      }
    } catch (const std::exception& error) {
      // The client went, or the handshake failed.
      ZqPrintMessage("%s The channel ends: %s", kLogName, error.what());
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  ZqKeyValueList HandshakeReply(const std::string& sessionId) const {
    ProductMainModule& main = ZqEngine::GetMainModule();
    return ZqKeyValueList{{"sessionId", ZqValue(sessionId)},
                          {"productName", ZqValue(main.GetProductName())},
                          {"productVersion", ZqValue(main.GetProductVersion().ToString(ZqVersion::Full))},
                          {"hostname", ZqValue(ZqPlatform::GetInstance()->GetHostname())},
                          {"extendedServerConfig",
                           ZqValue(ZqKeyValueList{{"websocketDownloadSupported", ZqValue(websocketDownloads)},
                                                  {"contdWebsocketDownloadSupported", ZqValue(websocketDownloads)}})}};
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
              std::lock_guard<std::mutex> lock(self->mutex);
              for (const auto& entry : self->channels) {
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

RecordingServer::~RecordingServer() {
  if (!mParts) return;
  // No client is to find the face while it goes.
  mAnnouncement.reset();
  mParts->servlets.RemoveHttpServlet(kChannelKey);
  mParts->archiveUpdates = ZqScopedConnection();
  std::unique_lock<std::mutex> lock(mParts->mutex);
  mParts->stopping = true;
  mParts->channelsEnded.wait(lock, [this] { return mParts->channels.empty(); });
}

bool RecordingServer::IsServing() const { return mParts != nullptr; }

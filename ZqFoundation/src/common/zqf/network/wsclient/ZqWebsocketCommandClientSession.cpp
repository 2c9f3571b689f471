#include "zqf/network/wsclient/ZqWebsocketCommandClientSession.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace Websocket {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct ZqWebsocketCommandClientSession::PendingCommandEntry {
  ClientCommandSession::AnswerCallback callback;
  Clock::time_point added;
  std::string module;
  std::string command;
};

struct ZqWebsocketCommandClientSession::Impl {
  Impl(std::shared_ptr<const WebsocketClientMessageFormat> f, Callback c, Callback d, ErrorCallback e,
       std::chrono::milliseconds timeout)
      : format(std::move(f)),
        connected(std::move(c)),
        closedCallback(std::move(d)),
        error(std::move(e)),
        commandTimeout(timeout),
        timer(ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService()) {}

  std::shared_ptr<const WebsocketClientMessageFormat> format;
  Callback connected;
  Callback closedCallback;
  ErrorCallback error;
  const std::chrono::milliseconds commandTimeout;

  std::unordered_map<std::string, PendingCommandEntry> pending;
  std::mutex commandsMutex;

  std::unordered_map<std::string, std::unique_ptr<ZqSignal<void(const WebsocketClientMessage&)>>> subscriptions;
  std::mutex subscriptionsMutex;

  std::function<zqf::Observable<bool>(const std::string&)> writer;
  std::function<void()> closer;
  bool closed = false;
  std::vector<std::string> queued;
  std::mutex connectionMutex;

  std::atomic<bool> pingOutstanding{false};
  std::mutex readMutex;
  std::atomic<bool> running{false};

  // Expires the commands that got no answer.
  std::mutex timerMutex;
  boost::asio::steady_timer timer;
  bool timerArmed = false;
};

ZqWebsocketCommandClientSession::ZqWebsocketCommandClientSession(
    std::shared_ptr<const WebsocketClientMessageFormat> format, Callback connected, Callback closed,
    ErrorCallback error, std::chrono::milliseconds commandTimeout) {
  if (!format || !connected || !closed || !error) {
    throw std::invalid_argument("ZqWebsocketCommandClientSession: a format and all three callbacks must be given");
  }
  mImpl = std::make_unique<Impl>(std::move(format), std::move(connected), std::move(closed), std::move(error),
                                 commandTimeout);
}

ZqWebsocketCommandClientSession::~ZqWebsocketCommandClientSession() {
  std::lock_guard<std::mutex> lock(mImpl->timerMutex);
  mImpl->timer.cancel();
}

// --- connection events -----------------------------------------------------------------------

void ZqWebsocketCommandClientSession::OnAccept(const WebsocketErrorCode& error,
                                               ZqAsyncWebsocketConnection* connection) {
  if (error || connection == nullptr) {
    ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
    mImpl->error(error);
    FailPendingCommands("Connection failed");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
    if (mImpl->closed) return;
    mImpl->closer = connection->GetCloseFunction();
    mImpl->writer = connection->GetWriteStringFunction();
    // Running before the first write, whose failure ends it.
    mImpl->running = true;
    for (const std::string& text : mImpl->queued) connection->WriteString(text);
    mImpl->queued.clear();
  }
  mImpl->connected();
  connection->Read();
}

void ZqWebsocketCommandClientSession::OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
                                             ZqAsyncWebsocketConnection* connection) {
  if (error) {
    ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
    mImpl->running = false;
    mImpl->error(error);
    FailPendingCommands("Connection closed");
    return;
  }
  mImpl->pingOutstanding = false;
  std::lock_guard<std::mutex> lock(mImpl->readMutex);
  connection->Read();
  if (!message) return;
  if (message->IsOfType(ZqWebSocketData::Text)) {
    const auto [parsed, key] = mImpl->format->ParseIncomingMessage(message->GetString());
    HandleMessage(parsed, key);
  } else {
    ZqPrintWarning("Unsupported message type in %s", __PRETTY_FUNCTION__);
  }
}

void ZqWebsocketCommandClientSession::OnWrite(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection*) {
  if (!error) return;
  ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
  // A failed write leaves the connection unusable, and the read it aborts may end unheard.
  mImpl->running = false;
  mImpl->error(error);
}

void ZqWebsocketCommandClientSession::OnClose(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection*) {
  if (error) {
    ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
    mImpl->error(error);
  }
  mImpl->running = false;
  mImpl->closedCallback();
  FailPendingCommands("Connection closed");
}

void ZqWebsocketCommandClientSession::OnTimeout(ZqAsyncWebsocketConnection* connection) {
  if (!mImpl->pingOutstanding.exchange(true)) {
    connection->SendPing();
  } else {
    connection->Close();
  }
}

void ZqWebsocketCommandClientSession::OnPong(ZqAsyncWebsocketConnection*) { mImpl->pingOutstanding = false; }

// --- the caller's side -----------------------------------------------------------------------

bool ZqWebsocketCommandClientSession::IsRunning() const { return mImpl->running; }

void ZqWebsocketCommandClientSession::Close() {
  std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
  mImpl->closed = true;
  if (mImpl->closer) mImpl->closer();
}

void ZqWebsocketCommandClientSession::SendCommand(const std::string& id, const WebsocketClientMessage& message) {
  const std::string text = mImpl->format->BuildOutgoingMessage(message, id);
  std::function<zqf::Observable<bool>(const std::string&)> writer;
  {
    std::lock_guard<std::mutex> lock(mImpl->connectionMutex);
    if (!mImpl->writer) {
      mImpl->queued.push_back(text);
      return;
    }
    writer = mImpl->writer;
  }
  writer(text);
}

void ZqWebsocketCommandClientSession::SendCommand(const std::string& id, const WebsocketClientMessage& message,
                                                  AnswerCallback callback) {
  AddCommandHandler(id, std::move(callback), message);
  SendCommand(id, message);
  DeleteExpiredCommands();
}

void ZqWebsocketCommandClientSession::AddCommandHandler(const std::string& id, AnswerCallback callback,
                                                        const WebsocketClientMessage& command) {
  {
    std::lock_guard<std::mutex> lock(mImpl->commandsMutex);
    mImpl->pending.emplace(id, PendingCommandEntry{std::move(callback), Clock::now(), command.module, command.command});
  }
  ArmExpiry();
}

void ZqWebsocketCommandClientSession::ArmExpiry() {
  std::optional<Clock::time_point> earliest;
  {
    std::lock_guard<std::mutex> lock(mImpl->commandsMutex);
    for (const auto& entry : mImpl->pending) {
      if (!earliest || entry.second.added < *earliest) earliest = entry.second.added;
    }
  }
  if (!earliest) return;
  std::lock_guard<std::mutex> lock(mImpl->timerMutex);
  if (mImpl->timerArmed) return;
  mImpl->timerArmed = true;
  // A moment past the earliest deadline, so that the entry counts as older than the time-out.
  mImpl->timer.expires_at(*earliest + mImpl->commandTimeout + std::chrono::milliseconds(1));
  mImpl->timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mImpl->timerMutex);
      self->mImpl->timerArmed = false;
    }
    self->DeleteExpiredCommands();
    self->ArmExpiry();
  });
}

void ZqWebsocketCommandClientSession::DeleteExpiredCommands() {
  std::vector<std::pair<std::string, PendingCommandEntry>> expired;
  {
    std::lock_guard<std::mutex> lock(mImpl->commandsMutex);
    const auto now = Clock::now();
    for (auto entry = mImpl->pending.begin(); entry != mImpl->pending.end();) {
      if (now - entry->second.added > mImpl->commandTimeout) {
        expired.emplace_back(entry->first, std::move(entry->second));
        entry = mImpl->pending.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (auto& [id, command] : expired) {
    ZqPrintWarning("Removing callback for expired websocket command: %s", id.c_str());
    Answer(command, "Timed out");
  }
}

void ZqWebsocketCommandClientSession::FailPendingCommands(const std::string& reason) {
  std::unordered_map<std::string, PendingCommandEntry> failed;
  {
    std::lock_guard<std::mutex> lock(mImpl->commandsMutex);
    failed.swap(mImpl->pending);
  }
  for (auto& entry : failed) Answer(entry.second, reason);
}

void ZqWebsocketCommandClientSession::Answer(PendingCommandEntry& command, const std::string& error) {
  WebsocketClientMessage answer;
  answer.type = WebsocketClientMessage::ErrorResponse;
  answer.module = command.module;
  answer.command = command.command;
  answer.body.AddOrOverwrite(ZqKeyValuePair("error", ZqValue(error)));
  try {
    if (command.callback) command.callback(answer);
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception on callback: %s", __PRETTY_FUNCTION__, e.what());
  }
}

std::shared_ptr<ZqWebsocketSubscribeConnection> ZqWebsocketCommandClientSession::Subscribe(const std::string& name,
                                                                                           AnswerCallback callback) {
  std::lock_guard<std::mutex> lock(mImpl->subscriptionsMutex);
  auto& signal = mImpl->subscriptions[name];
  if (!signal) signal = std::make_unique<ZqSignal<void(const WebsocketClientMessage&)>>();
  auto subscription = std::make_shared<ZqWebsocketSubscribeConnection>();
  subscription->name = name;
  subscription->connection = ZqConnection(signal->connect(std::move(callback)));
  return subscription;
}

void ZqWebsocketCommandClientSession::Unsubscribe(const std::shared_ptr<ZqWebsocketSubscribeConnection>& subscription) {
  if (!subscription) return;
  std::lock_guard<std::mutex> lock(mImpl->subscriptionsMutex);
  subscription->connection.Disconnect();
  const auto found = mImpl->subscriptions.find(subscription->name);
  if (found != mImpl->subscriptions.end() && found->second->empty()) mImpl->subscriptions.erase(found);
}

void ZqWebsocketCommandClientSession::HandleMessage(const WebsocketClientMessage& message, const std::string& key) {
  switch (message.type) {
    case WebsocketClientMessage::Unknown:
      ZqPrintError("Unknown message type");
      return;
    case WebsocketClientMessage::Command:
      ZqPrintWarning("%s ignoring received command: id was %s, command identifier was %s", __PRETTY_FUNCTION__,
                     key.c_str(), message.command.c_str());
      return;
    case WebsocketClientMessage::Response:
    case WebsocketClientMessage::ErrorResponse: {
      AnswerCallback callback;
      {
        std::lock_guard<std::mutex> lock(mImpl->commandsMutex);
        const auto found = mImpl->pending.find(key);
        if (found != mImpl->pending.end()) {
          callback = std::move(found->second.callback);
          mImpl->pending.erase(found);
        }
      }
      if (!callback) {
        ZqPrintWarning("Could not find handler for message: %s", message.command.c_str());
        return;
      }
      try {
        callback(message);
      } catch (const std::exception& e) {
        ZqPrintError("%s caught exception on callback: %s", __PRETTY_FUNCTION__, e.what());
      }
      return;
    }
    case WebsocketClientMessage::Update: {
      std::lock_guard<std::mutex> lock(mImpl->subscriptionsMutex);
      const auto found = mImpl->subscriptions.find(key);
      if (found != mImpl->subscriptions.end()) (*found->second)(message);
      return;
    }
  }
}

}  // namespace Websocket

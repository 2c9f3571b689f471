#include <core/serverclient/archive/RemoteArchiveWebsocketConnection.h>

#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <thread>
#include <utility>

namespace {

// The error texts of the server connection for a command that got no answer.
constexpr const char* kTimedOut = "Timed out";
constexpr const char* kConnectionClosed = "Connection closed";
// Marks a reply made here for a command that could not be sent.
constexpr const char* kNotSentKey = "notSent";

ZqKeyValueList NotSent(const std::string& why) {
  return ZqKeyValueList{{"error", ZqValue(why)}, {kNotSentKey, ZqValue(true)}};
}

}  // namespace

RemoteArchiveWebsocketConnection::RemoteArchiveWebsocketConnection(std::shared_ptr<ZqServerConnection> serverConnection)
    : mServerConnection(std::move(serverConnection)),
      mWorkQueue(ZqThreadPoolSingleton::GetInstance()
                     .GetThreadPool(ZqThreadPoolType::Internal)
                     .CreateQueue(mServerConnection->GetHostName(), kMaxConcurrentTasks)) {}

RemoteArchiveWebsocketConnection::~RemoteArchiveWebsocketConnection() {
  mDestroyed->exchange(true);
  try {
    if (mSubscription) mServerConnection->UnSubscribe(mSubscription);
    if (mWorkQueue && mWorkQueue->IsWorkerThread()) {
      // The last reference went on one of the queue's own tasks: waiting here would wait for
      // this task; the queue is ended on a thread of its own once the task has left.
      std::thread([queue = std::move(mWorkQueue)]() mutable { queue.reset(); }).detach();
    } else {
      mWorkQueue.reset();
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s got error in dtor: %s", "RemoteArchiveWebsocketConnection::~RemoteArchiveWebsocketConnection()",
                 error.what());
  }
}

void RemoteArchiveWebsocketConnection::SubscribeToUpdates() {
  const std::weak_ptr<RemoteArchiveWebsocketConnection> weak = shared_from_this();
  mSubscription = mServerConnection->Subscribe(kUpdateNotification, [weak](const ZqKeyValueList&) {
    if (const std::shared_ptr<RemoteArchiveWebsocketConnection> self = weak.lock()) self->mUpdateSignal();
  });
}

ZqConnection RemoteArchiveWebsocketConnection::ConnectToUpdateSignal(const ZqSlot<void()>& slot) {
  return mUpdateSignal.connect(slot);
}

std::string RemoteArchiveWebsocketConnection::GetHostName() { return mServerConnection->GetHostName(); }

void RemoteArchiveWebsocketConnection::EnqueueCommand(std::function<void()> command) {
  // The task holds the flag, not the connection: the connection may go while tasks wait. Its last
  // reference is gone before the destructor raises the flag, so a task that a slot freed in between
  // would start looks at the reference count too.
  std::weak_ptr<RemoteArchiveWebsocketConnection> owner = weak_from_this();
  const bool owned = !owner.expired();
  auto task = [destroyed = mDestroyed, owner = std::move(owner), owned, command = std::move(command)] {
    if (*destroyed || (owned && owner.expired())) return;
    command();
  };
  try {
    if (mWorkQueue) (void)mWorkQueue->EmplaceWork(std::move(task));
  } catch (const std::exception& error) {
    ZqPrintWarning("RemoteArchiveWebsocketConnection could not queue a task: %s", error.what());
  }
}

void RemoteArchiveWebsocketConnection::EnqueueWebSocketCommand(std::string command, ZqKeyValueList body,
                                                               ReplyHandler onReply) {
  EnqueueCommand([weak = weak_from_this(), command = std::move(command), body = std::move(body),
                  onReply = std::move(onReply)]() mutable {
    const std::shared_ptr<RemoteArchiveWebsocketConnection> self = weak.lock();
    if (!self) return;
    const auto handler = [weak, onReply](const ZqKeyValueList& reply) {
      const std::shared_ptr<RemoteArchiveWebsocketConnection> connection = weak.lock();
      if (!connection || *connection->mDestroyed) return;
      onReply(reply, connection);
    };
    std::string failure;
    try {
      self->mServerConnection->SendWebSocketCommand(kStorageModule, command, std::move(body), handler);
      return;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // Not sent: the requester learns it now instead of waiting for a reply that cannot come.
    ZqPrintWarning("RemoteArchiveWebsocketConnection could not send %s: %s", command.c_str(), failure.c_str());
    handler(NotSent(failure));
  });
}

bool RemoteArchiveWebsocketConnection::IsTransportFailure(const ZqKeyValueList& reply) {
  if (reply.HasKey(kNotSentKey)) return true;
  if (!reply.HasKey("error") || reply.Size() != 1) return false;
  const ZqValue& error = reply.Get("error");
  if (error.GetValueType() != ZqValue::ZqValueType::String) return false;
  const std::string text = error.GetString();
  return text == kTimedOut || text == kConnectionClosed;
}

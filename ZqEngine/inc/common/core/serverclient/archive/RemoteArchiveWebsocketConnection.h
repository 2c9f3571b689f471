#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ZqServerConnection;
struct ZqServerSubscribeConnection;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// The channel of a remote archive to one recording server: a work queue of its own (named after
// the server's host name, at most 10 tasks at once on the internal pool), commands to the
// server's storage module whose replies come back with a strong reference to this connection,
// and the server's content-updated notification as a local update signal.
//
// A command that cannot be sent (no session, an exception in its task) is answered at once with
// {"error": <text>}; a reply that never comes is answered by the server connection with its
// time-out error. So every onReply of a live connection runs exactly once. Replies that arrive
// after destruction began are dropped.
//
// Threads: any thread, also from onReply and from running tasks. onReply and the update slots
// run on the server connection's I/O thread (or, for a command that could not be sent, on the
// task's thread). Always held by std::shared_ptr; the destructor waits for running tasks, and
// when the last reference goes on one of its own tasks the wait is moved to another thread.
class RemoteArchiveWebsocketConnection : public std::enable_shared_from_this<RemoteArchiveWebsocketConnection> {
 public:
  static constexpr const char* kStorageModule = "com.brellix.storage.StorageModule";
  static constexpr const char* kUpdateNotification = "com.brellix.storage.StorageModule.FileBrowserContentUpdated";
  static constexpr int kMaxConcurrentTasks = 10;

  using ReplyHandler =
      std::function<void(const ZqKeyValueList& reply, std::shared_ptr<RemoteArchiveWebsocketConnection> connection)>;

  explicit RemoteArchiveWebsocketConnection(std::shared_ptr<ZqServerConnection> serverConnection);
  ~RemoteArchiveWebsocketConnection();
  RemoteArchiveWebsocketConnection(const RemoteArchiveWebsocketConnection&) = delete;
  RemoteArchiveWebsocketConnection& operator=(const RemoteArchiveWebsocketConnection&) = delete;

  // Subscribes to the update notification; needs an owning std::shared_ptr (std::bad_weak_ptr
  // otherwise). Called once by the owner.
  void SubscribeToUpdates();
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot);
  std::string GetHostName();
  // Runs the command later on the work queue; dropped once destruction began.
  void EnqueueCommand(std::function<void()> command);
  // Sends the storage-module command from a task and hands the reply to onReply.
  void EnqueueWebSocketCommand(std::string command, ZqKeyValueList body, ReplyHandler onReply);

  // Whether the reply stands for a command that got no answer from the server's storage module:
  // it could not be sent, it timed out or the session closed first.
  static bool IsTransportFailure(const ZqKeyValueList& reply);

 private:
  // Set first when the connection goes; shared with the tasks, which may outlive it.
  std::shared_ptr<std::atomic<bool>> mDestroyed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ZqServerConnection> mServerConnection;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mWorkQueue;
  ZqSignal<void()> mUpdateSignal;
  std::shared_ptr<ZqServerSubscribeConnection> mSubscription;
};

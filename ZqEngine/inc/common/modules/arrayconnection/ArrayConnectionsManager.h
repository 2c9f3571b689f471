#pragma once

#include <modules/arrayconnection/ArrayConnectionsDetail.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

class SystemEventHandler;

namespace ArrayConnections::detail {

// "Async<ArrayConnections::detail::BasicManager<" + the demangled connection type + ">>".
std::string ManagerQueueName(const std::type_info& connectionType);

// The connections of the arrays an array discovery was told about: which of them are active
// (at most `limit`, in the order their arrays were added, blacklisted ones never), with the clocks
// of the active timing arrays set to one common time whenever the set of connections changes.
//
// Connection offers GetArrayIdentifier() const, GetMicrophoneArray() const (shared
// ZqMicrophoneArray, may be empty), IsActive() and SetActive(bool) (which may throw). Logger is
// made from the SystemEventHandler and offers the calls of ArrayConnections::detail::Logger.
//
// Threads: the operations below touch the list and the blacklist without a lock; each must run
// as a task of the manager's own serial queue (GetQueue, through zqf::detail::
// InvokeOrDispatchOnQueue). Destroying the manager stops the queue, waits for the tasks already
// queued and then releases the connections still listed without deactivating them.
template <typename Connection, typename LoggerType = Logger>
class BasicManager {
 public:
  using ConnectionPtr = std::shared_ptr<Connection>;
  // Returns the connection of the array, empty when the array cannot be used.
  using Factory = std::function<ConnectionPtr(std::shared_ptr<ZqMicrophoneArray>, LoggerType&)>;
  using Queue = BasicWorkQueue<ZqSharedThreadPool>;

  // Throws std::invalid_argument "Connection factory is not set" for an empty factory.
  BasicManager(uint64_t limit, Factory factory, SystemEventHandler& handler)
      : mLimit(limit), mFactory(CheckedFactory(std::move(factory))), mLogger(handler) {
    mQueue = ZqThreadPoolSingleton::GetInstance()
                 .GetThreadPool(ZqThreadPoolType::Internal)
                 .CreateQueue(ManagerQueueName(typeid(Connection)), 1);
  }

  ~BasicManager() { mQueue.reset(); }

  BasicManager(const BasicManager&) = delete;
  BasicManager& operator=(const BasicManager&) = delete;

  Queue& GetQueue() { return *mQueue; }

  // Makes and lists the array's connection and updates the activation; the connection when it is
  // now active, else empty. Throws std::runtime_error "Array added twice: <identifier>" and
  // "Failed to create array connection: <identifier>" (list unchanged); the factory's errors pass.
  ConnectionPtr AddConnection(const std::shared_ptr<ZqMicrophoneArray>& array) {
    const std::string identifier = array->GetArrayIdentifier();
    if (FindConnectionByIdentifier(identifier)) {
      throw std::runtime_error("Array added twice: " + identifier);
    }
    ConnectionPtr connection = mFactory(array, mLogger);
    if (!connection) {
      throw std::runtime_error("Failed to create array connection: " + identifier);
    }
    mConnections.push_back(connection);
    mLogger.LogDetected(*array);
    UpdateActivation();
    return connection->IsActive() ? connection : nullptr;
  }

  // Deactivates and drops the connection of the array's identifier and updates the activation;
  // the dropped connection, or empty when there was none. The array's system errors are cleared
  // and its loss is logged either way.
  ConnectionPtr RemoveConnection(const std::shared_ptr<ZqMicrophoneArray>& array) {
    mLogger.ClearSystemErrorsForArray(*array);
    const std::string identifier = array->GetArrayIdentifier();
    const auto found = std::find_if(mConnections.begin(), mConnections.end(),
                                    [&](const ConnectionPtr& c) { return c->GetArrayIdentifier() == identifier; });
    if (found == mConnections.end()) {
      mLogger.LogLost(*array);
      return nullptr;
    }
    ConnectionPtr connection = *found;
    mConnections.erase(found);
    DeactivateConnection(connection);
    mLogger.LogLost(*array);
    UpdateActivation();
    return connection;
  }

  // Keeps the identifier out of activation (its connection, when listed, is deactivated) and
  // gives a freed slot to the next waiting connection.
  void AddToBlacklist(const std::string& arrayIdentifier) {
    mBlacklist.insert(arrayIdentifier);
    if (ConnectionPtr connection = FindConnectionByIdentifier(arrayIdentifier)) {
      DeactivateConnection(connection);
    }
    UpdateActivation();
  }

  void RemoveFromBlacklist(const std::string& arrayIdentifier) {
    mBlacklist.erase(arrayIdentifier);
    UpdateActivation();
  }

  // Deactivates every connection in list order and empties the list; logs no loss and activates
  // nothing.
  void RemoveAllConnections() {
    for (const ConnectionPtr& connection : mConnections) {
      DeactivateConnection(connection);
    }
    mConnections.clear();
  }

  // The active connections in list order.
  std::vector<ConnectionPtr> ListActiveConnections() const {
    std::vector<ConnectionPtr> active;
    for (const ConnectionPtr& connection : mConnections) {
      if (connection->IsActive()) {
        active.push_back(connection);
      }
    }
    return active;
  }

  // Reboots the array of every active connection; a failure is logged and the next one goes on.
  void RebootActiveArrays() {
    for (const ConnectionPtr& connection : ListActiveConnections()) {
      const std::shared_ptr<ZqMicrophoneArray> array = connection->GetMicrophoneArray();
      if (!array) {
        continue;
      }
      try {
        array->Reboot();
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::ResetTimeSynchronization: failed to reboot array: %s", error.what());
      }
    }
  }

  // The first listed connection with the identifier, or empty.
  ConnectionPtr FindConnectionByIdentifier(const std::string& arrayIdentifier) const {
    for (const ConnectionPtr& connection : mConnections) {
      if (connection->GetArrayIdentifier() == arrayIdentifier) {
        return connection;
      }
    }
    return nullptr;
  }

  // Gives the free slots to the waiting connections that are not blacklisted, in list order; a
  // connection whose activation fails is tried again next time. While slots were free, the
  // clocks of the active timing arrays are then set to one common time.
  void UpdateActivation() {
    const uint64_t activeCount = CountActive();
    uint64_t freeSlots = activeCount < mLimit ? mLimit - activeCount : 0;
    for (const ConnectionPtr& connection : mConnections) {
      if (freeSlots == 0) {
        break;
      }
      if (connection->IsActive() || mBlacklist.count(connection->GetArrayIdentifier()) != 0) {
        continue;
      }
      ActivateConnection(connection);
      --freeSlots;
    }
    if (activeCount < mLimit) {
      SetTimeOnActiveArrays(ZqTimestamp::Now());
    }
  }

  // Activation failures become the array's system error. A connection that reports itself active
  // after a failed activation is taken down again, so that no half-started session stays behind
  // a connection the manager counts as waiting.
  void ActivateConnection(const ConnectionPtr& connection) {
    if (connection->IsActive()) {
      return;
    }
    const std::shared_ptr<ZqMicrophoneArray> array = connection->GetMicrophoneArray();
    try {
      connection->SetActive(true);
      if (array) {
        mLogger.LogActivated(*array);
      }
    } catch (const std::exception& error) {
      if (array) {
        mLogger.SetSystemErrorFailedToActivate(*array, error.what());
      }
      if (connection->IsActive()) {
        DeactivateConnection(connection);
      }
    }
  }

  // Ends the connection's session; a failure is logged and the deactivation goes on. A timing
  // array leaves clock regulation.
  void DeactivateConnection(const ConnectionPtr& connection) {
    if (!connection->IsActive()) {
      return;
    }
    try {
      connection->SetActive(false);
    } catch (const std::exception& error) {
      ZqPrintError("ArrayConnectionsManager: Failed deactivating %s: %s", connection->GetArrayIdentifier().c_str(),
                   error.what());
    }
    const std::shared_ptr<ZqMicrophoneArray> array = connection->GetMicrophoneArray();
    if (array) {
      if (array->TimingSupported()) {
        array->SetRegulationEnabled(false);
      }
      mLogger.LogDeactivated(*array);
    }
  }

  // Sets the clock of every active timing array, in list order, to the same time.
  void SetTimeOnActiveArrays(ZqTimestamp timestamp) {
    for (const ConnectionPtr& connection : mConnections) {
      if (!connection->IsActive()) {
        continue;
      }
      const std::shared_ptr<ZqMicrophoneArray> array = connection->GetMicrophoneArray();
      if (array && array->TimingSupported()) {
        array->SetTime(timestamp);
      }
    }
  }

 private:
  static Factory CheckedFactory(Factory factory) {
    if (!factory) {
      throw std::invalid_argument("Connection factory is not set");
    }
    return factory;
  }

  uint64_t CountActive() const {
    return static_cast<uint64_t>(
        std::count_if(mConnections.begin(), mConnections.end(), [](const ConnectionPtr& c) { return c->IsActive(); }));
  }

  const uint64_t mLimit;
  Factory mFactory;
  LoggerType mLogger;
  std::vector<ConnectionPtr> mConnections;  // in the order of addition, one per identifier
  std::unordered_set<std::string> mBlacklist;
  // Destroyed first: the tasks still queued run while everything above is there.
  std::unique_ptr<Queue> mQueue;
};

}  // namespace ArrayConnections::detail

namespace zqf::detail {

// Runs function() on the manager's serial queue and returns the future of its result: at once on
// the calling thread (an already ready future; its exception reaches the caller directly) when
// that thread is draining the queue, else queued behind the tasks already there. The future is
// not valid() when the queue has been stopped; then nothing runs. The pool's resource error when
// no worker could be started.
template <typename Manager, typename Function>
std::future<std::invoke_result_t<Function&>> InvokeOrDispatchOnQueue(Manager& manager, Function&& function) {
  using Result = std::invoke_result_t<Function&>;
  auto& queue = manager.GetQueue();
  if (queue.IsWorkerThread()) {
    std::promise<Result> promise;
    if constexpr (std::is_void_v<Result>) {
      function();
      promise.set_value();
    } else {
      promise.set_value(function());
    }
    return promise.get_future();
  }
  return queue.EmplaceWork(std::forward<Function>(function));
}

}  // namespace zqf::detail

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class ZqSharedThreadPool;

// A long-running work item a connection of a server starts (a blocking websocket connection)
// and that the server must be able to end.
class AsioHttpConnectionHandlerWork {
 public:
  virtual ~AsioHttpConnectionHandlerWork() = default;
  // Makes Run end soon. Any thread.
  virtual void Terminate() = 0;
  virtual void Run() = 0;
  // The name of the thread that runs it.
  virtual std::string GetName() const = 0;
};

// The work items of one server, run on a pool of its own that grows to `limit` threads: the
// shared pools stay free for the work of the engine and of the other servers. Any thread.
class BlockingConnectionsManager {
 public:
  explicit BlockingConnectionsManager(size_t limit);
  // Waits for nothing: TerminateWorkBlocks comes first.
  ~BlockingConnectionsManager();
  BlockingConnectionsManager(const BlockingConnectionsManager&) = delete;
  BlockingConnectionsManager& operator=(const BlockingConnectionsManager&) = delete;

  // Runs the work on a thread of the pool named after it ("Idle" afterwards) and keeps it until
  // its Run has ended; false (nothing run, a warning logged now and then) while `limit` items
  // are held already.
  bool RunWorkBlock(std::shared_ptr<AsioHttpConnectionHandlerWork> work);
  // Terminates every work item and returns when all have ended and been released.
  void TerminateWorkBlocks();
  // The items not yet released.
  size_t GetWorkCount() const;

  // The name of the pool's threads: "<work name> (Blocking)", "Idle (Blocking)" between items.
  static constexpr const char* kPoolName = "Blocking";

 private:
  void Release(std::shared_ptr<AsioHttpConnectionHandlerWork> work);

  const size_t mLimit;
  mutable std::mutex mMutex;
  std::condition_variable mRemoved;
  std::set<std::shared_ptr<AsioHttpConnectionHandlerWork>> mWork;  // those whose Run has not ended
  size_t mHeld = 0;                                                // those not yet released
  std::unique_ptr<ZqSharedThreadPool> mPool;                       // made for the first item
  uint64_t mRefusedUnlogged = 0;
  std::optional<std::chrono::steady_clock::time_point> mRefusalLogged;
};

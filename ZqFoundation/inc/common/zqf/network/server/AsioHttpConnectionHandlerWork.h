#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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

// The work items of one server. Any thread.
class BlockingConnectionsManager {
 public:
  // Runs the work on a thread of the Internal pool named after it ("Idle" afterwards) and keeps
  // it until its Run has ended.
  void RunWorkBlock(std::shared_ptr<AsioHttpConnectionHandlerWork> work);
  // Terminates every work item and returns when all have ended and been released.
  void TerminateWorkBlocks();
  // The items not yet released.
  size_t GetWorkCount() const;

 private:
  void Release(std::shared_ptr<AsioHttpConnectionHandlerWork> work);

  mutable std::mutex mMutex;
  std::condition_variable mRemoved;
  std::set<std::shared_ptr<AsioHttpConnectionHandlerWork>> mWork;  // those whose Run has not ended
  size_t mHeld = 0;                                                // those not yet released
};

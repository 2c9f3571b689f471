#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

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
  // The IP address of the peer it serves.
  virtual std::string GetPeerAddress() const = 0;
  // A newcomer has taken its place: Run is to end soon, the peer told why where it can. Returns
  // at once. Any thread.
  virtual void GiveUpPlace() = 0;
};

// The work items of one server, run on a pool of its own: the shared pools stay free for the
// work of the engine and of the other servers. Each item holds one of `limit` places from
// RunWorkBlock until its Run ends. When all are taken, a newcomer takes the place of the oldest
// item of the peer address that holds the most, if that address holds at least two more than
// the newcomer's own (so that no two addresses take places from each other in turn); that item
// gives its place up and ends on one of kSpareThreads threads beyond the places. Otherwise the
// newcomer is refused. One peer thus never keeps another out by the number of its connections.
// Any thread.
class BlockingConnectionsManager {
 public:
  // Threads for the items that gave their places up and have not ended yet.
  static constexpr size_t kSpareThreads = 16;

  explicit BlockingConnectionsManager(size_t limit);
  // Waits for nothing: TerminateWorkBlocks comes first.
  ~BlockingConnectionsManager();
  BlockingConnectionsManager(const BlockingConnectionsManager&) = delete;
  BlockingConnectionsManager& operator=(const BlockingConnectionsManager&) = delete;

  // Runs the work on a thread of the pool named after it ("Idle" afterwards) and keeps it until
  // its Run has ended, taking another item's place where the rule above allows; false (nothing
  // run, a warning logged now and then) when it finds no place.
  bool RunWorkBlock(std::shared_ptr<AsioHttpConnectionHandlerWork> work);
  // Terminates every work item and returns when all have ended and been released.
  void TerminateWorkBlocks();
  // The items not yet released.
  size_t GetWorkCount() const;

  // The name of the pool's threads: "<work name> (Blocking)", "Idle (Blocking)" between items.
  static constexpr const char* kPoolName = "Blocking";

 private:
  struct Place {
    AsioHttpConnectionHandlerWork* work;
    std::string address;
  };
  struct Note {
    uint64_t unlogged = 0;
    std::optional<std::chrono::steady_clock::time_point> logged;
  };

  void Release(std::shared_ptr<AsioHttpConnectionHandlerWork> work);
  // Under mMutex: takes the place off the list (and its address's count).
  void Unplace(std::list<Place>::iterator place);
  // Under mMutex: true when a line is due for the note (one per kind every 10 s at most).
  static bool NoteDue(Note& note);

  const size_t mLimit;
  mutable std::mutex mMutex;
  std::condition_variable mRemoved;
  std::set<std::shared_ptr<AsioHttpConnectionHandlerWork>> mWork;  // those whose Run has not ended
  size_t mHeld = 0;                                                // those not yet released
  std::list<Place> mPlaces;                                        // oldest first
  std::unordered_map<std::string, size_t> mPlacesByAddress;
  std::unique_ptr<ZqSharedThreadPool> mPool;  // made for the first item
  Note mRefused;
  Note mGivenUp;
};

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ZqMicrophoneArray;

namespace ArrayConnections {

// The inter-array time synchronisation of one array discovery: it decides whether this computer
// is the time master of the array network, the one that regulates the clocks of the arrays that
// several computers share. The array discovery creates it, starts it when it starts discovering
// (unless time synchronisation is disabled), stops it when it stops and resets it when the wall
// clock has jumped.
//
// This version stands in for the election over the network: it sends and receives nothing and
// takes the master role as soon as it is started, as the only computer on the network does after
// its first unanswered request. On taking the role it switches on the clock regulation of every
// active shared timing array.
//
// Threads: any thread. The state has its own mutex, which is not held while the active-arrays
// function runs; Start and Stop must not run at the same time as one another.
class ArrayTimeSynchronization {
 public:
  enum class State { Idle = 0, CheckForSyncServer = 1, SyncingAndResponding = 2 };
  // The arrays of the active connections; it may wait for the connection manager's queue.
  using ArraysFunction = std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()>;

  explicit ArrayTimeSynchronization(ArraysFunction activeArrays);
  // Stops first.
  ~ArrayTimeSynchronization();

  ArrayTimeSynchronization(const ArrayTimeSynchronization&) = delete;
  ArrayTimeSynchronization& operator=(const ArrayTimeSynchronization&) = delete;

  // Looks for a master (state CheckForSyncServer); here: becomes master at once (state
  // SyncingAndResponding) and switches on regulation as above. Nothing when already started.
  void Start();
  // Gives up the role and returns once nothing of the synchronisation runs any more (state
  // Idle). Nothing when idle.
  void Stop();
  // The wall clock has jumped; the owner reboots the active arrays. Here the state stays.
  void Reset();

  State GetState() const;
  // Whether this computer regulates the array's clock: a timing array that serves one consumer
  // always, a shared timing array only while this computer is master, no other array.
  bool RegulatesArray(const ZqMicrophoneArray& array) const;

 private:
  const ArraysFunction mActiveArrays;
  mutable std::mutex mMutex;  // guards mState
  State mState = State::Idle;
};

}  // namespace ArrayConnections

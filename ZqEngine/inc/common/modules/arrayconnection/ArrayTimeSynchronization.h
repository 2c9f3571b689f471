#pragma once

#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <functional>
#include <memory>
#include <vector>

class ZqMicrophoneArray;

namespace ArrayConnections {

// The inter-array time synchronisation of one array discovery: whether this computer is the time
// master of the array network, the one that regulates the clocks of the arrays that several
// computers share (ArrayTimeSynchronizer holds the election). The array discovery creates it,
// starts it when it starts discovering, stops it when it stops and resets it when the wall clock
// has jumped (the discovery reboots the active arrays itself). Without server auto-selection it
// never leaves Idle and sends nothing.
//
// Threads: any thread; Start and Stop must not run at the same time as one another.
class ArrayTimeSynchronization {
 public:
  using State = ArrayTimeSynchronizer::State;
  // The arrays of the active connections; it may wait for the connection manager's queue.
  using ArraysFunction = std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()>;

  ArrayTimeSynchronization(bool serverAutoSelect, ArraysFunction activeArrays);
  ArrayTimeSynchronization(bool serverAutoSelect, ArraysFunction activeArrays, ArrayTimeSynchronizer::Timing timing);
  // Stops first.
  ~ArrayTimeSynchronization();

  ArrayTimeSynchronization(const ArrayTimeSynchronization&) = delete;
  ArrayTimeSynchronization& operator=(const ArrayTimeSynchronization&) = delete;

  // Looks for a master (CheckForSyncServer); nothing without server auto-selection or when
  // already started.
  void Start();
  // Gives up the role and returns once neither runner holds a socket (Idle).
  void Stop();
  // The wall clock has jumped; the state stays.
  void Reset();

  State GetState() const;
  // Whether this computer regulates the array's clock: a timing array that serves one consumer
  // always, a shared timing array only while this computer is master, no other array.
  bool RegulatesArray(const ZqMicrophoneArray& array) const;
  ArrayTimeSynchronizationData GetArrayTimeSynchronizationData() const;

 private:
  std::unique_ptr<ArrayTimeSynchronizer> mSynchronizer;
};

}  // namespace ArrayConnections

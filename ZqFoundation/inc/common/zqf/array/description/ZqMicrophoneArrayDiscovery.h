#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <vector>

class ZqMicrophoneArray;
class ZqMicrophoneArrayDiscoveryImpl;

// The one process-wide place where arrays appear and disappear: runs the discoveries of the
// installed driver families (ZqMicrophoneArrayDrivers; network arrays, then USB arrays) side by
// side and keeps the arrays present in the order they were added. Finds nothing while another
// engine process runs on the machine (ZqPlatform::ServerProcessAlreadyPresent): that process
// owns the arrays.
//
// Added and removed callbacks run on the discovery thread that reported the change, outside
// every lock of this class, so they may call back into it. Announcements of arrays already
// present run later on a thread of the Internal pool and are not ordered against live ones: a
// consumer must tolerate a removal of an array it does not hold, an addition of an array already
// gone and a second addition of an array it holds.
class ZqMicrophoneArrayDiscovery {
 public:
  using ArrayFunction = std::function<void(std::shared_ptr<ZqMicrophoneArray>)>;

  // The process-wide instance, started. Held weakly: created on the first request, destroyed
  // (and stopped) with its last holder, created again on the next request. A false
  // timingEnabled for an existing instance is ignored with the warning "Ignoring parameter to
  // disable timing algorithm". Errors of starting propagate; a later call tries again.
  static std::shared_ptr<ZqMicrophoneArrayDiscovery> GetMicrophoneArrayDiscovery(bool timingEnabled);

  // Not started; timingEnabled enables the time regulation of the arrays found.
  explicit ZqMicrophoneArrayDiscovery(bool timingEnabled);
  ~ZqMicrophoneArrayDiscovery();
  ZqMicrophoneArrayDiscovery(const ZqMicrophoneArrayDiscovery&) = delete;
  ZqMicrophoneArrayDiscovery& operator=(const ZqMicrophoneArrayDiscovery&) = delete;

  // A copy of the arrays present, in the order they were added.
  std::vector<std::shared_ptr<ZqMicrophoneArray>> GetMicrophoneArrays() const;

  // Connects added and removed behind the callbacks already connected. With announceExisting,
  // added is later called on a pool thread once for each array present now, in order; an
  // exception of added is logged as a warning and ends that announcement. Destroying the
  // returned connections disconnects both callbacks.
  std::vector<ZqScopedConnection> ConnectToMicrophoneArraysChanged(ArrayFunction added, ArrayFunction removed,
                                                                   bool announceExisting);

  // Stops the discoveries (USB arrays are announced as removed while they stop) and forgets the
  // arrays present without announcing them. Harmless when not started. A later
  // GetMicrophoneArrayDiscovery starts discovery again.
  void StopDiscovery();

 private:
  void Start();

  std::shared_ptr<ZqMicrophoneArrayDiscoveryImpl> mImpl;
};

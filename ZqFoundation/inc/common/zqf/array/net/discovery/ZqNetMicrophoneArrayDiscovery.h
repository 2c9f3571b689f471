#pragma once

#include <zqf/array/description/ZqMicrophoneArrayDiscoverySource.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZqMicrophoneArray;

// Finds the network arrays: the thread "Array Discovery" broadcasts the status request "ZQLc"
// on UDP port 2054 of the array network's broadcast address in back-to-back sweeps. An address
// that replies for the first time is probed off the discovery thread, on the Internal pool's
// queue "Array Probe": at most 16 new addresses per sweep and one batch at a time, those never
// probed first, each asked for one flash block on port 2051 within one 500 ms window (steady
// clock); the devices of those that answered are made there
// (ZqNetMicrophoneArray::CreateMicrophoneArray). At the end of a sweep the discovery thread
// takes in what a finished probe made and fires the added signal; an address that did not
// answer is logged once and probed again in a later sweep. An array that misses three sweeps in
// a row fires the removed signal, at most one removal per sweep, in address order. Each reply's
// round-trip time (kernel receive time stamp minus send time) goes to the array's
// AddTransitTime; with `regulate`, every array that answered a sweep and has its regulation
// enabled regulates its clock after the sweep.
// A sweep listens for at most 6 s and ends when no datagram came for 100 ms (the first five
// sweeps after start and after any sweep that a known array missed) or 500 ms (the others).
//
// Threads: the signals and the regulation run on the discovery thread, the array constructors
// on the probe queue; Start, Stop and the connections may be used from any thread. Stop waits
// for a probe in flight, drops what it made and forgets the arrays without announcing them; a
// later Start announces them anew.
class ZqNetMicrophoneArrayDiscovery : public ZqMicrophoneArrayDiscoverySource {
 public:
  explicit ZqNetMicrophoneArrayDiscovery(bool regulate);
  ~ZqNetMicrophoneArrayDiscovery() override;
  ZqNetMicrophoneArrayDiscovery(const ZqNetMicrophoneArrayDiscovery&) = delete;
  ZqNetMicrophoneArrayDiscovery& operator=(const ZqNetMicrophoneArrayDiscovery&) = delete;

  void Start() override;
  // Cancels the sweep in progress, joins the thread and forgets the known arrays.
  void Stop() override;

  ZqScopedConnection ConnectToMicrophoneArrayAdded(ArrayFunction added);
  ZqScopedConnection ConnectToMicrophoneArrayRemoved(ArrayFunction removed);
  std::vector<ZqScopedConnection> ConnectToArraysChanged(ArrayFunction added, ArrayFunction removed) override;

  // The last octet of the host's address on 10.0.0.0/255.255.0.0 (255 without one): the low
  // byte of every request's sequence id.
  uint8_t HostOctet() const;

  // The thread body: sweeps while running.
  void ArrayDiscoveryThread();
  // One sweep.
  void LookForArrays();

 private:
  struct State;
  std::shared_ptr<State> mState;
};

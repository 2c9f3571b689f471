#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where ZqNetInternalVideoStreamGen2 receives its datagrams from: the multicast socket of the
// camera stream, or a test's datagrams. One thread receives; any thread may cancel. The source
// is released (and closed) when its last holder lets go of it.
class ZqNetInternalVideoDatagramSource {
 public:
  virtual ~ZqNetInternalVideoDatagramSource() = default;

  // Waits for one datagram and copies at most `capacity` bytes of it; returns the bytes copied.
  // Any failure throws an exception derived from std::exception.
  virtual std::size_t Receive(uint8_t* destination, std::size_t capacity) = 0;
  // Ends the pending Receive, and every later one, with an exception.
  virtual void Cancel() = 0;

  // The camera stream's socket: IPv4, receive buffer 1,000,000 bytes, address reuse, receive and
  // send time-outs of 5000 ms, bound to the group address and port, joined to the group on the
  // host's address on 10.0.0.0/255.255.0.0. Lets the socket's failures through.
  static std::shared_ptr<ZqNetInternalVideoDatagramSource> OpenMulticast(const std::string& groupAddress, int64_t port);
};

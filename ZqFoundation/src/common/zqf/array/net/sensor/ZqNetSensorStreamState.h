#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;
class ZqUdpSocket;

// The socket side of a network array's sensor stream: the multicast group address and port, the
// configured flag and the socket, shared by both protocols' streams.
//
// One thread reads; set-up and tear-down come from the owner, and a tear-down may come while a
// read waits. The reader holds its own reference to the socket while it waits, so a tear-down
// cancels the socket and lets go of it, and the socket closes once the reader has let go too.
class ZqNetSensorStreamState {
 public:
  static constexpr int kTimeoutMilliseconds = 5000;

  ZqNetSensorStreamState(std::string address, int port);
  ~ZqNetSensorStreamState();
  ZqNetSensorStreamState(const ZqNetSensorStreamState&) = delete;
  ZqNetSensorStreamState& operator=(const ZqNetSensorStreamState&) = delete;

  // A new socket with address reuse and 5000 ms time-outs, bound to the group address and port,
  // joined to the group on the host's address on 10.0.0.0/255.255.0.0, with receive time
  // stamps. Throws ZqException (AlreadyExists) "Stream already configured" when configured;
  // socket failures pass on and leave the stream as it was.
  void Setup();
  // Cancels the socket (ending a waiting read) and lets go of it. Throws ZqException
  // (Unavailable) "Stream not configured" when not configured.
  void Teardown();
  // Waits for one datagram and copies at most kLargestDatagram bytes of it into `block` (which
  // holds at least that many); returns the bytes copied. Throws the socket's exceptions, also
  // ZqUdpSocketCanceledException after a tear-down, and ZqException (Unavailable) "Stream not
  // configured" before the first set-up.
  size_t Receive(ZqDataBlock& block);

  const std::string& Address() const { return mAddress; }
  int Port() const { return mPort; }
  bool IsConfigured() const;

 private:
  const std::string mAddress;
  const int mPort;
  mutable std::mutex mMutex;
  bool mConfigured = false;
  bool mTornDown = false;
  std::shared_ptr<ZqUdpSocket> mSocket;
};

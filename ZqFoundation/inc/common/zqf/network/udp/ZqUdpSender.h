#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqDataBlock;

// Sends text messages and data blocks as UDP datagrams to a list of targets (IPv4 or IPv6
// address and port), each target with its own choice of gzip compression (one complete gzip
// member per datagram). A multicast datagram leaves once on every local IPv4 interface,
// loop-back included; the interface sockets follow the host's interfaces. Sends run one at a
// time, in the order they were asked for, on the Internal pool's I/O threads; failures of a send
// are logged, never reported to the caller. Stop is final. Counts its bytes in
// AsioGlobalUdpStats.
//
// Always owned by std::shared_ptr (pending sends hold it). Any thread.
class ZqUdpSender : public std::enable_shared_from_this<ZqUdpSender> {
 public:
  // Opens the socket for unicast destinations and one socket per local IPv4 address.
  ZqUdpSender();
  // Stops; a failure of that is logged.
  ~ZqUdpSender();
  ZqUdpSender(const ZqUdpSender&) = delete;
  ZqUdpSender& operator=(const ZqUdpSender&) = delete;

  // Throws std::runtime_error "ZqUdpSender::AddTarget <address>:<port> already exists." or
  // "ZqUdpSender::RemoveTarget <address>:<port> not found.", and boost::system::system_error
  // for an address that is not a numeric IPv4 or IPv6 address.
  void AddTarget(const std::string& address, unsigned short port, bool compress);
  void RemoveTarget(const std::string& address, unsigned short port);
  // (address in its standard text form, port) -> compress.
  std::map<std::pair<std::string, unsigned short>, bool> GetTargets() const;
  size_t GetNumberOfTargets() const;

  // One datagram per target, in target order (address, then port).
  void SendToAllTargets(const std::string& message);
  void SendToAllTargets(std::shared_ptr<const ZqDataBlock> block);
  // One datagram to any address; the block is kept, not copied, until it has been sent.
  void SendToTarget(const std::string& address, unsigned short port, const std::string& message, bool compress);
  void SendToTarget(const std::string& address, unsigned short port, std::shared_ptr<const ZqDataBlock> block,
                    bool compress);
  // One datagram now, beside the queue; the bytes are copied.
  void Send(const std::string& address, unsigned short port, const char* data, size_t length, bool compress);

  // Replaces `out` with the gzip member of the bytes: deflate at zlib's default level, header
  // 1F 8B 08 00, modification time 0, extra flags 0, operating system 0xFF.
  static void Compress(const char* data, size_t length, std::vector<char>& out);

  // Opens sockets for new local IPv4 addresses and closes those of addresses gone.
  void SetupNetworkSockets();
  // Closes every socket for good; later sends are dropped (logged).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace boost::asio {
class io_context;
}

class ZqDataBlock;

// Listens on UDP server ports (IPv4, any local address) and hands every datagram to the callback
// of its port: a new block holding a copy of the bytes (empty for a datagram of 0 bytes), the
// sender's numeric address and the local port. Callbacks run on the I/O context's threads
// without a lock; those of one port never overlap (the next datagram is read after the callback
// returns). Counts its bytes in AsioGlobalUdpStats. Any thread.
class ZqUdpReceiver {
 public:
  using Callback = std::function<void(std::shared_ptr<const ZqDataBlock>, const std::string&, unsigned short)>;

  // On `context`, or on the Internal pool's I/O context when null.
  explicit ZqUdpReceiver(boost::asio::io_context* context = nullptr);
  // Stops; a failure of that is logged.
  ~ZqUdpReceiver();
  ZqUdpReceiver(const ZqUdpReceiver&) = delete;
  ZqUdpReceiver& operator=(const ZqUdpReceiver&) = delete;

  // Binds the port (reuse-address on) and starts receiving. Throws std::runtime_error
  // "ZqUdpReceiver::AddServerPort a bind for port <port> already exists.", and
  // boost::system::system_error when the socket cannot be opened or bound (the port then stays
  // registered until removed).
  void AddServerPort(unsigned short port, Callback callback);
  // Throws std::runtime_error "ZqUdpReceiver::RemoveServerPort a bind for port <port> cound not
  // be found.".
  void RemoveServerPort(unsigned short port);
  std::set<unsigned short> GetServerPorts() const;
  // Stops every port.
  void Stop();

  class ServerBind;

 private:
  boost::asio::io_context* mContext;
  std::map<unsigned short, std::shared_ptr<ServerBind>> mBinds;
  mutable std::mutex mMutex;
};

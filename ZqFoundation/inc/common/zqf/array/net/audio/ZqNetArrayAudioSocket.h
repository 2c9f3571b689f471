#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The socket an audio stream of a network array receives its datagrams on: the operations of
// ZqUdpSocket that the streams use, with its exceptions (ZqUdpSocketTimeoutException,
// ZqUdpSocketCanceledException, ZqUdpSocketPermissionDeniedException, std::runtime_error).
// One thread receives; Cancel may come from any thread.
class ZqNetArrayAudioSocket {
 public:
  virtual ~ZqNetArrayAudioSocket() = default;

  // Returns what the system reports back (Linux doubles the request and caps it at twice
  // net.core.rmem_max).
  virtual size_t SetReceiveBufferSize(size_t bytes) = 0;
  virtual size_t GetReceiveBufferSize() const = 0;
  virtual void SetReuseAddress(bool enabled) = 0;
  virtual void SetTimeouts(int receiveMilliseconds, int sendMilliseconds) = 0;
  virtual void Bind(const std::string& address, int port) = 0;
  virtual void JoinGroup(const std::string& group, const std::string& interfaceAddress) = 0;
  virtual void SetTimeStamping(bool enabled) = 0;
  // Copies at most length bytes of the next datagram; returns its length as copied.
  virtual size_t Receive(void* buffer, size_t length) = 0;
  // The kernel receive time of the last datagram, empty when it carried none.
  virtual std::optional<ZqTimestamp> LastReceiveTime() const = 0;
  // The sender of the last datagram, as dotted IPv4 text.
  virtual std::string LastSender() const = 0;
  virtual void Cancel() = 0;

  // An IPv4 ZqUdpSocket.
  static std::shared_ptr<ZqNetArrayAudioSocket> CreateUdp();
};

// Makes the socket of each SetupStream; the default makes ZqNetArrayAudioSocket::CreateUdp().
using ZqNetArrayAudioSocketFactory = std::function<std::shared_ptr<ZqNetArrayAudioSocket>()>;

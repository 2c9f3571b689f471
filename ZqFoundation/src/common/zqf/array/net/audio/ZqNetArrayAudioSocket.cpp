#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>

#include <zqf/network/socket/ZqUdpSocket.h>

namespace {

class UdpAudioSocket : public ZqNetArrayAudioSocket {
 public:
  size_t SetReceiveBufferSize(size_t bytes) override { return mSocket.SetReceiveBufferSize(bytes); }
  size_t GetReceiveBufferSize() const override { return mSocket.GetReceiveBufferSize(); }
  void SetReuseAddress(bool enabled) override { mSocket.SetReuseAddress(enabled); }
  void SetTimeouts(int receiveMilliseconds, int sendMilliseconds) override {
    mSocket.SetTimeoutRecieve(receiveMilliseconds);
    mSocket.SetTimeoutSend(sendMilliseconds);
  }
  void Bind(const std::string& address, int port) override { mSocket.Bind(address, port); }
  void JoinGroup(const std::string& group, const std::string& interfaceAddress) override {
    mSocket.JoinGroup(group, interfaceAddress);
  }
  void SetTimeStamping(bool enabled) override { mSocket.SetTimeStamping(enabled); }
  size_t Receive(void* buffer, size_t length) override { return mSocket.Receive(buffer, length); }
  std::optional<ZqTimestamp> LastReceiveTime() const override { return mSocket.GetTimestampOfLastReceivedPackage(); }
  std::string LastSender() const override { return mSocket.GetRemoteAddress(); }
  void Cancel() override { mSocket.Cancel(); }

 private:
  ZqUdpSocket mSocket{false};
};

}  // namespace

std::shared_ptr<ZqNetArrayAudioSocket> ZqNetArrayAudioSocket::CreateUdp() { return std::make_shared<UdpAudioSocket>(); }

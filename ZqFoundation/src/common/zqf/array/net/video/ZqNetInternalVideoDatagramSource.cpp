#include <zqf/array/net/video/ZqNetInternalVideoDatagramSource.h>

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/network/socket/ZqUdpSocket.h>

namespace {

class MulticastSource : public ZqNetInternalVideoDatagramSource {
 public:
  MulticastSource(const std::string& groupAddress, int64_t port) : mSocket(false) {
    mSocket.SetReceiveBufferSize(1000000);
    mSocket.SetReuseAddress(true);
    mSocket.SetTimeoutRecieve(5000);
    mSocket.SetTimeoutSend(5000);
    mSocket.Bind(groupAddress, static_cast<int>(port));
    const uint32_t host = GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.0.0", false);
    mSocket.JoinGroup(groupAddress, ZqIpv4AddressText(host));
  }

  std::size_t Receive(uint8_t* destination, std::size_t capacity) override {
    return mSocket.Receive(destination, capacity);
  }
  void Cancel() override { mSocket.Cancel(); }

 private:
  ZqUdpSocket mSocket;
};

}  // namespace

std::shared_ptr<ZqNetInternalVideoDatagramSource> ZqNetInternalVideoDatagramSource::OpenMulticast(
    const std::string& groupAddress, int64_t port) {
  return std::make_shared<MulticastSource>(groupAddress, port);
}

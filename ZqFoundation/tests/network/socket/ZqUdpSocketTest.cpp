#include <zqf/network/socket/ZqUdpSocket.h>

#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

TEST(ZqUdpSocket, RefusesReceivingUnboundAndEndsWaitsWhenCancelled) {
  ZqUdpSocket unbound(false);
  char buffer[8];
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { unbound.Receive(buffer, sizeof(buffer)); }),
            "ZqUdpSocket::Receive socket is not bound");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { unbound.GetTimestampOfLastReceivedPackage(); }),
            "ZqUdpSocket::GetTimestampOfLastReceivedPackage timestamping not enabled");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { unbound.SendTo("x", 1, "not-an-address", 9); }),
            "ZqUdpSocket::SetAddress invalid address: not-an-address");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              unbound.Bind("192.0.2.77", 2999);
            }).rfind("ZqUdpSocket::Bind failed to bind 192.0.2.77:2999: ", 0),
            0u);
  ZqUdpSocket ipv6(true);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ipv6.JoinGroup("239.1.1.1", "127.0.0.1"); }),
            "IPv6 multi-cast not implemented");

  // Port 0: the system picks a free one, nothing else on the machine is touched.
  ZqUdpSocket socket(false);
  socket.Bind("127.0.0.1", 0);
  EXPECT_TRUE(socket.IsOpenAndActive());
  socket.Cancel();
  EXPECT_FALSE(socket.IsOpenAndActive());
  EXPECT_THROW(socket.Receive(buffer, sizeof(buffer)), ZqUdpSocketCanceledException);
  EXPECT_THROW(socket.Receive(buffer, sizeof(buffer)), ZqUdpSocketCanceledException);
  EXPECT_NO_THROW(socket.Cancel());
  socket.Close();
  socket.Close();
  EXPECT_NO_THROW(socket.Cancel());
}

TEST(ZqUdpSocket, CancelFromAnotherThreadEndsAnUnlimitedWait) {
  ZqUdpSocket socket(false);
  socket.Bind("127.0.0.1", 0);
  bool cancelled = false;
  std::thread receiver([&] {
    char buffer[8];
    try {
      socket.Receive(buffer, sizeof(buffer));
    } catch (const ZqUdpSocketCanceledException&) {
      cancelled = true;
    }
  });
  socket.Cancel();
  receiver.join();
  EXPECT_TRUE(cancelled);
}

TEST(ZqUdpSocket, CarriesBroadcastsAndMulticastWithKernelTimeStampsAcrossThePrivateNetwork) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqUdpSocket host(false);
    host.SetReuseAddress(true);
    host.SetTimeStamping(true);
    host.SetTimeoutRecieve(5000);
    host.Bind(4100);
    host.JoinGroup("239.10.0.1", "10.0.0.1");
    EXPECT_GT(ZqPrivateNetwork::SetLargeReceiveBuffer(host, 8 * 1024 * 1024), 0u);

    // The array side answers a broadcast with a unicast datagram and a multicast one.
    std::string heard;
    std::promise<void> bound;
    int heardFromPort = 0;
    std::thread array([&] {
      network.EnterArraySide();
      ZqUdpSocket socket(false);
      socket.SetReuseAddress(true);
      socket.SetBroadcast(true);
      socket.SetTimeoutRecieve(5000);
      socket.Bind(4100);
      bound.set_value();
      char buffer[64] = {};
      const size_t received = socket.Receive(buffer, sizeof(buffer));
      heard.assign(buffer, received);
      ZqUdpSocket sender(false);
      sender.Bind("10.0.0.201", 0);
      heardFromPort = socket.GetRemotePort();
      sender.SendTo("unicast", 7, socket.GetRemoteAddress(), 4100);
      sender.SetInterface("10.0.0.201");
      sender.SendTo("multicast", 9, "239.10.0.1", 4100);
    });
    bound.get_future().wait();
    ZqUdpSocket broadcaster(false);
    broadcaster.SetBroadcast(true);
    broadcaster.SetReuseAddress(true);
    broadcaster.Bind(4101);
    const ZqTimestamp before = ZqTimestamp::Now();
    broadcaster.SendTo("hello", 5, "10.0.255.255", 4100);
    EXPECT_EQ(broadcaster.GetRemoteAddress(), "10.0.255.255");
    EXPECT_EQ(broadcaster.GetRemotePort(), 4100);

    // The host's own broadcast comes back to it, and the array's two datagrams.
    std::vector<std::string> texts;
    while (texts.size() < 3) {
      char buffer[64] = {};
      size_t received = 0;
      try {
        received = host.Receive(buffer, 4);  // longer datagrams are cut
      } catch (const ZqUdpSocketTimeoutException&) {
        ADD_FAILURE() << "timed out after " << texts.size() << " datagrams";
        break;
      }
      texts.emplace_back(buffer, received);
      const auto stamp = host.GetTimestampOfLastReceivedPackage();
      ASSERT_TRUE(stamp);
      EXPECT_GE(stamp->GetNanoSeconds() + 1000000, before.GetNanoSeconds());
      if (texts.back() != "hell") {
        EXPECT_EQ(host.GetRemoteAddress(), "10.0.0.201");
      }
    }
    array.join();
    EXPECT_EQ(heard, "hello");
    EXPECT_EQ(heardFromPort, 4101);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"hell", "mult", "unic"}));
    host.SetTimeoutRecieve(100);
    char buffer[8];
    EXPECT_THROW(host.Receive(buffer, sizeof(buffer)), ZqUdpSocketTimeoutException);
    EXPECT_GT(ZqUdpSocket::GlobalReadByteCount(), 0u);
    EXPECT_GT(ZqUdpSocket::GlobalWriteByteCount(), 0u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

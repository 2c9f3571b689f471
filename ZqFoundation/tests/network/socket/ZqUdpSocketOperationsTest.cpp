// The options, connected transfers and waits of the UDP socket, against plain sockets of the
// test and a python3 peer on the loopback interface.
#include <zqf/network/socket/ZqUdpSocket.h>

#include "network/socket/ZqBlockedCall.h"
#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A plain UDP socket of the test on 127.0.0.1 with a port of the system's choice.
struct PlainUdp {
  // The port is left zero in the bind, which asks the system for a free one; getsockname then
  // reads back which one it gave.
  PlainUdp() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t size = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
  }
  ~PlainUdp() { ::close(fd); }
  // Sends one datagram without connecting, so the same socket can address several ports.
  void SendTo(const std::string& bytes, int toPort) const {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(toPort));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
  }
  int fd = -1;
  // In host byte order, ready to pass to ZqUdpSocket.
  int port = 0;
};

// A port free on 127.0.0.1 for UDP; only in a private network, where nobody else takes it.
int FreeUdpPort() { return zqtest::FreeLoopbackPort(true); }

TEST(ZqUdpSocketOperations, OptionsReadBackWhatWasSet) {
  ZqUdpSocket socket(false);
  struct Case {
    const char* what;
    std::function<void(bool)> set;
    std::function<bool()> get;
  };
  const std::vector<Case> cases = {
      {"broadcast", [&](bool on) { socket.SetBroadcast(on); }, [&] { return socket.GetBroadcast(); }},
      {"reuse address", [&](bool on) { socket.SetReuseAddress(on); }, [&] { return socket.GetReuseAddress(); }},
      {"loop-back", [&](bool on) { socket.SetLoopBack(on); }, [&] { return socket.GetLoopBack(); }},
      {"time stamps", [&](bool on) { socket.SetTimeStamping(on); }, [&] { return socket.GetTimeStamping(); }},
  };
  for (const Case& row : cases) {
    // Going on, off and on again shows that both directions work, whatever the option's first
    // value was.
    for (bool on : {true, false, true}) {
      row.set(on);
      EXPECT_EQ(row.get(), on) << row.what;
    }
  }
  // 2500 has whole seconds and a remainder, 0 means no limit, and 100 after it shows that a limit
  // can be set again.
  for (int milliseconds : {2500, 0, 100}) {
    socket.SetTimeoutRecieve(milliseconds);
    socket.SetTimeoutSend(milliseconds);
    EXPECT_EQ(socket.GetTimeoutRecieve(), milliseconds);
    EXPECT_EQ(socket.GetTimeoutSend(), milliseconds);
  }
  // Linux reserves twice the size asked for, to cover its own bookkeeping, so the result may be
  // larger than the request but not smaller.
  EXPECT_GE(socket.SetSendBufferSize(65536), 65536u);
  // Asking for the same size again changes nothing, so the order in which the two sides are
  // evaluated does not matter.
  EXPECT_EQ(socket.GetSendBufferSize(), socket.SetSendBufferSize(65536));
  EXPECT_GE(socket.SetReceiveBufferSize(65536), 65536u);
}

// Every type-of-service value reaches the receiver in the datagram's IP header.
TEST(ZqUdpSocketOperations, SetsTheTypeOfServiceOfItsDatagrams) {
  PlainUdp receiver;
  const int on = 1;
  ::setsockopt(receiver.fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
  struct Case {
    int type;
    int tos;
  };
  // The last row is a number beyond the four mapped ones: it is accepted too, and its datagrams
  // carry a zero byte.
  for (const Case& row : {Case{0, 0x10}, Case{1, 0x08}, Case{2, 0x04}, Case{3, 0x02}, Case{9, 0x00}}) {
    ZqUdpSocket socket(false);
    EXPECT_EQ(socket.SetServiceType(static_cast<ZqUdpSocket::IpServiceType>(row.type)), 0);
    socket.SendTo("tos", 3, "127.0.0.1", receiver.port);
    char data[8];
    // The CMSG macros read cmsghdr structures straight from this buffer, so it must be aligned
    // like one.
    alignas(cmsghdr) char control[64];
    iovec segment{data, sizeof(data)};
    msghdr header{};
    header.msg_iov = &segment;
    header.msg_iovlen = 1;
    header.msg_control = control;
    // Holds the room available going in and the length used coming out, so it has to be set anew
    // before each recvmsg.
    header.msg_controllen = sizeof(control);
    ASSERT_EQ(::recvmsg(receiver.fd, &header, 0), 3);
    // Starts outside the range of a byte, so a missing control message cannot pass for the row
    // that expects 0.
    int tos = -1;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
      // Message types are numbered per protocol level, so both have to match before the single
      // data byte is read.
      if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_TOS) tos = *CMSG_DATA(message);
    }
    EXPECT_EQ(tos, row.tos) << row.type;
  }
}

// The wrong-state and option failures with their texts; a closed socket makes every option
// call fail.
TEST(ZqUdpSocketOperations, FailuresCarryTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(ZqUdpSocket&)> call;
    // The exception's type, a colon and its message, as ZqThrownText puts them together; the
    // comparison is exact, down to spaces and punctuation.
    std::string thrown;
  };
  char buffer[8];
  // The rows that close the socket do so inside the call, so the option function meets a
  // descriptor that is already gone.
  const std::vector<Case> cases = {
      {"sending unconnected", [](ZqUdpSocket& s) { s.Send("x", 1); },
       "runtime_error: ZqUdpSocket::Send socket is not connected"},
      {"connecting to a name", [](ZqUdpSocket& s) { s.Connect("array.local", 9); },
       "invalid_argument: ZqUdpSocket::SetAddress invalid address: array.local"},
      {"storing a name", [](ZqUdpSocket& s) { s.SetRemoteAddress("array.local", 9); },
       "invalid_argument: ZqUdpSocket::SetAddress invalid address: array.local"},
      {"receiving unbound", [&](ZqUdpSocket& s) { s.Receive(buffer, sizeof(buffer)); },
       "runtime_error: ZqUdpSocket::Receive socket is not bound"},
      {"an unknown wait", [](ZqUdpSocket& s) { s.Select(static_cast<ZqUdpSocket::SelectMode>(5)); },
       "runtime_error: ZqUdpSocket::Select invalid mode"},
      {"broadcast closed", [](ZqUdpSocket& s) { s.Close(), s.GetBroadcast(); },
       "runtime_error: ZqUdpSocket::GetBroadcast failed"},
      {"reuse closed", [](ZqUdpSocket& s) { s.Close(), s.GetReuseAddress(); },
       "runtime_error: ZqUdpSocket::GetReuseAddress failed"},
      {"loop-back closed", [](ZqUdpSocket& s) { s.Close(), s.GetLoopBack(); },
       "runtime_error: ZqUdpSocket::GetLoopBack failed"},
      {"time stamps closed", [](ZqUdpSocket& s) { s.Close(), s.GetTimeStamping(); },
       "runtime_error: ZqUdpSocket::GetTimeStamping failed"},
      {"time-out closed", [](ZqUdpSocket& s) { s.Close(), s.GetTimeoutRecieve(); },
       "runtime_error: ZqUdpSocket::GetTimeout failed"},
      {"service type closed", [](ZqUdpSocket& s) { s.Close(), s.SetServiceType(ZqUdpSocket::IpServiceType::LowDelay); },
       "runtime_error: ZqUdpSocket::SetServiceType failed"},
      {"send buffer closed", [](ZqUdpSocket& s) { s.Close(), s.SetSendBufferSize(4096); },
       "runtime_error: ZqUdpSocket::SetSendBufferSize failedBad file descriptor"},
      {"receive buffer read closed", [](ZqUdpSocket& s) { s.Close(), s.GetReceiveBufferSize(); },
       "runtime_error: ZqUdpSocket::GetReceiveBufferSize failed:Bad file descriptor"},
      {"send buffer read closed", [](ZqUdpSocket& s) { s.Close(), s.GetSendBufferSize(); },
       "runtime_error: ZqUdpSocket::GetSendBufferSize failed:Bad file descriptor"},
  };
  for (const Case& row : cases) {
    // A fresh socket for each row, since many rows leave theirs closed.
    ZqUdpSocket socket(false);
    EXPECT_EQ(ZqThrownText([&] { row.call(socket); }), row.thrown) << row.what;
  }
  // Setting the receive buffer throws a type of its own on failure, so it is checked by type here
  // and not by text in the table.
  ZqUdpSocket refused(false);
  refused.Close();
  EXPECT_THROW(refused.SetReceiveBufferSize(1 << 20), ZqUdpSocketPermissionDeniedException);
}

// A connected socket exchanges datagrams with a python3 echo peer; its receive leaves the peer
// it names as it was.
TEST(ZqUdpSocketOperations, ConnectedSocketSendsAndReceivesWithItsPeer) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  // The peer picks its own port and prints it; without the flush the line could sit in python's
  // buffer while the test waits for it. It answers with the bytes reversed, so a reply cannot be
  // mistaken for the datagram that was sent.
  zqtest::TestProcess echo({"/usr/bin/python3", "-c",
                            "import socket,sys\n"
                            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                            "s.bind(('127.0.0.1',0))\n"
                            "print('PORT',s.getsockname()[1],flush=True)\n"
                            "while True:\n"
                            "  d,a=s.recvfrom(65536)\n"
                            "  s.sendto(d[::-1],a)\n"},
                           folder / "echo.log", true);
  const std::string line = echo.ReadLine(std::chrono::seconds(10));
  // Searching from position 0 makes this a prefix check. It has to stop the test here, because the
  // next line takes the number from behind the five characters of "PORT ".
  ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
  const int port = std::stoi(line.substr(5));
  ZqUdpSocket socket(false);
  // Receive refuses a socket that is not bound, so connecting alone would not be enough.
  socket.Bind("127.0.0.1", 0);
  // Turns a lost reply into a failure after five seconds instead of an endless wait.
  socket.SetTimeoutRecieve(5000);
  EXPECT_EQ(socket.Connect("127.0.0.1", port), 0);
  // The counters are static and shared by the sockets of the process, so only their growth is
  // compared.
  const uint64_t sentBefore = ZqUdpSocket::GlobalWriteByteCount();
  const uint64_t readBefore = ZqUdpSocket::GlobalReadByteCount();
  for (const std::string& text : {std::string("abc"), std::string(1400, 'q') + "z"}) {
    socket.Send(text.data(), text.size());
    // Larger than both texts, because a datagram that does not fit its buffer loses the rest. The
    // text is then cut to the count received.
    std::string reply(2000, '\0');
    reply.resize(socket.Receive(reply.data(), reply.size()));
    EXPECT_EQ(reply, std::string(text.rbegin(), text.rend()));
  }
  EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(socket.GetRemotePort(), port);
  // 3 bytes of "abc" and 1401 of the long text make 1404 in each direction.
  EXPECT_GE(ZqUdpSocket::GlobalWriteByteCount() - sentBefore, 1404u);
  EXPECT_GE(ZqUdpSocket::GlobalReadByteCount() - readBefore, 1404u);
  socket.Send("", 0);  // sends nothing, fails nothing
}

// A socket whose descriptor lies far beyond FD_SETSIZE (1024) receives and cancels like any
// other, and a cancel from another thread ends its wait within 50 ms.
TEST(ZqUdpSocketOperations, ADescriptorBeyondTheSelectLimitReceivesAndCancels) {
  // The system hands out the lowest free descriptor, so with these held open the sockets created
  // below get numbers above 1100.
  std::vector<int> filler;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  if (filler.size() < 1100 || filler.back() < 1100) {
    // GTEST_SKIP returns from the test, so the descriptors are closed before it.
    for (int fd : filler) ::close(fd);
    GTEST_SKIP() << "the process may not open 1100 descriptors";
  }
  // In a network of its own: the ports found free stay free until the sockets bind them.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    {
      const int port = FreeUdpPort();
      ZqUdpSocket socket(false);
      // Bound before the sender runs: the datagram then waits in the socket's queue until Receive
      // asks for it.
      socket.Bind("127.0.0.1", port);
      socket.SetTimeoutRecieve(5000);
      PlainUdp sender;
      sender.SendTo("beyond", port);
      char buffer[16];
      ASSERT_EQ(socket.Receive(buffer, sizeof(buffer)), 6u);
      EXPECT_EQ(std::string(buffer, 6), "beyond");
      // An unconnected socket takes the sender of the last datagram as its remote address.
      EXPECT_EQ(socket.GetRemotePort(), sender.port);

      // No time limit from here on, so only Cancel can end the wait.
      socket.SetTimeoutRecieve(0);
      // Declared after the socket and the buffer its thread uses, so it is destroyed, and its
      // thread joined, before they are.
      ZqBlockedCall call([&] { socket.Receive(buffer, sizeof(buffer)); });
      // Makes sure the cancel meets a wait in progress and not a call that has yet to start.
      ASSERT_TRUE(call.WaitUntilBlocked());
      EXPECT_LT(call.CancelAndWait([&] { socket.Cancel(); }).count(), 50);
      EXPECT_THROW(std::rethrow_exception(call.Thrown()), ZqUdpSocketCanceledException);
      // A cancel lasts: the next wait reports it too, not a time-out. The limit of 100 ms only
      // bounds the test should that change.
      socket.SetTimeoutRecieve(100);
      EXPECT_THROW(socket.Select(ZqUdpSocket::SelectMode::Read), ZqUdpSocketCanceledException);
    }
    {
      // A new socket, as the one above stays canceled.
      ZqUdpSocket socket(false);
      socket.Bind("127.0.0.1", FreeUdpPort());
      socket.SetTimeoutRecieve(50);
      // Nothing is sent to this port, so the wait runs its 50 ms and ends in a time-out.
      EXPECT_THROW(socket.Select(ZqUdpSocket::SelectMode::Read), ZqUdpSocketTimeoutException);
      // With nothing queued for sending, the socket is ready to write at once.
      EXPECT_NO_THROW(socket.Select(ZqUdpSocket::SelectMode::Write));
    }
  });
  for (int fd : filler) ::close(fd);
  // The skip is raised out here because one inside the body would end only the body; the
  // descriptors are closed by then.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

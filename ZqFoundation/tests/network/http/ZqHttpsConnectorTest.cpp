// The asynchronous connector and the blocking requests of a session against the Python test
// server and nginx on the loopback interface, cross-checked with curl and ss.
#include "support/ZqErrorText.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsSession.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include "zqf/network/http/internal/ZqTlsClientSetup.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace zq_https_connector_test {

namespace {

// Accepts TCP connections into its backlog and never says a word.
class SilentListener {
 public:
  // The port in the zeroed address is 0, which lets the kernel pick a free one. Since accept() is
  // never called, a client can connect but gets no answer to its TLS handshake.
  SilentListener() {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(mFd, 8);
    // Reads back the port the kernel picked. It arrives in network byte order, hence the ntohs.
    socklen_t size = sizeof(local);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &size);
    mPort = ntohs(local.sin_port);
  }
  ~SilentListener() { ::close(mFd); }
  int Port() const { return mPort; }

 private:
  int mFd = -1;
  int mPort = 0;
};

class ZqHttpsConnectorTest : public ::testing::Test {
 protected:
  static zqtest::LoopbackHttpsServers& Servers() { return zqtest::LoopbackHttpsServers::Get(); }

  // The work guard keeps run() from returning while there is nothing to do, so both threads are
  // ready before a test starts its first operation. If a tool is missing, no thread is started and
  // TearDown has none to join.
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_TOOL("openssl");
    ASSERT_TRUE(Servers().Available());
    for (int i = 0; i < 2; ++i) mThreads.emplace_back([this] { mContext.run(); });
  }
  void TearDown() override { StopThreads(); }
  // Dropping the guard lets run() return once the remaining work is done, so outstanding handlers
  // still run before the join. Clearing the vector allows a second call: a test may stop the
  // threads itself and TearDown then finds none.
  void StopThreads() {
    mGuard.reset();
    for (auto& thread : mThreads) thread.join();
    mThreads.clear();
  }

  // Declared first and therefore destroyed last, after the guard and the threads that use it.
  boost::asio::io_context mContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard{mContext.get_executor()};
  std::vector<std::thread> mThreads;
};

// One callback, once, within the time-out: a session, or the failure of its step.
TEST_F(ZqHttpsConnectorTest, CallsExactlyOneCallbackWithinTheTimeout) {
  SilentListener silent;
  const zqtest::RefusedLoopbackPort refused;
  const std::string refusedPort = std::to_string(refused.Port());
  struct Case {
    const char* what;
    std::string host;
    int port;
    std::string outcome;
  };
  // The beginning of the message shared by the certificate and silent-server cases. The text of
  // the error code is appended after it.
  const std::string handshake = "ZqHttpsConnector::CreateSessionAsync failed during TLS/SSL handshake resolve.";
  const std::vector<Case> cases = {
      {"a good server", "localhost", Servers().PythonPort("server"), "session"},
      {"a certificate of another name", "localhost", Servers().PythonPort("other-name"),
       handshake + ": certificate verify failed"},
      {"an untrusted certificate", "localhost", Servers().PythonPort("untrusted"),
       handshake + ": certificate verify failed"},
      {"a silent server", "127.0.0.1", silent.Port(), handshake + ": The socket was closed due to a timeout"},
      {"a refused port", "127.0.0.1", std::stoi(refusedPort),
       "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: 127.0.0.1, : Connection "
       "refused"},
  };
  // Two threads run the context, so the strand keeps the connector's handlers from running at the
  // same time.
  ZqHttpsConnector connector(ZqAsioExecutor(boost::asio::make_strand(mContext)));
  std::vector<std::shared_ptr<std::atomic<int>>> calls;
  for (const Case& row : cases) {
    // Both callbacks share this counter, and the promise is set on the first call alone, since
    // setting it twice would throw. A surplus call is thus counted and does not abort the program.
    // Shared ownership keeps both objects alive for a callback that comes after this pass of the
    // loop.
    auto count = std::make_shared<std::atomic<int>>(0);
    calls.push_back(count);
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto future = outcome->get_future();
    const auto start = std::chrono::steady_clock::now();
    connector.CreateSessionAsync(
        row.host, static_cast<unsigned short>(row.port),
        [count, outcome](ZqHttpsSession) {
          if (++*count == 1) outcome->set_value("session");
        },
        [count, outcome](ZqHttpsConnector::Error error) {
          if (++*count == 1) outcome->set_value(error.message + ": " + error.code.message());
        },
        std::nullopt, std::chrono::seconds(1));
    EXPECT_EQ(future.get(), row.outcome) << row.what;
    // Leaves half a second above the one-second time-out passed to the call, which the silent
    // server uses up in full.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << row.what;
  }
  // The counts are final once the threads have joined. Reading them earlier could miss a second
  // callback that is still queued.
  StopThreads();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(calls[i]->load(), 1) << cases[i].what;
}

TEST_F(ZqHttpsConnectorTest, BlockingCreateFailsWhenTheExecutorStops) {
  SilentListener silent;
  ZqHttpsConnector connector(mContext);
  // CreateSession blocks its caller, so it gets a thread of its own. Its time-out of 30 seconds
  // lies far beyond the waits below and cannot be what ends it. Declared last, the future is
  // destroyed first, and its destructor waits for the call while the listener and connector still
  // exist.
  auto failure = std::async(std::launch::async, [&] {
    return ZqErrorText([&] {
      connector.CreateSession("127.0.0.1", static_cast<unsigned short>(silent.Port()), std::nullopt,
                              std::chrono::seconds(30));
    });
  });
  // Expecting a time-out here shows that the call is really blocked in the handshake before the
  // context is stopped.
  EXPECT_EQ(failure.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // stop() makes run() return without running the remaining handlers, so no completion will wake
  // the caller. The call has to notice the stopped executor by itself.
  mContext.stop();
  ASSERT_EQ(failure.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(failure.get(),
            "Failed to open HTTPS session to 127.0.0.1:" + std::to_string(silent.Port()) + ": executor stopped");
}

// Head and Get report the lengths and bytes curl gets for the same requests.
TEST_F(ZqHttpsConnectorTest, BlockingRequestsAgreeWithCurl) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  ZQ_REQUIRE_TOOL("curl");
  const int port = Servers().NginxPort();
  const std::string base = "https://localhost:" + std::to_string(port);
  // curl gets the first of the library's own trusted authorities, so both clients accept the same
  // server certificate. The list must not be empty.
  const std::string curl = "curl -s --cacert " + ZqTlsClientSettings::GetTrustedAuthorities().front().string() + " ";
  ZqHttpsConnector connector(mContext);
  ZqHttpsSession session =
      connector.CreateSession("localhost", static_cast<unsigned short>(port), std::nullopt, std::chrono::seconds(10));
  const ZqHttpsSession::HeadResponse head = session.Head("/data.bin");
  // curl downloads the file and prints the number of bytes it received, so the length from Head is
  // compared with real content and not with another header.
  const std::string curlLength =
      zqtest::RunForOutput(curl + "-o /dev/null -w '%{size_download}' " + base + "/data.bin").output;
  EXPECT_EQ(std::to_string(head.contentLength), curlLength);
  struct Case {
    int64_t offset;
    int64_t length;
  };
  // The last case asks for the final ten bytes of the first mebibyte, offsets 1048566 to 1048575.
  for (const Case& row : {Case{0, 1}, Case{100, 50}, Case{1000, 65536}, Case{(1 << 20) - 10, 10}}) {
    const ZqHttpsSession::GetResponse response = session.Get("/data.bin", row.offset, row.length);
    // HTTP ranges include their last byte, hence the minus one: offset 100 with length 50 is
    // "100-149".
    const std::string range = std::to_string(row.offset) + "-" + std::to_string(row.offset + row.length - 1);
    const std::string expected = zqtest::RunForOutput(curl + "-r " + range + " " + base + "/data.bin").output;
    EXPECT_EQ(response.status, 206) << range;
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), expected) << range;
  }
  // A missing file is an ordinary response with its status, not an exception.
  EXPECT_EQ(session.Get("/missing.bin", 0, 0).status, 404);
}

// A cancelled session's blocking requests fail at once, and the system holds no connection of
// it once it is gone.
TEST_F(ZqHttpsConnectorTest, BlockingRequestsEndAfterCancelAndLeaveNoConnection) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  ZQ_REQUIRE_TOOL("ss");
  const int port = Servers().NginxPort();
  // Matching on the destination port selects the client's end of the connections to nginx.
  const std::string query = "ss -tanH state established '( dport = :" + std::to_string(port) + " )'";
  {
    // The enclosing block ends the lives of session and connector before the last check looks for
    // leftover connections.
    ZqHttpsConnector connector(mContext);
    ZqHttpsSession session =
        connector.CreateSession("localhost", static_cast<unsigned short>(port), std::nullopt, std::chrono::seconds(10));
    EXPECT_EQ(session.Head("/data.bin").status, 200);
    // Proves that the query sees the open connection. Without this, the empty output expected at
    // the end would mean nothing.
    EXPECT_NE(zqtest::Run(query).output, "");
    session.Cancel();
    // Joins the message with the result of comparing the error code, where to_string turns true
    // into "1". This checks the text and the code together.
    const std::string thrown = ZqDescribeThrown<ZqHttpsSession::OperationFailedException>(
        [&] { session.Get("/data.bin", 0, 10); },
        [](const ZqHttpsSession::OperationFailedException& e) {
          return std::string(e.what()) + " / " + std::to_string(e.GetError().code == std::errc::operation_canceled);
        },
        kZqNoException);
    EXPECT_EQ(thrown, "Cancelled: Operation canceled / 1");
    // Cancelling is lasting: a later request of another kind fails as well.
    EXPECT_THROW(session.Head("/data.bin"), ZqHttpsSession::OperationFailedException);
  }
  // Polled because the connection may leave the established state a moment after its session is
  // gone.
  EXPECT_TRUE(ZqWaitUntil([&] { return zqtest::Run(query).output.empty(); }));
}

TEST_F(ZqHttpsConnectorTest, BlockingRequestsFailWhenTheExecutorStops) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  ZqHttpsConnector connector(mContext);
  ZqHttpsSession session = connector.CreateSession("localhost", static_cast<unsigned short>(Servers().NginxPort()),
                                                   std::nullopt, std::chrono::seconds(10));
  // The session was opened while the context ran, so the failure below comes from the stop and not
  // from connecting. The message begins with "Executor stopped", which sets it apart from the
  // "Cancelled" of the test above although both end in "Operation canceled".
  mContext.stop();
  EXPECT_EQ(ZqErrorText<ZqHttpsSession::OperationFailedException>([&] { session.Get("/data.bin", 0, 10); }),
            "Executor stopped: Operation canceled");
}

}  // namespace

}  // namespace zq_https_connector_test

// TLS sessions against real servers on the loopback interface: nginx and the Python test
// server, with certificates of a test authority made by the openssl tool.
#include "support/ZqErrorText.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTools.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsSession.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

namespace zq_https_session_test {

namespace {

using Head = std::variant<ZqHttpsSession::HeadResponse, ZqHttpsSession::Error>;
using Get = std::variant<ZqHttpsSession::GetResponse, ZqHttpsSession::Error>;

// Turns the callback interface into a blocking call: the promise is filled by whichever callback
// runs on an mContext thread, and get() waits here for it. Both callbacks share ownership, so the
// promise still exists while set_value finishes on the other thread, even if this function has
// already returned. There is no time limit here; with no thread running the context the wait would
// not end.
Head HeadOf(ZqHttpsSession& session, const std::string& target) {
  auto result = std::make_shared<std::promise<Head>>();
  session.HeadAsync(
      target, [result](ZqHttpsSession::HeadResponse response) { result->set_value(std::move(response)); },
      [result](ZqHttpsSession::Error error) { result->set_value(std::move(error)); });
  return result->get_future().get();
}

// Same hand-over as HeadOf. A size of -1 asks for the resource without a range and is answered
// with status 200; offset 10 and size 5 ask for bytes 10 to 14 and are answered with 206.
Get GetOf(ZqHttpsSession& session, const std::string& target, int64_t offset, int64_t size) {
  auto result = std::make_shared<std::promise<Get>>();
  session.GetAsync(
      target, [result](ZqHttpsSession::GetResponse response) { result->set_value(std::move(response)); },
      [result](ZqHttpsSession::Error error) { result->set_value(std::move(error)); }, offset, size);
  return result->get_future().get();
}

// The reply, or a test failure naming the error.
template <typename Response>
const Response& Reply(const std::variant<Response, ZqHttpsSession::Error>& reply) {
  if (const auto* error = std::get_if<ZqHttpsSession::Error>(&reply)) {
    // ADD_FAILURE records the failure without leaving the test, so a response still has to be
    // returned. The empty one is static because the function returns a reference.
    ADD_FAILURE() << error->Description() << " " << error->details;
    static const Response kNone{};
    return kNone;
  }
  // The reference points into the caller's variant. When the variant is a temporary, as in
  // Reply(HeadOf(...)).status, it is valid until the end of that full expression.
  return std::get<Response>(reply);
}

// An error reply gives an empty string here, and Reply has then already recorded the failure.
std::string Body(const Get& reply) {
  const auto& response = Reply(reply);
  return std::string(response.body.begin(), response.body.end());
}

std::string Field(const ZqHttpsSession::HeaderFields& fields, const std::string& name) {
  return ZqHttpsSession::FindField(fields, name).value_or("<none>");
}

// Runs one io_context on two threads for the length of a test, while the test's own thread blocks
// in HeadOf, GetOf or Open. Sessions are locals of the test bodies, so they are gone before
// TearDown stops the context.
class ZqHttpsSessionTest : public ::testing::Test {
 protected:
  static zqtest::LoopbackHttpsServers& Servers() { return zqtest::LoopbackHttpsServers::Get(); }

  // The threads start last. If a check above them ends SetUp early, mThreads stays empty and
  // TearDown, which still runs after a fatal failure, has nothing to join.
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_TOOL("openssl");
    ASSERT_TRUE(Servers().Available());
    for (int i = 0; i < 2; ++i) mThreads.emplace_back([this] { mContext.run(); });
  }

  void TearDown() override {
    // The guard keeps run() from returning while no request is pending. It has to go before the
    // joins, or both threads would wait for work without end and join() would block.
    mGuard.reset();
    for (auto& thread : mThreads) thread.join();
  }

  static int PythonPort(const std::string& certificate) { return Servers().PythonPort(certificate); }
  static int NginxPort() { return Servers().NginxPort(); }

  // Blocks until the session is connected and the TLS handshake is done; the failure tests wrap
  // this call to get the error text. The connector is a local, so the returned session has to work
  // after its connector is gone.
  ZqHttpsSession Open(const std::string& host, int port, std::optional<std::string> token = std::nullopt) {
    ZqHttpsConnector connector(mContext);
    return connector.CreateSession(host, static_cast<unsigned short>(port), std::move(token), std::chrono::seconds(10));
  }

  // The variant for tests of limits: the host is fixed to localhost with the "server" certificate,
  // and no token is sent.
  ZqHttpsSession Open(const ZqHttpsLimits& limits) {
    ZqHttpsConnector connector(mContext);
    return connector.CreateSession("localhost", static_cast<unsigned short>(PythonPort("server")), std::nullopt,
                                   limits);
  }

  // Short waits, so that a slow reply takes longer than one silence.
  static ZqHttpsLimits ShortLimits(std::chrono::milliseconds request = std::chrono::seconds(20)) {
    ZqHttpsLimits limits;
    // The bound on the time without any data, separate from the bound on the whole request below.
    // A reply may take longer than 300 ms in total as long as no single pause does.
    limits.silence = std::chrono::milliseconds(300);
    limits.request = request;
    return limits;
  }

  const std::string& sData = Servers().Data();
  boost::asio::io_context mContext;
  // Declared after mContext because its initializer asks mContext for the executor; members are
  // built in declaration order and destroyed in reverse.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard{mContext.get_executor()};
  // TearDown must join these: destroying a std::thread that is still joinable ends the process.
  std::vector<std::thread> mThreads;
};

TEST_F(ZqHttpsSessionTest, ReadsLengthsAndRangesFromNginx) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  ZqHttpsSession session = Open("localhost", NginxPort());
  const Head head = HeadOf(session, "/data.bin");
  ASSERT_TRUE(std::holds_alternative<ZqHttpsSession::HeadResponse>(head));
  EXPECT_EQ(Reply(head).status, 200);
  EXPECT_EQ(Reply(head).contentLength, static_cast<int64_t>(sData.size()));

  // The fixed seed gives the same 20 offsets on each run, so a failing range can be reproduced.
  std::mt19937 random(1);
  for (int i = 0; i < 20; ++i) {
    // Keeps the range inside the file. With 1048576 bytes the largest offset is 978575, and 65536
    // bytes from there end at 1044110, so no range is cut short and the substr below has its full
    // length.
    const int64_t offset = random() % (sData.size() - 70000);
    const Get range = GetOf(session, "/data.bin", offset, 65536);
    ASSERT_TRUE(std::holds_alternative<ZqHttpsSession::GetResponse>(range));
    EXPECT_EQ(Reply(range).status, 206);
    EXPECT_EQ(Body(range), sData.substr(static_cast<size_t>(offset), 65536));
  }
  // Goes out without a range, hence 200 and not 206.
  const Get whole = GetOf(session, "/data.bin", 0, -1);
  EXPECT_EQ(Reply(whole).status, 200);
  EXPECT_EQ(Body(whole), sData);
  EXPECT_EQ(Reply(HeadOf(session, "/missing")).status, 404);
}

TEST_F(ZqHttpsSessionTest, SendsTheServerNameAndTheBearerToken) {
  ZqHttpsSession byName = Open("localhost", PythonPort("server"), "secret");
  const Get reply = GetOf(byName, "/data.bin", 10, 5);
  const auto& response = Reply(reply);
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(Body(reply), sData.substr(10, 5));
  // The lower-case spelling is deliberate: the same field is looked up as "X-Sni" further down, so
  // both lookups succeed only if case is ignored.
  EXPECT_EQ(Field(response.fields, "x-sni"), "localhost");
  EXPECT_EQ(Field(response.fields, "X-Authorization"), "Bearer secret");
  // The range on the wire is inclusive: offset 10 and size 5 end at 10 + 5 - 1 = 14. The number
  // after the slash is the size of the whole resource.
  EXPECT_EQ(Field(response.fields, "Content-Range"), "bytes 10-14/1048576");

  // A literal address is checked against the certificate but never sent as a name.
  ZqHttpsSession byAddress = Open("127.0.0.1", PythonPort("server"));
  // Copies the response out, as auto without & does. A reference would point into the temporary
  // returned by HeadOf, which is gone after this statement.
  const auto head = Reply(HeadOf(byAddress, "/data.bin"));
  EXPECT_EQ(Field(head.fields, "X-Sni"), "-");
  EXPECT_EQ(Field(head.fields, "X-Authorization"), "-");
}

TEST_F(ZqHttpsSessionTest, RefusesUntrustedAndMisnamedCertificates) {
  for (const std::string server : {"untrusted", "other-name"}) {
    const std::string error = ZqErrorText([&] { Open("localhost", PythonPort(server)); });
    // rfind with position 0 can match at the very start only, so this is a prefix test. The text
    // after the prefix is left open, and the full error is printed on a mismatch.
    EXPECT_EQ(error.rfind("ZqHttpsConnector::CreateSessionAsync failed during TLS/SSL handshake resolve.: "
                          "certificate verify failed",
                          0),
              0u)
        << error;
  }
}

TEST_F(ZqHttpsSessionTest, VerificationTurnedOffForANamedHostOnlyAndNeverSilently) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  // The logger may be called from the context's threads as well as from this one, so the vector is
  // filled under a mutex.
  SetCustomLogger([&](ZqPrintLevel level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == 2) warnings.push_back(line);
  });
  ZqTlsClientSettings::SetVerificationDisabled("localhost", true);
  ZqHttpsSession session = Open("localhost", PythonPort("untrusted"));
  EXPECT_EQ(Reply(HeadOf(session, "/data.bin")).status, 200);
  // The same server and certificate reached by address: the exception was made for the name
  // "localhost", so this connection is still verified and fails.
  EXPECT_NE(ZqErrorText([&] { Open("127.0.0.1", PythonPort("untrusted")); }).find("certificate verify failed"),
            std::string::npos);
  ZqTlsClientSettings::SetVerificationDisabled("localhost", false);
  // Connections opened after the exception is withdrawn are verified again, although the session
  // from before is still in scope.
  EXPECT_NE(ZqErrorText([&] { Open("localhost", PythonPort("untrusted")); }).find("certificate verify failed"),
            std::string::npos);
  // Takes the logger out before the vector and mutex it refers to go out of scope; a later log
  // line would otherwise write into dead locals.
  SetCustomLogger({});
  std::lock_guard<std::mutex> lock(mutex);
  // Fatal on purpose, because the two lines below index the vector. The first warning comes from
  // changing the setting, the second from the connection that made use of it.
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("TLS certificate verification turned off for host localhost"), std::string::npos);
  EXPECT_NE(
      warnings[1].find("TLS certificate of localhost:" + std::to_string(PythonPort("untrusted")) + " not verified"),
      std::string::npos);
}

TEST_F(ZqHttpsSessionTest, OpensTheConnectionAgainAfterTheServerClosedIt) {
  ZqHttpsSession session = Open("localhost", PythonPort("server"));
  // This reply closes the connection.
  EXPECT_EQ(Reply(HeadOf(session, "/no-length/data.bin")).contentLength, -1);
  // The session object is used on unchanged; it has to notice the closed connection and open a new
  // one without the caller's help.
  EXPECT_EQ(Body(GetOf(session, "/data.bin", 0, 3)), sData.substr(0, 3));
}

TEST_F(ZqHttpsSessionTest, CancelEndsTheSessionsRequests) {
  ZqHttpsSession session = Open("localhost", PythonPort("server"));
  // Cancelled before the request is made, so the test shows that the cancellation lasts: a request
  // started afterwards ends with operation_canceled too and does not open the connection anew.
  session.Cancel();
  const Get reply = GetOf(session, "/data.bin", 0, 3);
  ASSERT_TRUE(std::holds_alternative<ZqHttpsSession::Error>(reply));
  const auto& error = std::get<ZqHttpsSession::Error>(reply);
  EXPECT_EQ(error.code, std::errc::operation_canceled);
  EXPECT_EQ(error.details, "https://localhost:" + std::to_string(PythonPort("server")) + "/data.bin");
}

// The server sends the body in 20 pieces over about a second: each piece re-arms the silence.
TEST_F(ZqHttpsSessionTest, ReadsASlowReplyToItsEndWhileItKeepsComing) {
  // At 20 pieces in about a second the pauses are near 50 ms, well under the 300 ms silence, while
  // the whole reply takes longer than 300 ms. A timer that was not re-armed would cut it off.
  ZqHttpsSession session = Open(ShortLimits());
  const Get reply = GetOf(session, "/trickle/data.bin", 5000, 1000);
  EXPECT_EQ(Reply(reply).status, 206);
  EXPECT_EQ(Body(reply), sData.substr(5000, 1000));
}

TEST_F(ZqHttpsSessionTest, EndsARequestAfterASilenceOrAtItsDeadline) {
  struct Case {
    std::string target;
    std::chrono::milliseconds request;
  };
  // A server that falls silent after the first body byte; a reply that keeps coming for longer
  // than the request may take.
  for (const Case& c :
       {Case{"/stall/data.bin", std::chrono::seconds(20)}, Case{"/trickle/data.bin", std::chrono::milliseconds(400)}}) {
    ZqHttpsSession session = Open(ShortLimits(c.request));
    const Get reply = GetOf(session, c.target, 5000, 1000);
    ASSERT_TRUE(std::holds_alternative<ZqHttpsSession::Error>(reply)) << c.target;
    const auto& error = std::get<ZqHttpsSession::Error>(reply);
    // The header came, and some body bytes after it.
    EXPECT_EQ(error.message.rfind("Failed during read, got ", 0), 0u) << error.message;
    // Description() is the message followed by ": " and the reason. Cutting off the message's
    // length compares the reason alone, because the byte count inside the message depends on
    // timing.
    EXPECT_EQ(error.Description().substr(error.message.size()), ": The socket was closed due to a timeout") << c.target;
    EXPECT_EQ(error.kind, ZqErrorKind::Unavailable) << c.target;
    // The session goes on with a new connection.
    EXPECT_EQ(Body(GetOf(session, "/data.bin", 0, 3)), sData.substr(0, 3)) << c.target;
  }
}

TEST_F(ZqHttpsSessionTest, TakesInNoMoreThanTheRangeAskedForOrTheLimit) {
  struct Case {
    std::string target;
    int64_t offset, size;
    // Bounds the body in bytes when the reply is not limited to a requested range, as with a
    // request without one or a server that ignores it.
    uint64_t unrangedBodyBytes;
    std::string outcome;  // the error's description, or the status and the body's first and size
  };
  const uint64_t kDefault = ZqHttpsLimits().unrangedBodyBytes;
  // The byte count tells when the limit struck. A length announced in the header is refused with 0
  // bytes read; a chunked reply announces none, so the excess shows at byte 1001 of 1000. Where
  // the range is ignored, the default limit admits the 1048576 bytes, while 1 << 19 = 524288 does
  // not. The 404 case yields an empty body.
  const std::vector<Case> cases = {
      {"/data.bin", 5000, 1000, kDefault, "206 5000+1000"},
      {"/chunked/data.bin", 5000, 1000, kDefault, "206 5000+1000"},
      {"/chunked/data.bin", 0, -1, kDefault, "200 0+1048576"},
      // One byte more than asked for, announced or not.
      {"/long/data.bin", 5000, 1000, kDefault, "Failed during read, got 0 bytes.: body limit exceeded"},
      {"/chunked-long/data.bin", 5000, 1000, kDefault, "Failed during read, got 1001 bytes.: body limit exceeded"},
      // A server that ignores the range: the whole resource within its limit only.
      {"/ignore-range/data.bin", 5000, 1000, kDefault, "200 0+1048576"},
      {"/ignore-range/data.bin", 5000, 1000, 1 << 19, "Failed during read, got 0 bytes.: body limit exceeded"},
      // 10^12 bytes announced, then silence: refused at the header, not after a wait.
      {"/huge/data.bin", 5000, 1000, kDefault, "Failed during read, got 0 bytes.: body limit exceeded"},
      {"/huge/data.bin", 0, -1, kDefault, "Failed during read, got 0 bytes.: body limit exceeded"},
      {"/status-404/data.bin", 5000, 1000, kDefault, "404 0+0"},
  };
  for (const Case& c : cases) {
    ZqHttpsLimits limits;
    limits.unrangedBodyBytes = c.unrangedBodyBytes;
    // A new session for each case, so that a connection broken off by one refusal has no effect on
    // the next.
    ZqHttpsSession session = Open(limits);
    const Get reply = GetOf(session, c.target, c.offset, c.size);
    std::string outcome;
    if (const auto* error = std::get_if<ZqHttpsSession::Error>(&reply)) {
      outcome = error->Description();
      // Too large a body counts as InvalidInput, whereas the timeouts above are Unavailable, so a
      // caller can tell the two apart by kind.
      EXPECT_EQ(error->kind, ZqErrorKind::InvalidInput) << c.target;
    } else {
      const auto& response = std::get<ZqHttpsSession::GetResponse>(reply);
      const std::string body(response.body.begin(), response.body.end());
      // Finds where the body lies in the test data, which shows that the right slice came and not
      // just the right number of bytes. A body that does not occur there gives npos, a huge number
      // that matches no expected outcome.
      const size_t first = body.empty() ? 0 : sData.find(body);
      // For bytes 5000 to 5999 under status 206 this gives "206 5000+1000".
      outcome = std::to_string(response.status) + " " + std::to_string(first) + "+" + std::to_string(body.size());
    }
    EXPECT_EQ(outcome, c.outcome) << c.target << " " << c.offset << " " << c.size;
  }
}

TEST_F(ZqHttpsSessionTest, ConnectionFailuresNameTheStep) {
  const zqtest::RefusedLoopbackPort refused;
  const int port = refused.Port();
  // The address is a literal, so it appears as the resolve result, followed by the separator that
  // ends each entry; the system's reason comes after it.
  EXPECT_EQ(ZqErrorText([&] { Open("127.0.0.1", port); }),
            "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: 127.0.0.1, : Connection "
            "refused");
}

TEST_F(ZqHttpsSessionTest, RefusedConnectionIsUnavailable) {
  const zqtest::RefusedLoopbackPort refused;
  const int port = refused.Port();
  EXPECT_EQ(ZqErrorKindText([&] { Open("127.0.0.1", port); }), "Unavailable");
}

}  // namespace

}  // namespace zq_https_session_test

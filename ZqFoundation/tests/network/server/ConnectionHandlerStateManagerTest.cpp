/*
 * Drives a connection handler state manager through port moves, switches between plain HTTP and
 * TLS, new certificates and keys, and a stop, then checks from outside what the port serves. A
 * test builds a start state with Plain or Secure, hands it to Manager, changes it through
 * TryUpdatePort or UpdateState, and compares GetState with what curl and openssl see. UpdateState
 * returns a future, so a test calls get() before it looks at the result, and a refused change
 * comes out there as an exception. Tests that open ports do so inside InOwnNetwork.
 */
#include <zqf/network/server/ConnectionHandlerStateManager.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/thread/ZqThisThread.h>

#include "support/ZqTestTools.h"

#include <network/server/ZqServerTestSupport.h>
#include <network/server/ZqTestServlets.h>
#include <network/server/ZqTestTlsChain.h>
#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A servlet server whose state a manager keeps: the test servlet under "echo", reached with curl
// over plain HTTP or TLS (trusting the test chain's root).
class ConnectionHandlerStateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("curl");
    ZQ_REQUIRE_TOOL("openssl");
    // Built only after the tool checks, which is why the member is a pointer and not a plain
    // object.
    mChain = std::make_unique<zqtest::TestTlsChain>(mFolder.Path() / "tls");
    mProvider.AddHttpServlet("echo", &mServlet);
  }

  ConnectionHandlerState Plain(int port) const {
    ConnectionHandlerState state;
    state.port = port;
    return state;
  }
  // Sets the flag hasCertificateAndKey as well as the two texts: the manager goes by the flag, so
  // texts without it count as no material (see the waiting state in
  // ServesTlsOnlyWhileItHasMaterial).
  ConnectionHandlerState Secure(int port) const {
    ConnectionHandlerState state = Plain(port);
    state.secure = true;
    state.hasCertificateAndKey = true;
    state.certificate = mChain->Chain();
    state.privateKey = mChain->Key();
    return state;
  }
  // Runs the test's body in a network of its own: a port found free stays free until the manager
  // takes it, and no other program on the machine takes or serves a port the test left.
  void InOwnNetwork(const std::function<void()>& body) {
    // The result is empty when the body ran and holds the reason when it could not. GTEST_SKIP
    // returns from this helper alone, so a test must put nothing after its InOwnNetwork call;
    // likewise an ASSERT inside the body leaves only the lambda.
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) { body(); });
    if (skipped) GTEST_SKIP() << *skipped;
  }
  // The factory is given the address of mProvider, so a manager must be gone before the fixture
  // is. The tests keep it in a local variable for that reason.
  std::unique_ptr<ConnectionHandlerStateManager> Manager(const ConnectionHandlerState& state) {
    return std::make_unique<ConnectionHandlerStateManager>(state, ConnectionHandlerFactory(&mProvider));
  }
  // "plain" or "tls" when the port serves the servlet that way, "none" when neither works.
  std::string Serves(int port) {
    const std::string path = ":" + std::to_string(port) + "/echo";
    // The whole reply is compared, so an error page or a curl message does not pass as service.
    // Plain HTTP is tried first; a TLS port fails here and goes on to the next attempt.
    if (zqtest::Run("curl -sS --max-time 10 http://127.0.0.1" + path).output == "GET /echo q=") return "plain";
    if (zqtest::Run("curl -sS --max-time 10 --cacert " + mChain->Root().string() + " https://localhost" + path)
            .output == "GET /echo q=")
      return "tls";
    return "none";
  }
  // The SHA-256 fingerprint of the certificate the port presents.
  std::string Presented(int port) {
    // The empty input makes s_client end after the handshake. The second openssl reads the first
    // certificate in its output, which is the server's leaf, and nothing here verifies it.
    return zqtest::Run("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                       " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256")
        .output;
  }
  // Takes a whole chain too: openssl x509 reads only the first certificate of the file, so the
  // result is the leaf's and compares directly with Presented. The temporary stream closes at the
  // end of its statement, so the file is complete before openssl opens it.
  std::string Fingerprint(const std::string& pem) {
    std::ofstream(mFolder.Path() / "certificate.pem") << pem;
    return zqtest::Run("openssl x509 -noout -fingerprint -sha256 -in " + (mFolder.Path() / "certificate.pem").string())
        .output;
  }

  // Members are destroyed in reverse order, so the folder outlives the chain kept in it, and the
  // servlet outlives the provider that holds its address.
  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestTlsChain> mChain;
  zqtest::TestServlet mServlet;
  HttpServletProvider mProvider;
};

TEST_F(ConnectionHandlerStateManagerTest, MovesToANewPortOnlyWhenItOpens) {
  InOwnNetwork([&] {
    const int first = zqtest::FreeLoopbackPort();
    auto manager = Manager(Plain(first));
    manager->StartConnectionHandler();
    EXPECT_EQ(Serves(first), "plain");
    // Picked while the first port is already bound, so the two cannot be the same number.
    const int second = zqtest::FreeLoopbackPort();
    manager->TryUpdatePort(second);
    EXPECT_EQ(manager->GetState().port, second);
    EXPECT_EQ(Serves(second), "plain");
    EXPECT_EQ(Serves(first), "none");

    zqtest::TestServer busy;
    ZqLogCapture log;
    // TryUpdatePort reports a failed bind by throwing in the caller, with no future involved. The
    // running handler is not touched, so the state and the service stay on the second port.
    EXPECT_EQ(ZqThrownText([&] { manager->TryUpdatePort(busy.Port()); }), "runtime_error: Address already in use");
    EXPECT_EQ(log.Count("Failed to bind to port " + std::to_string(busy.Port()) + ". Address already in use."), 1u);
    EXPECT_EQ(manager->GetState().port, second);
    EXPECT_EQ(Serves(second), "plain");

    // Through UpdateState the old handler goes first; the busy port rolls back to the old one.
    std::future<void> moved = manager->UpdateState([&](ConnectionHandlerState& state) { state.port = busy.Port(); });
    // The failure shows only at get(), and by then the rollback is done, so the checks below can
    // read the restored state at once.
    EXPECT_EQ(ZqThrownText([&] { moved.get(); }), "runtime_error: Address already in use");
    EXPECT_EQ(
        log.Count("Unable to restart connection handler. Reason: Address already in use. Resetting to previous state."),
        1u);
    EXPECT_EQ(manager->GetState().port, second);
    EXPECT_EQ(Serves(second), "plain");
  });
}

TEST_F(ConnectionHandlerStateManagerTest, AProvenPortIsRecordedBeforeTheStart) {
  InOwnNetwork([&] {
    auto manager = Manager(Plain(zqtest::FreeLoopbackPort()));
    const int port = zqtest::FreeLoopbackPort();
    manager->TryUpdatePort(port);
    EXPECT_EQ(manager->GetState().port, port);
    // The state already names the new port, but a manager that was not started does not begin to
    // serve because of a port change.
    EXPECT_EQ(Serves(port), "none");
    manager->StartConnectionHandler();
    EXPECT_EQ(Serves(port), "plain");
  });
}

TEST_F(ConnectionHandlerStateManagerTest, SwitchesBetweenPlainAndTlsOnTheSamePort) {
  InOwnNetwork([&] {
    const int port = zqtest::FreeLoopbackPort();
    auto manager = Manager(Plain(port));
    manager->StartConnectionHandler();
    const ConnectionHandlerState secure = Secure(port);
    // Replaces the whole state in one change, so the flag, certificate and key arrive together;
    // the port is the same in both states.
    manager->UpdateState([&](ConnectionHandlerState& state) { state = secure; }).get();
    EXPECT_EQ(Serves(port), "tls");
    EXPECT_EQ(Presented(port), Fingerprint(mChain->Chain()));
    // Only the flag is cleared. Certificate and key stay in the state, which shows that secure
    // alone decides between TLS and plain HTTP.
    manager->UpdateState([](ConnectionHandlerState& state) { state.secure = false; }).get();
    EXPECT_EQ(Serves(port), "plain");
  });
}

// Asking a plain server for TLS without material changes nothing; before, the state said secure
// while the plain server went on.
TEST_F(ConnectionHandlerStateManagerTest, RefusesToSwitchToTlsWithoutMaterial) {
  InOwnNetwork([&] {
    const int port = zqtest::FreeLoopbackPort();
    auto manager = Manager(Plain(port));
    manager->StartConnectionHandler();
    ZqLogCapture log;
    // hasCertificateAndKey is still false from Plain, so this change asks for TLS with nothing to
    // serve it with.
    auto refused = manager->UpdateState([](ConnectionHandlerState& state) { state.secure = true; });
    EXPECT_EQ(ZqThrownText([&] { refused.get(); }),
              "runtime_error: Cannot switch to secure connections without TLS certificate and key");
    EXPECT_EQ(log.Count("Refusing to switch the server on port " + std::to_string(port)), 1u);
    // The refused change is dropped as a whole, so the state goes on describing the plain server
    // that is still running.
    EXPECT_FALSE(manager->GetState().secure);
    EXPECT_TRUE(manager->HasValidState());
    EXPECT_EQ(Serves(port), "plain");
  });
}

// A new certificate, and a new key alone (a rotated key), restart the TLS server; a change that
// alters nothing does not.
TEST_F(ConnectionHandlerStateManagerTest, RestartsForANewCertificateOrKey) {
  InOwnNetwork([&] {
    const int port = zqtest::FreeLoopbackPort();
    auto manager = Manager(Secure(port));
    manager->StartConnectionHandler();
    ZqLogCapture log;
    // A restart on the same port leaves little to see from outside, so the tests below count this
    // log line. The count adds up over the test: 0 after the empty change, 1 after the new pair, 2
    // after the new key text.
    const std::string restarted = "Connection handler restarted on port " + std::to_string(port) + " (TLS).";
    manager->UpdateState([](ConnectionHandlerState&) {}).get();
    EXPECT_EQ(log.Count(restarted), 0u);
    manager
        ->UpdateState([&](ConnectionHandlerState& state) {
          // Certificate and key change in a single update because they must fit each other; after
          // the first field alone they would not. Two changed fields still cause one restart.
          state.certificate = mChain->OtherChain();
          state.privateKey = mChain->OtherKey();
        })
        .get();
    EXPECT_EQ(log.Count(restarted), 1u);
    EXPECT_EQ(Presented(port), Fingerprint(mChain->OtherChain()));
    // The same key in its other PEM form: only the key text changes.
    mChain->Run("openssl ec -in other.key -out other-sec1.key");
    const std::string rotated = mChain->Read("other-sec1.key");
    // If openssl had written the same text, the next update would change nothing and the restart
    // count would prove nothing.
    ASSERT_NE(rotated, mChain->OtherKey());
    manager->UpdateState([&](ConnectionHandlerState& state) { state.privateKey = rotated; }).get();
    EXPECT_EQ(log.Count(restarted), 2u);
    EXPECT_EQ(Serves(port), "tls");
    // A key that does not fit: the restart fails and the previous material serves again.
    auto wrong = manager->UpdateState([&](ConnectionHandlerState& state) { state.privateKey = mChain->Key(); });
    // Only the fact of an exception is checked, since the reason text comes from below the
    // manager.
    EXPECT_NE(ZqThrownText([&] { wrong.get(); }), kZqNothingThrown);
    EXPECT_EQ(log.Count("Unable to restart connection handler. Reason: "), 1u);
    EXPECT_EQ(manager->GetState().privateKey, rotated);
    EXPECT_EQ(Serves(port), "tls");
  });
}

// Material taken from a TLS server stops it until material comes back; a secure state without
// material at the start serves nothing until then either.
TEST_F(ConnectionHandlerStateManagerTest, ServesTlsOnlyWhileItHasMaterial) {
  InOwnNetwork([&] {
    const int port = zqtest::FreeLoopbackPort();
    auto manager = Manager(Secure(port));
    manager->StartConnectionHandler();
    ZqLogCapture log;
    manager
        ->UpdateState([](ConnectionHandlerState& state) {
          // Losing the material is an accepted change: the get() below does not throw, unlike the
          // switch from plain to TLS without material.
          state.hasCertificateAndKey = false;
          state.certificate.clear();
          state.privateKey.clear();
        })
        .get();
    EXPECT_EQ(Serves(port), "none");
    // While nothing is served the serving port reads 0.
    EXPECT_EQ(manager->GetServingPort(), 0);
    EXPECT_EQ(log.Count("are gone: not serving until they are back."), 1u);
    const ConnectionHandlerState secure = Secure(port);
    manager->UpdateState([&](ConnectionHandlerState& state) { state = secure; }).get();
    EXPECT_EQ(Serves(port), "tls");

    ConnectionHandlerState waiting = Secure(zqtest::FreeLoopbackPort());
    // Certificate and key texts are still in this state; clearing the flag is enough to make the
    // start fail.
    waiting.hasCertificateAndKey = false;
    auto later = Manager(waiting);
    EXPECT_EQ(ZqThrownText([&] { later->StartConnectionHandler(); }),
              "runtime_error: Cannot create connection handler for secure connections without TLS certificate and key");
    EXPECT_FALSE(later->HasValidState());
    // No second call to StartConnectionHandler follows: after the failed start, the update that
    // brings the material also opens the port.
    later
        ->UpdateState([&](ConnectionHandlerState& state) {
          state.hasCertificateAndKey = true;
          state.certificate = secure.certificate;
          state.privateKey = secure.privateKey;
        })
        .get();
    EXPECT_EQ(Serves(waiting.port), "tls");
  });
}

TEST_F(ConnectionHandlerStateManagerTest, RunsChangesInOrderOnItsQueue) {
  // This manager is never started, so 1000 to 1002 are mere numbers that no one binds, and no
  // private network is needed.
  auto manager = Manager(Plain(1000));
  std::vector<std::string> seen;
  auto first = manager->UpdateState([&](ConnectionHandlerState& state) {
    // Records the thread and the port that the change found. The second change finds 1001, so it
    // ran after the first one and on its result.
    seen.push_back(ZqThisThread::GetName() + " " + std::to_string(state.port));
    state.port = 1001;
  });
  auto second = manager->UpdateState([&](ConnectionHandlerState& state) {
    seen.push_back(ZqThisThread::GetName() + " " + std::to_string(state.port));
    state.port = 1002;
  });
  // The changes write to seen from the queue's thread, so both futures must be finished before the
  // vector is read here.
  first.get();
  second.get();
  EXPECT_EQ(seen, (std::vector<std::string>{"CQ:ConnectionHandlerState (Internal) 1000",
                                            "CQ:ConnectionHandlerState (Internal) 1001"}));
  EXPECT_EQ(manager->GetState().port, 1002);
  // The state given is compared with the current one, whose port is now 1002: 1000 differs and
  // needs a reconnect, 1002 does not.
  EXPECT_TRUE(manager->NeedsReconnect(Plain(1000)));
  EXPECT_FALSE(manager->NeedsReconnect(Plain(1002)));
}

TEST_F(ConnectionHandlerStateManagerTest, TakesNoWorkAfterAStop) {
  InOwnNetwork([&] {
    const int port = zqtest::FreeLoopbackPort();
    auto manager = Manager(Plain(port));
    manager->StartConnectionHandler();
    manager->StopConnectionHandler();
    EXPECT_EQ(Serves(port), "none");
    auto update = manager->UpdateState([](ConnectionHandlerState& state) { state.port = 1; });
    // After a stop the two ways of changing the port fail differently: UpdateState still returns a
    // future, which carries the error, while TryUpdatePort throws at once. Neither alters the
    // recorded port.
    EXPECT_EQ(ZqThrownText([&] { update.get(); }),
              "runtime_error: The connection handler state manager has been stopped");
    EXPECT_EQ(ZqThrownText([&] { manager->TryUpdatePort(zqtest::FreeLoopbackPort()); }),
              "runtime_error: The connection handler state manager has been stopped");
    EXPECT_EQ(manager->GetState().port, port);
  });
}

}  // namespace

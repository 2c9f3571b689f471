// The External API server as an engine runs it, reached from outside with python3-websockets:
// token authentication of the first frame, the sessions' replies, errors, pings and the kill
// option, and the server following its TLS material and its port.
#include "modules/api/ApiServerFixture.h"

#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include "network/server/ZqTestServlets.h"
#include "network/server/ZqTestTlsChain.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Api::AccessLevel;
using namespace std::chrono_literals;

// The initial response of the fixture's API, as every authorized client gets it first.
const std::string kHello = "TEXT {\"ok\":true,\"stream\":\"Hello\",\"data\":{\"hello\":\"client\"}}";

class ExternalApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PYTHON_MODULE("websockets"); }
  std::vector<std::string> Session(apitest::ApiServer& server, const std::vector<std::string>& frames,
                                   const std::string& url = "") {
    std::vector<std::string> arguments = {"--quiet", "1"};
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    apitest::ApiClient client(mFolder.Path() / "client.log", url.empty() ? server.Url() : url, arguments);
    return client.All();
  }
  // Runs the test's body in a network of its own: the server's port, found free, stays free until
  // the server takes it (and again after it stops or moves), and no other program answers on it.
  void InOwnNetwork(const std::function<void()>& body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) { body(); });
    if (skipped) GTEST_SKIP() << *skipped;
  }
  ZqTestTempFolder mFolder;
};

TEST_F(ExternalApiServerTest, AuthorizesTheFirstFrameByItsTokenAndRefusesTheRest) {
  InOwnNetwork([&] {
    apitest::ApiServer server;
    const std::string extended = server.CreateToken(AccessLevel::Extended);
    const std::string readOnly = server.CreateToken(AccessLevel::ReadOnly);
    server.Start();
    EXPECT_EQ(Session(server, {"t:{\"accessToken\":\"" + extended + "\"}", "r:2",
                               "t:{\"command\":\"Echo\",\"id\":1,\"text\":\"x\"}", "r:3"}),
              (std::vector<std::string>{"OPEN", "TEXT {\"authorized\":\"Extended access\"}", kHello,
                                        "TEXT {\"ok\":true,\"command\":\"Echo\",\"id\":1,\"data\":{\"echo\":\"x\"}}",
                                        "QUIET", "CLOSED 1000"}));
    EXPECT_EQ(
        Session(server,
                {"t:{\"accessToken\":\"" + readOnly + "\"}", "r:2", "t:{\"command\":\"EndServer\",\"id\":2}", "r:3"})
            .at(3),
        "TEXT {\"ok\":false,\"command\":\"EndServer\",\"id\":2,\"error\":\"Too low access level to run the command: "
        "EndServer\"}");
    // Authentication is on by default: no valid token, no access.
    for (const std::string& first : {"t:{\"accessToken\":\"" + extended.substr(0, 8) + "\"}",
                                     "t:{\"accessToken\":\"" + std::string(64, '0') + "\"}", std::string("t:{}"),
                                     std::string("t:{\"command\":\"Echo\"}"), std::string("t:not json"),
                                     std::string("b:0001"), std::string("t:{\"accessToken\":7}")}) {
      EXPECT_EQ(Session(server, {first}),
                (std::vector<std::string>{"OPEN", "TEXT {\"error\":\"Not authorized\"}", "CLOSED 1000"}))
          << first;
    }
  });
}

// A client whose token came in time is authenticated before its API is made: a busy host that
// takes long to make the API does not close it for its time limit. A refused one is not.
TEST_F(ExternalApiServerTest, ATokenGrantedIsAuthenticatedBeforeTheApiIsMade) {
  InOwnNetwork([&] {
    apitest::ApiServer server;
    const std::string extended = server.CreateToken(AccessLevel::Extended);
    server.Start();
    std::vector<std::string> steps;
    auto authenticator = std::make_shared<Api::ExternalApiAuthenticator>();
    authenticator->accessController = server.module->GetExternalApiController();
    Api::AuthenticatedExternalApiSession session(
        [&](AccessLevel level, const std::string&) -> std::unique_ptr<Api::IExternalApi<ZqKeyValueList>> {
          steps.push_back("made");
          return server.module->CreateExternalApi(level);
        },
        server.module->GetExternalApiController(), authenticator, "127.0.0.1");
    const auto granted = [&] { steps.push_back("granted"); };
    const auto frame = [](const std::string& text) {
      return std::make_shared<ZqWebSocketData>(ZqWebSocketData::FromString(text));
    };
    const auto [api, reply] =
        session.AuthenticateAndInitialize(frame("{\"accessToken\":\"" + extended + "\"}"), granted);
    EXPECT_NE(api, nullptr);
    EXPECT_EQ(reply, ZqKeyValueList("authorized", "Extended access"));
    EXPECT_EQ(steps, (std::vector<std::string>{"granted", "made"}));
    steps.clear();
    const auto [refused, answer] = session.AuthenticateAndInitialize(frame("{\"accessToken\":\"unknown\"}"), granted);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(answer, ZqKeyValueList("error", "Not authorized"));
    EXPECT_TRUE(steps.empty());
  });
}

TEST_F(ExternalApiServerTest, GivesTheDefaultLevelToClientsWithoutAValidToken) {
  InOwnNetwork([&] {
    ZqLogCapture log;
    apitest::ApiServer server({0, AccessLevel::Admin});
    const std::string readOnly = server.CreateToken(AccessLevel::ReadOnly);
    server.Start();
    // A token only raises the level.
    EXPECT_EQ(Session(server, {"t:{\"accessToken\":\"" + readOnly + "\"}"}).at(1),
              "TEXT {\"authorized\":\"Admin access\"}");
    EXPECT_EQ(Session(server, {"t:{\"accessToken\":\"unknown\"}"}).at(1), "TEXT {\"authorized\":\"Admin access\"}");
    // A first frame that is a command runs after the reply; one that is not JSON is answered
    // with the parse error, without "id", and reading goes on.
    EXPECT_EQ(
        Session(server, {"t:{\"command\":\"Echo\",\"id\":\"a\",\"text\":\"y\"}", "r:3"}),
        (std::vector<std::string>{"OPEN", "TEXT {\"authorized\":\"Admin access\"}", kHello,
                                  "TEXT {\"ok\":true,\"command\":\"Echo\",\"id\":\"a\",\"data\":{\"echo\":\"y\"}}",
                                  "QUIET", "CLOSED 1000"}));
    const std::string secret = "t:{\"accessToken\":\"secret-in-a-broken-frame\"";
    const auto broken = Session(server, {secret, "r:3", "t:{\"command\":\"Echo\",\"id\":3}", "r:4"});
    EXPECT_EQ(broken.at(3),
              "TEXT {\"ok\":false,\"error\":\"Error receiving string data: Unable to parse json message\"}");
    EXPECT_EQ(broken.at(4), "TEXT {\"ok\":true,\"command\":\"Echo\",\"id\":3,\"data\":{\"echo\":\"\"}}");
    // The unreadable frame's text, which may hold a token, is never logged.
    EXPECT_EQ(log.Count("secret-in-a-broken-frame"), 0u);
    EXPECT_EQ(log.Count("unable to parse message of " + std::to_string(secret.size() - 2) +
                        " bytes. Got error: Unable to parse json message"),
              1u);
    // A binary first frame is pushed as binary data (no upload is open).
    const auto binary = Session(server, {"b:00ff", "r:3"});
    EXPECT_EQ(binary.at(1), "TEXT {\"authorized\":\"Admin access\"}");
    EXPECT_EQ(binary.at(3).rfind("TEXT {\"ok\":false,", 0), 0u) << binary.at(3);
  });
}

TEST_F(ExternalApiServerTest, AReplyWithTheKillOptionTakesTheServerDown) {
  InOwnNetwork([&] {
    ZqLogCapture log;
    apitest::ApiServer server({0, AccessLevel::Admin});
    server.Start();
    apitest::ApiClient other(mFolder.Path() / "other.log", server.Url(), {"t:{\"accessToken\":\"\"}", "--quiet", "60"});
    EXPECT_EQ(other.Next(), "OPEN");
    EXPECT_EQ(other.Next(), "TEXT {\"authorized\":\"Admin access\"}");
    const auto killing = Session(server, {"t:{\"accessToken\":\"\"}", "r:2", "t:{\"command\":\"EndServer\",\"id\":9}"});
    EXPECT_EQ(killing.at(3),
              "TEXT {\"ok\":true,\"command\":\"EndServer\",\"id\":9,\"data\":{},\"kill\":\"the test ends the "
              "server\"}");
    EXPECT_TRUE(log.WaitFor("Taking down external api due to kill signal from command handler"));
    ASSERT_TRUE(ZqWaitUntil([&] { return server.module->GetServingPort() == 0; }));
    EXPECT_EQ(other.All().back(), "CLOSED 1006");
    EXPECT_TRUE(ZqWaitUntil([&] { return !zqtest::CanConnect(server.Port()); }));
  });
}

// A signing request for a new key, signed by a test authority and installed, moves the running
// server to TLS with that certificate; a certificate for another key changes nothing.
TEST_F(ExternalApiServerTest, SwitchesToTlsWithAnInstalledCertificate) {
  InOwnNetwork([&] {
    ZQ_REQUIRE_TOOL("openssl");
    apitest::ApiServer server({0, AccessLevel::ReadOnly, true});
    ZqLogCapture log;
    server.Start();
    EXPECT_EQ(log.Count("API set to use secure websockets with no TLS certificate and key"), 1u);
    EXPECT_EQ(log.Count("Unable to start external api connection handler. Reason: Cannot create connection handler for "
                        "secure connections without TLS certificate and key"),
              1u);
    // No plain server stands in for the TLS one.
    EXPECT_FALSE(zqtest::CanConnect(server.Port()));
    EXPECT_TRUE(server.module->GetExternalApiController()->RequireSecureWebsocket());

    zqtest::TestTlsChain chain(mFolder.Path() / "tls");
    std::ofstream(chain.Folder() / "request.csr") << server.tls->GetSslCertificateSigningRequest(true);
    chain.Run(
        "openssl x509 -req -in request.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 "
        "-extfile server.ext -out signed.pem");
    const std::string other = chain.OtherChain();
    EXPECT_NE(ZqThrownText([&] { server.tls->UpdateSslCertificate(other); }), kZqNothingThrown);
    EXPECT_FALSE(server.tls->HasUserProvidedCertificateAndKey());
    const TlsControllerState installed =
        server.tls->UpdateSslCertificate(chain.Read("signed.pem") + chain.Read("intermediate.pem"));
    EXPECT_FALSE(installed.hasDefaultCertificateAndKey);
    EXPECT_EQ(installed.count, 1);
    ASSERT_TRUE(ZqWaitUntil([&] { return server.module->GetServingPort() == server.Port(); }));
    const auto presented = zqtest::Run("openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
                                       " -CAfile " + chain.Root().string() +
                                       " </dev/null 2>/dev/null | openssl x509 "
                                       "-noout -fingerprint -sha256");
    EXPECT_EQ(
        presented.output,
        zqtest::Run("openssl x509 -noout -fingerprint -sha256 -in " + (chain.Folder() / "signed.pem").string()).output);
    auto session =
        Session(server, {"t:{\"accessToken\":\"\"}", "r:2", "--ca", chain.Root().string()}, server.Url(true));
    EXPECT_EQ(session.at(1), "TEXT {\"authorized\":\"Read-Only access\"}");

    // A reset without a default pair stops the TLS server instead of going on with the removed
    // certificate.
    server.tls->ResetSslCertificateAndKey();
    ASSERT_TRUE(ZqWaitUntil([&] { return server.module->GetServingPort() == 0; }));
    EXPECT_TRUE(ZqWaitUntil([&] { return !zqtest::CanConnect(server.Port()); }));
  });
}

TEST_F(ExternalApiServerTest, ResetsToTheDefaultPairWhenThereIsOne) {
  InOwnNetwork([&] {
    ZQ_REQUIRE_TOOL("openssl");
    apitest::ApiServer server({0, AccessLevel::ReadOnly, true});
    zqtest::TestTlsChain chain(mFolder.Path() / "tls");
    std::filesystem::create_directories(server.Home() / ".certs");
    std::ofstream(server.Home() / ".certs" / "haltvane_api.crt") << chain.Chain();
    std::ofstream(server.Home() / ".certs" / "haltvane_api.key") << chain.Key();
    server.Start();
    ASSERT_EQ(server.module->GetServingPort(), server.Port());
    const auto fingerprint = [&] {
      return zqtest::Run("openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
                         " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256")
          .output;
    };
    const std::string byDefault = fingerprint();
    std::ofstream(chain.Folder() / "request.csr") << server.tls->GetSslCertificateSigningRequest(true);
    chain.Run(
        "openssl x509 -req -in request.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 "
        "-extfile server.ext -out signed.pem");
    // Each change restarts the server; it is reached once it has moved.
    ZqLogCapture log;
    const std::string restarted = "Connection handler restarted on port " + std::to_string(server.Port()) + " (TLS).";
    server.tls->UpdateSslCertificate(chain.Read("signed.pem"));
    ASSERT_TRUE(log.WaitFor(restarted));
    EXPECT_NE(fingerprint(), byDefault);
    server.tls->ResetSslCertificateAndKey();
    ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(restarted) == 2; }));
    EXPECT_EQ(fingerprint(), byDefault);
  });
}

TEST_F(ExternalApiServerTest, KeepsTheOldPortWhenTheNewOneIsBusy) {
  InOwnNetwork([&] {
    apitest::ApiServer server({0, AccessLevel::ReadOnly});
    server.Start();
    zqtest::TestServer busy;
    EXPECT_EQ(ZqThrownText([&] { server.module->TryUpdatePort(busy.Port()); }),
              "runtime_error: Address already in use");
    EXPECT_EQ(server.module->GetExternalApiController()->GetApiPort(), server.Port());
    EXPECT_EQ(server.module->GetServingPort(), server.Port());
    const int moved = zqtest::FreeLoopbackPort();
    server.module->TryUpdatePort(moved);
    EXPECT_EQ(server.module->GetExternalApiController()->GetApiPort(), moved);
    EXPECT_EQ(server.module->GetServingPort(), moved);
    // After a stop a port update fails at once.
    server.module->StopConnectionHandler();
    EXPECT_EQ(ZqThrownText([&] { server.module->TryUpdatePort(server.Port()); }),
              "runtime_error: The connection handler state manager has been stopped");
    EXPECT_EQ(server.module->GetExternalApiController()->GetApiPort(), moved);
  });
}

TEST_F(ExternalApiServerTest, AnswersPlainRequestsOnItsPathWith404) {
  InOwnNetwork([&] {
    ZQ_REQUIRE_TOOL("curl");
    apitest::ApiServer server({0, AccessLevel::Admin});
    server.Start();
    const auto answer =
        zqtest::Run("curl -sS -o /dev/null -D - http://127.0.0.1:" + std::to_string(server.Port()) + "/anything");
    EXPECT_EQ(answer.output.substr(0, 22), "HTTP/1.1 404 Not Found") << answer.output;
    EXPECT_NE(answer.output.find("Content-Length: 0"), std::string::npos);
    EXPECT_NE(answer.output.find("Connection: close"), std::string::npos);
  });
}

}  // namespace

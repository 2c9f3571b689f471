// URL requests against real servers on the loopback interface: python3's http.server (an echo
// of the request as it arrived, and faults) and nginx over HTTP and HTTPS.
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/http/HttpUtils.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace http_utils_test {

namespace {

using HttpUtils::ZqUrlRequest;
using HttpUtils::ZqUrlResponse;

// Turns the callback interface into a blocking call by waiting on a promise that the callback
// fulfils. The promise is shared so that it outlives this function if the callback is still
// finishing when get() returns. There is no time limit here: a request whose callback never came
// would hang the test.
ZqUrlResponse Fetch(ZqUrlRequest request) {
  auto result = std::make_shared<std::promise<ZqUrlResponse>>();
  auto future = result->get_future();
  HttpUtils::RunUrlRequest(std::move(request), [result](ZqUrlResponse response) { result->set_value(response); });
  return future.get();
}

// Keeps a missing body apart from an empty one, which would give an empty string.
std::string Body(const ZqUrlResponse& response) {
  if (!response.body) return "<no body>";
  return std::string(static_cast<const char*>(response.body->Data()), response.body->Size());
}

// The internal pool belongs to the whole process, so this counts its occupied threads whoever
// keeps them busy.
int BusyInternalThreads() {
  return ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .GetStats()
      .Get("numberOfOccupiedThreads")
      .GetInt();
}

// Runs the Python echo script as a child process for as long as the object lives. The script
// reports its port on its first output line, so once the constructor returns, the URLs can be
// built.
class EchoServer {
 public:
  EchoServer()
      : mProcess({"/usr/bin/python3", std::string(ZQ_TEST_DATA_DIR) + "/network/http_echo_server.py"},
                 std::filesystem::temp_directory_path() / "zq-http-echo.log", true) {
    const std::string line = mProcess.ReadLine(std::chrono::seconds(10));
    // rfind with position 0 tests for a prefix. For "PORT 8123" the number starts at index 5.
    // Another line, such as none within ten seconds, ends the test with an exception.
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the echo server did not start");
    mPort = std::stoi(line.substr(5));
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(mPort) + path; }
  int Port() const { return mPort; }

 private:
  zqtest::TestProcess mProcess;
  int mPort = 0;
};

TEST(HttpUtils, MimeTypeMapHoldsTheTableAndUnknownExtensionsAreErrors) {
  const auto types = HttpUtils::GetMimeTypeMap();
  // The size is fixed here, so adding or removing a type in the table needs a change of this
  // number.
  EXPECT_EQ(types.size(), 30u);
  struct Case {
    const char* extension;
    const char* type;
  };
  for (const Case& row :
       {Case{"html", "text/html"}, Case{"json", "application/json"}, Case{"mp4", "application/octet-stream"},
        Case{"js", "application/x-javascript"}, Case{"mjpeg", "multipart/x-mixed-replace;boundary=myboundary"},
        Case{"svgz", "image/svg+xml"}, Case{"class", "application/x-java-applet;version=1.4"}}) {
    // Must be an ASSERT: at() on the next line would throw for a missing key.
    ASSERT_EQ(types.count(row.extension), 1u) << row.extension;
    EXPECT_EQ(types.at(row.extension), row.type);
    EXPECT_EQ(HttpUtils::GetMimeType(row.extension), row.type);
  }
  // The lookup is case-sensitive and expects the extension without its dot, so "HTML" and ".html"
  // are unknown although "html" is in the table.
  for (const char* unknown : {"wasm", "HTML", ".html", ""}) {
    EXPECT_EQ(types.count(unknown), 0u) << unknown;
    EXPECT_EQ(ZqThrownText([&] { HttpUtils::GetMimeType(unknown); }),
              std::string("invalid_argument: Unknown file extension for mime type: ") + unknown);
  }
}

TEST(HttpUtils, RefusesOtherMethodsBeforeSendingAnything) {
  for (const char* method : {"HEAD", "get", "PATCH", ""}) {
    ZqUrlRequest request;
    request.url = "http://127.0.0.1:9/";
    request.method = method;
    // The error is thrown to the caller of RunUrlRequest and does not go through the callback.
    // Methods are compared exactly, so "get" is refused too.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { HttpUtils::RunUrlRequest(request, [](ZqUrlResponse) {}); }),
              std::string("Unknown http method ") + method);
  }
}

// The request as the server saw it: target, header fields and body.
TEST(HttpUtils, BuildsTheRequestTheServerSees) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  EchoServer server;
  // The server's port is part of the Host field, so the expected text can be built once the server
  // has started.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  struct Case {
    const char* what;
    std::string path;
    std::string method;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::string body;
    // The complete request, which the echo server returns as the body of its reply.
    std::string seen;
  };
  // A query parameter replaces one of the same name in the URL, so x=1 with x=3 gives x=3, and a
  // new name is appended. POST sends Content-Length: 0 for an empty body, while GET and DELETE
  // send no length. A Host given by the caller loses to the one from the URL. In the last case the
  // line break becomes %0d%0a, so the value stays within the request line and cannot start a
  // header field.
  const std::vector<Case> cases = {
      {"a parameter added", "/a?x=1", "GET", {{"y", "2"}}, {}, "", "GET /a?x=1&y=2 HTTP/1.1\r\n" + host + "\r\n"},
      {"a parameter replaced", "/a?x=1", "GET", {{"x", "3"}}, {}, "", "GET /a?x=3 HTTP/1.1\r\n" + host + "\r\n"},
      {"a name without a value", "/a?flag", "GET", {}, {}, "", "GET /a?flag HTTP/1.1\r\n" + host + "\r\n"},
      {"an empty POST", "/p", "POST", {}, {}, "", "POST /p HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
      {"a PUT with a body",
       "/p",
       "PUT",
       {},
       {{"X-Kind", "text"}},
       "hello",
       "PUT /p HTTP/1.1\r\nX-Kind: text\r\n" + host + "Content-Length: 5\r\n\r\nhello"},
      {"the Host field replaced",
       "/",
       "DELETE",
       {},
       {{"Host", "elsewhere.invalid"}},
       "",
       "DELETE / HTTP/1.1\r\n" + host + "\r\n"},
      {"a value that would break the line",
       "/q",
       "GET",
       {{"v", "a b\r\nX-Injected: 1"}},
       {},
       "",
       "GET /q?v=a%20b%0d%0aX%2dInjected%3a%201 HTTP/1.1\r\n" + host + "\r\n"},
  };
  for (const Case& row : cases) {
    ZqUrlRequest request;
    request.url = server.Url(row.path);
    request.method = row.method;
    request.queryParameters = row.query;
    request.headers = row.headers;
    request.body = row.body;
    const ZqUrlResponse response = Fetch(request);
    EXPECT_EQ(response.error, "") << row.what;
    EXPECT_EQ(response.statusCode, 200u) << row.what;
    EXPECT_EQ(Body(response), row.seen) << row.what;
    EXPECT_EQ(response.headers.count("X-Echo"), 1u) << row.what;
  }
  ZqUrlRequest failing;
  failing.url = server.Url("/status-500");
  // An HTTP error status is not a failed transfer: the caller gets the 500 and the server's body,
  // whereas failed transfers report status 0.
  const ZqUrlResponse response = Fetch(failing);
  EXPECT_EQ(response.statusCode, 500u);
  EXPECT_EQ(Body(response), "failed");
}

TEST(HttpUtils, FetchesFromNginxOverHttpAndHttps) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  auto& servers = zqtest::LoopbackHttpsServers::Get();
  ASSERT_TRUE(servers.Available());
  // HTTPS uses the name and not the address, because the host in the URL is checked against the
  // certificate.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(servers.NginxPlainPort()),
                                 "https://localhost:" + std::to_string(servers.NginxPort())}) {
    ZqUrlRequest request;
    request.url = url + "/data.bin";
    const ZqUrlResponse response = Fetch(request);
    EXPECT_EQ(response.error, "") << url;
    EXPECT_EQ(response.statusCode, 200u) << url;
    EXPECT_EQ(Body(response), servers.Data()) << url;
    EXPECT_EQ(response.headers.at("Content-Length"), std::to_string(servers.Data().size())) << url;
    // Confirms that nginx answered and not one of the Python servers.
    EXPECT_EQ(response.headers.at("Server").rfind("nginx", 0), 0u) << url;
    // Fetch takes its request by value, so the same object can be changed and sent again.
    request.url = url + "/missing.bin";
    EXPECT_EQ(Fetch(request).statusCode, 404u) << url;
  }
}

// A reply body is taken in up to 8 MiB; one byte more fails the transfer.
TEST(HttpUtils, TakesReplyBodiesOfUpToEightMebibytes) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  EchoServer server;
  // 8 * 1024 * 1024 = 8388608. The number in the path is the count of bytes the server sends, so
  // the two requests lie exactly on the limit and one byte above it.
  EXPECT_EQ(HttpUtils::kMaxUrlResponseBodyBytes, 8388608u);
  ZqUrlRequest request;
  request.url = server.Url("/bytes/8388608");
  const ZqUrlResponse whole = Fetch(request);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.statusCode, 200u);
  // The size is read through this pointer next, so a missing body has to end the test here.
  ASSERT_TRUE(whole.body);
  EXPECT_EQ(whole.body->Size(), 8388608u);
  request.url = server.Url("/bytes/8388609");
  const ZqUrlResponse over = Fetch(request);
  EXPECT_EQ(over.statusCode, 0u);
  EXPECT_EQ(over.error, "read: body limit exceeded");
}

// Every failing transfer reaches the callback with status 0 and the reason, within its
// deadline, and leaves no pool thread busy. Only the silent server is about the deadline: the
// others are given one that their verdict (a refusal, a rejected certificate) comes well within,
// also in a slow program.
TEST(HttpUtils, FailuresReachTheCallbackWithinTheDeadline) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("openssl");
  auto& servers = zqtest::LoopbackHttpsServers::Get();
  ASSERT_TRUE(servers.Available());
  EchoServer server;
  const zqtest::RefusedLoopbackPort refused;
  struct Case {
    const char* what;
    std::string url;
    std::string error;
    std::chrono::milliseconds timeout;
  };
  // The first case must run into this deadline, so it is kept short. Both values stay below the
  // common bound of five seconds checked in the loop, the larger one by a full second.
  constexpr std::chrono::milliseconds kDeadline(700);
  constexpr std::chrono::milliseconds kAmple(4000);
  // The word before the colon names the step that failed: connect, handshake or read. Both
  // certificate cases give the same text, so what tells them apart is the server they contact.
  const std::vector<Case> cases = {
      {"a silent server", server.Url("/silent"), "read: The socket was closed due to a timeout", kDeadline},
      {"a body beyond the limit", server.Url("/huge"), "read: body limit exceeded", kAmple},
      {"a refused port", "http://127.0.0.1:" + std::to_string(refused.Port()) + "/", "connect: Connection refused",
       kAmple},
      {"an untrusted certificate", "https://localhost:" + std::to_string(servers.PythonPort("untrusted")) + "/data.bin",
       "handshake: certificate verify failed", kAmple},
      {"a certificate of another name",
       "https://localhost:" + std::to_string(servers.PythonPort("other-name")) + "/data.bin",
       "handshake: certificate verify failed", kAmple},
  };
  for (const Case& row : cases) {
    ZqUrlRequest request;
    request.url = row.url;
    request.timeout = row.timeout;
    const auto start = std::chrono::steady_clock::now();
    const ZqUrlResponse response = Fetch(request);
    // Measured around the whole Fetch, so it includes the time until the callback has delivered
    // the response.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response.statusCode, 0u) << row.what;
    EXPECT_EQ(response.error, row.error) << row.what;
    EXPECT_LT(took, std::chrono::seconds(5)) << row.what;
  }
  // Polled and not read once, since a callback can deliver its response shortly before the thread
  // that ran it counts as free.
  EXPECT_TRUE(ZqWaitUntil([] { return BusyInternalThreads() == 0; }));
}

}  // namespace

}  // namespace http_utils_test

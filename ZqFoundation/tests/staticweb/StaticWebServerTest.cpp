/*
 * Starts a real static file server inside the test process and checks its answers as clients see
 * them. Before each test the fixture writes a new folder tree and starts a handler over it;
 * afterwards it drops the handler and waits until the global connection count is back at its
 * starting value. Well-formed requests go through curl, while a raw probe sends exact bytes where
 * curl would tidy the target or where the connection's ending matters. Tests that need another
 * limit or time-out replace the handler, and the request helpers follow because they ask the
 * current one for its port.
 */
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/staticweb/StaticFileServerFactory.h>
#include <zqf/staticweb/ZqHttpCompressedCache.h>

#include "support/ZqTestTools.h"

#include <network/server/ZqServerTestSupport.h>
#include <network/server/ZqTestTlsChain.h>
#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace std::chrono_literals;

// The same seed gives the same bytes in every run, so failures repeat. Random content also makes a
// shifted or missing piece show up when an answer is compared.
std::string Bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A file that cannot be opened reads as an empty string, without an error, so a wrong path shows
// only in the comparison that follows.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An existing file is emptied and rewritten in place, which keeps its inode. The temporary stream
// closes at the end of the statement, so the content is there for the next request.
void Write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A static web server on a free loopback port over a folder "www" with index pages, a
// sub-folder, files of several sizes and symbolic links that lead out of it, and an alias
// "/alias/" for a folder "other" beside it. "secret.txt" lies beside "www", outside it. A named
// pipe and a file of several pieces (large.bin) lie inside.
class StaticWebServerTest : public ::testing::Test {
 protected:
  // The baseline is taken before the handler starts, and the tree is complete before any request
  // can come in.
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    // The count covers the whole process, so the tests compare with this value and not with zero.
    mBaseline = AsioGlobalTcpConnectionStats::GetConnectionCount();
    Write(Www() / "index.html", "<html>root index</html>");
    Write(Www() / "sub" / "index.html", "<html>sub index</html>");
    Write(Www() / "docs" / "page.html", "<html>docs page</html>");
    // Shows that a name without an extension is treated as a folder even when a file of that name
    // exists.
    Write(Www() / "LICENSE", "no extension");
    // The percent sign is part of the file name, so this file is found only if the target is not
    // decoded.
    Write(Www() / "a%20b.html", "literally named");
    Write(Www() / "data.bin", Bytes(1000, 1));
    Write(Www() / "five.txt", std::string(5000, 'f'));
    Write(Www() / "empty.txt", "");
    Write(mFolder.Path() / "other" / "x.html", "<html>alias x</html>");
    Write(mFolder.Path() / "secret.txt", "outside the folder");
    std::filesystem::create_symlink(mFolder.Path() / "secret.txt", Www() / "link-out.txt");
    std::filesystem::create_symlink(mFolder.Path() / "other", Www() / "linkdir");
    std::filesystem::create_symlink(Www() / "five.txt", Www() / "link-in.txt");
    // Relative links are resolved from the folder that holds the link: "five.txt" here and
    // "../five.txt" in "sub" both stay inside "www", while "../secret.txt" and "../other" placed
    // directly in "www" lead out of it.
    std::filesystem::create_symlink("five.txt", Www() / "rel-in.txt");
    std::filesystem::create_symlink("../five.txt", Www() / "sub" / "rel-up.txt");
    std::filesystem::create_symlink("../secret.txt", Www() / "rel-out.txt");
    std::filesystem::create_symlink("../other", Www() / "rel-dir");
    // Opening a pipe for reading normally waits for a writer, so a server that opened it like a
    // regular file could hang.
    ASSERT_EQ(::mkfifo((Www() / "pipe.txt").c_str(), 0600), 0);
    Write(Www() / "large.bin", Bytes(700000, 2));
    // A folder whose name looks like a file with an extension, the opposite of LICENSE.
    std::filesystem::create_directories(Www() / "folder.d");
    mHandler = MakeHandler(500);
  }
  // The handler has to go first, since its connections count too. A connection that outlives it
  // fails the test that left it behind.
  void TearDown() override {
    mHandler.reset();
    EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline)) << AsioGlobalTcpConnectionStats::GetConnectionCount();
  }

  // Returns a handler that is already started. When a test assigns the result to mHandler, the new
  // handler is running before the old one is destroyed, so both exist for a moment.
  std::unique_ptr<AsioHttpConnectionHandler> MakeHandler(uint64_t maxConnections,
                                                         std::chrono::milliseconds transferTimeout = 30s) {
    AsioHttpConnectionHandlerOptions options;
    options.maxConnections = maxConnections;
    options.connectionOptions.transferTimeout = transferTimeout;
    auto handler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularStaticFileServerFactory>(
            Www(), std::map<std::string, std::string>{{"/alias/", (mFolder.Path() / "other").string() + "/"}}),
        options);
    handler->Start();
    return handler;
  }

  std::filesystem::path Www() const { return mFolder.Path() / "www"; }
  // The port is read on each call, so a URL built after mHandler was replaced leads to the new
  // handler.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mHandler->GetPort()) + path;
  }
  // The arguments pass through a shell, so targets with characters such as "?" or "&" need
  // zqtest::Quoted. The time limit turns a stuck transfer into a failed comparison.
  zqtest::CommandResult Curl(const std::string& arguments) {
    return zqtest::RunForOutput("curl -sS --max-time 30 " + arguments);
  }
  // The answer's raw bytes to a request of exact bytes; the probe closes after the header
  // when `headerOnly`.
  zqtest::ProbeResult Raw(const std::string& request, long send = -1, double stall = 0, bool headerOnly = false) {
    return zqtest::Probe(mFolder.Path(), mHandler->GetPort(), request, send, stall, headerOnly);
  }

  ZqTestTempFolder mFolder;
  int64_t mBaseline = 0;
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
};

TEST_F(StaticWebServerTest, ServesIndexPagesRedirectsFolderNamesAndFollowsAliases) {
  ZQ_REQUIRE_TOOL("curl");
  struct Case {
    const char* target;
    std::string status;
    std::string body;      // expected body ("" : not compared)
    std::string location;  // expected "Location" ("" : none)
  };
  // The last part of the path decides. Without a dot it is taken for a folder and redirected to
  // the same name with a slash, so "/LICENSE" gives 301 and then 404, although the file exists.
  // With a dot it is taken for a file, so the folder "/folder.d" gives 404. A target ending in a
  // slash needs an index page, which "docs" lacks. A query moves behind the added slash:
  // "/sub?x=1" becomes "/sub/?x=1".
  const Case cases[] = {
      {"/", "200", "<html>root index</html>", ""},
      {"/sub/", "200", "<html>sub index</html>", ""},
      {"/sub", "301", "", "/sub/"},
      {"/sub?x=1", "301", "", "/sub/?x=1"},
      {"/sub//index.html", "200", "<html>sub index</html>", ""},
      {"/alias/x.html", "200", "<html>alias x</html>", ""},
      {"/docs/page.html", "200", "<html>docs page</html>", ""},
      {"/docs/", "404", "The resource '/docs/' was not found.", ""},
      {"/LICENSE", "301", "", "/LICENSE/"},
      {"/LICENSE/", "404", "The resource '/LICENSE/' was not found.", ""},
      {"/a%20b.html", "200", "literally named", ""},
      {"/missing.html", "404", "The resource '/missing.html' was not found.", ""},
      {"/link-in.txt", "200", std::string(5000, 'f'), ""},
      {"/rel-in.txt", "200", std::string(5000, 'f'), ""},
      {"/sub/rel-up.txt", "200", std::string(5000, 'f'), ""},
      {"/folder.d", "404", "", ""},
  };
  for (const Case& c : cases) {
    // "-D -" puts the header before the body in the same output. curl does not follow redirections
    // unless told to, so the 301 itself is seen.
    const auto result = Curl("-D - " + zqtest::Quoted(Url(c.target)));
    // "HTTP/1.1 " takes nine characters, so the status is the three that follow.
    EXPECT_EQ(result.output.substr(9, 3), c.status) << c.target << "\n" << result.output;
    if (!c.body.empty()) {
      EXPECT_EQ(result.output.substr(result.output.find("\r\n\r\n") + 4), c.body) << c.target;
    }
    if (!c.location.empty()) {
      EXPECT_NE(result.output.find("Location: " + c.location + "\r\n"), std::string::npos) << c.target << result.output;
    }
  }
}

// Nothing a client sends reaches a file outside the folder: "..", escapes, links, NUL, other
// forms of target, and methods other than GET and HEAD.
TEST_F(StaticWebServerTest, KeepsEveryTargetInsideTheServedFolder) {
  struct Case {
    const char* name;
    std::string requestLine;
    std::string answer;  // the start of the expected answer ("" : the connection is dropped)
  };
  // Two dots in a row are refused with 400 wherever they stand, even in a query such as "v=1..2".
  // Escapes are not decoded: "%2e%2e" is just the name of a folder that does not exist and gives
  // 404, while "..%2f" still holds two plain dots and gives 400. Links that lead out look like
  // missing files. The NUL row passes its length of 29, because the string would otherwise end at
  // the NUL.
  const Case cases[] = {
      {"dot-dot", "GET /../secret.txt HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"dot-dot inside", "GET /sub/../../secret.txt HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"dot-dot in the query", "GET /index.html?v=1..2 HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"encoded dot-dot", "GET /%2e%2e/secret.txt HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"encoded slash", "GET /..%2fsecret.txt HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"link to a file outside", "GET /link-out.txt HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"link to a folder outside", "GET /linkdir/x.html HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"relative link to a file outside", "GET /rel-out.txt HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"relative link to a folder outside", "GET /rel-dir/x.html HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"named pipe", "GET /pipe.txt HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"absolute form", "GET http://localhost/index.html HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"no leading slash", "GET index.html HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"asterisk", "OPTIONS * HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"NUL", std::string("GET /index.html\0.txt HTTP/1.1", 29), ""},
      {"POST", "POST /index.html HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"PUT", "PUT /index.html HTTP/1.1", "HTTP/1.1 400 Bad Request"},
      {"DELETE", "DELETE /index.html HTTP/1.1", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    // Sent raw because curl resolves ".." itself before it sends a path. "Connection: close"
    // spares the wait for the keep-alive to run out.
    const auto result = Raw(c.requestLine + "\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(result.data.substr(0, c.answer.size()), c.answer) << c.name << "\n" << result.data;
    // These texts are the contents of the two files outside the folder, so a leak is found
    // whatever the status line says.
    EXPECT_EQ(result.data.find("outside the folder"), std::string::npos) << c.name;
    EXPECT_EQ(result.data.find("alias x"), std::string::npos) << c.name;
  }
  // The fixed bodies.
  EXPECT_NE(Raw("POST / HTTP/1.0\r\n\r\n").data.find("\r\n\r\nUnknown HTTP-method"), std::string::npos);
  EXPECT_NE(Raw("GET x HTTP/1.0\r\n\r\n").data.find("\r\n\r\nIllegal request-target"), std::string::npos);
  // The not-found page repeats the target, so its special characters have to be escaped, or a link
  // could place markup in the page.
  EXPECT_NE(Raw("GET /<b>&'\".html HTTP/1.0\r\n\r\n")
                .data.find("The resource '/&lt;b&gt;&amp;&#39;&quot;.html' was not found."),
            std::string::npos);
}

TEST_F(StaticWebServerTest, ServesOneByteRangeFittedToTheFile) {
  ZQ_REQUIRE_TOOL("curl");
  ZQ_REQUIRE_TOOL("dd");
  const std::string data = ReadFile(Www() / "data.bin");
  // curl's range equals dd's bytes of the same range.
  const auto curl = Curl("-r 100-199 " + Url("/data.bin"));
  // Both ends of a range count, so 100-199 is 100 bytes: dd skips 100 and copies 100.
  const auto dd = zqtest::RunForOutput("dd if=" + (Www() / "data.bin").string() + " bs=1 skip=100 count=100");
  EXPECT_EQ(curl.output, dd.output);
  EXPECT_EQ(curl.output, data.substr(100, 100));
  struct Case {
    std::string range;
    std::string status;
    std::string contentRange;
    std::string body;
  };
  // The file has 1000 bytes, so its last position is 999. An end beyond that is cut: 990-5000
  // serves the ten bytes 990-999. A suffix counts from the end, so -100 starts at 900, and one
  // longer than the file gives all of it, still as 206. A start at 1000 or later, a reversed
  // range, an empty suffix, several ranges and malformed ones all give 416 with the bare size.
  const Case cases[] = {
      {"bytes=0-99", "206", "bytes 0-99/1000", data.substr(0, 100)},
      {"bytes=500-", "206", "bytes 500-999/1000", data.substr(500)},
      {"bytes=-100", "206", "bytes 900-999/1000", data.substr(900)},
      {"bytes=990-5000", "206", "bytes 990-999/1000", data.substr(990)},
      {"bytes=-5000", "206", "bytes 0-999/1000", data},
      {"bytes=999-999", "206", "bytes 999-999/1000", data.substr(999)},
      {"bytes=1000-1001", "416", "bytes */1000", ""},
      {"bytes=1000-", "416", "bytes */1000", ""},
      {"bytes=200-100", "416", "bytes */1000", ""},
      {"bytes=-0", "416", "bytes */1000", ""},
      {"bytes=0-1,5-6", "416", "bytes */1000", ""},
      {"bytes=5", "416", "bytes */1000", ""},
      {"bytes=abc-", "416", "bytes */1000", ""},
  };
  for (const Case& c : cases) {
    const auto result = Raw("GET /data.bin HTTP/1.1\r\nHost: x\r\nRange: " + c.range + "\r\nConnection: close\r\n\r\n");
    // The blank line is kept in the header part, so the body begins right after it.
    const std::string header = result.data.substr(0, result.data.find("\r\n\r\n") + 4);
    const std::string body = result.data.substr(header.size());
    EXPECT_EQ(header.substr(9, 3), c.status) << c.range << "\n" << header;
    EXPECT_NE(header.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << c.range << "\n" << header;
    // Also holds for 416, which has to announce a length of 0 for its empty body.
    EXPECT_NE(header.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
        << c.range << "\n"
        << header;
    EXPECT_EQ(body, c.body) << c.range;
  }
  // An empty file has no byte to serve.
  EXPECT_EQ(Raw("GET /empty.txt HTTP/1.0\r\nRange: bytes=0-\r\n\r\n").data.substr(9, 3), "416");
}

// A file of several pieces, whole and in ranges, and the connection kept for the next request.
TEST_F(StaticWebServerTest, SendsLargeFilesWholeAndInRanges) {
  ZQ_REQUIRE_TOOL("curl");
  const std::string data = ReadFile(Www() / "large.bin");
  EXPECT_EQ(Curl(Url("/large.bin")).output, data);
  // Both ends count: 650000 - 100000 + 1 = 550001 bytes.
  EXPECT_EQ(Curl("-r 100000-650000 " + Url("/large.bin")).output, data.substr(100000, 550001));
  EXPECT_EQ(Curl("-r -70000 " + Url("/large.bin")).output, data.substr(data.size() - 70000));
  // The second answer follows on the same connection, so a wrong length for the first would spoil
  // both.
  EXPECT_EQ(Curl(Url("/large.bin") + " " + Url("/index.html")).output, data + "<html>root index</html>");
  // curl writes its -v notes to standard error, so this goes through Run, whose output includes
  // them. Each URL needs its own -o.
  const auto both =
      zqtest::Run("curl -sS -v -o /dev/null -o /dev/null " + Url("/large.bin") + " " + Url("/index.html"));
  EXPECT_NE(both.output.find("Re-using existing connection"), std::string::npos) << both.output;
}

// The header of a file's answer, byte for byte, for each keep-alive and a range; targets that
// begin with "//" name their path after the authority, as ZqURL reads them, and a name that
// begins with its only dot has no extension.
TEST_F(StaticWebServerTest, WritesTheHeaderOfFileAnswersInItsFixedOrder) {
  // The tag depends on the file on disk and cannot be written into the table, so it is read from a
  // first answer. The 6 skips "ETag: ".
  const std::string tag = [&] {
    const std::string data = Raw("GET /five.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").data;
    const size_t start = data.find("ETag: ") + 6;
    return data.substr(start, data.find("\r\n", start) - start);
  }();
  // Stops here if the tag was not found, since each header below contains it.
  ASSERT_EQ(tag.size(), 40u);
  // The fields that all these answers share, in their order; the rows continue with the length.
  const std::string fields = "Content-Type: text/plain\r\nAccept-Ranges: bytes\r\nContent-Length: ";
  struct Case {
    const char* name;
    std::string request;
    std::string header;
  };
  // HTTP/1.1 stays open by default, so only "Keep-Alive" is sent. HTTP/1.0 stays open only on
  // request, and then the answer says so in "Connection" as well. An answer that closes has no
  // "Keep-Alive" field.
  const Case cases[] = {
      {"HTTP/1.1", "GET /five.txt HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + fields + "5000\r\nCache-Control: no-cache\r\nETag: " + tag +
           "\r\nKeep-Alive: timeout=10\r\n\r\n"},
      {"HTTP/1.1 closing", "GET /five.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + fields + "5000\r\nConnection: close\r\nCache-Control: no-cache\r\nETag: " + tag +
           "\r\n\r\n"},
      {"HTTP/1.0 kept", "GET /five.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + fields + "5000\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\nETag: " + tag +
           "\r\nKeep-Alive: timeout=10\r\n\r\n"},
      {"HTTP/1.0", "GET /five.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + fields + "5000\r\nCache-Control: no-cache\r\nETag: " + tag + "\r\n\r\n"},
      {"range", "GET /five.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n",
       "HTTP/1.1 206 Partial Content\r\n" + fields +
           "10\r\nContent-Range: bytes 10-19/5000\r\nCache-Control: no-cache\r\nETag: " + tag +
           "\r\nKeep-Alive: timeout=10\r\n\r\n"},
      {"authority", "GET //host/five.txt HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + fields + "5000\r\nCache-Control: no-cache\r\nETag: " + tag + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // The probe reads until the server closes: after its keep-alive for the kept ones.
    const auto result = Raw(c.request, -1, 0, true);
    EXPECT_EQ(result.data.substr(0, result.data.find("\r\n\r\n") + 4), c.header) << c.name;
  }
  // The path ends before the query and the fragment, which a redirection keeps.
  struct Target {
    const char* target;
    std::string start;  // of the answer
  };
  // "//host" has an authority but no path, so it is redirected, while "//host/" serves the root
  // index. The content type comes from the path alone: "/five.txt?a/b.html" is text/plain, not
  // HTML. "/FIVE.TXT" does not match five.txt, and "/.txt" counts as having no extension, so it is
  // redirected like a folder.
  const Target targets[] = {
      {"//host", "HTTP/1.0 301"},
      {"//host/", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"},
      {"/sub/?x=1", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"},
      {"/five.txt?a/b.html", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"},
      {"/five.txt#a/b.html", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"},
      {"/sub#x", "HTTP/1.0 301 Moved Permanently\r\nLocation: /sub/#x\r\n"},
      {"/sub?x=1#y", "HTTP/1.0 301 Moved Permanently\r\nLocation: /sub/?x=1#y\r\n"},
      {"/FIVE.TXT", "HTTP/1.0 404"},
      {"/.txt", "HTTP/1.0 301"},
  };
  for (const Target& t : targets) {
    const auto result = Raw("GET " + std::string(t.target) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(result.data.substr(0, t.start.size()), t.start) << t.target << "\n" << result.data;
  }
}

// An answer that its client does not read is given up after the transfer time-out, that
// connection alone.
TEST_F(StaticWebServerTest, ClosesAnAnswerThatMakesNoProgress) {
  // The short time-out replaces the 30 seconds of SetUp, so that the stalled answer is given up
  // quickly.
  mHandler = MakeHandler(500, 300ms);
  // 32 << 20 is 33,554,432 bytes, meant to be far more than the socket buffers take in. A small
  // file could be handed to the kernel completely and would never stall.
  Write(Www() / "huge.bin", Bytes(32 << 20, 4));
  // Capturing starts before the request, so the line that is waited for cannot be missed.
  ZqLogCapture log;
  const std::string logged = "AsioStaticHttpServer:: No progress for 300 ms, closing connection.";
  const auto result =
      zqtest::ProbeReadingOnceReleased(mFolder.Path(), mHandler->GetPort(), "GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n",
                                       [&] { return log.Count(logged) > 0; });
  // The client may see the close as an orderly end or as a reset, depending on what was still
  // under way, so both are accepted.
  EXPECT_TRUE(result.ending == "EOF" || result.ending == "RESET") << result.ending;
  EXPECT_LT(result.bytes, size_t{32} << 20);
  EXPECT_EQ(log.Count(logged), 1u);
  EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline));
  // A new connection is still answered, so only the stalled one was given up.
  EXPECT_EQ(Raw("GET /index.html HTTP/1.0\r\n\r\n").data.substr(0, 15), "HTTP/1.0 200 OK");
  std::filesystem::remove(Www() / "huge.bin");
}

// A client that goes while a large body is on its way ends that connection only.
TEST_F(StaticWebServerTest, OutlivesAClientThatGoesDuringALargeBody) {
  ZQ_REQUIRE_TOOL("curl");
  Write(Www() / "huge.bin", Bytes(32 << 20, 3));
  ZqLogCapture log;
  // The probe leaves after the header, while most of the body is still unsent.
  const auto gone = Raw("GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n", -1, 0, true);
  EXPECT_GT(gone.bytes, 0u);
  EXPECT_LT(gone.bytes, size_t{32} << 20);
  // The server notices the lost client on its own thread some time later, so the test waits for
  // the line and does not count it at once.
  EXPECT_TRUE(log.WaitFor("got error while handling request"));
  EXPECT_EQ(Curl(Url("/index.html")).output, "<html>root index</html>");
  std::filesystem::remove(Www() / "huge.bin");
}

TEST_F(StaticWebServerTest, TagsFilesAndAnswersAMatchingIfNoneMatchWith304) {
  ZQ_REQUIRE_TOOL("curl");
  // Gives an empty string when there is no tag, so the size check on the result fails clearly.
  const auto tagOf = [](const std::string& header) {
    const size_t start = header.find("ETag: ");
    return start == std::string::npos ? std::string()
                                      : header.substr(start + 6, header.find("\r\n", start) - start - 6);
  };
  const auto first = Curl("-sS -D - -o /dev/null " + Url("/data.bin"));
  const auto second = Curl("-sS -D - -o /dev/null " + Url("/data.bin"));
  const std::string tag = tagOf(first.output);
  ASSERT_EQ(tag.size(), 40u) << first.output;
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  // The tag stays the same between requests as long as the file does.
  EXPECT_EQ(tagOf(second.output), tag);
  struct Case {
    std::string ifNoneMatch;
    std::string status;
  };
  // The value is compared exactly with the tag as it was sent, which has no quotes. The quoted and
  // the "W/" forms therefore do not match, and the file is sent in full.
  const Case cases[] = {{tag, "304"}, {"\"" + tag + "\"", "200"}, {"W/" + tag, "200"}, {"other", "200"}};
  for (const Case& c : cases) {
    const auto result =
        Curl("-sS -D - -o /dev/null -H " + zqtest::Quoted("If-None-Match: " + c.ifNoneMatch) + " " + Url("/data.bin"));
    EXPECT_EQ(result.output.substr(9, 3), c.status) << c.ifNoneMatch << "\n" << result.output;
  }
  // HEAD: type, ranges and length, without tag or cache control.
  const auto head = Curl("-sS -I " + Url("/data.bin"));
  EXPECT_EQ(head.output.substr(0, 15), "HTTP/1.1 200 OK") << head.output;
  EXPECT_NE(head.output.find("Content-Type: application/text\r\nAccept-Ranges: bytes\r\nContent-Length: 1000\r\n"),
            std::string::npos)
      << head.output;
  EXPECT_EQ(head.output.find("ETag"), std::string::npos) << head.output;
  // "HTTP/1.1 200 OK" and its line end take 15 + 2 = 17 characters, so the content type is the
  // first field.
  EXPECT_EQ(Curl("-sS -I " + Url("/index.html")).output.find("Content-Type: text/html"), 17u);
}

// A file replaced under its name by another of the same size and modification time (a new
// inode) is another file: a new tag, and its new bytes for the old tag, plain and deflated.
TEST_F(StaticWebServerTest, GivesAFileReplacedUnderItsNameATagOfItsOwn) {
  ZQ_REQUIRE_TOOL("curl");
  // Negative window bits make zlib read raw deflate data, without the zlib header and checksum;
  // that is the form the server sends.
  const std::string inflate =
      "/usr/bin/python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))\"";
  const auto tagOf = [](const std::string& header) {
    const size_t start = header.find("ETag: ");
    return start == std::string::npos ? std::string()
                                      : header.substr(start + 6, header.find("\r\n", start) - start - 6);
  };
  // Asks with the given tag: "304" means the server still takes it for the current file, "200"
  // that it does not.
  const auto statusFor = [&](const std::string& tag) {
    const auto result =
        Curl("-sS -D - -o /dev/null -H " + zqtest::Quoted("If-None-Match: " + tag) + " " + Url("/data.bin"));
    return result.output.substr(9, 3);
  };
  const std::string tag = tagOf(Curl("-sS -D - -o /dev/null " + Url("/data.bin")).output);
  ASSERT_EQ(tag.size(), 40u);
  // Also once deflated, so that the compressed cache holds the old bytes.
  ASSERT_EQ(zqtest::RunForOutput("curl -sS -H 'Accept-Encoding: deflate' " + Url("/data.bin") + " | " + inflate).output,
            ReadFile(Www() / "data.bin"));
  EXPECT_EQ(statusFor(tag), "304");

  // Kept so that the replacement can be given the same time; the size is the same as well.
  const auto modified = std::filesystem::last_write_time(Www() / "data.bin");
  const std::string replacement = Bytes(1000, 7);
  ASSERT_NE(replacement, ReadFile(Www() / "data.bin"));
  // Written beside "www" and then renamed over the old name. Both files exist at once, so their
  // inodes must differ, whereas writing to data.bin directly would have kept the inode.
  Write(mFolder.Path() / "data.new", replacement);
  std::filesystem::last_write_time(mFolder.Path() / "data.new", modified);
  struct stat before {};
  ASSERT_EQ(::stat((Www() / "data.bin").c_str(), &before), 0);
  std::filesystem::rename(mFolder.Path() / "data.new", Www() / "data.bin");
  struct stat after {};
  ASSERT_EQ(::stat((Www() / "data.bin").c_str(), &after), 0);
  // These checks make sure that the inode is what tells the files apart. Without them, a changed
  // size or time could explain the new tag and the test would prove less.
  ASSERT_NE(before.st_ino, after.st_ino);
  ASSERT_EQ(before.st_size, after.st_size);
  ASSERT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  EXPECT_EQ(statusFor(tag), "200");
  // The client still holds the old tag, and the answer has to bring the new bytes together with
  // the new tag.
  const auto answer = Curl("-sS -D - -H " + zqtest::Quoted("If-None-Match: " + tag) + " " + Url("/data.bin")).output;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), replacement);
  const std::string newTag = tagOf(answer);
  EXPECT_EQ(newTag.size(), 40u) << answer;
  EXPECT_NE(newTag, tag);
  EXPECT_EQ(statusFor(newTag), "304");
  // The cache holds the old file's deflated bytes under this name, with the same size and time,
  // and must not serve them.
  EXPECT_EQ(zqtest::RunForOutput("curl -sS -H 'Accept-Encoding: deflate' " + Url("/data.bin") + " | " + inflate).output,
            replacement);
}

TEST_F(StaticWebServerTest, SendsFilesUnderTenMillionBytesDeflatedFromTheCache) {
  ZQ_REQUIRE_TOOL("curl");
  // One cache serves the whole process, so other tests may have moved its counters. Only the
  // differences from the values read below are compared.
  auto* cache = ZqHttpCompressedCache::GetInstance();
  const std::string inflate =
      "/usr/bin/python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))\"";
  // Offers gzip as well, so the server has to find "deflate" in a list. Inflating the answer gives
  // the file's own bytes back for comparison.
  const auto deflated = [&](const std::string& path, const std::string& extra = "") {
    return zqtest::RunForOutput("curl -sS -H 'Accept-Encoding: gzip, deflate' " + extra + " " + Url(path) + " | " +
                                inflate);
  };
  const int64_t misses = cache->GetMisses();
  const int64_t hits = cache->GetHits();
  EXPECT_EQ(deflated("/data.bin").output, ReadFile(Www() / "data.bin"));
  EXPECT_EQ(cache->GetMisses(), misses + 1);
  // The second time from the cache, also with a range, which this path does not read.
  EXPECT_EQ(deflated("/data.bin", "-r 0-9").output, ReadFile(Www() / "data.bin"));
  EXPECT_EQ(cache->GetHits(), hits + 1);
  // Also puts five.txt into the cache, which the changed-file check further down relies on.
  const auto header = Curl("-sS -D - -o /dev/null -H 'Accept-Encoding: deflate' " + Url("/five.txt"));
  EXPECT_NE(header.output.find("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Type: text/plain\r\n"
                               "Accept-Ranges: bytes\r\nContent-Length: "),
            std::string::npos)
      << header.output;
  EXPECT_NE(header.output.find("Cache-Control: no-cache\r\nETag: "), std::string::npos) << header.output;
  // "Deflate" is not "deflate"; a file of 10,000,000 bytes is sent as it is.
  EXPECT_EQ(
      Curl("-sS -D - -o /dev/null -H 'Accept-Encoding: Deflate' " + Url("/five.txt")).output.find("Content-Encoding"),
      std::string::npos);
  // Exactly at the limit, the first size that is no longer deflated. A run of one letter would
  // shrink very well, so a missing "Content-Encoding" comes from the size and not from the
  // content.
  Write(Www() / "large.bin", std::string(10000000, 'l'));
  const auto large = Curl("-sS -D - -o /dev/null -H 'Accept-Encoding: deflate' " + Url("/large.bin"));
  EXPECT_EQ(large.output.find("Content-Encoding"), std::string::npos) << large.output;
  EXPECT_NE(large.output.find("Content-Length: 10000000\r\n"), std::string::npos) << large.output;

  // A changed file: a new tag and its new bytes, never the old ones under the new tag.
  const auto before = Curl("-sS -D - -o /dev/null -H 'Accept-Encoding: deflate' " + Url("/five.txt")).output;
  Write(Www() / "five.txt", std::string(5000, 'g'));
  // The rewrite keeps the inode and the size of 5000, so the time is what sets the new file apart.
  // Moving it by five seconds makes sure that it differs even if both writes fall within one clock
  // step.
  std::filesystem::last_write_time(Www() / "five.txt", std::filesystem::last_write_time(Www() / "five.txt") + 5s);
  const auto after = Curl("-sS -D - -o /dev/null -H 'Accept-Encoding: deflate' " + Url("/five.txt")).output;
  // Compares from the tag to the end of the header.
  EXPECT_NE(before.substr(before.find("ETag: ")), after.substr(after.find("ETag: ")));
  EXPECT_EQ(deflated("/five.txt").output, std::string(5000, 'g'));
}

TEST_F(StaticWebServerTest, KeepsConnectionsAliveForTenSecondsBetweenRequests) {
  ZQ_REQUIRE_TOOL("curl");
  const auto both = zqtest::Run("curl -sS -v -o /dev/null -o /dev/null " + Url("/index.html") + " " + Url("/five.txt"));
  // curl puts "< " before each header line it receives, so this matches the server's field and not
  // something curl sent.
  EXPECT_NE(both.output.find("< Keep-Alive: timeout=10"), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("Re-using existing connection"), std::string::npos) << both.output;
  // HTTP/1.0 without "keep-alive": answered, then closed.
  const auto old = Raw("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.data.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(old.data.find("Keep-Alive"), std::string::npos);
  EXPECT_EQ(old.ending, "EOF");
  // Pipelined bytes behind a request are dropped; the connection closes 10 s after the answer.
  const auto kept = Raw("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\nGET /five.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.data.find("fffff"), std::string::npos);
  EXPECT_NE(kept.data.find("root index"), std::string::npos);
  EXPECT_EQ(kept.ending, "EOF");
  // The bound lies a little under ten seconds because the probe's clock and the server's timer do
  // not start at the same moment. The upper one leaves room for a slow machine.
  EXPECT_GE(kept.seconds, 9.5);
  EXPECT_LT(kept.seconds, 30);
}

TEST_F(StaticWebServerTest, AnswersConnectionsBeyondTheLimitWith503) {
  // The limit is held against the process-wide count, so it is set to one more than is open now.
  // With none open it is 1: the held connection takes that place and the next one is refused.
  mHandler = MakeHandler(static_cast<uint64_t>(AsioGlobalTcpConnectionStats::GetConnectionCount() + 1));
  ZqLogCapture log;
  // One connection waits for its request and holds the one place.
  zqtest::TestProcess held(
      {zqtest::TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/http_probe.py",
       std::to_string(mHandler->GetPort()), "", "--send", "0"},
      mFolder.Path() / "held.log", true);
  // The process starts in its own time. Without this wait the request below could take the free
  // place itself and be served.
  ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 1));
  const auto refused = Raw("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  // The whole answer is compared: it has no body and no other fields.
  EXPECT_EQ(refused.data, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.ending, "EOF");
  // Ends the held connection, so that TearDown can see the count return to the baseline.
  held.Stop();
}

// The same server over TLS, made by the handler factory from a secure state.
TEST_F(StaticWebServerTest, ServesOverTlsFromASecureState) {
  ZQ_REQUIRE_TOOL("curl");
  ZQ_REQUIRE_TOOL("openssl");
  zqtest::TestTlsChain chain(mFolder.Path() / "tls");
  ConnectionHandlerState state;
  state.port = 0;  // the handler binds a free port and reports it
  state.secure = true;
  const StaticFileServerConnectionHandlerFactory factory(Www(), {});
  // The factory checks the state when it is called, so a secure state without a certificate and
  // key fails here and not at the first connection.
  EXPECT_EQ(ZqThrownText([&] { factory(state); }),
            "runtime_error: Cannot create connection handler for secure connections without TLS certificate and key");
  state.hasCertificateAndKey = true;
  state.certificate = chain.Chain();
  state.privateKey = chain.Key();
  ZqLogCapture log;
  auto handler = factory(state);
  handler->Start();
  const int port = handler->GetPort();
  ASSERT_GT(port, 0);
  const std::string url = "https://localhost:" + std::to_string(port);
  // curl checks the certificate chain against this root and the name against the URL, which is why
  // the URL says "localhost" and not 127.0.0.1.
  const std::string curl = "curl -sS --max-time 30 --cacert " + chain.Root().string() + " ";
  EXPECT_EQ(zqtest::RunForOutput(curl + url + "/").output, "<html>root index</html>");
  EXPECT_EQ(zqtest::RunForOutput(curl + "-r 100-199 " + url + "/data.bin").output,
            ReadFile(Www() / "data.bin").substr(100, 100));
  // "--compressed" makes curl offer its encodings and undo the one it gets, so the plain content
  // is compared.
  EXPECT_EQ(zqtest::RunForOutput(curl + "--compressed " + url + "/five.txt").output, std::string(5000, 'f'));
  const std::string large = ReadFile(Www() / "large.bin");
  EXPECT_EQ(zqtest::RunForOutput(curl + url + "/large.bin").output, large);
  // 600000 - 1000 + 1 = 599001 bytes.
  EXPECT_EQ(zqtest::RunForOutput(curl + "-r 1000-600000 " + url + "/large.bin").output, large.substr(1000, 599001));
  // One connection for a large file and a small one in turn.
  const auto kept = zqtest::Run(curl + "-v -o /dev/null -o /dev/null " + url + "/large.bin " + url + "/index.html");
  EXPECT_NE(kept.output.find("Re-using existing connection"), std::string::npos) << kept.output;
  EXPECT_EQ(zqtest::RunForOutput(curl + url + "/large.bin " + url + "/index.html").output,
            large + "<html>root index</html>");
  // The TLS shutdown finishes after curl has its answer, so the line may come later and is waited
  // for.
  EXPECT_TRUE(log.WaitFor("Successful shutdown of secure HTTP connection."));
  // Plain HTTP to the TLS port is refused.
  EXPECT_NE(zqtest::Run("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/").exitCode, 0);
  // This handler is local and runs beside the fixture's own. It is taken down here because
  // TearDown resets only mHandler, while the count it waits for covers both.
  handler->TakeDown();
}

}  // namespace

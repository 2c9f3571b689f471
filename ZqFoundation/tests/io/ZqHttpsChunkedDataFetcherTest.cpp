// Ranged fetching from nginx and from the Python test server on the loopback interface.
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqBufferedFetchInputStream.h>
#include <zqf/io/ZqHttpsChunkedDataFetcher.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zq_https_chunked_data_fetcher_test {

namespace {

// The fixture gives its tests the loopback servers and the bytes these serve, so expected results
// are cut straight out of mData.
class ZqHttpsChunkedDataFetcherTest : public ::testing::Test {
 protected:
  static zqtest::LoopbackHttpsServers& Servers() { return zqtest::LoopbackHttpsServers::Get(); }

  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_TOOL("openssl");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to contact
    // servers that did not start.
    ASSERT_TRUE(Servers().Available());
  }

  // The target is appended as it stands, so it must begin with a slash. Leading path parts such as
  // "/short" or "/stall" choose how the server misbehaves.
  static std::string Python(const std::string& target) {
    return "https://localhost:" + std::to_string(Servers().PythonPort("server")) + target;
  }

  // The reference is bound while the fixture is constructed, which googletest does before it calls
  // SetUp().
  const std::string& mData = Servers().Data();
};

// The host is read once, after the last "@": the connection, the certificate check and the token
// go to that host only, and an address with user information is refused. Errors never show it.
TEST_F(ZqHttpsChunkedDataFetcherTest, ReadsTheAddressOnceAndRefusesWhatItCannotFetchSafely) {
  // Rows that use this port are meant to get as far as connecting and fail there, which tells them
  // apart from addresses refused while they are parsed.
  const zqtest::RefusedLoopbackPort refused;
  const std::string freePort = std::to_string(refused.Port());
  const std::string kUserInfo = "ZqHttpsSession user information is not allowed in the address: ";
  struct Case {
    std::string url;
    std::string error;  // the start of the error text
  };
  // The rows fall into two groups. Refusals of the address name the broken rule, while "failed
  // during connect" shows that the address was accepted. Its "Resolve results" part then shows
  // which host was used, for example ::1 without its brackets.
  const std::vector<Case> cases = {
      {"http://localhost/a", "ZqHttpsSession Unsupported protocol: http"},
      {"https://a:1@b/x", kUserInfo + "https://<redacted>@b/x"},
      {"https://127.0.0.1:1@127.0.0.1:" + freePort + "/x",
       kUserInfo + "https://<redacted>@127.0.0.1:" + freePort + "/x"},
      {"https://[::1]:" + freePort + "/x",
       "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: ::1, : "},
      {"https://[::1/x", "ZqURL::SplitAuthority unclosed '[' in host: [::1"},
      // An empty port is the default one.
      {"https://127.0.0.1:/x",
       "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: 127.0.0.1, : "},
      {"https://h:99999/x", "ZqHttpsSession port out of range: 99999"},
      {"https://localhost:70000/a", "ZqHttpsSession port out of range: 70000"},
      {"https://h:0/x", "ZqHttpsSession port out of range: 0"},
      {"https://h:99999999999/x", "ZqHttpsSession port out of range: 99999999999"},
      {"https://h:8x/x", "ZqURL::SplitAuthority invalid port: 8x"},
      {"https:///x", "ZqHttpsSession no host in the address: https:///x"},
      {"https://h/a b", "ZqHttpsSession invalid character in the address: https://h/a b"},
      {"https://h/a\r\nX-Injected: 1", "ZqHttpsSession invalid character in the address: https://h/a\r\nX-Injected: 1"},
      // The host reaches the connection and the request's header as it is.
      {std::string("https://uht\0\0\x12", 17), "ZqHttpsSession invalid character in the host: "},
      {"https://a\rb/x", "ZqHttpsSession invalid character in the host: "},
      {"https://h\x7f/x", "ZqHttpsSession invalid character in the host: "},
  };
  for (const Case& c : cases) {
    // Only the constructor runs here and no chunk is requested, so both bad addresses and failed
    // connections have to surface at construction.
    const std::string error = ZqErrorText([&] { ZqHttpsChunkedDataFetcher(c.url, std::nullopt); });
    // Just the beginning is compared, because a connect error goes on with details that are not
    // fixed, such as the port. An error shorter than the expected text still fails the comparison.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.url;
  }
}

TEST_F(ZqHttpsChunkedDataFetcherTest, NeverSendsTheFragment) {
  // The test server answers a target with "#" with 400.
  ZqHttpsChunkedDataFetcher fetcher(Python("/data.bin?x=1#part"), std::nullopt);
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(0, 10).get()), mData.substr(0, 10));
  EXPECT_EQ(fetcher.FetchLength().get(), static_cast<int64_t>(mData.size()));
  // The id leaves out the fragment and replaces the query's value, although the request itself
  // carried x=1.
  EXPECT_EQ(fetcher.GetId(), "ZqHttpsChunkedDataFetcher " + Python("/data.bin?x=<redacted>"));
}

// A query may carry a signature or a key: the id and the errors that reach the log show its
// names only.
TEST_F(ZqHttpsChunkedDataFetcherTest, LogsFailedChunksWithoutQueryValues) {
  ZqHttpsLimits limits;
  // The server stalls on this path, so each try lasts until the silence limit ends it. A short
  // limit keeps the repeated tries quick.
  limits.silence = std::chrono::milliseconds(300);
  auto fetcher =
      std::make_shared<ZqHttpsChunkedDataFetcher>(Python("/stall/data.bin?sig=s3cr3t&v=1"), std::nullopt, limits);
  // The capture starts before the stream is created, so messages from its very first fetch are
  // counted too.
  ZqLogCapture log;
  const std::string error = ZqErrorText([&] {
    ZqBufferedFetchInputStream stream(fetcher, {4096, 2});
    zqtest::ReadString(stream, 10);
  });
  EXPECT_EQ(error, "ZqBufferedFetchInputStream: ZqHttpsChunkedDataFetcher " +
                       Python("/stall/data.bin?sig=<redacted>&v=<redacted>") +
                       ": Failed to fetch data from server during read");
  // Each try fails in its read, or in its handshake while the server still holds the stalled one.
  EXPECT_EQ(log.Count("fetching chunk 0 failed: ZqHttpsChunkedDataFetcher::FetchChunk "), 3u);
  // The same count as for the failures: each of the three tries names the address once, in its
  // redacted form.
  EXPECT_EQ(log.Count(Python("/stall/data.bin?sig=<redacted>&v=<redacted>")), 3u);
  EXPECT_EQ(log.Count("s3cr3t"), 0u);
}

TEST_F(ZqHttpsChunkedDataFetcherTest, FetchesLengthAndRangesFromNginx) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  const std::string port = std::to_string(Servers().NginxPort());
  // The blanks and the line break around the address are deliberate. They have to be trimmed, as
  // the id in the next check shows, and not refused as invalid characters.
  ZqHttpsChunkedDataFetcher fetcher("  https://localhost:" + port + "/data.bin?x=1 \n", std::nullopt);
  EXPECT_EQ(fetcher.GetId(), "ZqHttpsChunkedDataFetcher https://localhost:" + port + "/data.bin?x=<redacted>");
  EXPECT_EQ(fetcher.FetchLength().get(), static_cast<int64_t>(mData.size()));
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(100, 50).get()), mData.substr(100, 50));
  // A size of -1 asks for everything from the offset to the end, here the whole file.
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(0, -1).get()), mData);
}

// Random seeks through the buffered stream read back the file's bytes.
TEST_F(ZqHttpsChunkedDataFetcherTest, BufferedStreamOverNginxReadsBackTheFile) {
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  auto fetcher = std::make_shared<ZqHttpsChunkedDataFetcher>(
      "https://localhost:" + std::to_string(Servers().NginxPort()) + "/data.bin", std::nullopt);
  ZqBufferedFetchInputStream stream(fetcher, {64 * 1024, 4});
  ASSERT_EQ(stream.Length(), static_cast<int64_t>(mData.size()));
  // A fixed seed gives the same seeks on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    // Sizes run from 1 to 150000 bytes. The larger ones span more than two pieces of 64 KiB, so
    // reads have to be joined across the borders between chunks.
    const int64_t size = 1 + random() % 150000;
    // The range read stays inside the file. This needs served data longer than 150000 bytes, since
    // otherwise the right side of the modulus could reach zero or go below it.
    const int64_t position = random() % (stream.Length() - size);
    stream.SetReadPosition(position);
    ASSERT_EQ(zqtest::ReadString(stream, size), mData.substr(static_cast<size_t>(position), static_cast<size_t>(size)))
        << "at " << position << " for " << size;
  }
}

TEST_F(ZqHttpsChunkedDataFetcherTest, AcceptsOnlyTheExactRangeOrTheWholeFile) {
  const std::string kChunk = "ZqHttpsChunkedDataFetcher::FetchChunk ";
  // The text is completed with the status and, for a 206, with the reason. A success status alone
  // is not enough: the range that came back is compared with the one asked for.
  const std::string kStatus = kChunk + "offset 5000 size 1000 failed with http status ";
  struct Case {
    std::string mode;
    std::string error;  // empty: the right bytes
  };
  // A reply that ignores the range is fine, because the wanted 1000 bytes can be cut out of the
  // whole file. A partial reply must match exactly: 999 bytes are too few, and 1000 bytes from
  // 5001 are the right number from the wrong place.
  for (const Case& c :
       {Case{"", ""}, Case{"/ignore-range", ""}, Case{"/chunked", ""},
        Case{"/short", kStatus + "206: a reply of 999 bytes from 5000 for 1000 bytes from 5000"},
        // Refused by the session as soon as the length is announced.
        Case{"/long", kChunk + "Failed during read, got 0 bytes.: body limit exceeded\n" + Python("/long/data.bin")},
        Case{"/shifted", kStatus + "206: a reply of 1000 bytes from 5001 for 1000 bytes from 5000"},
        Case{"/status-404", kStatus + "404"}}) {
    ZqHttpsChunkedDataFetcher fetcher(Python(c.mode + "/data.bin"), std::nullopt);
    if (c.error.empty()) {
      EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(5000, 1000).get()), mData.substr(5000, 1000)) << c.mode;
    } else {
      // The future outlives the reading of the error (the thread sanitizer cannot see the
      // standard library's reference counting of the shared error).
      const auto chunk = fetcher.FetchChunk(5000, 1000);
      EXPECT_EQ(ZqErrorText([&] { chunk.get(); }), c.error) << c.mode;
    }
  }
}

TEST_F(ZqHttpsChunkedDataFetcherTest, BufferedStreamRetriesThenFailsOnShortReplies) {
  auto fetcher = std::make_shared<ZqHttpsChunkedDataFetcher>(Python("/short/data.bin"), std::nullopt);
  // Stream creation and reading both sit inside the lambda, so the failure is caught whichever of
  // them raises it. The reader gets only the general message and not the 999-byte detail of the
  // single tries.
  EXPECT_EQ(ZqErrorText([&] {
              ZqBufferedFetchInputStream stream(fetcher, {4096, 2});
              zqtest::ReadString(stream, 10);
            }),
            "ZqBufferedFetchInputStream: " + fetcher->GetId() + ": Failed to fetch data from server during read");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, LengthFailuresAndMissingLengths) {
  ZqHttpsChunkedDataFetcher missing(Python("/status-404/data.bin"), std::nullopt);
  // share() turns the single-use future into one whose get() is const and repeatable. Holding it
  // outside the lambda also keeps the stored error alive while its text is read.
  const auto length = missing.FetchLength().share();
  EXPECT_EQ(ZqErrorText([&] { length.get(); }), "ZqHttpsChunkedDataFetcher::FetchLength failed with http status 404");

  auto unknown = std::make_shared<ZqHttpsChunkedDataFetcher>(Python("/no-length/data.bin"), std::nullopt);
  // A reply without a length is no failure: -1 stands for "unknown", in contrast to the 404 above,
  // which throws.
  EXPECT_EQ(unknown->FetchLength().get(), -1);
  ZqBufferedFetchInputStream stream(unknown, {4096, 2});
  char byte;
  // With an unknown length the buffered stream offers nothing to read, so even the first byte is
  // reported as the end of the stream.
  EXPECT_THROW(stream.Read(&byte, 1), ZqEndOfStreamException);
}

TEST_F(ZqHttpsChunkedDataFetcherTest, FailuresCarryTheKindOfTheReply) {
  ZqHttpsChunkedDataFetcher missing(Python("/status-404/data.bin"), std::nullopt);
  const auto length = missing.FetchLength().share();
  // A 404 gives the same kind for a length and for a chunk, so callers can recognise a missing
  // file without parsing the message.
  EXPECT_EQ(ZqErrorKindText([&] { length.get(); }), "NotFound");
  const auto chunk = missing.FetchChunk(5000, 1000);
  EXPECT_EQ(ZqErrorKindText([&] { chunk.get(); }), "NotFound");
  ZqHttpsChunkedDataFetcher shortReplies(Python("/short/data.bin"), std::nullopt);
  const auto shortChunk = shortReplies.FetchChunk(5000, 1000);
  // Here the status is 206 and the fault lies in the body's length, so the failure has the general
  // kind Io.
  EXPECT_EQ(ZqErrorKindText([&] { shortChunk.get(); }), "Io");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, CancelEndsTheFetcher) {
  ZqHttpsChunkedDataFetcher fetcher(Python("/data.bin"), std::nullopt);
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(0, 10).get()), mData.substr(0, 10));
  fetcher.Cancel();
  // The second call checks that cancelling twice does no harm.
  fetcher.Cancel();
  // The lambda never calls get(), so the error must come from FetchChunk itself and not through
  // the future it would return.
  EXPECT_EQ(ZqErrorText([&] { fetcher.FetchChunk(0, 10); }), "Session accessed after a cancel");
  EXPECT_EQ(ZqErrorText([&] { fetcher.FetchLength(); }), "Session accessed after a cancel");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, RefusesAServerItCannotVerify) {
  const std::string address = "https://localhost:" + std::to_string(Servers().PythonPort("untrusted")) + "/data.bin";
  // The certificate check fails during construction, before any data is requested. The phrase is
  // searched for anywhere in the text, so the wording around it may differ.
  EXPECT_NE(ZqErrorText([&] { ZqHttpsChunkedDataFetcher(address, std::nullopt); }).find("certificate verify failed"),
            std::string::npos);
}

}  // namespace

}  // namespace zq_https_chunked_data_fetcher_test

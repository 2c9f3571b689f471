// Ranged fetching from nginx and from the Python test server on the loopback interface.
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorKindText.h"
#include "support/ZqExceptionText.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestHttpsServers.h"

#include <zqf/io/ZqBufferedFetchInputStream.h>
#include <zqf/io/ZqHttpsChunkedDataFetcher.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

class ZqHttpsChunkedDataFetcherTest : public ::testing::Test {
 protected:
  static zqtest::LoopbackHttpsServers& Servers() { return zqtest::LoopbackHttpsServers::Get(); }

  void SetUp() override {
    if (!Servers().Available()) GTEST_SKIP() << "python3 or openssl is not installed";
  }

  static std::string Python(const std::string& target) {
    return "https://localhost:" + std::to_string(Servers().PythonPort("server")) + target;
  }

  const std::string& mData = Servers().Data();
};

TEST_F(ZqHttpsChunkedDataFetcherTest, RefusesOtherSchemesAndPortsOutOfRange) {
  EXPECT_EQ(zqtest::ExceptionTextOf([] { ZqHttpsChunkedDataFetcher("http://localhost/a", std::nullopt); }),
            "ZqHttpsSession Unsupported protocol: http");
  EXPECT_EQ(zqtest::ExceptionTextOf([] { ZqHttpsChunkedDataFetcher("https://localhost:70000/a", std::nullopt); }),
            "ZqHttpsSession port out of range: 70000");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, FetchesLengthAndRangesFromNginx) {
  if (!zqtest::TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
  const std::string port = std::to_string(Servers().NginxPort());
  ZqHttpsChunkedDataFetcher fetcher("  https://localhost:" + port + "/data.bin?x=1 \n", std::nullopt);
  EXPECT_EQ(fetcher.GetId(), "ZqHttpsChunkedDataFetcher https://localhost:" + port + "/data.bin?x=1");
  EXPECT_EQ(fetcher.FetchLength().get(), static_cast<int64_t>(mData.size()));
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(100, 50).get()), mData.substr(100, 50));
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(0, -1).get()), mData);
}

// Random seeks through the buffered stream read back the file's bytes.
TEST_F(ZqHttpsChunkedDataFetcherTest, BufferedStreamOverNginxReadsBackTheFile) {
  if (!zqtest::TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
  auto fetcher = std::make_shared<ZqHttpsChunkedDataFetcher>(
      "https://localhost:" + std::to_string(Servers().NginxPort()) + "/data.bin", std::nullopt);
  ZqBufferedFetchInputStream stream(fetcher, {64 * 1024, 4});
  ASSERT_EQ(stream.Length(), static_cast<int64_t>(mData.size()));
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    const int64_t size = 1 + random() % 150000;
    const int64_t position = random() % (stream.Length() - size);
    stream.SetReadPosition(position);
    ASSERT_EQ(zqtest::ReadString(stream, size), mData.substr(static_cast<size_t>(position), static_cast<size_t>(size)))
        << "at " << position << " for " << size;
  }
}

TEST_F(ZqHttpsChunkedDataFetcherTest, AcceptsOnlyTheExactRangeOrTheWholeFile) {
  struct Case {
    std::string mode;
    std::string fault;  // empty: the right bytes
  };
  for (const Case& c : {Case{"", ""}, Case{"/ignore-range", ""},
                        Case{"/short", "failed with http status 206: a reply of 999 bytes from 5000 for 1000 bytes from 5000"},
                        Case{"/long", "failed with http status 206: a reply of 1001 bytes from 5000 for 1000 bytes from 5000"},
                        Case{"/shifted", "failed with http status 206: a reply of 1000 bytes from 5001 for 1000 bytes from 5000"},
                        Case{"/status-404", "failed with http status 404"}}) {
    ZqHttpsChunkedDataFetcher fetcher(Python(c.mode + "/data.bin"), std::nullopt);
    if (c.fault.empty()) {
      EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(5000, 1000).get()), mData.substr(5000, 1000)) << c.mode;
    } else {
      // The future outlives the reading of the error (the thread sanitizer cannot see the
      // standard library's reference counting of the shared error).
      const auto chunk = fetcher.FetchChunk(5000, 1000);
      EXPECT_EQ(zqtest::ExceptionTextOf([&] { chunk.get(); }),
                "ZqHttpsChunkedDataFetcher::FetchChunk offset 5000 size 1000 " + c.fault)
          << c.mode;
    }
  }
}

TEST_F(ZqHttpsChunkedDataFetcherTest, BufferedStreamRetriesThenFailsOnShortReplies) {
  auto fetcher = std::make_shared<ZqHttpsChunkedDataFetcher>(Python("/short/data.bin"), std::nullopt);
  EXPECT_EQ(zqtest::ExceptionTextOf([&] {
              ZqBufferedFetchInputStream stream(fetcher, {4096, 2});
              zqtest::ReadString(stream, 10);
            }),
            "ZqBufferedFetchInputStream: " + fetcher->GetId() + ": Failed to fetch data from server during read");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, LengthFailuresAndMissingLengths) {
  ZqHttpsChunkedDataFetcher missing(Python("/status-404/data.bin"), std::nullopt);
  const auto length = missing.FetchLength().share();
  EXPECT_EQ(zqtest::ExceptionTextOf([&] { length.get(); }),
            "ZqHttpsChunkedDataFetcher::FetchLength failed with http status 404");

  auto unknown = std::make_shared<ZqHttpsChunkedDataFetcher>(Python("/no-length/data.bin"), std::nullopt);
  EXPECT_EQ(unknown->FetchLength().get(), -1);
  ZqBufferedFetchInputStream stream(unknown, {4096, 2});
  char byte;
  EXPECT_THROW(stream.Read(&byte, 1), ZqEndOfStreamException);
}

TEST_F(ZqHttpsChunkedDataFetcherTest, FailuresCarryTheKindOfTheReply) {
  ZqHttpsChunkedDataFetcher missing(Python("/status-404/data.bin"), std::nullopt);
  const auto length = missing.FetchLength().share();
  EXPECT_EQ(ZqErrorKindText([&] { length.get(); }), "NotFound");
  const auto chunk = missing.FetchChunk(5000, 1000);
  EXPECT_EQ(ZqErrorKindText([&] { chunk.get(); }), "NotFound");
  ZqHttpsChunkedDataFetcher shortReplies(Python("/short/data.bin"), std::nullopt);
  const auto shortChunk = shortReplies.FetchChunk(5000, 1000);
  EXPECT_EQ(ZqErrorKindText([&] { shortChunk.get(); }), "Io");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, CancelEndsTheFetcher) {
  ZqHttpsChunkedDataFetcher fetcher(Python("/data.bin"), std::nullopt);
  EXPECT_EQ(zqtest::BytesOf(*fetcher.FetchChunk(0, 10).get()), mData.substr(0, 10));
  fetcher.Cancel();
  fetcher.Cancel();
  EXPECT_EQ(zqtest::ExceptionTextOf([&] { fetcher.FetchChunk(0, 10); }), "Session accessed after a cancel");
  EXPECT_EQ(zqtest::ExceptionTextOf([&] { fetcher.FetchLength(); }), "Session accessed after a cancel");
}

TEST_F(ZqHttpsChunkedDataFetcherTest, RefusesAServerItCannotVerify) {
  const std::string address = "https://localhost:" + std::to_string(Servers().PythonPort("untrusted")) + "/data.bin";
  EXPECT_NE(zqtest::ExceptionTextOf([&] { ZqHttpsChunkedDataFetcher(address, std::nullopt); })
                .find("certificate verify failed"),
            std::string::npos);
}

}  // namespace

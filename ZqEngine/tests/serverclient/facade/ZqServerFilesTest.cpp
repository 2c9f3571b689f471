/*
 * Runs the server client's file work against a fake recording server on the loopback address and
 * compares the outcome with independent tools such as sha256sum and find. The fixture writes the
 * served files below one folder, downloads go into another, and the LIST, FILE and DELETED lines
 * that the fake server reports show what the client asked for. Some tests take the whole way with
 * Run; those on resuming and retrying call GetFilesOnServer, InitState and DownloadFiles in that
 * order, since the later steps need the list that the first one fills. Retries are tested with a
 * listener that drops its clients and a clock under the test's control. The later fixture adds a
 * connected client, through which the facade downloads, hashes, deletes and sends requests.
 */
#include <core/serverclient/connection/ZqServiceState.h>
#include <core/serverclient/facade/ZqServerNetwork.h>
#include <core/serverclient/files/ZqDownloadState.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqFileHash.h>
#include <core/serverclient/files/ZqServerConnectionRequest.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>

#include <zqf/network/wsclient/ZqWebSocketClient.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <support/ZqLogCapture.h>
#include <support/ZqTestTools.h>

#include "serverclient/connection/ZqServerTestSupport.h"
#include "serverclient/connection/ZqTestServerRecords.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the file in binary mode as one string, zero bytes included. A file that cannot be opened
// gives an empty string, not an exception.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same size and seed give the same bytes in every run, because the C++ standard fixes the
// output of mt19937. The unnamed stream closes at the end of its statement, so the content is
// written out when the function returns.
void WriteRandom(const fs::path& file, size_t size, unsigned seed) {
  fs::create_directories(file.parent_path());
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The digest that sha256sum gives of the file.
std::string Sha256sum(const fs::path& file) {
  // The tool's line starts with the digest, 64 hexadecimal digits for 256 bits, followed by the
  // file name, which the cut removes. A failed command gives a text that no digest can equal.
  const zqtest::CommandResult result = zqtest::RunForOutput("sha256sum " + zqtest::Quoted(file.string()));
  return result.exitCode == 0 ? result.output.substr(0, 64) : "sha256sum failed";
}

// Every entry below `folder` whose name ends in one of the download's temporary endings.
std::string TemporaryLeftovers(const fs::path& folder) {
  // Without an action of its own, find prints the matches of the whole -o chain, one path per
  // line. Callers therefore compare the output with an empty string.
  return zqtest::RunForOutput("find " + zqtest::Quoted(folder.string()) +
                              " -name '*.zqdownload' -o -name '*.inprogress' -o -name '*.tmpprogress'")
      .output;
}

// Takes every connection to the download port of 127.0.0.1 and closes it at once, as a server
// that drops its clients does.
class DroppingServer {
 public:
  // The socket already listens when the thread starts, so a client that connects right after
  // construction is queued by the kernel even if the thread has not reached accept4 yet.
  DroppingServer() {
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets bind succeed while closed connections of an earlier listener on the same
    // port still linger in TIME_WAIT. The tests take this port again and again, for this class and
    // for the fake server.
    const int on = 1;
    ::setsockopt(mSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ZqWebsocketDownload::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mSocket, 16) != 0) {
      // The ASSERT macros cannot be used in a constructor, so the failure is recorded and
      // construction goes on. accept4 then fails on the socket that does not listen, the thread
      // ends at once, and the destructor can still join it.
      ADD_FAILURE() << "cannot listen on the download port: " << std::strerror(errno);
    }
    mThread = std::thread([this] {
      for (;;) {
        // Blocks until a client comes. An error ends the loop, and that is also how the destructor
        // stops the thread.
        const int client = ::accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // Counted before the close: a client that has noticed the drop is already in the number
        // that Accepted() returns, so a test can compare the exact count once its download has
        // ended.
        ++mAccepted;
        ::close(client);
      }
    });
  }
  // The order matters. The shutdown wakes the blocked accept4 with an error, the join waits until
  // the thread has left its loop, and the descriptor is closed last, so its number cannot be given
  // to another file while the thread may still use it.
  ~DroppingServer() {
    ::shutdown(mSocket, SHUT_RDWR);
    mThread.join();
    ::close(mSocket);
  }
  // The thread's lambda holds `this`, so the object must stay at its address. Deleting the copies
  // also keeps the compiler from supplying moves.
  DroppingServer(const DroppingServer&) = delete;
  DroppingServer& operator=(const DroppingServer&) = delete;
  int Accepted() const { return mAccepted.load(); }

 private:
  int mSocket = -1;
  // Written by the accepting thread while the test's thread may read it, hence atomic.
  std::atomic<int> mAccepted{0};
  std::thread mThread;
};

// The retry's warnings in the log.
size_t Retryings(ZqLogCapture& log) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) {
    // A line counts if it holds the first text anywhere and ends in the second, whose length is 11
    // characters. The error's own words stand between the two and are not looked at.
    if (line.find("Error in file download: ") != std::string::npos && line.size() >= 11 &&
        line.compare(line.size() - 11, 11, ". Retrying.") == 0) {
      ++count;
    }
  }
  return count;
}

const auto kNoProgress = [](double, std::string) {};
const auto kNeverCancel = [] { return false; };

// Keeps two trees apart below the test's folder: "served" mirrors the server's paths and "out"
// receives the downloads. A search for leftovers in "out" thus meets nothing that belongs to the
// server.
class ServerFilesTest : public ZqServerTest {
 protected:
  // The server's files: "/rec/Bundle.zql" holds three files, one with characters that a query
  // must not carry as they are.
  void SetUp() override {
    ZqServerTest::SetUp();
    // Set against the chunk of 65536 in FileServer(), the sizes cover three situations: 300000 is
    // four full chunks and 37856 bytes, 70000 is one full chunk and 4464 bytes, and 5 is less than
    // a chunk.
    WriteRandom(Served("/rec/Bundle.zql/one.bin"), 300000, 1);
    WriteRandom(Served("/rec/Bundle.zql/data/two & #3.bin"), 70000, 2);
    WriteRandom(Served("/rec/Bundle.zql/data/x+y%z.bin"), 5, 3);
  }

  // The server path is appended as text because it starts with a slash: the path operator / would
  // take "/rec/..." as absolute and drop mFolder. "/rec/a" becomes "served/rec/a" below the
  // folder.
  fs::path Served(const std::string& serverPath) const { return mFolder / ("served" + serverPath); }

  // Returned by value, so a test can change its own copy, for example to add a certificate or a
  // point to stop at, before it starts the server.
  ZqFakeRecordingServer::Options FileServer() const {
    ZqFakeRecordingServer::Options options;
    options.files = mFolder / "served";
    options.chunk = 65536;
    return options;
  }

  fs::path Output() const { return mFolder / "out" / "Bundle.zql"; }

  // Makes a download whose steps the test calls itself. Only the parent of the output is created,
  // so a test can check that the output is absent until the download completes. Two objects made
  // here share the partial files under ".zqdownload", which is what resuming relies on. The number
  // 1000000 is the largest file size accepted, well above the 300000 bytes of the biggest served
  // file.
  ZqWebsocketDownload Download(const std::shared_ptr<Websocket::ZqAsioWebsocketClientManager>& manager) const {
    fs::create_directories(Output().parent_path());
    return ZqWebsocketDownload(
        "127.0.0.1", Websocket::Plain, manager,
        std::make_shared<ZqWebsocketDownloadFileStream>(Output().string(), Output().string() + ".zqdownload", 1000000),
        "sha256");
  }
};

TEST_F(ServerFilesTest, ABundleDownloadsVerifiedOntoTheOutput) {
  ZQ_REQUIRE_TOOL("sha256sum");
  InPrivateNetwork([&] {
    auto server = Start(FileServer(), "files");
    ZqFileDownloadNetwork download(Output().string(), "/rec/Bundle.zql", "127.0.0.1", ZqFileDownloadNetwork::Plain);
    fs::create_directories(Output().parent_path());
    std::vector<double> fractions;
    const auto result =
        download.Run([&](double fraction, std::string) { fractions.push_back(fraction); }, kNeverCancel);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Done");
    EXPECT_EQ(result.hashMethod, "sha256");
    // The names of the request targets reached the server as they are.
    EXPECT_EQ(server->WaitFor("LIST"), "LIST /rec/Bundle.zql");
    // The number at the end is the byte position where the transfer starts, 0 for a file with
    // nothing on disk yet. Successive waits give successive lines, so the order of the three files
    // is checked too.
    EXPECT_EQ(server->WaitFor("FILE"), "FILE /rec/Bundle.zql/one.bin 0");
    EXPECT_EQ(server->WaitFor("FILE"), "FILE /rec/Bundle.zql/data/two & #3.bin 0");
    EXPECT_EQ(server->WaitFor("FILE"), "FILE /rec/Bundle.zql/data/x+y%z.bin 0");
    for (const char* name : {"one.bin", "data/two & #3.bin", "data/x+y%z.bin"}) {
      EXPECT_EQ(Contents(Output() / name), Contents(Served(std::string("/rec/Bundle.zql/") + name))) << name;
    }
    // Names of three elements keep their last; the file of two elements has none.
    EXPECT_EQ(result.hash, Sha256sum(Output() / "one.bin") + " \n" + Sha256sum(Output() / "data/two & #3.bin") +
                               " two & #3.bin\n" + Sha256sum(Output() / "data/x+y%z.bin") + " x+y%z.bin\n");
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_EQ(TemporaryLeftovers(mFolder / "out"), "");
  });
}

// Over TLS the server is verified against the trusted-servers folder as the connection is.
TEST_F(ServerFilesTest, ASecureDownloadTrustsTheServersFolder) {
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("sha256sum");
  InPrivateNetwork([&] {
    const zqtest::TestCertificates certificates(mFolder.Path() / "certificates");
    auto options = FileServer();
    options.certificate = certificates.Certificate("untrusted");
    options.key = certificates.Key("untrusted");
    auto server = Start(options, "tls");
    // The authority's certificate has to be in the trusted-servers folder before Run, in which the
    // TLS handshake takes place.
    fs::copy_file(certificates.Certificate("untrusted-ca"),
                  ZqServerClientSettings::Get().trustedServersFolder / "recorder-authority.pem");
    fs::create_directories(Output().parent_path());
    // For a single file the output path names the file itself, not a folder that receives it.
    const fs::path output = mFolder / "out" / "one.bin";
    ZqFileDownloadNetwork download(output.string(), "/rec/Bundle.zql/one.bin", "127.0.0.1",
                                   ZqFileDownloadNetwork::Secure);
    const auto result = download.Run(kNoProgress, kNeverCancel);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(Contents(output), Contents(Served("/rec/Bundle.zql/one.bin")));
    // One file of one name element: its hash and an empty name.
    EXPECT_EQ(result.hash, Sha256sum(output) + " \n");
  });
}

TEST_F(ServerFilesTest, AnInterruptedDownloadResumesFromTheBytesOnDisk) {
  ZQ_REQUIRE_TOOL("sha256sum");
  InPrivateNetwork([&] {
    auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
    // Declared outside the inner block, so the second download works with the list that the first
    // one got and does not ask the server for it again.
    ZqWebsocketDownload::FileList files;
    {
      // The server ends in the middle of the second file.
      auto options = FileServer();
      // 330000 bytes cover the whole of one.bin and 30000 of the 70000 bytes of the second file,
      // so the break leaves one complete file, one partial file and one not begun.
      options.stopAfter = 300000 + 30000;
      auto server = Start(options, "first");
      auto download = Download(manager);
      ASSERT_TRUE(download.GetFilesOnServer(files, "/rec/Bundle.zql", kNoProgress, kNeverCancel).first);
      download.InitState("/rec", files);
      // Called without DoRetryIfConnectionLost, so the lost connection reaches the test as an
      // exception and is not tried again.
      EXPECT_THROW(download.DownloadFiles("/rec", files, kNoProgress, kNeverCancel), std::exception);
      EXPECT_EQ(server->WaitFor("STOPPED"), "STOPPED");
    }
    // The size is measured, not assumed to be 30000, since the bytes sent need not all have been
    // written when the connection broke. The checks below compare with this value.
    const auto onDisk = static_cast<int64_t>(fs::file_size(Output().string() + ".zqdownload/data/two & #3.bin"));
    EXPECT_LT(onDisk, 70000);
    EXPECT_EQ(fs::file_size(Output().string() + ".zqdownload/one.bin"), 300000u);
    EXPECT_FALSE(fs::exists(Output()));

    // A new download finds where to go on from the partial files alone.
    auto server = Start(FileServer(), "second");
    auto download = Download(manager);
    download.InitState("/rec", files);
    // Indexes count from 0: one.bin has its full 300000 bytes on disk and is passed over, so the
    // work goes on in the second file at the end of its partial content.
    EXPECT_EQ(download.GetCurrentFileIndex(), 1u);
    EXPECT_EQ(download.GetCurrentFilePos(), onDisk);
    const auto outcome = download.DownloadFiles("/rec", files, kNoProgress, kNeverCancel);
    ASSERT_TRUE(outcome.first) << outcome.second;
    // This is the first FILE line of the second server, which shows that one.bin was not asked for
    // again and that the request carries the position to resume from.
    EXPECT_EQ(server->WaitFor("FILE"), "FILE /rec/Bundle.zql/data/two & #3.bin " + std::to_string(onDisk));
    EXPECT_EQ(server->WaitFor("FILE"), "FILE /rec/Bundle.zql/data/x+y%z.bin 0");
    for (const char* name : {"one.bin", "data/two & #3.bin", "data/x+y%z.bin"}) {
      EXPECT_EQ(Sha256sum(Output() / name), Sha256sum(Served(std::string("/rec/Bundle.zql/") + name))) << name;
    }
    EXPECT_EQ(TemporaryLeftovers(mFolder / "out"), "");
  });
}

// Attempts one second apart on the monotonic clock, which the test drives: a server that drops
// every connection ends the download after the 20th fruitless attempt.
TEST_F(ServerFilesTest, ADownloadWhoseServerDropsEveryConnectionIsLostAfterTwentyAttempts) {
  InPrivateNetwork([&] {
    DroppingServer server;
    DrivenMonotonicClock clock;
    ZqLogCapture log;
    auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
    auto download = Download(manager);
    ZqWebsocketDownload::FileList files;
    // The step is handed over as a callable so that it can be repeated from its start, with a new
    // connection for each attempt.
    const auto outcome = download.DoRetryIfConnectionLost(
        [&] { return download.GetFilesOnServer(files, "/rec/Bundle.zql", kNoProgress, kNeverCancel); });
    EXPECT_EQ(outcome, (ZqWebsocketDownload::Outcome{false, "Connection to server lost"}));
    EXPECT_EQ(server.Accepted(), ZqWebsocketDownload::kMaximumFruitlessAttempts);
    // The text behind << is built only if the check fails; the lambda then puts the whole captured
    // log into the failure message.
    EXPECT_EQ(Retryings(log), static_cast<size_t>(ZqWebsocketDownload::kMaximumFruitlessAttempts)) << [&] {
      std::string text;
      for (const std::string& line : log.Lines()) text += line + "\n";
      return text;
    }();
    // Pauses lie between attempts: 20 attempts give 20 connections and 20 warnings but 19 pauses,
    // each of 1'000'000'000 nanoseconds, as nothing is waited for after the last one.
    EXPECT_EQ(clock.Pauses(), std::vector<int64_t>(ZqWebsocketDownload::kMaximumFruitlessAttempts - 1, 1'000'000'000));
  });
}

// The server comes back during the fourth pause: the fifth attempt finds the files and the
// download ends with every file as the server holds it.
TEST_F(ServerFilesTest, ADownloadWhoseServerComesBackAtTheFifthAttemptEndsWithItsFiles) {
  ZQ_REQUIRE_TOOL("sha256sum");
  InPrivateNetwork([&] {
    // Held in an optional so that the clock's callback can destroy it in the middle of the
    // download. It is built in place with emplace because the class can be neither copied nor
    // moved.
    std::optional<DroppingServer> dropping;
    dropping.emplace();
    std::unique_ptr<ZqFakeRecordingServer> server;
    // Pauses are counted from 1, so four attempts have failed when the servers change places. The
    // dropping server and the pointer are declared before the clock and therefore outlive the
    // callback that refers to them.
    DrivenMonotonicClock clock("", [&](int pause) {
      if (pause != 4) return;
      // The destructor closes the listening socket, which has to happen before Start, as both
      // servers use the same port.
      dropping.reset();
      server = Start(FileServer(), "back");
    });
    ZqLogCapture log;
    auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
    auto download = Download(manager);
    ZqWebsocketDownload::FileList files;
    const auto found = download.DoRetryIfConnectionLost(
        [&] { return download.GetFilesOnServer(files, "/rec/Bundle.zql", kNoProgress, kNeverCancel); });
    ASSERT_TRUE(found.first) << found.second;
    EXPECT_EQ(Retryings(log), 4u);
    EXPECT_EQ(clock.Pauses(), std::vector<int64_t>(4, 1'000'000'000));
    download.InitState("/rec", files);
    const auto outcome = download.DoRetryIfConnectionLost(
        [&] { return download.DownloadFiles("/rec", files, kNoProgress, kNeverCancel); });
    ASSERT_TRUE(outcome.first) << outcome.second;
    EXPECT_EQ(outcome.second, "Done");
    for (const char* name : {"one.bin", "data/two & #3.bin", "data/x+y%z.bin"}) {
      EXPECT_EQ(Sha256sum(Output() / name), Sha256sum(Served(std::string("/rec/Bundle.zql/") + name))) << name;
    }
    // Still the four warnings of the find step: the transfer itself went through at the first
    // attempt.
    EXPECT_EQ(Retryings(log), 4u);
    EXPECT_EQ(TemporaryLeftovers(mFolder / "out"), "");
  });
}

TEST_F(ServerFilesTest, FaultyServersFailTheDownloadAndLeaveNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> listEntries;
    bool wrongHash = false;
    // With -1 the server lists one.bin as 299999 bytes but sends 300000, so the surplus byte must
    // be noticed.
    long long listSizeDelta = 0;
    const char* message;
  };
  const Case cases[] = {
      {"wrong hash", {}, true, 0, "Verification failed"},
      {"more bytes than listed", {}, false, -1, "The server sent more data than the file holds"},
      {"a .. step", {"/rec/Bundle.zql/../../evil=5"}, false, 0, "Refused file name from server (leaves the download)"},
      {"a name that stays absolute", {"//etc/evil=5"}, false, 0, "Refused file name from server: //etc/evil"},
      {"another item", {"/rec/Other.zql/evil=5"}, false, 0, "Refused file name from server (outside the downloaded"},
      {"a name outside the folder", {"/elsewhere/evil=5"}, false, 0, "Refused file name from server (outside"},
      {"a line break", {"/rec/Bundle.zql/ev\nil=5"}, false, 0, "Refused file name from server (line break"},
  };
  InPrivateNetwork([&] {
    for (const Case& c : cases) {
      auto options = FileServer();
      options.listEntries = c.listEntries;
      options.wrongHash = c.wrongHash;
      options.listSizeDelta = c.listSizeDelta;
      auto server = Start(options, "faulty");
      fs::create_directories(Output().parent_path());
      ZqFileDownloadNetwork download(Output().string(), "/rec/Bundle.zql", "127.0.0.1", ZqFileDownloadNetwork::Plain);
      const auto result = download.Run(kNoProgress, kNeverCancel);
      EXPECT_FALSE(result.success) << c.name;
      // rfind with position 0 can match only at the very start, so this is a test for a prefix.
      // The expected texts may thus leave out the end of the message.
      EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << c.name << ": " << result.message;
      if (!c.listEntries.empty()) {
        // Nothing was asked for before a last file list, asked after the download ended.
        Websocket::ZqAsioWebsocketClientManager manager;
        manager
            .Create(Websocket::Plain, "127.0.0.1", ZqWebsocketDownload::kPort,
                    std::string(ZqWebsocketDownload::kEndpoint) + "/?listFiles=/end")
            ->ReadData(-1);
        // The request for "/end" serves as a marker. Once its line has arrived, a FILE line caused
        // by the download would have been reported already, so the next wait needs no time at all
        // to show that there is none.
        EXPECT_EQ(server->WaitFor("LIST /end"), "LIST /end");
        EXPECT_EQ(server->WaitFor("FILE", 0s), "") << c.name;
      }
      // Searches the whole test folder, not just "out": "out/Bundle.zql/../../evil" would resolve
      // to "evil" directly in the test folder, beside "out".
      EXPECT_EQ(zqtest::RunForOutput("find " + zqtest::Quoted(mFolder.Path().string()) + " -name 'evil*'").output, "")
          << c.name;
      EXPECT_FALSE(fs::exists(Output())) << c.name;
      EXPECT_EQ(TemporaryLeftovers(mFolder / "out"), "") << c.name;
    }
  });
}

// Needs no server, because the cancel callback answers true from its first call. The outcome
// carries the message of the failed find step, not "Cancelled".
TEST_F(ServerFilesTest, ACancelledFindStepLeavesNothing) {
  fs::create_directories(Output().parent_path());
  ZqFileDownloadNetwork download(Output().string(), "/rec/Bundle.zql", "127.0.0.1", ZqFileDownloadNetwork::Secure);
  // A temporary file from an earlier run lies in the way; the last check shows that the cancelled
  // download removes it as well.
  std::ofstream(Output().string() + ".zqdownload.inprogress") << "left from before";
  const auto result = download.Run(kNoProgress, [] { return true; });
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to find the specified file");
  EXPECT_EQ(TemporaryLeftovers(mFolder / "out"), "");
}

// Lists that end the download before any file is asked for.
TEST(ZqWebsocketDownloadTest, RefusesListsBeforeAskingTheServer) {
  struct Case {
    const char* name;
    ZqWebsocketDownload::FileList files;
    const char* outcome;
  };
  // The limit given below is 1000 bytes, so 1001 is the smallest size refused. 1LL << 62 exceeds
  // that limit too, yet the lack of space is what gets reported, which shows that the space check
  // comes first. The empty list has nothing to fetch and nothing to move, and counts as a failure.
  const Case cases[] = {
      {"a file past the size limit",
       {{"/rec/Rec1.zql/big", 1001}},
       "Too large file to download for the current filesystem"},
      {"more than the disk holds", {{"/rec/Rec1.zql/a", 1LL << 62}}, "Not enough space on the download location"},
      {"nothing, and no temporary path to move", {}, "Cannot download file, there might be a problem with the file"},
  };
  ZqTestTempFolder folder;
  for (const Case& c : cases) {
    const std::string output = (folder / "Rec1.zql").string();
    ZqWebsocketDownload download(
        "127.0.0.1", Websocket::Plain, std::make_shared<Websocket::ZqAsioWebsocketClientManager>(),
        std::make_shared<ZqWebsocketDownloadFileStream>(output, output + ".zqdownload", 1000), "sha256");
    const auto outcome = download.DownloadFiles("/rec", c.files, kNoProgress, kNeverCancel);
    EXPECT_EQ(outcome, ZqWebsocketDownload::Outcome(false, c.outcome)) << c.name;
  }
  EXPECT_EQ(TemporaryLeftovers(folder.Path()), "");
}

TEST(ZqWebsocketDownloadTest, EncodesOnlyWhatBreaksAQuery) {
  // In a query "&" would end the value, "#" would start the fragment, "%" would start an escape,
  // and "+" may be read as a space, so these and the space are escaped. Slashes, "=", ";", "?" and
  // the two bytes of a UTF-8 letter stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"/rec/plain/Rec1.zql", "/rec/plain/Rec1.zql"},
      {"/rec/a&b #1+50%.zql", "/rec/a%26b%20%231%2B50%25.zql"},
      {"/rec/\xc3\xa4=;?.zql", "/rec/\xc3\xa4=;?.zql"},
  };
  for (const auto& [path, encoded] : cases) EXPECT_EQ(ZqWebsocketDownload::EncodeQueryValue(path), encoded) << path;
  // The last string is given its length, 8, because a constructor that takes the literal alone
  // would stop at the zero byte and test just "/rec/a".
  for (const std::string& path : {std::string("/rec/a\rb"), std::string("/rec/a\nb"), std::string("/rec/a\0b", 8)}) {
    EXPECT_THROW(ZqWebsocketDownload::EncodeQueryValue(path), std::invalid_argument);
  }
}

TEST(ZqFileDownloadTest, CopiesALocalFileWithItsHash) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZqTestTempFolder folder;
  WriteRandom(folder / "source.bin", 70000, 4);
  std::ofstream(folder / "empty.bin").close();
  const auto never = [] { return false; };
  {
    ZqFileDownloadMerrow copy((folder / "copy.bin").string(), (folder / "source.bin").string());
    std::vector<std::pair<double, std::string>> reports;
    const auto result = copy.Run([&](double f, std::string text) { reports.emplace_back(f, text); }, never);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.hash, Sha256sum(folder / "source.bin"));
    EXPECT_EQ(Contents(folder / "copy.bin"), Contents(folder / "source.bin"));
    // Copying goes in blocks of 32768 bytes with a report after each: 32768, 65536 and 70000 bytes
    // done make three reports, the first at about 0.468 and the last at exactly 1.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_DOUBLE_EQ(reports[0].first, 32768.0 / 70000.0);
    EXPECT_EQ(reports[2], std::make_pair(1.0, std::string("Copying file... 100.0%")));
  }
  {
    // An empty source has no block, so progress is not reported, but the copy still succeeds with
    // the digest of empty input.
    ZqFileDownloadMerrow copy((folder / "copy-empty.bin").string(), (folder / "empty.bin").string());
    int reports = 0;
    const auto result = copy.Run([&](double, std::string) { ++reports; }, never);
    EXPECT_EQ(result.message, "Done");
    EXPECT_EQ(result.hash, Sha256sum(folder / "empty.bin"));
    EXPECT_EQ(reports, 0);
  }
  {
    // The target exists before the cancelled copy and must keep its content, so the copy may not
    // truncate or replace it before it is complete.
    std::ofstream(folder / "kept.bin") << "kept";
    ZqFileDownloadMerrow copy((folder / "kept.bin").string(), (folder / "source.bin").string());
    const auto result = copy.Run(kNoProgress, [] { return true; });
    EXPECT_EQ(result.message, "Cancelled");
    EXPECT_EQ(Contents(folder / "kept.bin"), "kept");
  }
  {
    ZqFileDownloadMerrow copy((folder / "missing-copy.bin").string(), (folder / "missing.bin").string());
    const auto result = copy.Run(kNoProgress, never);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.message.find("missing.bin"), std::string::npos) << result.message;
  }
  // The base class on its own copies nothing and answers every Run with this message.
  EXPECT_EQ(ZqFileDownload("a", "b").Run(kNoProgress, never).message, "Not supported");
  EXPECT_EQ(TemporaryLeftovers(folder.Path()), "");
}

TEST(ZqFileHashTest, LocalHashesMatchSha256sum) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZqTestTempFolder folder;
  WriteRandom(folder / "rec" / "one.bin", 3000000, 5);
  WriteRandom(folder / "rec" / "sub" / "two.bin", 10, 6);
  WriteRandom(folder / "rec" / "three.bin", 0, 7);
  const auto never = [] { return false; };
  std::vector<double> fractions;
  const auto file =
      ZqFileHashLocal(folder / "rec" / "one.bin")
          .Calculate([&](double fraction, std::vector<std::string>) { fractions.push_back(fraction); }, never);
  EXPECT_EQ(file, std::vector<std::string>{"sha256: " + Sha256sum(folder / "rec" / "one.bin")});
  EXPECT_GE(fractions.size(), 3u);
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  // A folder: the digest of its listing, one sha256sum line per file.
  const zqtest::CommandResult listing =
      zqtest::RunForOutput("cd " + zqtest::Quoted((folder / "rec").string()) +
                           " && find . -type f | sed 's|^./||' | LC_ALL=C sort | xargs -d '\\n' sha256sum |"
                           " sed 's/  / /' | sha256sum");
  EXPECT_EQ(ZqFileHashLocal(folder / "rec").Calculate([](double, std::vector<std::string>) {}, never),
            std::vector<std::string>{"sha256: " + listing.output.substr(0, 64)});
  // Cancelling gives an empty list, whereas a path that does not exist, checked next, throws.
  EXPECT_TRUE(ZqFileHashLocal(folder / "rec" / "one.bin")
                  .Calculate([](double, std::vector<std::string>) {}, [] { return true; })
                  .empty());
  EXPECT_ANY_THROW(ZqFileHashLocal(folder / "none").Calculate([](double, std::vector<std::string>) {}, never));
}

class ServerFacadeTest : public ServerFilesTest {
 protected:
  // A ready connection to the fake server of `options`.
  template <typename Body>
  void WithServer(const ZqFakeRecordingServer::Options& options, Body body) {
    // The server is created before the client and so destroyed after it; the client does not lose
    // its server while it still exists.
    InPrivateNetwork([&] {
      auto server = Start(options, "server");
      Client client(ZqTestManualServerRecord("127.0.0.1"));
      client.Connect();
      // A fatal failure here leaves this lambda alone: the body is skipped, but the test goes on
      // behind its call of WithServer.
      ASSERT_TRUE(client.events.WaitFor("ready"));
      body(*server, client);
    });
  }
};

TEST_F(ServerFacadeTest, DeletesDownloadsAndHashesThroughItsConnection) {
  ZQ_REQUIRE_TOOL("sha256sum");
  WithServer(FileServer(), [&](ZqFakeRecordingServer& server, Client& client) {
    ZqServerNetwork facade(client.connection);
    EXPECT_TRUE(facade.IsReady());
    EXPECT_EQ(facade.GetType(), 0);
    EXPECT_EQ(facade.GetProductInfo().productName, "Fake Recorder");
    EXPECT_EQ(facade.GetProductInfo().productVersion, "2.4.0-test");
    const std::pair<ZqServer::Capability, bool> capabilities[] = {
        {ZqServer::LiveRelay, true},
        {ZqServer::FileRelay, true},
        {ZqServer::MultiRelay, false},
        {ZqServer::FileDownloadViaWebSocket, true},
        {ZqServer::ContinuedFileDownloadViaWebSocket, false},
        {static_cast<ZqServer::Capability>(5), false},
    };
    for (const auto& [capability, expected] : capabilities) EXPECT_EQ(facade.HasCapability(capability), expected);
    EXPECT_EQ(facade.GetStorageInfo().totalBytes, 0u);
    EXPECT_EQ(facade.ListRecordings().Size(), 0u);

    // The download: a network download of the connection's host.
    fs::create_directories(Output().parent_path());
    const auto download = facade.DownloadFile(Output().string(), "/rec/Bundle.zql");
    // The cast gives null if the facade chose another kind of download, and the assertion after it
    // stops the test before the pointer is used.
    const auto network = std::dynamic_pointer_cast<ZqFileDownloadNetwork>(download);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->Host(), "127.0.0.1");
    EXPECT_EQ(network->GetProtocol(), ZqFileDownloadNetwork::Plain);
    const auto result = download->Run(kNoProgress, kNeverCancel);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(Contents(Output() / "one.bin"), Contents(Served("/rec/Bundle.zql/one.bin")));

    // The hash: polled until the server has it.
    std::vector<double> progress;
    const auto hashes =
        facade.HashFile("/rec/Bundle.zql/one.bin")
            ->Calculate([&](double p, std::vector<std::string>) { progress.push_back(p); }, kNeverCancel);
    EXPECT_EQ(hashes, std::vector<std::string>{"sha256: " + Sha256sum(Served("/rec/Bundle.zql/one.bin"))});
    const std::string asked = server.WaitForCommand("com.brellix.storage.StorageModule.SetCalculateHashForFile");
    // The comparison starts at the first ':' and covers a prefix, so neither the text before the
    // colon nor further fields after "type" matter.
    EXPECT_EQ(asked.substr(asked.find(':'))
                  .rfind(":com.brellix.storage.StorageModule.SetCalculateHashForFile:"
                         "{\"filePath\":\"/rec/Bundle.zql/one.bin\",\"type\":2",
                         0),
              0u)
        << asked;
    ASSERT_GE(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // The delete: one frame with the path alone; the answer, a refusal too, reaches the caller.
    std::promise<ZqKeyValueList> deleted;
    // The callback must run no more than once, since a second set_value on the same promise would
    // throw.
    facade.DeleteFile("/rec/Bundle.zql/data/x+y%z.bin", [&](const ZqKeyValueList& reply) { deleted.set_value(reply); });
    EXPECT_EQ(server.WaitFor("DELETED"), "DELETED /rec/Bundle.zql/data/x+y%z.bin");
    // Taking the future this late is fine: the promise keeps a reply that has already been set.
    auto answer = deleted.get_future();
    // get() would block without limit if no reply came, so the wait of at most 20 seconds has to
    // succeed first.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get().HasKey("error"));
    EXPECT_FALSE(fs::exists(Served("/rec/Bundle.zql/data/x+y%z.bin")));
    std::promise<ZqKeyValueList> refused;
    facade.DeleteFile("/rec/none.bin", [&](const ZqKeyValueList& reply) { refused.set_value(reply); });
    auto refusal = refused.get_future();
    ASSERT_EQ(refusal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(refusal.get().Get("error").GetString(), "no such file");
    // Without a callback the answer is dropped.
    facade.DeleteFile("/rec/Bundle.zql/one.bin", nullptr);
    // one.bin is deleted last because the download and the hash above read it.
    EXPECT_EQ(server.WaitFor("DELETED"), "DELETED /rec/Bundle.zql/one.bin");
    EXPECT_TRUE(server.Faults().empty());
  });
}

// The local disk has no download service: its recordings are copied, checked by SHA-256.
TEST(ZqServerNetworkTest, TheLocalDiskCopiesItsRecordings) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZqTestTempFolder folder;
  WriteRandom(folder / "Rec1.zql", 40000, 8);
  ZqNetService local;
  local.name = ZqServiceState::kLocalDiskName;
  local.type = "_zqstorage._tcp.";
  local.port = 8080;
  // No Connect is called on this connection; the copy below works on the disk without it.
  ZqServerNetwork facade(std::make_shared<ZqServerConnection>(local));
  EXPECT_TRUE(facade.IsLocal());
  const auto download = facade.DownloadFile((folder / "copy.zql").string(), (folder / "Rec1.zql").string());
  ASSERT_TRUE(std::dynamic_pointer_cast<ZqFileDownloadMerrow>(download));
  const auto result = download->Run(kNoProgress, [] { return false; });
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.hash, Sha256sum(folder / "Rec1.zql"));
  EXPECT_EQ(Contents(folder / "copy.zql"), Contents(folder / "Rec1.zql"));
}

TEST_F(ServerFacadeTest, AServerHashThatNeverComesCanBeCancelled) {
  auto options = FileServer();
  options.hashPolls = 0;
  WithServer(options, [&](ZqFakeRecordingServer&, Client& client) {
    // The progress callback counts and the cancel callback reads the count, so the calculation is
    // given up after the third report. Without that it would go on polling, since the server does
    // not deliver the hash.
    std::atomic<int> polls{0};
    const auto hashes = ZqFileHashWebSocket(client.connection, "/rec/Bundle.zql/one.bin")
                            .Calculate([&](double, std::vector<std::string>) { ++polls; }, [&] { return polls >= 3; });
    EXPECT_TRUE(hashes.empty());
  });
}

TEST_F(ServerFacadeTest, RequestsEndWithTheAnswerOrAFailure) {
  struct Case {
    const char* command;
    const char* answer;
  };
  const Case cases[] = {
      {"echo", "{\"echo\":{\"n\":\"1\"}}"},
      {"fail", "{\"error\":\"failed\"}"},
      {"silent", "{\"error\":\"Timed out\"}"},
      {"drop", "{\"error\":\"Connection closed\"}"},  // last: the connection ends
  };
  WithServer({}, [&](ZqFakeRecordingServer&, Client& client) {
    ZqServerNetwork facade(client.connection);
    // A shorter time-out of its own ends the wait before the command expires.
    ZqServerConnectionRequest quick(client.connection, "test", "silent", {}, 100ms);
    EXPECT_EQ(ZqValue(quick.Await()).ToJson(false), "{\"error\":\"Timed out\"}");
    // The answer can be taken once: a second Await throws, even though the first one ended with a
    // time-out.
    EXPECT_THROW(quick.Await(), std::future_error);
    std::promise<ZqKeyValueList> answer;
    facade.SendRequest("test", "echo", {}, [&](ZqKeyValueList body) { answer.set_value(body); });
    // Waits for the callback. The request had no parameters, so the echo is an empty object,
    // unlike the {"n":"1"} sent in the loop below.
    EXPECT_EQ(ZqValue(answer.get_future().get()).ToJson(false), "{\"echo\":{}}");
    for (const Case& c : cases) {
      auto request = facade.SendRequest("test", c.command, ZqKeyValueList{ZqKeyValuePair("n", ZqValue("1"))});
      EXPECT_EQ(ZqValue(request->Await()).ToJson(false), c.answer) << c.command;
    }
  });
  // Never connected: both fail at once.
  const auto unconnected = std::make_shared<ZqServerConnection>(ZqTestManualServerRecord("127.0.0.1"));
  // The constructor itself throws, so no request object exists on which Await could be called.
  EXPECT_THROW(ZqServerConnectionRequest(unconnected, "test", "echo", {}), std::runtime_error);
  EXPECT_THROW(
      ZqFileHashWebSocket(unconnected, "/rec/a").Calculate([](double, std::vector<std::string>) {}, kNeverCancel),
      std::runtime_error);
}

}  // namespace

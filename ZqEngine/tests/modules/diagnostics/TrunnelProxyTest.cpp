// The relay table: ports, reuse, the limit, expiry by the timer and teardown, over recorded
// processes; and the real "socat" relays carrying bytes in a private network namespace.
#include <modules/diagnostics/TrunnelProxy.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr long long kSecond = 1000000000LL;

// Processes that only record what happens to them.
struct Recorded {
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> terminated;
  std::set<std::string> dead;
  std::set<uint16_t> busyPorts;
  long long now = 1000 * kSecond;
  int failStartAt = -1;
};

class RecordedProcess final : public TrunnelRelayProcess {
 public:
  RecordedProcess(Recorded& record, std::string name) : mRecord(record), mName(std::move(name)) {}
  bool IsRunning() override { return mRecord.dead.count(mName) == 0 && !mEnded; }
  void Terminate() override {
    if (mEnded || mRecord.dead.count(mName) != 0) return;
    mEnded = true;
    mRecord.terminated.push_back(mName);
  }

 private:
  Recorded& mRecord;
  std::string mName;
  bool mEnded = false;
};

TrunnelRelayTable::Options RecordedOptions(Recorded& record) {
  TrunnelRelayTable::Options options;
  options.clock = [&record] { return ZqTimestamp(record.now); };
  options.start = [&record](const std::vector<std::string>& arguments) -> std::unique_ptr<TrunnelRelayProcess> {
    if (static_cast<int>(record.started.size()) == record.failStartAt) throw std::runtime_error("cannot start");
    record.started.push_back(arguments);
    return std::make_unique<RecordedProcess>(record, arguments[1]);
  };
  options.portFree = [&record](uint16_t port) { return record.busyPorts.count(port) == 0; };
  return options;
}

std::pair<uint16_t, uint16_t> Ports(uint16_t first, uint16_t second) { return {first, second}; }

std::vector<std::string> Command(int listen, const std::string& host, int target) {
  return {"socat", "TCP4-LISTEN:" + std::to_string(listen) + ",fork,reuseaddr",
          "TCP4:" + host + ":" + std::to_string(target)};
}

TEST(TrunnelProxyTest, NewHostsTakeThePairsInTurnAndAKnownHostKeepsItsPair) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  EXPECT_EQ(table.SetupRelay("10.1.2.3", 8082, 8081), Ports(9092, 9091));
  EXPECT_EQ(record.started,
            (std::vector<std::vector<std::string>>{Command(9092, "10.1.2.3", 8082), Command(9091, "10.1.2.3", 8081)}));
  EXPECT_EQ(table.SetupRelay("server-b.local", 8082, 8081), Ports(9094, 9093));
  EXPECT_EQ(table.SetupRelay("10.1.2.3", 8082, 8081), Ports(9092, 9091));
  EXPECT_EQ(record.started.size(), 4u);
  EXPECT_EQ(table.Size(), 2u);
}

TEST(TrunnelProxyTest, AfterTheLastPairAllocationStartsAgainAtTheFirst) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  // 105 pairs from 9091/9092 to 9299/9300; each relay torn down keeps the table small.
  for (int base = 9091; base <= 9299; base += 2) {
    const std::string host = "h" + std::to_string(base);
    ASSERT_EQ(table.SetupRelay(host, 1, 2).second, base);
    ASSERT_TRUE(table.TeardownRelay(host));
  }
  EXPECT_EQ(table.SetupRelay("again", 1, 2), Ports(9092, 9091));
}

TEST(TrunnelProxyTest, APairWithAPortInUseIsSkipped) {
  Recorded record;
  record.busyPorts = {9092, 9095};
  TrunnelRelayTable table(RecordedOptions(record));
  EXPECT_EQ(table.SetupRelay("a", 8082, 8081), Ports(9094, 9093));
  EXPECT_EQ(table.SetupRelay("b", 8082, 8081), Ports(9098, 9097));
  record.busyPorts.clear();
  EXPECT_EQ(table.SetupRelay("c", 8082, 8081), Ports(9100, 9099));
}

TEST(TrunnelProxyTest, TheEleventhHostAndEvenAKnownOneAreRefusedWhileTenLive) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  for (int i = 0; i < 10; ++i) table.SetupRelay("host" + std::to_string(i), 8082, 8081);
  for (const char* host : {"host10", "host3"}) {
    EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(host, 8082, 8081); }),
              "runtime_error: Maximum number of Trunnel websocket relays reached");
  }
  EXPECT_EQ(record.started.size(), 20u);
  // A relay whose process died makes room, and its host gets a new pair.
  record.dead.insert("TCP4-LISTEN:9092,fork,reuseaddr");
  EXPECT_EQ(table.SetupRelay("host0", 8082, 8081), Ports(9112, 9111));
  EXPECT_EQ(record.terminated, std::vector<std::string>{"TCP4-LISTEN:9091,fork,reuseaddr"});
}

TEST(TrunnelProxyTest, HostsOtherThanNamesAndAddressesAreRefusedBeforeAnythingStarts) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  for (const char* host : {"", "a b", "a,fork", "a:22", "a!", "a/b", "h\xc3\xa9"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(host, 8082, 8081); }),
              "runtime_error: A relay host is a host name or an IPv4 address (letters, digits, dots and hyphens)");
  }
  EXPECT_TRUE(record.started.empty());
  EXPECT_EQ(table.SetupRelay("ok-host.example", 8082, 8081).second, 9091);
}

TEST(TrunnelProxyTest, AnHourIsKeptAndASecondMoreEndsTheRelay) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  table.SetupRelay("old", 8082, 8081);
  record.now += 1 * kSecond;
  table.SetupRelay("kept", 8082, 8081);
  record.now += 3600 * kSecond;
  table.SetupRelay("other", 8082, 8081);
  // "old" was 3601 s unused: ended, the second process first; "kept" was used 3600 s ago.
  EXPECT_EQ(record.terminated,
            (std::vector<std::string>{"TCP4-LISTEN:9091,fork,reuseaddr", "TCP4-LISTEN:9092,fork,reuseaddr"}));
  EXPECT_EQ(table.Size(), 2u);
  // Using a relay renews its hour.
  EXPECT_EQ(table.SetupRelay("kept", 8082, 8081).second, 9093);
  record.now += 3000 * kSecond;
  table.SetupRelay("other", 8082, 8081);
  EXPECT_EQ(table.Size(), 2u);
}

TEST(TrunnelProxyTest, TheTimerEndsAnUnusedRelayWithoutAnotherCall) {
  Recorded record;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> expired;
  TrunnelRelayTable::Options options = RecordedOptions(record);
  options.clock = [] { return ZqTimestamp::Now(); };
  options.lifetime = std::chrono::milliseconds(50);
  options.expired = [&](const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex);
    expired.push_back(host);
    changed.notify_all();
  };
  TrunnelRelayTable table(std::move(options));
  table.SetupRelay("idle", 8082, 8081);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !expired.empty(); }));
  EXPECT_EQ(expired, std::vector<std::string>{"idle"});
  EXPECT_EQ(table.Size(), 0u);
}

TEST(TrunnelProxyTest, TeardownEndsTheRelayOnceAndAFailedStartLeavesNoEntry) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  table.SetupRelay("a", 8082, 8081);
  EXPECT_TRUE(table.TeardownRelay("a"));
  EXPECT_FALSE(table.TeardownRelay("a"));
  EXPECT_EQ(record.terminated,
            (std::vector<std::string>{"TCP4-LISTEN:9091,fork,reuseaddr", "TCP4-LISTEN:9092,fork,reuseaddr"}));
  record.failStartAt = 3;
  EXPECT_EQ(ZqThrownText([&] { table.SetupRelay("b", 8082, 8081); }), "runtime_error: cannot start");
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(record.terminated.back(), "TCP4-LISTEN:9094,fork,reuseaddr");
  // The consumed pair stays consumed.
  record.failStartAt = -1;
  EXPECT_EQ(table.SetupRelay("b", 8082, 8081).second, 9095);
}

TEST(TrunnelProxyTest, AMissingProgramFailsToStart) {
  EXPECT_EQ(ZqThrownText([] { TrunnelRelayTable::StartProcess({"zq-no-such-program-here"}); }),
            "runtime_error: Failed to start zq-no-such-program-here: No such file or directory");
}

TEST(TrunnelProxyTest, SocatRelaysCarryBytesAndEndWithTheirConnections) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  ZQ_REQUIRE_TOOL("socat");
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  const std::string host = ZQ_API_HOST_PATH;
  ZqScopedXdgFolders xdg;
  const std::string extended = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  // The unit's self-tests as this session scripts them.
  const std::filesystem::path settings =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host";
  std::filesystem::create_directories(settings);
  ZqTestTempFolder::WriteFile(settings / "platform_tests.json",
                              R"({"check_image":"passed","format_sdcard":"failed","check_wifi_ap":"feedback"})");
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/relay_session.py " + host + " " + extended);
  const std::string& out = session.output;
  for (const char* expected : {
           "HOST SERVING 8888 ws\n",
           "DISCOVERY {\"servers\":[]}\n",
           "CREATE {\"apiv1Port\":9092,\"apiv2Port\":9091}\n",
           "AGAIN {\"apiv1Port\":9092,\"apiv2Port\":9091}\n",
           "LISTENING 9091 9092\n",
           "ECHO 9092 8082:v1-bytes\n",
           "ECHO 9091 8081:v2-bytes\n",
           "MOVED {\"apiv1Port\":9096,\"apiv2Port\":9095}\n",
           "REFUSED Error running command WduRelayCreate: A relay host is a host name or an IPv4 address",
           "SOCAT CHILDREN BEFORE 4\n",
           "DESTROY {\"destroyed\":true}\n",
           "HELD CONNECTION ENDED\n",
           "SOCAT CHILDREN 0\n",
           "DESTROY AGAIN {\"destroyed\":false}\n",
           "QA REPLY {}\n",
           "QA UPDATES 8\n",
           "QA ",
           " tests: Check the display image=Passed, Format the SD card=Failed, Check the wifi access "
           "point=HumanFeedbackRequired, Check the battery=",
           "QA REFUSED Error running command StartQATests: timeSync.adjustmentInSeconds is not a finite time within "
           "the "
           "clock's range\n",
           "FACTORY WRITE {}\n",
           "FACTORY READ {\"serial\":\"FN-7\"}\n",
           "DONE\n",
           "HOST_EXIT 0\n",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

}  // namespace

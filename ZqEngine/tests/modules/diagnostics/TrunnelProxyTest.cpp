// The relay table: ports, reuse, the limit, the hosts and clients it refuses, expiry by the timer
// and teardown, over recorded processes; and the host program's real "socat" relays to a server
// its discovery found, in private network namespaces.
#include <modules/diagnostics/TrunnelProxy.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// The recorded clock counts in nanoseconds.
constexpr long long kSecond = 1000000000LL;

// Processes that only record what happens to them.
struct Recorded {
  // The argument lists in the order of the starts. A relay takes two processes, so ten relays give
  // twenty entries.
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> terminated;
  std::set<uint16_t> busyPorts;
  // The table's timer thread reads the clock and asks whether processes run.
  std::atomic<long long> now{1000 * kSecond};
  // Index of the start that throws, counted from zero by what has already started: 3 refuses the
  // fourth. The default of -1 matches no count.
  int failStartAt = -1;

  // Plays a process that ends by itself. Such an end is not entered in terminated, so a test can
  // tell it from one the table caused.
  void Kill(const std::string& name) {
    std::lock_guard lock(deadMutex);
    dead.insert(name);
  }
  bool IsDead(const std::string& name) {
    std::lock_guard lock(deadMutex);
    return dead.count(name) != 0;
  }

 private:
  std::mutex deadMutex;
  std::set<std::string> dead;
};

class RecordedProcess final : public TrunnelRelayProcess {
 public:
  RecordedProcess(Recorded& record, std::string name) : mRecord(record), mName(std::move(name)) {}
  bool IsRunning() override { return !mRecord.IsDead(mName) && !mEnded; }
  // Only the first end of a running process is recorded. A repeated call, or one on a process that
  // has died, adds nothing, so the list holds real terminations in their order.
  void Terminate() override {
    if (mEnded || mRecord.IsDead(mName)) return;
    mEnded = true;
    mRecord.terminated.push_back(mName);
  }

 private:
  Recorded& mRecord;
  std::string mName;
  bool mEnded = false;
};

// Replaces clock, process start, port check and own addresses, so the table's decisions do not
// depend on the machine. The callbacks hold a reference to the record, which must therefore be
// declared before the table and outlive it.
TrunnelRelayTable::Options RecordedOptions(Recorded& record) {
  TrunnelRelayTable::Options options;
  options.clock = [&record] { return ZqTimestamp(record.now.load()); };
  options.start = [&record](const std::vector<std::string>& arguments) -> std::unique_ptr<TrunnelRelayProcess> {
    // Thrown before the start is recorded, so the count stays the same and further starts fail as
    // well until the test changes failStartAt.
    if (static_cast<int>(record.started.size()) == record.failStartAt) throw std::runtime_error("cannot start");
    record.started.push_back(arguments);
    // The second argument is the listening address, which serves as the process's name in
    // terminated and in Kill. An argument list needs at least two entries here.
    return std::make_unique<RecordedProcess>(record, arguments[1]);
  };
  // Looked up on each call, so a test can free ports while the table is in use.
  options.portFree = [&record](uint16_t port) { return record.busyPorts.count(port) == 0; };
  options.ownAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  return options;
}

// The ports come back in the order of the targets passed to SetupRelay: the first target, 8082, is
// reached through the higher port 9092 and the second, 8081, through 9091.
std::pair<uint16_t, uint16_t> Ports(uint16_t first, uint16_t second) { return {first, second}; }

constexpr const char* kClient = "192.0.2.20";

// The command expected for one process: fork lets socat serve several connections, and the range
// with /32 admits exactly one client address.
std::vector<std::string> Command(int listen, const std::string& host, int target, const std::string& client = kClient) {
  return {"socat", "TCP4-LISTEN:" + std::to_string(listen) + ",fork,reuseaddr,range=" + client + "/32",
          "TCP4:" + host + ":" + std::to_string(target)};
}

// The process name that a relay of the default client has in terminated.
std::string Listen(int port) { return "TCP4-LISTEN:" + std::to_string(port) + ",fork,reuseaddr,range=192.0.2.20/32"; }

// A host of the documentation network for each number.
std::string Host(int i) { return "198.51.100." + std::to_string(i); }

TEST(TrunnelProxyTest, NewHostsTakeThePairsInTurnAndAKnownHostKeepsItsPair) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  EXPECT_EQ(table.SetupRelay("10.1.2.3", kClient, 8082, 8081), Ports(9092, 9091));
  // The higher port of the pair is started first. Endings run the other way round, as the tests
  // below check.
  EXPECT_EQ(record.started,
            (std::vector<std::vector<std::string>>{Command(9092, "10.1.2.3", 8082), Command(9091, "10.1.2.3", 8081)}));
  EXPECT_EQ(table.SetupRelay("169.254.7.8", kClient, 8082, 8081), Ports(9094, 9093));
  EXPECT_EQ(table.SetupRelay("10.1.2.3", kClient, 8082, 8081), Ports(9092, 9091));
  // Two relays of two processes each; the repeated call for the known host started nothing.
  EXPECT_EQ(record.started.size(), 4u);
  EXPECT_EQ(table.Size(), 2u);
}

// Each client has relays of its own, which only its address may use; teardown ends only the
// asking client's relay.
TEST(TrunnelProxyTest, EachClientGetsARelayOfItsOwn) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  EXPECT_EQ(table.SetupRelay("10.1.2.3", "192.0.2.20", 8082, 8081), Ports(9092, 9091));
  // The same host for another client counts as a new relay and takes the next pair.
  EXPECT_EQ(table.SetupRelay("10.1.2.3", "192.0.2.30", 8082, 8081), Ports(9094, 9093));
  // Index 2 is the third start, which is the first process of the second relay.
  EXPECT_EQ(record.started[2], Command(9094, "10.1.2.3", 8082, "192.0.2.30"));
  // The host is known but this client has no relay to it, so nothing is ended.
  EXPECT_FALSE(table.TeardownRelay("10.1.2.3", "192.0.2.40"));
  EXPECT_TRUE(table.TeardownRelay("10.1.2.3", "192.0.2.30"));
  EXPECT_EQ(record.terminated, (std::vector<std::string>{"TCP4-LISTEN:9093,fork,reuseaddr,range=192.0.2.30/32",
                                                         "TCP4-LISTEN:9094,fork,reuseaddr,range=192.0.2.30/32"}));
  EXPECT_EQ(table.Size(), 1u);
}

TEST(TrunnelProxyTest, AfterTheLastPairAllocationStartsAgainAtTheFirst) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  // 105 pairs from 9091/9092 to 9299/9300; each relay torn down keeps the table small.
  for (int base = 9091; base <= 9299; base += 2) {
    // Keeps the last number of the address between 1 and 250: 9091 % 250 + 1 is 92, and 9299 % 250
    // + 1 is 50.
    const std::string host = Host(base % 250 + 1);
    ASSERT_EQ(table.SetupRelay(host, kClient, 1, 2).second, base);
    ASSERT_TRUE(table.TeardownRelay(host, kClient));
  }
  EXPECT_EQ(table.SetupRelay(Host(1), kClient, 1, 2), Ports(9092, 9091));
}

TEST(TrunnelProxyTest, APairWithAPortInUseIsSkipped) {
  Recorded record;
  // One busy port rules out its whole pair. 9092 blocks 9091/9092, so the first host gets
  // 9093/9094; 9095 blocks 9095/9096, so the second gets 9097/9098.
  record.busyPorts = {9092, 9095};
  TrunnelRelayTable table(RecordedOptions(record));
  EXPECT_EQ(table.SetupRelay(Host(1), kClient, 8082, 8081), Ports(9094, 9093));
  EXPECT_EQ(table.SetupRelay(Host(2), kClient, 8082, 8081), Ports(9098, 9097));
  record.busyPorts.clear();
  // Allocation moves on from the last pair given, to 9099/9100, and does not return to the pairs
  // that have become free.
  EXPECT_EQ(table.SetupRelay(Host(3), kClient, 8082, 8081), Ports(9100, 9099));
}

TEST(TrunnelProxyTest, TheEleventhRelayAndEvenAKnownOneAreRefusedWhileTenLive) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  for (int i = 0; i < 10; ++i) table.SetupRelay(Host(i), kClient, 8082, 8081);
  // Host(3) has a live relay and is refused all the same, so the limit is applied before a known
  // relay is looked up.
  for (const std::string& host : {Host(10), Host(3)}) {
    EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(host, kClient, 8082, 8081); }),
              "runtime_error: Maximum number of Trunnel websocket relays reached");
  }
  EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(Host(3), "192.0.2.30", 8082, 8081); }),
            "runtime_error: Maximum number of Trunnel websocket relays reached");
  EXPECT_EQ(record.started.size(), 20u);
  // A relay whose process died makes room, and its host gets a new pair.
  record.Kill(Listen(9092));
  // The ten relays used the pairs from 9091 to 9110, so the next one is 9111/9112. Only one
  // process of the first relay had died, yet the relay as a whole is given up.
  EXPECT_EQ(table.SetupRelay(Host(0), kClient, 8082, 8081), Ports(9112, 9111));
  // Its partner on 9091 was still running and had to be ended. The dead one does not appear.
  EXPECT_EQ(record.terminated, std::vector<std::string>{Listen(9091)});
}

// Before anything starts: a host that is no dotted IPv4 address (names included: socat would
// look them up at every connection), the unit itself, multicast and broadcast; a client that is
// no IPv4 address.
TEST(TrunnelProxyTest, HostsARelayMayNotLeadToAreRefusedBeforeAnythingStarts) {
  Recorded record;
  TrunnelRelayTable::Options options = RecordedOptions(record);
  options.ownAddresses = [] { return std::vector<std::string>{"127.0.0.1", "192.0.2.1", "169.254.77.1"}; };
  TrunnelRelayTable table(std::move(options));
  const std::string notAddress = "runtime_error: A relay leads to an IPv4 address in dotted form only";
  const std::string itself =
      "runtime_error: A relay never leads to this unit itself (loopback or one of its addresses), nor to a multicast "
      "or broadcast address";
  struct Case {
    std::string host;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", notAddress},
      {"a b", notAddress},
      {"a,fork", notAddress},
      {"10.1.2.3,fork", notAddress},
      {"10.1.2.3:22", notAddress},
      {"localhost", notAddress},
      {"server-b.local", notAddress},
      {"h\xc3\xa9", notAddress},
      {"010.1.2.3", notAddress},
      {"10.1.2", notAddress},
      {"::1", notAddress},
      {"127.0.0.1", itself},
      {"127.1.2.3", itself},
      {"0.0.0.0", itself},
      {"0.1.2.3", itself},
      {"192.0.2.1", itself},
      {"169.254.77.1", itself},
      {"224.0.0.251", itself},
      {"239.255.255.250", itself},
      {"255.255.255.255", itself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(c.host, kClient, 8082, 8081); }), c.error);
  }
  // The client's text becomes part of socat's range option. An added "/0" or ",fork" would change
  // that option, so only a bare address is accepted.
  for (const char* client : {"", "localhost", "fe80::1", "192.0.2.20/0", "192.0.2.20,fork"}) {
    SCOPED_TRACE(client);
    EXPECT_EQ(ZqThrownText([&] { table.SetupRelay("10.1.2.3", client, 8082, 8081); }),
              "runtime_error: A relay serves a client with an IPv4 address only");
  }
  EXPECT_TRUE(record.started.empty());
  EXPECT_EQ(table.SetupRelay("169.254.77.10", kClient, 8082, 8081).second, 9091);
}

TEST(TrunnelProxyTest, TheUnitsOwnAddressesAreThoseOfItsInterfaces) {
  // Read from the machine's real interfaces, so the test checks properties of the list and not its
  // exact content.
  const std::vector<std::string> own = TrunnelRelayTable::OwnAddresses();
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end()) << "loopback is up in every test";
  for (const std::string& address : own) {
    EXPECT_ANY_THROW(TrunnelRelayTable::CheckHost(address, own)) << address;
  }
  EXPECT_NO_THROW(TrunnelRelayTable::CheckHost("198.51.100.7", own));
}

TEST(TrunnelProxyTest, AnHourIsKeptAndASecondMoreEndsTheRelay) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  table.SetupRelay(Host(1), kClient, 8082, 8081);
  record.now += 1 * kSecond;
  table.SetupRelay(Host(2), kClient, 8082, 8081);
  record.now += 3600 * kSecond;
  table.SetupRelay(Host(3), kClient, 8082, 8081);
  // The first was 3601 s unused: ended, the second process first; the second was used 3600 s ago.
  EXPECT_EQ(record.terminated, (std::vector<std::string>{Listen(9091), Listen(9092)}));
  EXPECT_EQ(table.Size(), 2u);
  // Using a relay renews its hour.
  EXPECT_EQ(table.SetupRelay(Host(2), kClient, 8082, 8081).second, 9093);
  // The second relay was created 6600 s before this moment but last used 3000 s before it. It
  // stays because the age counts from the last use.
  record.now += 3000 * kSecond;
  table.SetupRelay(Host(3), kClient, 8082, 8081);
  EXPECT_EQ(table.Size(), 2u);
}

TEST(TrunnelProxyTest, TheTimerEndsAnUnusedRelayWithoutAnotherCall) {
  Recorded record;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> expired;
  TrunnelRelayTable::Options options = RecordedOptions(record);
  // The real clock replaces the recorded one, which would stand still, and the short lifetime lets
  // the relay expire within the test.
  options.clock = [] { return ZqTimestamp::Now(); };
  options.lifetime = std::chrono::milliseconds(50);
  // Called by the table while the test waits, hence the lock. The locals it refers to are declared
  // before the table and so outlive it.
  options.expired = [&](const std::string& host, const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex);
    expired.push_back(host + " " + client);
    changed.notify_all();
  };
  TrunnelRelayTable table(std::move(options));
  table.SetupRelay(Host(1), kClient, 8082, 8081);
  // Declared after the table, so the mutex is released before the table is destroyed.
  std::unique_lock<std::mutex> lock(mutex);
  // The wait gives up the mutex so that the callback can enter. The condition is tested before
  // waiting too, so an expiry that has already happened is not missed; the 20 seconds only bound a
  // failing run.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !expired.empty(); }));
  EXPECT_EQ(expired, std::vector<std::string>{Host(1) + " " + kClient});
  // The entry is gone by the time the test can see the report.
  EXPECT_EQ(table.Size(), 0u);
}

TEST(TrunnelProxyTest, TeardownEndsTheRelayOnceAndAFailedStartLeavesNoEntry) {
  Recorded record;
  TrunnelRelayTable table(RecordedOptions(record));
  table.SetupRelay(Host(1), kClient, 8082, 8081);
  EXPECT_TRUE(table.TeardownRelay(Host(1), kClient));
  EXPECT_FALSE(table.TeardownRelay(Host(1), kClient));
  EXPECT_EQ(record.terminated, (std::vector<std::string>{Listen(9091), Listen(9092)}));
  // Two processes have started so far. The new relay's first, on 9094, is the third and succeeds;
  // its second is the fourth and throws.
  record.failStartAt = 3;
  EXPECT_EQ(ZqThrownText([&] { table.SetupRelay(Host(2), kClient, 8082, 8081); }), "runtime_error: cannot start");
  EXPECT_EQ(table.Size(), 0u);
  // The half of the relay that did start is ended again, so no process is left without an entry in
  // the table.
  EXPECT_EQ(record.terminated.back(), Listen(9094));
  // The consumed pair stays consumed.
  record.failStartAt = -1;
  // The failed attempt had taken 9093/9094, so the next pair is 9095/9096.
  EXPECT_EQ(table.SetupRelay(Host(2), kClient, 8082, 8081).second, 9095);
}

TEST(TrunnelProxyTest, AMissingProgramFailsToStart) {
  // A program that cannot be found is reported by the start itself, with the system's own error
  // text, and not later as a process that ended.
  EXPECT_EQ(ZqThrownText([] { TrunnelRelayTable::StartProcess({"zq-no-such-program-here"}); }),
            "runtime_error: Failed to start zq-no-such-program-here: No such file or directory");
}

// The unit as the host program runs it, from outside: its discovery finds a recording server
// through avahi-daemon, and relays lead there alone (never to loopback, to the unit itself or to
// an address not found), each for the client that asked and for no other address; a destroy ends
// the asking client's relay and the connections through it. The same program start runs the
// unit's QA and factory commands.
TEST(TrunnelProxyTest, TheUnitRelaysOnlyToADiscoveredServerAndOnlyItsAsker) {
  ZQ_REQUIRE_NAMESPACES("-rnm");
  ZQ_REQUIRE_TOOL("socat");
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("nsenter");
  ZQ_REQUIRE_TOOL("ss");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const std::string host = ZQ_API_HOST_PATH;
  // Comes before XDG_DATA_HOME is read below and before the host program starts, since that
  // program inherits the environment.
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  // Takes the first 64 characters as the token and drops what follows, such as the newline, which
  // would break the command line put together below.
  const std::string extended = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  // The unit's self-tests as this session scripts them.
  const std::filesystem::path settings =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host";
  std::filesystem::create_directories(settings);
  // These three answers return in the expected QA line below: "passed" as Passed, "failed" as
  // Failed and "feedback" as HumanFeedbackRequired.
  ZqTestTempFolder::WriteFile(settings / "platform_tests.json",
                              R"({"check_image":"passed","format_sdcard":"failed","check_wifi_ap":"feedback"})");
  // unshare gives the session its own user, network and mount namespaces, so its interfaces and
  // addresses do not touch those of the machine. The shell script gets the Python session and its
  // arguments as the command to run.
  const auto session = zqtest::RunForOutput(
      "unshare -rnm sh " + std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/network/dnssd/avahi-round-trip.sh " +
      "/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/relay_session.py " + host + " " + extended + " " +
      zqtest::Quoted(folder.Path().string()));
  const std::string& out = session.output;
  // Read after the session has ended, and printed with each missing line to show the host
  // program's side.
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  // Checked first and fatally: if the daemons did not start, one clear message replaces a failure
  // for every line expected below.
  ASSERT_EQ(out.find("SKIP:"), std::string::npos) << "the DNS-SD daemons did not start:\n" << out;
  const std::string itself =
      "Error running command WduRelayCreate: A relay never leads to this unit itself (loopback or one of its "
      "addresses), nor to a multicast or broadcast address\n";
  const std::string dotted =
      "Error running command WduRelayCreate: A relay leads to an IPv4 address in dotted form only\n";
  // Each text is searched for on its own, so the order of the output is not checked. The closing
  // newline matters: it keeps "SOCAT CHILDREN 0" from matching a longer number or a line that goes
  // on.
  for (const std::string& expected : {
           std::string("HOST SERVING 8888 ws\n"),
           std::string("DISCOVERY {\"servers\":[{\"protocol\":\"http:\",\"name\":\"Server 7\",\"platform\":\"Fake "
                       "Box\",\"address\":\"169.254.77.10\"}]}\n"),
           "REFUSED loopback " + itself,
           "REFUSED unit " + itself,
           std::string("REFUSED undiscovered Error running command WduRelayCreate: A relay leads only to a recording "
                       "server this unit has discovered (an \"address\" that \"WduDiscovery\" lists)\n"),
           "REFUSED name " + dotted,
           "REFUSED blank " + dotted,
           std::string("CREATE {\"apiv1Port\":9092,\"apiv2Port\":9091}\n"),
           std::string("AGAIN {\"apiv1Port\":9092,\"apiv2Port\":9091}\n"),
           std::string("LISTENING 9091 9092\n"),
           std::string("ECHO 9092 8082:v1-bytes\n"),
           std::string("API 9091 1:test.echo:{\"echo\":{\"word\":\"through\"}}\n"),
           std::string("THIRD 9092 closed\n"),
           std::string("THIRD REACHED 0\n"),
           std::string("MOVED {\"apiv1Port\":9096,\"apiv2Port\":9095}\n"),
           std::string("SECOND ECHO 9096 8082:second-bytes\n"),
           std::string("ASKER 9096 closed\n"),
           std::string("SOCAT CHILDREN BEFORE 4\n"),
           std::string("DESTROY OTHER {\"destroyed\":true}\n"),
           std::string("HELD 8082:still\n"),
           std::string("DESTROY {\"destroyed\":true}\n"),
           std::string("HELD CONNECTION ENDED\n"),
           std::string("SOCAT CHILDREN 0\n"),
           std::string("DESTROY AGAIN {\"destroyed\":false}\n"),
           std::string("QA REPLY {}\n"),
           std::string("QA UPDATES 8\n"),
           std::string(" tests: Check the display image=Passed, Format the SD card=Failed, Check the wifi access "
                       "point=HumanFeedbackRequired, Check the battery="),
           std::string("QA REFUSED Error running command StartQATests: timeSync.adjustmentInSeconds is not a finite "
                       "time within the clock's range\n"),
           std::string("FACTORY WRITE {}\n"),
           std::string("FACTORY READ {\"serial\":\"FN-7\"}\n"),
           std::string("DONE\n"),
           std::string("HOST_EXIT 0\n"),
       }) {
    // Does not stop at the first miss, so a single run shows every expected line that is absent.
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << "\n" << log;
  }
}

}  // namespace

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

// One real round trip through avahi-daemon: our publisher checked with avahi-browse, and
// avahi-publish checked with our browser. The daemons run in network and mount namespaces of
// the test's own (see tests/data/network/dnssd/avahi-round-trip.sh), so nothing is announced
// beyond them.

namespace {

// A child process that is ended when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) mPid = -1;
  }
  ~Child() { Stop(); }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
};

std::string Txt(const ZqNetService& service) {
  if (!service.txtRecord) return "";
  return std::string(static_cast<const char*>(service.txtRecord->Data()), service.txtRecord->Size());
}

// This process's descriptors above the standard streams that are not closed on exec, with what
// they lead to.
std::vector<std::string> NotClosedOnExec() {
  std::vector<std::string> open;
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    if (::readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
    open.push_back(std::to_string(descriptor) + " " + target);
  }
  return open;
}

// Inside the namespaces, with the daemons running.
void RoundTrip() {
  const std::vector<std::string> inherited = NotClosedOnExec();
  const std::string devdesc = R"({"Devicename":"Zq Test","ServerVersion":"1.0","ServerHardware":"box"})";
  ZqKeyValueList description;
  description.Add(ZqKeyValuePair("Devicename", ZqValue("Zq Test")));
  description.Add(ZqKeyValuePair("ServerVersion", ZqValue("1.0")));
  description.Add(ZqKeyValuePair("ServerHardware", ZqValue("box")));
  ZqKeyValueList attributes;
  attributes.Add(ZqKeyValuePair("devdesc", ZqValue(description)));
  auto publisher = ZqNetServicePublisher::Publish(
      ZqNetService("zq-recorder", "_zqstorage._tcp", "", "local.", "", 8080, attributes));

  // avahi-browse prints the TXT entry in quotes, with the quotes inside escaped.
  std::string printed = "\"devdesc=";
  for (const char c : devdesc) printed += c == '"' ? std::string("\\\"") : std::string(1, c);
  printed += "\"";
  std::string seen;
  EXPECT_TRUE(ZqWaitUntil([&] {
    seen = zqtest::RunForOutput("avahi-browse -rpt _zqstorage._tcp").output;
    return seen.find(";zq-recorder;_zqstorage._tcp;local;") != std::string::npos &&
           seen.find(";8080;" + printed) != std::string::npos;
  })) << seen;

  std::mutex mutex;
  std::vector<std::string> found;
  std::vector<std::string> lost;
  std::vector<std::string> seenOpen;
  ZqNetServiceBrowser browser("_zqstorage._tcp", "", "local.");
  browser.StartSearching(
      [&](ZqNetService service) {
        std::vector<std::string> open = NotClosedOnExec();
        std::lock_guard<std::mutex> lock(mutex);
        if (found.empty()) seenOpen = std::move(open);
        // The daemon reports the type with its final dot.
        found.push_back(std::string(ZqNetServicePublisher::IsPublishedHere(service) ? "ours " : "") + service.name +
                        " " + service.type + " " + std::to_string(service.port) + " " + Txt(service));
      },
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        lost.push_back(service.name);
      });
  const auto count = [&](const std::vector<std::string>& events, const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(events.begin(), events.end(), event);
  };
  const auto events = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const std::string& event : found) text += event + "\n";
    return text;
  };
  const std::string entry = "devdesc=" + devdesc;
  EXPECT_TRUE(ZqWaitUntil([&] {
    return count(found, "ours zq-recorder _zqstorage._tcp. 8080 " + std::string(1, static_cast<char>(entry.size())) +
                            entry) > 0;
  })) << "our own announcement, with the TXT bytes we encoded; found:\n"
      << events();

  // The compatibility library's socket pairs and pipes of the browser and the publisher are closed
  // on exec like every descriptor of ours: a program started then holds none of them. (Looked at
  // on the browser's thread, between its resolves, whose own descriptors are marked as they come.)
  std::vector<std::string> whileBrowsing;
  {
    std::lock_guard<std::mutex> lock(mutex);
    whileBrowsing = seenOpen;
  }
  for (const std::string& open : whileBrowsing) {
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), open), inherited.end()) << "not closed on exec: " << open;
  }

  Child other({"avahi-publish", "-s", "other-recorder", "_zqstorage._tcp", "8082", entry});
  EXPECT_TRUE(ZqWaitUntil([&] {
    return count(found,
                 "other-recorder _zqstorage._tcp. 8082 " + std::string(1, static_cast<char>(entry.size())) + entry) > 0;
  })) << events();
  other.Stop();
  EXPECT_TRUE(ZqWaitUntil([&] { return count(lost, "other-recorder") > 0; }));

  // A name that another service holds: avahi-daemon refuses ours, and from then on the name is
  // not this process's.
  Child holder({"avahi-publish", "-s", "taken-recorder", "_zqstorage._tcp", "8083"});
  EXPECT_TRUE(ZqWaitUntil([&] { return count(found, "taken-recorder _zqstorage._tcp. 8083 ") > 0; })) << events();
  auto second = ZqNetServicePublisher::Publish(
      ZqNetService("taken-recorder", "_zqstorage._tcp", "", "local.", "", 8084, ZqKeyValueList()));
  ZqNetService taken;
  taken.name = "taken-recorder";
  taken.type = "_zqstorage._tcp.";
  taken.domain = "local.";
  EXPECT_TRUE(ZqWaitUntil([&] { return !ZqNetServicePublisher::IsPublishedHere(taken); }));
  browser.StopSearching();
}

// The lines a running avahi-browse prints (line-buffered through stdbuf), each with the time it
// came; the browse is ended, by its process id, when the object goes.
class BrowseLines {
 public:
  explicit BrowseLines(const std::string& type) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> arguments{"stdbuf", "-oL", "avahi-browse", "-p", type};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    mPipe = ::fdopen(fds[0], "r");
    if (mPipe != nullptr) mReader = std::thread([this] { Read(); });
  }
  ~BrowseLines() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      ::waitpid(mPid, nullptr, 0);
    }
    if (mReader.joinable()) mReader.join();
    if (mPipe != nullptr) ::fclose(mPipe);
  }
  // When avahi-browse first reported `name` as added.
  std::optional<std::chrono::steady_clock::time_point> Added(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [line, time] : mLines) {
      if (line.rfind("+;", 0) == 0 && line.find(";" + name + ";") != std::string::npos) return time;
    }
    return std::nullopt;
  }

 private:
  void Read() {
    char buffer[1024];
    while (::fgets(buffer, sizeof(buffer), mPipe) != nullptr) {
      std::lock_guard<std::mutex> lock(mMutex);
      mLines.emplace_back(buffer, std::chrono::steady_clock::now());
    }
  }

  pid_t mPid = -1;
  FILE* mPipe = nullptr;
  std::thread mReader;
  std::mutex mMutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> mLines;
};

// Inside the namespaces: a service whose host has no address never resolves; announced first, it
// holds back no report of a service announced after it.
void SlowResolution() {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> found;
  const auto foundAt = [&](const std::string& name) -> std::optional<std::chrono::steady_clock::time_point> {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [service, time] : found) {
      if (service == name) return time;
    }
    return std::nullopt;
  };
  ZqNetServiceBrowser browser("_zqcamera._tcp", "", "local.");
  browser.StartSearching(
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        found.emplace_back(service.name, std::chrono::steady_clock::now());
      },
      [](ZqNetService) {});
  BrowseLines browsing("_zqcamera._tcp");
  Child ghost({"avahi-publish", "-s", "-H", "nowhere.local", "ghost-camera", "_zqcamera._tcp", "8090"});
  ASSERT_TRUE(ZqWaitUntil([&] { return browsing.Added("ghost-camera").has_value(); }))
      << "the daemon announces the service whose host has no address";
  Child second({"avahi-publish", "-s", "second-camera", "_zqcamera._tcp", "8091"});
  ASSERT_TRUE(ZqWaitUntil([&] { return foundAt("second-camera").has_value(); }, std::chrono::seconds(20)));
  const auto announced = browsing.Added("second-camera");
  ASSERT_TRUE(announced.has_value());
  EXPECT_LT(*foundAt("second-camera") - *announced, std::chrono::seconds(1))
      << "reported "
      << std::chrono::duration_cast<std::chrono::milliseconds>(*foundAt("second-camera") - *announced).count()
      << " ms after the daemon announced it";
  EXPECT_FALSE(foundAt("ghost-camera").has_value()) << "a service that does not resolve is not reported";
  browser.StopSearching();
}

// Runs the test of this name again in the namespaces of avahi-round-trip.sh, where it finds
// ZQ_AVAHI_ROUND_TRIP set, and checks that it passed there.
void RunInDnsSdNetwork(const std::string& test) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string output =
      zqtest::Run("unshare -rnm sh " ZQ_TEST_DATA_DIR "/network/dnssd/avahi-round-trip.sh " + std::string(self) +
                  " --gtest_filter=ZqNetServiceAvahiTest." + test + "; echo \"exit $?\"")
          .output;
  ASSERT_EQ(output.find("exit 77"), std::string::npos) << "the DNS-SD daemons did not start:\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
}

TEST(ZqNetServiceAvahiTest, AServiceThatNeverResolvesHoldsBackNoLaterReport) {
  if (std::getenv("ZQ_AVAHI_ROUND_TRIP") != nullptr) {
    SlowResolution();
    return;
  }
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("stdbuf");
  ZQ_REQUIRE_NAMESPACES("-rnm");
  RunInDnsSdNetwork("AServiceThatNeverResolvesHoldsBackNoLaterReport");
}

TEST(ZqNetServiceAvahiTest, PublisherAndBrowserMeetAvahiTools) {
  if (std::getenv("ZQ_AVAHI_ROUND_TRIP") != nullptr) {
    RoundTrip();
    return;
  }
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_NAMESPACES("-rnm");
  RunInDnsSdNetwork("PublisherAndBrowserMeetAvahiTools");
}

}  // namespace

#pragma once

// Runs a test body inside a private network: the test's own process is started again for that
// one test, enters a new user, network and System V IPC namespace (as `unshare -rni` does: the
// shared memory a daemon keys by its port is the test's own too) and gets a veth
// pair from iproute2's `ip`. The host side "zqhost" lives in the body's namespace; the array
// side "zqarray" lives in a second network namespace that threads enter with EnterArraySide, so
// broadcasts, multicast and fixed ports behave as on a wire between two machines. Nothing
// reaches the machine's own network. Where the namespaces cannot be made the test skips; under
// the test launcher (./test) it fails, naming why.
//
//   const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) { ... });
//   if (skipped) GTEST_SKIP() << *skipped;

#include <zqf/network/socket/ZqUdpSocket.h>

#include <gtest/gtest.h>

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ZqPrivateNetworkOptions {
  std::string hostAddress = "10.0.0.1";
  int prefixLength = 16;  // 16: the wide array network, 24: the narrow one
  std::vector<std::string> arrayAddresses = {"10.0.0.201", "10.0.0.202"};
  // A default route over "zqhost", as a machine on a network has: without one a datagram to the
  // limited broadcast 255.255.255.255 fails as unreachable before its permission is checked.
  bool defaultRoute = false;
};

// Generation-1 arrays live on the narrow array network, where 10.0.0.255 is the broadcast.
inline ZqPrivateNetworkOptions ZqNarrowArrayNetwork() {
  ZqPrivateNetworkOptions options;
  options.prefixLength = 24;
  return options;
}

class ZqPrivateNetwork {
 public:
  ZqPrivateNetwork(ZqPrivateNetworkOptions options, int arrayNamespace)
      : mOptions(std::move(options)), mArrayNamespace(arrayNamespace) {}

  const ZqPrivateNetworkOptions& Options() const { return mOptions; }

  // Moves the calling thread to the array side: the sockets it makes from then on live there.
  // A thread that entered never goes back; use threads of your own for it.
  void EnterArraySide() const {
    if (setns(mArrayNamespace, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "setns to the array side: " << std::strerror(errno);
    }
  }

  // Asks for a receive buffer of `bytes` and logs what the system granted: Linux caps it at
  // net.core.rmem_max (doubled for its own bookkeeping).
  static size_t SetLargeReceiveBuffer(ZqUdpSocket& socket, size_t bytes) {
    size_t granted = 0;
    try {
      granted = socket.SetReceiveBufferSize(bytes);
    } catch (const ZqUdpSocketPermissionDeniedException&) {
      granted = socket.GetReceiveBufferSize();
    }
    std::string limit = "unknown";
    std::ifstream in("/proc/sys/net/core/rmem_max");
    if (in) in >> limit;
    std::printf("receive buffer: asked %zu bytes, got %zu (net.core.rmem_max = %s)\n", bytes, granted, limit.c_str());
    return granted;
  }

 private:
  ZqPrivateNetworkOptions mOptions;
  int mArrayNamespace;
};

namespace zq_private_network_detail {

constexpr const char* kChildVariable = "ZQ_PRIVATE_NETWORK_CHILD";
constexpr const char* kStatusVariable = "ZQ_PRIVATE_NETWORK_STATUS";
// How the status of a body that skipped begins.
constexpr const char* kSkippedPrefix = "skipped in its private network: ";

inline std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Runs `ip` with the arguments, on the array side when arraySide >= 0; the error text, or empty.
// With `output`, what it wrote goes there.
inline std::string RunIp(const std::vector<std::string>& arguments, int arraySide = -1, std::string* output = nullptr) {
  std::vector<char*> argv;
  std::string program = "ip";
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (output != nullptr && pipe2(pipeEnds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    if (arraySide >= 0 && setns(arraySide, CLONE_NEWNET) != 0) _exit(126);
    const int target = output != nullptr ? pipeEnds[1] : open("/dev/null", O_WRONLY);
    if (target >= 0) dup2(target, STDOUT_FILENO);
    execvp("ip", argv.data());
    execv("/usr/sbin/ip", argv.data());
    execv("/sbin/ip", argv.data());
    _exit(127);
  }
  if (output != nullptr) {
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) output->append(buffer, static_cast<size_t>(count));
    close(pipeEnds[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::string command = "ip";
  for (const std::string& argument : arguments) command += " " + argument;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return "iproute2's ip is missing (Debian package iproute2)";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "'" + command + "' failed";
  return "";
}

// Makes the namespaces and the veth pair in this process; the reason when it cannot.
inline std::string SetUp(const ZqPrivateNetworkOptions& options, int* arraySide) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC) != 0) {
    return std::string("cannot make a private network namespace (unshare: ") + std::strerror(errno) + ")";
  }
  // Root inside the user namespace keeps its capabilities across the exec of `ip`.
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("cannot map the user into the private namespace: ") + std::strerror(errno);
  }
  const int hostSide = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (hostSide < 0 || unshare(CLONE_NEWNET) != 0)
    return std::string("cannot make the array side: ") + std::strerror(errno);
  // Not close-on-exec: `ip` reaches it as /proc/self/fd/<n>.
  *arraySide = open("/proc/self/ns/net", O_RDONLY);
  if (*arraySide < 0 || setns(hostSide, CLONE_NEWNET) != 0) {
    return std::string("cannot return from the array side: ") + std::strerror(errno);
  }
  close(hostSide);
  const std::string prefix = "/" + std::to_string(options.prefixLength);
  const std::vector<std::pair<std::vector<std::string>, bool>> commands = {
      {{"link", "set", "lo", "up"}, false},
      {{"link", "add", "zqhost", "type", "veth", "peer", "name", "zqarray"}, false},
      {{"link", "set", "zqarray", "netns", "/proc/self/fd/" + std::to_string(*arraySide)}, false},
      {{"addr", "add", options.hostAddress + prefix, "brd", "+", "dev", "zqhost"}, false},
      {{"link", "set", "zqhost", "up"}, false},
      {{"route", "add", "224.0.0.0/4", "dev", "zqhost"}, false},
      {{"link", "set", "lo", "up"}, true},
      {{"link", "set", "zqarray", "up"}, true},
      {{"route", "add", "224.0.0.0/4", "dev", "zqarray"}, true},
  };
  for (const auto& [arguments, onArraySide] : commands) {
    const std::string error = RunIp(arguments, onArraySide ? *arraySide : -1);
    if (!error.empty()) return error;
  }
  if (options.defaultRoute) {
    const std::string error = RunIp({"route", "add", "default", "dev", "zqhost"});
    if (!error.empty()) return error;
  }
  for (const std::string& address : options.arrayAddresses) {
    const std::string error = RunIp({"addr", "add", address + prefix, "brd", "+", "dev", "zqarray"}, *arraySide);
    if (!error.empty()) return error;
  }
  // The kernel starts passing traffic over a link once it has seen the carrier (up to a second
  // after both ends are up); until then datagrams are dropped.
  for (const auto& [name, side] : {std::pair<const char*, int>{"zqhost", -1}, {"zqarray", *arraySide}}) {
    bool up = false;
    for (int attempt = 0; attempt < 100 && !up; ++attempt) {
      std::string shown;
      const std::string error = RunIp({"-o", "link", "show", name}, side, &shown);
      if (!error.empty()) return error;
      up = shown.find("state UP") != std::string::npos;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) return std::string("the link ") + name + " did not come up";
  }
  return "";
}

// How a child process ended, from its wait status: "exited with code 3", "was killed by signal 11
// (SIGSEGV), core dumped".
inline std::string DescribeEnding(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    std::string text = "was killed by signal " + std::to_string(signal);
    if (name != nullptr) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(status)) text += ", core dumped";
    return text;
  }
  return "ended with wait status " + std::to_string(status);
}

}  // namespace zq_private_network_detail

// Whether the running test's body runs inside its private network now (in the child that
// ZqRunInPrivateNetwork started for it).
inline bool ZqInPrivateNetwork() {
  const char* child = std::getenv(zq_private_network_detail::kChildVariable);
  return child != nullptr && testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
         zq_private_network_detail::CurrentTestName() == child;
}

// Runs body in a private network (see the top of this file). Returns the reason to skip when
// the network cannot be made (and fails the test under the test launcher) or when the body
// skipped; otherwise the body ran in a child process whose failures fail this test.
inline std::optional<std::string> ZqRunInPrivateNetwork(const ZqPrivateNetworkOptions& options,
                                                        const std::function<void(ZqPrivateNetwork&)>& body) {
  using namespace zq_private_network_detail;
  const auto refused = [](const std::string& reason) {
    if (zqtest::UnderTestLauncher()) ADD_FAILURE() << "no private network here: " << reason;
    return reason;
  };
  const std::string testName = CurrentTestName();
  const char* child = std::getenv(kChildVariable);
  if (child != nullptr && testName == child) {
    int arraySide = -1;
    const std::string reason = SetUp(options, &arraySide);
    if (!reason.empty()) {
      const char* status = std::getenv(kStatusVariable);
      if (status != nullptr) WriteFile(status, reason);
      return reason;
    }
    ZqPrivateNetwork network(options, arraySide);
    body(network);
    // A body that skipped (a tool missing, outside the test launcher) makes the parent skip too
    // rather than pass.
    if (testing::Test::IsSkipped()) {
      const std::string skipped = kSkippedPrefix + zqtest::CurrentSkipMessages();
      const char* status = std::getenv(kStatusVariable);
      if (status != nullptr) WriteFile(status, skipped);
      return skipped;
    }
    return std::nullopt;
  }

  char statusPath[] = "/tmp/zq-private-network-XXXXXX";
  const int statusFile = mkstemp(statusPath);
  if (statusFile < 0) return refused(std::string("cannot make a status file: ") + std::strerror(errno));
  close(statusFile);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return refused(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setenv(kChildVariable, testName.c_str(), 1);
    setenv(kStatusVariable, statusPath, 1);
    std::string filter = "--gtest_filter=" + testName;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(statusPath);
  std::stringstream reason;
  reason << in.rdbuf();
  unlink(statusPath);
  // A body that skipped itself has failed already where the launcher asks for everything.
  const bool bodySkipped = reason.str().rfind(kSkippedPrefix, 0) == 0;
  if (!reason.str().empty() && !bodySkipped) return refused(reason.str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed inside its private network: its child " << DescribeEnding(status) << " (its output is above)";
  if (bodySkipped) return reason.str();
  return std::nullopt;
}

#include "support/ZqTestChildProcess.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zq_xvfb_display_test {

constexpr int kHeight = 500;
// A child's end of its socket pair, where it waits for its go and its release and writes its
// report.
constexpr int kChildChannel = 3;

// What an X client reads on the display: "<width> <height>".
std::string Geometry(const std::string& display) {
  std::string geometry =
      zqtest::RunForOutput("DISPLAY=" + zqtest::Quoted(display) + " xdotool getdisplaygeometry").output;
  while (!geometry.empty() && (geometry.back() == '\n' || geometry.back() == ' ')) geometry.pop_back();
  return geometry;
}

struct Report {
  bool started = false;
  std::string display;
  std::string text;  // the geometry a client read, or the reason the server did not start
};

Report Describe(const ZqXvfbDisplay& display) {
  if (!display.Started()) return {false, "", display.Reason()};
  return {true, display.Display(), Geometry(display.Display())};
}

std::string Line(const Report& report) {
  return (report.started ? "1 " : "0 ") + (report.started ? report.display : "-") + " " + report.text + "\n";
}

std::optional<Report> ParseLine(const std::string& line) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  if (second == std::string::npos) return std::nullopt;
  Report report;
  report.started = line.substr(0, first) == "1";
  report.display = line.substr(first + 1, second - first - 1);
  report.text = line.substr(second + 1);
  return report;
}

bool ReadByte(int fd, char* c) {
  for (;;) {
    const ssize_t count = ::read(fd, c, 1);
    if (count < 0 && errno == EINTR) continue;
    return count == 1;
  }
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (ReadByte(fd, &c) && c != '\n') line += c;
  return line;
}

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A copy of this test program that holds one display of the given width; in a private network
// of its own (`unshare -rn`) when asked.
struct Holder {
  pid_t pid = -1;
  int channel = -1;
};

Holder StartHolder(int width, bool privateNetwork) {
  using namespace zq_test_child_detail;
  Holder holder;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return holder;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  std::vector<std::string> argumentText;
  if (privateNetwork) argumentText = {"/usr/bin/unshare", "-rn"};
  argumentText.insert(argumentText.end(), {std::filesystem::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=" + test, "--gtest_brief=1"});
  std::vector<char*> arguments;
  for (std::string& text : argumentText) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  std::vector<std::string> environmentText = {std::string(kTestVariable) + "=" + test,
                                              std::string(kStepVariable) + "=" + std::to_string(width)};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind(std::string(kTestVariable) + "=", 0) != 0 && text.rfind(std::string(kStepVariable) + "=", 0) != 0)
      environmentText.push_back(text);
  }
  std::vector<char*> environment;
  for (std::string& text : environmentText) environment.push_back(text.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kChildChannel);
  const int error = posix_spawn(&holder.pid, arguments[0], &actions, nullptr, arguments.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << argumentText[0] << ": " << std::strerror(error);
    ::close(pair[0]);
    holder.pid = -1;
    return holder;
  }
  holder.channel = pair[0];
  return holder;
}

// In a holder: says it is ready, waits for its go, starts its display, reports it and holds it
// until the test lets it go.
void HoldInChild(int width) {
  ASSERT_TRUE(WriteAll(kChildChannel, "ready\n"));
  char go = 0;
  ASSERT_TRUE(ReadByte(kChildChannel, &go));
  ZqXvfbDisplay display(width, kHeight);
  ASSERT_TRUE(WriteAll(kChildChannel, Line(Describe(display))));
  while (ReadByte(kChildChannel, &go)) {
  }
}

// Twelve servers started at once, four from threads of this process, four from copies of it in
// this network and four from copies in private networks of their own, which share /tmp but not
// one another's sockets: each serves a display of its own, which a client reaches.
TEST(ZqXvfbDisplayTest, ServersStartedAtOnceInAndOutOfPrivateNetworksEachServeADisplayOfTheirOwn) {
  if (const auto step = ZqTestChildStep()) {
    HoldInChild(std::stoi(*step));
    return;
  }
  ZQ_REQUIRE_TOOL("Xvfb");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_NAMESPACES("-rn");
  constexpr int kThreads = 4;
  constexpr int kCopies = 4;
  constexpr int kPrivateCopies = 4;
  constexpr int kCount = kThreads + kCopies + kPrivateCopies;
  // Widths tell the servers apart: a client that reaches another's display reads another width.
  auto widthOf = [](int index) { return 640 + 16 * index; };

  std::vector<Holder> holders;
  for (int index = kThreads; index < kCount; ++index) {
    holders.push_back(StartHolder(widthOf(index), index >= kThreads + kCopies));
    ASSERT_GT(holders.back().pid, 0);
  }
  for (const Holder& holder : holders) ASSERT_EQ(ReadLine(holder.channel), "ready");

  std::vector<Report> reports(kCount);
  std::latch go(1);
  std::latch reported(kThreads);
  std::latch release(1);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      go.wait();
      ZqXvfbDisplay display(widthOf(index), kHeight);
      reports[index] = Describe(display);
      reported.count_down();
      release.wait();
    });
  }
  for (const Holder& holder : holders) EXPECT_TRUE(WriteAll(holder.channel, "g"));
  go.count_down();
  for (size_t at = 0; at < holders.size(); ++at) {
    const std::string line = ReadLine(holders[at].channel);
    const std::optional<Report> report = ParseLine(line);
    EXPECT_TRUE(report.has_value()) << "holder " << at << " wrote '" << line << "'";
    if (report) reports[kThreads + at] = *report;
  }
  reported.wait();

  // Every server is still up here, so a number served twice would show.
  std::set<std::string> displays;
  for (int index = 0; index < kCount; ++index) {
    const Report& report = reports[index];
    SCOPED_TRACE("server " + std::to_string(index) + " on " + report.display);
    EXPECT_TRUE(report.started) << report.text;
    if (!report.started) continue;
    EXPECT_TRUE(displays.insert(report.display).second) << "served twice";
    EXPECT_EQ(report.text, std::to_string(widthOf(index)) + " " + std::to_string(kHeight));
  }

  release.count_down();
  for (std::thread& thread : threads) thread.join();
  for (const Holder& holder : holders) {
    ::shutdown(holder.channel, SHUT_WR);
    int status = 0;
    while (::waitpid(holder.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(holder.channel);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "holder " << holder.pid << " ended with " << status;
  }
}

// An X server started on a number directly, without the display's lock, as a server of another
// kind is; its readiness is awaited on its -displayfd pipe.
class ForeignServer {
 public:
  ForeignServer(int number, bool privateNetwork) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    std::vector<std::string> argumentText;
    if (privateNetwork) argumentText = {"/usr/bin/unshare", "-rn"};
    argumentText.insert(argumentText.end(),
                        {"/usr/bin/Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(ends[1]),
                         "-screen", "0", "320x200x24", "-nolisten", "tcp", "-noreset"});
    std::vector<char*> arguments;
    for (std::string& text : argumentText) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], ends[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&mPid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) mPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    mUp = mPid > 0 && ReadLine(ends[0]) == std::to_string(number);
    ::close(ends[0]);
  }
  ~ForeignServer() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    int status = 0;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;

  bool Up() const { return mUp; }

 private:
  pid_t mPid = -1;
  bool mUp = false;
};

// Descriptors of lock files, closed (their locks let go) with it or by Release.
struct HeldLocks {
  ~HeldLocks() { Release(); }
  void Release() {
    for (const int fd : fds) ::close(fd);
    fds.clear();
  }
  std::vector<int> fds;
};

struct ForeignCase {
  const char* name;
  bool privateNetwork;  // the other server listens in a network namespace of its own
  bool socketFileGone;  // its socket file is removed: only its socket in this network remains
};

const ForeignCase kForeignCases[] = {
    {"InAnotherNetwork", true, false},
    {"WithoutItsSocketFile", false, true},
};

class ZqXvfbDisplayForeignTest : public ::testing::TestWithParam<ForeignCase> {};

// A display passes over a number that a server not started by it serves, and takes another;
// both servers go on answering their own clients.
TEST_P(ZqXvfbDisplayForeignTest, PassesOverANumberServedByAnotherServer) {
  const ForeignCase& foreign = GetParam();
  ZQ_REQUIRE_TOOL("Xvfb");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  if (foreign.privateNetwork) ZQ_REQUIRE_NAMESPACES("-rn");
  // The lowest number free now, locked until the other server holds it; the numbers below it
  // stay locked by this test (or by others) until the display is made, so that it comes to this
  // one.
  HeldLocks below;
  HeldLocks numberLock;
  int number = -1;
  for (int candidate = ZqXvfbDisplay::kFirstNumber; number < 0; ++candidate) {
    ASSERT_LT(candidate, ZqXvfbDisplay::kFirstNumber + ZqXvfbDisplay::kNumbers);
    const std::string path = "/tmp/zq-xvfb-" + std::to_string(candidate) + ".lock";
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0) << path << ": " << std::strerror(errno);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    // Served already, perhaps by the other server of another such test, whose socket file is gone.
    if (zqtest::Run("DISPLAY=:" + std::to_string(candidate) + " xdotool getdisplaygeometry").exitCode == 0) {
      below.fds.push_back(lock);
      continue;
    }
    number = candidate;
    numberLock.fds.push_back(lock);
  }
  const std::string foreignDisplay = ":" + std::to_string(number);
  ForeignServer other(number, foreign.privateNetwork);
  ASSERT_TRUE(other.Up()) << "Xvfb " << foreignDisplay;
  if (foreign.socketFileGone) std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(number));

  numberLock.Release();
  ZqXvfbDisplay display(800, 600);
  below.Release();
  ASSERT_TRUE(display.Started()) << display.Reason();
  EXPECT_NE(display.Display(), foreignDisplay);
  EXPECT_EQ(Geometry(display.Display()), "800 600");
  EXPECT_EQ(Geometry(foreignDisplay), "320 200");
}

INSTANTIATE_TEST_SUITE_P(Servers, ZqXvfbDisplayForeignTest, ::testing::ValuesIn(kForeignCases),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) {
                           return std::string(info.param.name);
                         });

// In the child: a /tmp of its own whose first display number's lock file belongs to a user that
// the private user namespace entered then does not map (as another user's lock file, or one made
// by a process of another namespace, may be): the display takes the next number.
void StartPastAForeignLockFile() {
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdir("/tmp/.X11-unix", 01777), 0) << std::strerror(errno);
  const std::string first = "/tmp/zq-xvfb-" + std::to_string(ZqXvfbDisplay::kFirstNumber) + ".lock";
  const int planted = ::open(first.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(planted, 0) << std::strerror(errno);
  ASSERT_EQ(::fchown(planted, 65534, 65534), 0) << std::strerror(errno);
  ::close(planted);
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  ASSERT_EQ(::unshare(CLONE_NEWUSER | CLONE_NEWNET), 0) << std::strerror(errno);
  for (const auto& [file, text] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                                   {"/proc/self/uid_map", "0 " + uid + " 1"},
                                   {"/proc/self/gid_map", "0 " + gid + " 1"}}) {
    std::ofstream map(file);
    map << text;
    map.close();
    ASSERT_TRUE(map) << file;
  }
  const int refused = ::open(first.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_LT(refused, 0) << "the planted lock file is not this process's to open";
  if (refused >= 0) ::close(refused);
  ZqXvfbDisplay display(800, 600);
  ASSERT_TRUE(display.Started()) << display.Reason();
  EXPECT_EQ(display.Display(), ":" + std::to_string(ZqXvfbDisplay::kFirstNumber + 1));
  EXPECT_EQ(Geometry(display.Display()), "800 600");
}

TEST(ZqXvfbDisplayLockTest, PassesOverANumberWhoseLockFileItMayNotOpen) {
  if (ZqTestChildStep()) {
    StartPastAForeignLockFile();
    return;
  }
  ZQ_REQUIRE_TOOL("Xvfb");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_NAMESPACES("-rnm");
  const ZqTestTempFolder folder;
  const ZqTestChild child = ZqRunTestChildStep("foreign lock", folder / "child.log");
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
      << "ended with " << child.status << ": " << child.output;
}

struct EndingCase {
  const char* name;
  int signal;    // the signal the test process dies of, 0 for none
  int exitCode;  // its exit code otherwise
};

const EndingCase kEndingCases[] = {
    {"BySegmentationFault", SIGSEGV, 0},
    {"ByAbort", SIGABRT, 0},
    {"ByExit", 0, 3},
};

void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.name; }

// In the dying copy: a display that no destructor stops, its server and number told on the
// standard output, then the planted end (without a core).
[[noreturn]] void DieHoldingADisplay(const EndingCase& ending) {
  auto* display = new ZqXvfbDisplay(640, 480);
  if (!display->Started()) {
    std::printf("not started: %s\n", display->Reason().c_str());
    std::fflush(stdout);
    std::_Exit(2);
  }
  std::printf("server %d %s %d\n", static_cast<int>(display->Pid()), display->Display().c_str() + 1,
              static_cast<int>(::getpid()));
  std::fflush(stdout);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (ending.signal == SIGABRT) std::abort();
  if (ending.signal != 0) {
    std::signal(ending.signal, SIG_DFL);
    ::raise(ending.signal);
  }
  std::exit(ending.exitCode);
}

// The process that took the open file's flock lock, as /proc/locks names it ("<n>: FLOCK ADVISORY
// WRITE <pid> <major>:<minor>:<inode> ..."); none when nobody holds one.
std::optional<int> FlockHolder(int file) {
  struct stat about {};
  if (::fstat(file, &about) != 0) return std::nullopt;
  char identity[64];
  std::snprintf(identity, sizeof(identity), "%02x:%02x:%llu", ::major(about.st_dev), ::minor(about.st_dev),
                static_cast<unsigned long long>(about.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, where;
    int pid = 0;
    // Waiters are listed as "<n>: -> FLOCK ...".
    if (fields >> index >> kind >> mode >> access >> pid >> where && kind == "FLOCK" && where == identity) return pid;
  }
  return std::nullopt;
}

// Makes this process the reaper of its orphaned descendants while it lives, as it was before.
class ScopedSubreaper {
 public:
  ScopedSubreaper() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &mBefore);
    mSet = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  ~ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, mBefore); }
  ScopedSubreaper(const ScopedSubreaper&) = delete;
  ScopedSubreaper& operator=(const ScopedSubreaper&) = delete;
  bool Set() const { return mSet; }

 private:
  int mBefore = 0;
  bool mSet = false;
};

class ZqXvfbDisplayEndingTest : public ::testing::TestWithParam<EndingCase> {};

// A test process that dies without stopping its display (a crash, an abort, an exit that runs no
// destructor of the stack) takes its server with it: the server ends and its number's lock is
// free again.
TEST_P(ZqXvfbDisplayEndingTest, TheServerEndsWithItsTestProcessHoweverThatEnds) {
  const EndingCase& ending = GetParam();
  if (ZqTestChildStep()) DieHoldingADisplay(ending);
  ZQ_REQUIRE_TOOL("Xvfb");
  // The server, orphaned, comes to this process: its end is awaited as a child's, and its pid
  // cannot name another process meanwhile.
  const ScopedSubreaper subreaper;
  ASSERT_TRUE(subreaper.Set()) << std::strerror(errno);
  const ZqTestTempFolder folder;
  const ZqTestChild child = ZqRunTestChildStep("die", folder / "child.log");
  if (ending.signal != 0) {
    EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == ending.signal)
        << "ended with " << child.status << ": " << child.output;
  } else {
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == ending.exitCode)
        << "ended with " << child.status << ": " << child.output;
  }
  const size_t at = child.output.find("server ");
  ASSERT_NE(at, std::string::npos) << child.output;
  int pid = 0;
  int number = 0;
  int taker = 0;
  ASSERT_EQ(std::sscanf(child.output.c_str() + at, "server %d %d %d", &pid, &number, &taker), 3) << child.output;
  ASSERT_GT(pid, 0);

  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(handle, 0) << "pidfd_open " << pid << ": " << std::strerror(errno);
  pollfd ended{handle, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&ended, 1, 30'000)) < 0 && errno == EINTR) {
  }
  ::close(handle);
  EXPECT_EQ(ready, 1) << "the server " << pid << " still runs after its test process died";
  if (ready != 1) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  const std::string path = "/tmp/zq-xvfb-" + std::to_string(number) + ".lock";
  const int lock = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0) << path << ": " << std::strerror(errno);
  // Servers take the lowest free number, so another test's server may hold the freed number by
  // now: the lock is then its own, taken by a process other than the dead one.
  bool freed = false;
  std::optional<int> holder;
  for (int tries = 0; tries < 100 && !freed && !holder; ++tries) {
    freed = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (!freed) holder = FlockHolder(lock);
  }
  EXPECT_TRUE(freed || (holder && *holder != taker && *holder != pid))
      << path << " is still locked" << (holder ? " by " + std::to_string(*holder) : std::string());
  ::close(lock);
}

INSTANTIATE_TEST_SUITE_P(Endings, ZqXvfbDisplayEndingTest, ::testing::ValuesIn(kEndingCases),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace zq_xvfb_display_test

#pragma once

// Runs a test body on a small disk that fills up: the test's own process is started again for
// that one test in a new user and mount namespace (as `unshare -rm` gives), with a tmpfs of the
// given size on a fresh folder, which the body receives. The forked child enters the namespaces
// and mounts the disk before it starts the program again, so that the test's process may run
// threads (a process of more than one thread cannot enter a user namespace); a child that has a
// thread more itself (the thread sanitizer's runtime starts one in a forked child) has the program
// enter them as it starts, before its test makes threads. The mount lives only in the namespace
// and goes with the process. Where the namespaces cannot be made the test skips; under the test
// launcher (./test) it fails, naming why.
//
//   const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path& disk) { ... });
//   if (skipped) GTEST_SKIP() << *skipped;
//
// tmpfs counts whole pages: a file takes ceil(size / page) pages of the disk.
//
// A disk of a few GiB is the disk of a test whose outcome must not depend on the machine's free
// space (tmpfs takes memory only for what is written). With ZqSmallDiskNetwork::Private the body
// also runs in a network namespace of its own with its loopback up (as `unshare -rnm` gives):
// a server it starts on a fixed port meets no other program's.

#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

enum class ZqSmallDiskNetwork {
  Host,     // the machine's network
  Private,  // a network namespace of the body's own: loopback only
};

namespace zq_small_disk_detail {

constexpr const char* kChildVariable = "ZQ_SMALL_DISK_CHILD";
constexpr const char* kFolderVariable = "ZQ_SMALL_DISK_FOLDER";
constexpr const char* kStatusVariable = "ZQ_SMALL_DISK_STATUS";
// Set when the program is started to enter its disk itself: a forked child of the thread
// sanitizer's runtime runs a thread of its own, and a process of more than one thread cannot
// enter a user namespace.
constexpr const char* kEnterVariable = "ZQ_SMALL_DISK_ENTER";
// How the status of a body that skipped begins.
constexpr const char* kSkippedPrefix = "skipped on its disk: ";

inline std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Async-signal-safe.
inline bool WriteFile(const char* path, std::string_view text) {
  const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// How to enter the disk's namespaces, made ready before a fork: the forked child may only make
// async-signal-safe calls (the test process may have threads).
struct Entry {
  int flags;
  bool privateNetwork;
  std::string uidMap;
  std::string gidMap;
  std::string folder;
  std::string options;
};

inline Entry MakeEntry(const std::string& folder, uint64_t bytes, ZqSmallDiskNetwork network) {
  const bool privateNetwork = network == ZqSmallDiskNetwork::Private;
  return Entry{CLONE_NEWUSER | CLONE_NEWNS | (privateNetwork ? CLONE_NEWNET : 0),
               privateNetwork,
               "0 " + std::to_string(getuid()) + " 1",
               "0 " + std::to_string(getgid()) + " 1",
               folder,
               "size=" + std::to_string(bytes) + ",mode=0700"};
}

// What failed, with errno: the reason reads "<what><the error's text><end>".
struct Refusal {
  const char* what = nullptr;
  const char* end = "";
  int error = 0;
  bool InUnshare() const { return end[0] != '\0'; }
};

// Enters new user and mount namespaces (and a network namespace with its loopback up) and mounts
// the disk; what failed when it cannot. Async-signal-safe. The namespaces and the mount last across
// an exec.
inline Refusal Enter(const Entry& entry) {
  const auto refused = [](const char* what, const char* end = "") { return Refusal{what, end, errno}; };
  if (unshare(entry.flags) != 0) return refused("cannot make a private mount namespace (unshare: ", ")");
  if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", entry.uidMap) ||
      !WriteFile("/proc/self/gid_map", entry.gidMap)) {
    return refused("cannot map the user into the private namespace: ");
  }
  // Nothing mounted here may reach the machine's own mount table.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return refused("cannot make the mounts private: ");
  }
  if (mount("zqsmalldisk", entry.folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, entry.options.c_str()) != 0) {
    return refused("cannot mount a tmpfs: ");
  }
  if (!entry.privateNetwork) return {};
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return refused("socket: ");
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  Refusal refusal;
  if (ioctl(socket, SIOCGIFFLAGS, &request) != 0) {
    refusal = refused("cannot read the loopback's flags: ");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(socket, SIOCSIFFLAGS, &request) != 0) refusal = refused("cannot bring the loopback up: ");
  }
  close(socket);
  return refusal;
}

// Writes the refusal's reason to a file. Async-signal-safe.
inline void WriteRefusal(int file, const Refusal& refusal) {
  const char* text = strerrordesc_np(refusal.error);
  for (const char* part : {refusal.what, text != nullptr ? text : "unknown error", refusal.end}) {
    const size_t length = std::strlen(part);
    if (write(file, part, length) != static_cast<ssize_t>(length)) return;
  }
}

inline std::string Reason(const Refusal& refusal) {
  return std::string(refusal.what) + std::strerror(refusal.error) + refusal.end;
}

// In a program started to enter its disk itself: enters it; the reason when it cannot.
inline std::string EnterHere(const char* folder, uint64_t bytes, ZqSmallDiskNetwork network) {
  const Refusal refusal = Enter(MakeEntry(folder, bytes, network));
  return refusal.what != nullptr ? Reason(refusal) : "";
}

}  // namespace zq_small_disk_detail

// Fills the disk holding `file` with that file until no byte more fits.
inline void ZqFillDisk(const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr) << std::strerror(errno);
  const std::string chunk(4096, 'f');
  while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() && std::fflush(out) == 0) {
  }
  // The last bytes that fit, one at a time.
  std::clearerr(out);
  while (std::fputc('f', out) != EOF && std::fflush(out) == 0) {
  }
  std::fclose(out);
}

// Runs body on a disk of `bytes` (see the top of this file). Returns the reason to skip when the
// disk (or the private network) cannot be made (and fails the test under the test launcher) or
// when the body skipped; otherwise the body ran in a child process whose failures fail this test.
inline std::optional<std::string> ZqRunOnSmallDisk(uint64_t bytes,
                                                   const std::function<void(const std::filesystem::path&)>& body,
                                                   ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
  using namespace zq_small_disk_detail;
  const std::string testName = CurrentTestName();
  const char* child = std::getenv(kChildVariable);
  const char* folder = std::getenv(kFolderVariable);
  if (child != nullptr && folder != nullptr && testName == child) {
    if (std::getenv(kEnterVariable) != nullptr) {
      const std::string reason = EnterHere(folder, bytes, network);
      if (!reason.empty()) {
        const char* status = std::getenv(kStatusVariable);
        if (status != nullptr) WriteFile(status, reason);
        return reason;
      }
    }
    body(folder);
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

  const auto refused = [](const std::string& reason) {
    if (zqtest::UnderTestLauncher()) ADD_FAILURE() << "no small disk here: " << reason;
    return reason;
  };
  char folderPath[] = "/tmp/zq-small-disk-XXXXXX";
  if (mkdtemp(folderPath) == nullptr)
    return refused(std::string("cannot make the mount folder: ") + std::strerror(errno));
  char statusPath[] = "/tmp/zq-small-disk-status-XXXXXX";
  const int statusFile = mkostemp(statusPath, O_CLOEXEC);
  if (statusFile < 0) {
    rmdir(folderPath);
    return refused(std::string("cannot make a status file: ") + std::strerror(errno));
  }
  const Entry entry = MakeEntry(folderPath, bytes, network);
  // The child's environment and arguments, made before the fork.
  std::vector<std::string> environment = {std::string(kChildVariable) + "=" + testName,
                                          std::string(kFolderVariable) + "=" + folderPath,
                                          std::string(kStatusVariable) + "=" + statusPath};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (text.rfind(kChildVariable, 0) != 0 && text.rfind(kFolderVariable, 0) != 0 &&
        text.rfind(kStatusVariable, 0) != 0 && text.rfind(kEnterVariable, 0) != 0) {
      environment.emplace_back(text);
    }
  }
  std::string enter = std::string(kEnterVariable) + "=1";
  std::vector<char*> childEnvironment;
  for (std::string& variable : environment) childEnvironment.push_back(variable.data());
  childEnvironment.push_back(nullptr);
  // The same with the program to enter its disk itself (the last entry before the end).
  std::vector<char*> enteringEnvironment = childEnvironment;
  enteringEnvironment.back() = enter.data();
  enteringEnvironment.push_back(nullptr);
  std::string filter = "--gtest_filter=" + testName;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(statusFile);
    return refused(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    const Refusal refusal = Enter(entry);
    if (refusal.what == nullptr) {
      execve(self, argv, childEnvironment.data());
    } else if (refusal.InUnshare() && refusal.error == EINVAL) {
      execve(self, argv, enteringEnvironment.data());
    } else {
      WriteRefusal(statusFile, refusal);
      _exit(0);
    }
    _exit(127);
  }
  close(statusFile);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(statusPath);
  std::stringstream reason;
  reason << in.rdbuf();
  unlink(statusPath);
  // The mount went with the child's namespace: the folder is empty again.
  rmdir(folderPath);
  // A body that skipped itself has failed already where the launcher asks for everything.
  const bool bodySkipped = reason.str().rfind(kSkippedPrefix, 0) == 0;
  if (!reason.str().empty() && !bodySkipped) return refused(reason.str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed on its small disk (its output is above)";
  if (bodySkipped) return reason.str();
  return std::nullopt;
}

// A disk above every free-space threshold of the recording: the 15 minutes at the nominal rate
// below which the low-disk notice shows, and the 3 GiB a recording needs to start.
constexpr uint64_t kZqAmpleDiskBytes = 8ULL << 30;

// Runs body with every file the test writes on a disk of `bytes` of its own (see the top of this
// file): the temporary folder ($TMPDIR) and fresh XDG folders, whose desktop holds the default
// recordings folder, lie on it, so that the machine's free space changes nothing the test sees.
// Returns the reason to skip as ZqRunOnSmallDisk does.
inline std::optional<std::string> ZqRunWithFilesOnDisk(uint64_t bytes, const std::function<void()>& body,
                                                       ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
  return ZqRunOnSmallDisk(
      bytes,
      [&body](const std::filesystem::path& disk) {
        const ZqScopedEnvironment temporary("TMPDIR", disk.string());
        const ZqScopedXdgFolders folders;
        body();
      },
      network);
}

// The disk of a fixture whose members, set-up or suite set-up already write files: the fixture
// derives from it first, so that it is made before the members. Each test then runs whole in a
// child process on a disk of `bytes` of its own (the temporary folder and fresh XDG folders lie
// on it, as with ZqRunWithFilesOnDisk), where the fixture goes on as usual. In the parent the
// child's failures fail the test, and RanInItsChild() tells the set-up, the body and the
// tear-down to do nothing more; SkipReason() says why the disk could not be made or why the test
// skipped in its child. A suite set-up
// that writes files first calls EnterForSuite, and does nothing where it returns false.
class ZqOnItsOwnDisk {
 public:
  explicit ZqOnItsOwnDisk(uint64_t bytes = kZqAmpleDiskBytes, ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
    if (Entered().has_value()) return;
    bool here = false;
    mSkip = ZqRunOnSmallDisk(
        bytes,
        [&here](const std::filesystem::path& disk) {
          Settle(disk);
          here = true;
        },
        network);
    mRanInItsChild = !here && !mSkip;
  }
  // In the child, a test that skipped makes its parent skip too: the fixture goes after the test.
  ~ZqOnItsOwnDisk() {
    using namespace zq_small_disk_detail;
    const char* child = std::getenv(kChildVariable);
    const char* status = std::getenv(kStatusVariable);
    if (child != nullptr && status != nullptr && CurrentTestName() == child && testing::Test::IsSkipped()) {
      WriteFile(status, kSkippedPrefix + zqtest::CurrentSkipMessages());
    }
  }
  ZqOnItsOwnDisk(const ZqOnItsOwnDisk&) = delete;
  ZqOnItsOwnDisk& operator=(const ZqOnItsOwnDisk&) = delete;

  bool RanInItsChild() const { return mRanInItsChild; }
  const std::optional<std::string>& SkipReason() const { return mSkip; }

  // In the child of a test of `suite`: settles the process on its disk now (entering it, where the
  // child was started to enter it itself) and returns true. In the parent (or when the disk cannot
  // be made, which the test then reports), false.
  static bool EnterForSuite(const std::string& suite, uint64_t bytes = kZqAmpleDiskBytes,
                            ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
    using namespace zq_small_disk_detail;
    if (Entered().has_value()) return true;
    const char* child = std::getenv(kChildVariable);
    const char* folder = std::getenv(kFolderVariable);
    if (child == nullptr || folder == nullptr || std::string(child).rfind(suite + ".", 0) != 0) return false;
    if (std::getenv(kEnterVariable) != nullptr && !EnterHere(folder, bytes, network).empty()) return false;
    Settle(folder);
    return true;
  }

 private:
  // The fresh XDG folders of this process once it has its disk.
  static std::optional<ZqScopedXdgFolders>& Entered() {
    static std::optional<ZqScopedXdgFolders> folders;
    return folders;
  }
  static void Settle(const std::filesystem::path& disk) {
    ::setenv("TMPDIR", disk.c_str(), 1);
    Entered().emplace();
  }

  std::optional<std::string> mSkip;
  bool mRanInItsChild = false;
};

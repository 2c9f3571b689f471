#pragma once

// Runs a test body on a small disk that fills up: the test's own process is started again for
// that one test, enters a new user and mount namespace (as `unshare -rm` does) and mounts a
// tmpfs of the given size on a fresh folder, which the body receives. The mount lives only in
// the namespace and goes with the process. Where the namespaces cannot be made the test skips.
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

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

enum class ZqSmallDiskNetwork {
  Host,     // the machine's network
  Private,  // a network namespace of the body's own: loopback only
};

namespace zq_small_disk_detail {

constexpr const char* kChildVariable = "ZQ_SMALL_DISK_CHILD";
constexpr const char* kFolderVariable = "ZQ_SMALL_DISK_FOLDER";
constexpr const char* kStatusVariable = "ZQ_SMALL_DISK_STATUS";

inline std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Brings the loopback interface of this process's network namespace up; the reason when it cannot.
inline std::string BringLoopbackUp() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string reason;
  if (ioctl(socket, SIOCGIFFLAGS, &request) != 0) {
    reason = std::string("cannot read the loopback's flags: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(socket, SIOCSIFFLAGS, &request) != 0) {
      reason = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    }
  }
  close(socket);
  return reason;
}

// Makes the namespaces and mounts the disk in this process; the reason when it cannot.
inline std::string SetUp(const std::string& folder, uint64_t bytes, ZqSmallDiskNetwork network) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const int privateNetwork = network == ZqSmallDiskNetwork::Private ? CLONE_NEWNET : 0;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | privateNetwork) != 0) {
    return std::string("cannot make a private mount namespace (unshare: ") + std::strerror(errno) + ")";
  }
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("cannot map the user into the private namespace: ") + std::strerror(errno);
  }
  // Nothing mounted here may reach the machine's own mount table.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("zqsmalldisk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  if (network == ZqSmallDiskNetwork::Private) return BringLoopbackUp();
  return "";
}

// The messages of the current test's skips.
inline std::string SkipMessage() {
  std::string message;
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.skipped()) message += part.message();
  }
  return message;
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
// disk (or the private network) cannot be made; otherwise the body ran in a child process whose
// failures fail this test.
inline std::optional<std::string> ZqRunOnSmallDisk(uint64_t bytes,
                                                   const std::function<void(const std::filesystem::path&)>& body,
                                                   ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
  using namespace zq_small_disk_detail;
  const std::string testName = CurrentTestName();
  const char* child = std::getenv(kChildVariable);
  const char* folder = std::getenv(kFolderVariable);
  if (child != nullptr && folder != nullptr && testName == child) {
    const std::string reason = SetUp(folder, bytes, network);
    if (!reason.empty()) {
      const char* status = std::getenv(kStatusVariable);
      if (status != nullptr) WriteFile(status, reason);
      return reason;
    }
    body(folder);
    // A body that skipped (a tool missing) makes the parent skip too rather than pass.
    if (testing::Test::IsSkipped()) {
      const char* status = std::getenv(kStatusVariable);
      if (status != nullptr) WriteFile(status, "skipped on its disk: " + SkipMessage());
    }
    return std::nullopt;
  }

  char folderPath[] = "/tmp/zq-small-disk-XXXXXX";
  if (mkdtemp(folderPath) == nullptr) return std::string("cannot make the mount folder: ") + std::strerror(errno);
  char statusPath[] = "/tmp/zq-small-disk-status-XXXXXX";
  const int statusFile = mkstemp(statusPath);
  if (statusFile < 0) {
    rmdir(folderPath);
    return std::string("cannot make a status file: ") + std::strerror(errno);
  }
  close(statusFile);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    setenv(kChildVariable, testName.c_str(), 1);
    setenv(kFolderVariable, folderPath, 1);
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
  // The mount went with the child's namespace: the folder is empty again.
  rmdir(folderPath);
  if (!reason.str().empty()) return reason.str();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed on its small disk (its output is above)";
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
// tear-down to do nothing more; SkipReason() says why the disk could not be made. A suite set-up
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
  ZqOnItsOwnDisk(const ZqOnItsOwnDisk&) = delete;
  ZqOnItsOwnDisk& operator=(const ZqOnItsOwnDisk&) = delete;

  bool RanInItsChild() const { return mRanInItsChild; }
  const std::optional<std::string>& SkipReason() const { return mSkip; }

  // In the child of a test of `suite`: gives the process its disk now and returns true. In the
  // parent (or when the disk cannot be made, which the test then reports), false.
  static bool EnterForSuite(const std::string& suite, uint64_t bytes = kZqAmpleDiskBytes,
                            ZqSmallDiskNetwork network = ZqSmallDiskNetwork::Host) {
    using namespace zq_small_disk_detail;
    if (Entered().has_value()) return true;
    const char* child = std::getenv(kChildVariable);
    const char* folder = std::getenv(kFolderVariable);
    if (child == nullptr || folder == nullptr || std::string(child).rfind(suite + ".", 0) != 0) return false;
    if (!SetUp(folder, bytes, network).empty()) return false;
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

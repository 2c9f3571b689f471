/*
 * Unmounts one volume on a worker thread and reports the result through a callback. Run starts the
 * worker, which resolves the volume path, finds the mounted device, tries udisksctl for block
 * devices and turns to umount2 if that did not succeed. The callback and the done flag are shared
 * with the worker under a mutex. The worker takes the callback out of the object before calling
 * it, because the callback may destroy the object.
 */
#include "zqf/platform/linux/ZqLinuxDiskUnmounter.h"

#include <zqf/log/ZqLog.h>

#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

bool ToolExists(const char* name) {
  const char* searchPath = std::getenv("PATH");
  // Empty entries are skipped: "/usr/local/bin::/usr/bin" searches two folders, not the current
  // one as well.
  std::istringstream folders(searchPath != nullptr ? searchPath : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Runs the tool with the arguments as given (no shell); true when it exits with 0.
bool RunTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    // The pointers lead into the strings of arguments, which must stay unchanged until the spawn
    // below.
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Keeps the program's other open files out of the child, where a file on the volume would itself
  // keep the volume busy.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and leaves no child to wait for.
  if (error != 0) {
    return false;
  }
  int status = 0;
  // Repeated when a signal interrupts it; otherwise the exit status would be lost and the child
  // left a zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal counts as failed, too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ZqLinuxDiskUnmounter::ZqLinuxDiskUnmounter(std::filesystem::path volume) : volume_(std::move(volume)) {}

ZqLinuxDiskUnmounter::~ZqLinuxDiskUnmounter() {
  if (!worker_.joinable()) {
    return;
  }
  // The callback may drop the last owner on the worker itself.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void ZqLinuxDiskUnmounter::Run(Callback callback) {
  // A second run first waits for the previous one, as assigning to a joinable std::thread
  // terminates the program. For that reason Run must not be called from the callback, where the
  // worker would join itself.
  if (worker_.joinable()) {
    worker_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
    done_ = false;
  }
  worker_ = std::thread([this] { Unmount(); });
}

bool ZqLinuxDiskUnmounter::IsDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

std::string ZqLinuxDiskUnmounter::FindMountSource(const std::filesystem::path& mountPoint) {
  const std::optional<ZqLinuxMountTable::Mount> mount = ZqLinuxMountTable::Read("/").FindMountAt(mountPoint);
  return mount ? mount->source : std::string();
}

void ZqLinuxDiskUnmounter::Unmount() {
  std::error_code error;
  // Resolves symbolic links so that the mount table is searched for the real path; on an error the
  // path is used as given.
  std::filesystem::path volume = std::filesystem::weakly_canonical(volume_, error);
  if (error) {
    volume = volume_;
  }
  const std::string device = FindMountSource(volume);
  bool unmounted = false;
  // Sources that are not device nodes, such as "tmpfs" or a network share, go straight to umount2.
  if (device.starts_with("/dev/") && ToolExists("udisksctl")) {
    unmounted = RunTool({"udisksctl", "unmount", "--no-user-interaction", "--block-device", device});
  }
  if (!unmounted) {
    // Never forced: a volume still written to stays mounted, so no recording on it is cut.
    unmounted = ::umount2(volume.c_str(), 0) == 0;
    if (!unmounted && errno == EBUSY) {
      ZqPrintWarning("Could not unmount %s: the volume is busy (files on it are still open)", volume.c_str());
    } else if (!unmounted) {
      ZqPrintWarning("Could not unmount %s: %s", volume.c_str(), std::strerror(errno));
    }
  }
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = std::move(callback_);
    // Set before the callback runs, so IsDone can be true while the callback is still at work.
    done_ = true;
  }
  // Last: the callback may release this object.
  if (callback) {
    callback(unmounted);
  }
}

#include "zqf/platform/linux/ZqLinuxProcesses.h"

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace {

std::vector<char*> ArgumentPointers(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

void WaitForStartedProgram(pid_t child, std::string program, std::function<void(bool)> ended) {
  pthread_setname_np(pthread_self(), "program waiter");
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status) && !succeeded) {
    ZqPrintWarning("%s ended with exit status %d", program.c_str(), WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    ZqPrintWarning("%s ended with signal %d", program.c_str(), WTERMSIG(status));
  }
  if (ended) ended(succeeded);
}

}  // namespace

namespace ZqLinuxProcesses {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   std::function<void(bool)> ended) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ArgumentPointers(all);
  // Nothing of this process but its standard streams reaches the program, whatever was opened
  // without O_CLOEXEC.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ZqPrintError("Cannot start %s: %s", program.c_str(), std::strerror(error));
    if (ended) ended(false);
    return false;
  }
  std::thread(WaitForStartedProgram, child, program, std::move(ended)).detach();
  return true;
}

std::vector<std::string> OwnCommandLine() {
  ZqIfstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\0', start);
    arguments.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n'\"\\") == std::string::npos) {
      text += argument;
      continue;
    }
    text += '\'';
    for (const char c : argument) {
      if (c == '\'') {
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += '\'';
  }
  return text;
}

void StartRelaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds delay) {
  // Everything the child needs is made before the fork: after it, in a process of many threads,
  // only async-signal-safe calls may be made.
  std::string path = executable.string();
  std::vector<std::string> copies = arguments;
  if (copies.empty()) copies.push_back(path);
  std::vector<char*> argv = ArgumentPointers(copies);
  struct timespec wait {};
  wait.tv_sec = static_cast<time_t>(delay.count() / 1000);
  wait.tv_nsec = static_cast<long>(delay.count() % 1000) * 1000000L;
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);

  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ZqThrowErrno(error, std::string("Cannot start the relaunch: ") + std::strerror(error));
  }
  if (child > 0) return;

  ::setsid();
  ::sigaction(SIGHUP, &ignore, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The new program must not inherit this one's sockets and files (a listening port would stay
  // taken).
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (long fd = 3; fd < openMax; ++fd) ::close(static_cast<int>(fd));
  }
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace ZqLinuxProcesses

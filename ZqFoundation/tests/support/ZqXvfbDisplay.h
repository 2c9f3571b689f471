#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// An X server without a screen (Xvfb) of the test's own, on a display number of its own, for
// tests of real windows; the destructor stops it. Started() is false, with Reason() saying why,
// when the server is missing or does not come up; such a test skips. Only the local socket is
// offered (no TCP). A server kept until the program ends (never destroyed) is made with
// endsWithLastClient: it ends when its last client, the program, goes.
//
// The server ends with the test process however that ends: by its destructor, or by SIGTERM from
// the kernel (PR_SET_PDEATHSIG) when the process dies without running it.
//
// Each server holds an exclusive lock on /tmp/zq-xvfb-<number>.lock while it runs (the server
// inherits it, so the kernel lets it go when both the server and the test have ended). Servers in
// network namespaces of their own see one another's lock files where they cannot see one
// another's sockets, so two of them never share a number; a number that a server of another
// kind holds (its lock file, a live socket, or the server refusing it), and one whose lock file
// another user's test left, is passed over.
class ZqXvfbDisplay {
 public:
  static constexpr const char* kMissing = "Xvfb is missing (Debian package xvfb)";
  // The numbers tried, in order. Servers that pick their own number take the lowest free one
  // (":0" in a network namespace of their own), so these stay clear of them.
  static constexpr int kFirstNumber = 1000;
  static constexpr int kNumbers = 1000;

  explicit ZqXvfbDisplay(int width = 1600, int height = 1000, bool endsWithLastClient = false) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      mReason = kMissing;
      return;
    }
    for (int number = kFirstNumber; number < kFirstNumber + kNumbers; ++number) {
      const Outcome outcome = TryNumber(number, width, height, endsWithLastClient);
      if (outcome != Outcome::kTaken) return;
    }
    mReason = "no free display number from :" + std::to_string(kFirstNumber) +
              " to :" + std::to_string(kFirstNumber + kNumbers - 1);
  }
  ~ZqXvfbDisplay() { End(); }
  ZqXvfbDisplay(const ZqXvfbDisplay&) = delete;
  ZqXvfbDisplay& operator=(const ZqXvfbDisplay&) = delete;

  bool Started() const { return !mDisplay.empty(); }
  const std::string& Reason() const { return mReason; }
  // ":<number>", for DISPLAY.
  const std::string& Display() const { return mDisplay; }
  // The server's process, -1 when none runs.
  pid_t Pid() const { return mPid; }

 private:
  enum class Outcome { kStarted, kTaken, kFailed };

  static std::string LockPath(int number) { return "/tmp/zq-xvfb-" + std::to_string(number) + ".lock"; }

  // Whether an X server that is not ours serves the number: a live process named in its lock
  // file (servers started without -displayfd make one), or its socket accepting connections.
  static bool ServedByAnother(int number) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    if (lock >> pid && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return true;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/.X11-unix/X%d", number);
    const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return accepted;
  }

  Outcome TryNumber(int number, int width, int height, bool endsWithLastClient) {
    const int lock = ::open(LockPath(number).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Another user's lock file (its umask took the others' write access): the number is theirs.
    if (lock < 0 && errno == EACCES) return Outcome::kTaken;
    if (lock < 0) {
      const int error = errno;
      mReason = "cannot open " + LockPath(number);
      mReason.append(": ").append(std::strerror(error));
      return Outcome::kFailed;
    }
    // A lock file stays behind when its server ends: removing it would let a second test lock a
    // new file of the same name while a first still holds the old one.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      return Outcome::kTaken;
    }
    if (ServedByAnother(number)) {
      ::close(lock);
      return Outcome::kTaken;
    }
    mLock = lock;
    const Outcome outcome = Start(number, width, height, endsWithLastClient);
    if (outcome != Outcome::kStarted) End();
    return outcome;
  }

  // The server on ":<number>"; kTaken when it refuses the number because another server listens
  // on it, kFailed with the reason when it ends for another cause before it accepts clients.
  Outcome Start(int number, int width, int height, bool endsWithLastClient) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      mReason = "cannot make a pipe";
      return Outcome::kFailed;
    }
    const int errors = ::memfd_create("zq-xvfb-errors", MFD_CLOEXEC);
    if (errors < 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      mReason = "cannot make a file for Xvfb's errors";
      return Outcome::kFailed;
    }
    const std::string display = ":" + std::to_string(number);
    const std::string fd = std::to_string(ends[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argumentText = {"/usr/bin/Xvfb", display,
                                             "-displayfd",    fd,
                                             "-screen",       "0",
                                             screen,          "-nolisten",
                                             "tcp",           endsWithLastClient ? "-terminate" : "-noreset",
                                             "+extension",    "GLX"};
    std::vector<char*> arguments;
    for (std::string& text : argumentText) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    const int keep[] = {ends[1], mLock};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    mPid = null < 0 ? -1 : ForkOnLastingThread([&] { ExecServer(parent, arguments.data(), keep, null, errors); });
    if (null >= 0) ::close(null);
    ::close(ends[1]);
    if (mPid < 0) {
      ::close(ends[0]);
      ::close(errors);
      mReason = "cannot start Xvfb";
      mPid = -1;
      return Outcome::kFailed;
    }
    // Xvfb writes the display number and a newline once it accepts clients.
    std::string named;
    char c = 0;
    for (;;) {
      const ssize_t count = ::read(ends[0], &c, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count != 1 || c == '\n') break;
      named += c;
    }
    ::close(ends[0]);
    if (named == std::to_string(number)) {
      ::close(errors);
      mDisplay = display;
      mReason.clear();
      return Outcome::kStarted;
    }
    End();  // after its exit, all it wrote is in the file
    const std::string written = Contents(errors);
    ::close(errors);
    // What Xvfb says when the number's socket is in use, in this network namespace.
    if (written.find("server already running") != std::string::npos ||
        written.find("Server is already active") != std::string::npos) {
      return Outcome::kTaken;
    }
    mReason = "Xvfb did not come up on " + display + LastLine(written);
    return Outcome::kFailed;
  }

  // Forks on a thread that lasts as long as the process and runs inChild (which must not return,
  // and may only make async-signal-safe calls) in the child; the child's pid, or -1. The kernel
  // sends a child's PR_SET_PDEATHSIG when the thread that forked it ends, not the process.
  template <typename F>
  static pid_t ForkOnLastingThread(const F& inChild) {
    struct Forker {
      std::mutex callMutex;  // one request at a time
      std::mutex mutex;
      std::condition_variable condition;
      std::function<pid_t()> request;  // guarded by mutex, empty when none waits
      pid_t answer = -1;
      bool answered = false;
    };
    // Never destroyed: its thread waits on it until the process ends.
    static Forker& forker = *[] {
      auto* made = new Forker;
      std::thread([made] {
        std::unique_lock<std::mutex> lock(made->mutex);
        for (;;) {
          made->condition.wait(lock, [made] { return static_cast<bool>(made->request); });
          made->answer = made->request();
          made->request = nullptr;
          made->answered = true;
          made->condition.notify_all();
        }
      }).detach();
      return made;
    }();
    std::lock_guard<std::mutex> call(forker.callMutex);
    std::unique_lock<std::mutex> lock(forker.mutex);
    forker.answered = false;
    forker.request = [&inChild] {
      const pid_t pid = ::fork();
      if (pid == 0) inChild();
      return pid;
    };
    forker.condition.notify_all();
    forker.condition.wait(lock, [&] { return forker.answered; });
    return forker.answer;
  }

  // In the forked child: the server gets SIGTERM when the test process ends, however it ends (a
  // crash runs no destructor). A parent that ended before the request took hold shows in getppid
  // (the child then has another). Only async-signal-safe calls.
  static void ExecServer(pid_t parent, char* const* arguments, const int (&keep)[2], int null, int errors) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // Kept across the exec: the pipe's writing end and the lock.
    for (const int fd : keep) {
      if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(127);
    }
    if (::dup2(null, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(arguments[0], arguments, environ);
    ::_exit(127);
  }

  static std::string Contents(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    off_t at = 0;
    while ((count = ::pread(fd, buffer, sizeof(buffer), at)) > 0) {
      text.append(buffer, static_cast<size_t>(count));
      at += count;
    }
    return text;
  }

  // ": <the last line that says more than its prefix>", or "" when Xvfb wrote none.
  static std::string LastLine(const std::string& written) {
    std::string last;
    size_t start = 0;
    while (start < written.size()) {
      size_t end = written.find('\n', start);
      if (end == std::string::npos) end = written.size();
      std::string line = written.substr(start, end - start);
      if (line.rfind("(EE) ", 0) == 0) line.erase(0, 5);
      if (!line.empty() && line != "(EE)" && line != "Fatal server error:") last = line;
      start = end + 1;
    }
    return last.empty() ? "" : ": " + last;
  }

  void End() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      int status = 0;
      while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
      }
      mPid = -1;
    }
    if (mLock >= 0) {
      ::close(mLock);
      mLock = -1;
    }
  }

  pid_t mPid = -1;
  int mLock = -1;
  std::string mDisplay;
  std::string mReason;
};

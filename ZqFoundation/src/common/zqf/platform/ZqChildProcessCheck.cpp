/*
 * Runs a check in a forked child, so that a crash or hang there becomes a text result instead of
 * taking down the caller. The child sends one tagged answer through a pipe and exits; the parent
 * reads until end of file or the deadline, then reaps the child and interprets its answer and exit
 * status. An empty optional means the check passed. Changes the check makes to ordinary memory
 * stay in the child.
 */
#include <zqf/platform/ZqChildProcessCheck.h>

#include <zqf/error/ZqException.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

// The first byte of the answer is the verdict; after kFault comes the fault text.
constexpr char kReadable = 'R';
constexpr char kFault = 'F';

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  // A pipe may take only part of the text per call, so the loop continues from the bytes already
  // written.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

// Exceptions become fault answers here, since unwinding further would run the caller's code a
// second time in the child.
[[noreturn]] void AnswerInChild(int fd, const std::function<std::optional<std::string>()>& check) {
  // A crash handler the program installed would report the child's crash as its own.
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(signal, SIG_DFL);
  std::string answer(1, kReadable);
  try {
    if (const std::optional<std::string> fault = check()) answer = kFault + *fault;
  } catch (const std::exception& error) {
    answer = kFault + std::string(error.what());
  } catch (...) {
    answer = kFault + std::string("unknown exception");
  }
  WriteAll(fd, answer);
  // No exit handlers and no destructors: they belong to the parent.
  ::_exit(0);
}

// Reads until the child closes its end; false when the deadline passed first.
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, std::string& answer) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // The 60-second cap keeps the value within int. A 90-second timeout polls for 60 seconds, gets
    // 0, and loops for the rest.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return true;
    if (polled == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    answer.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// A timeout of zero or less kills the child at once and reports it as unfinished.
std::optional<std::string> ZqChildProcessCheck::Run(const std::function<std::optional<std::string>()>& check,
                                                    int timeoutSeconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    ZqThrowErrno(error, "Unable to start a check process: no pipe");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    ZqThrowErrno(error, "Unable to start a check process");
  }
  if (child == 0) {
    ::close(fds[0]);
    AnswerInChild(fds[1], check);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; while it stayed open, the child's exit would not
  // produce end of file.
  std::string answer;
  const bool finished =
      ReadAnswer(fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds), answer);
  ::close(fds[0]);
  // The kill must precede waitpid, which would otherwise block on a hung child.
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal, or the parent's own SIGKILL would be reported as a crash.
  if (!finished) return "the check did not finish within " + std::to_string(timeoutSeconds) + " seconds";
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // Returns the name without its prefix, or null if unknown: signal 11 on x86 Linux reads
    // "signal 11 (SIGSEGV)".
    const char* name = ::sigabbrev_np(signal);
    return "the check ended with signal " + std::to_string(signal) + " (SIG" + (name != nullptr ? name : "?") + ")";
  }
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // An empty answer counts as failure even with status 0, as when the check itself calls exit(0).
  if (exitStatus != 0 || answer.empty()) return "the check ended with exit status " + std::to_string(exitStatus);
  if (answer[0] == kReadable) return std::nullopt;
  return answer.substr(1);
}

#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// An X server without a screen (Xvfb) of the test's own, on a display number it picks itself, for
// tests of real windows; the destructor stops it. Started() is false, with Reason() saying why,
// when the server is missing or does not come up; such a test skips. Only the local socket is
// offered (no TCP). A server kept until the program ends (never destroyed) is made with
// endsWithLastClient: it ends when its last client, the program, goes.
class ZqXvfbDisplay {
 public:
  static constexpr const char* kMissing = "Xvfb is missing (Debian package xvfb)";

  explicit ZqXvfbDisplay(int width = 1600, int height = 1000, bool endsWithLastClient = false) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      mReason = kMissing;
      return;
    }
    // Servers started at once in network namespaces of their own take the same display number,
    // and one of them may end on writing that number's keyboard file: it is started again.
    for (int attempt = 0; attempt < kAttempts && !Start(width, height, endsWithLastClient); ++attempt) {
    }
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
  static constexpr int kAttempts = 5;

  // One server; false, with the reason, when it ends before it names its display.
  bool Start(int width, int height, bool endsWithLastClient) {
    int ends[2];
    if (::pipe(ends) != 0) {
      mReason = "cannot make a pipe";
      return false;
    }
    const std::string fd = std::to_string(ends[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argumentText = {
        "/usr/bin/Xvfb", "-displayfd", fd,
        "-screen",       "0",          screen,
        "-nolisten",     "tcp",        endsWithLastClient ? "-terminate" : "-noreset",
        "+extension",    "GLX"};
    std::vector<char*> arguments;
    for (std::string& text : argumentText) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawn(&mPid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
      ::close(ends[0]);
      mReason = "cannot start Xvfb";
      mPid = -1;
      return false;
    }
    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ends[0]);
    if (number.empty()) {
      mReason = "Xvfb did not come up";
      End();
      return false;
    }
    mDisplay = ":" + number;
    mReason.clear();
    return true;
  }

  void End() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      int status = 0;
      ::waitpid(mPid, &status, 0);
      mPid = -1;
    }
  }

  pid_t mPid = -1;
  std::string mDisplay;
  std::string mReason;
};

#pragma once

#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A program started by a test with extra environment variables, its standard error going to a
// file, and its standard output to another when one is given (else nowhere). The destructor kills
// it if it still runs.
class ZqChildProcess {
 public:
  ZqChildProcess(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment,
                 std::filesystem::path errorFile, std::filesystem::path outputFile = {})
      : mErrorFile(std::move(errorFile)), mOutputFile(std::move(outputFile)) {
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) {
      argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) {
      environment.emplace_back(*variable);  // the given ones come first and win
    }
    std::vector<char*> envp;
    for (std::string& text : environment) {
      envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (mOutputFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, mOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, mErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      throw std::runtime_error("cannot start " + program);
    }
  }
  ~ZqChildProcess() {
    if (!mStatus) {
      ::kill(mPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  ZqChildProcess(const ZqChildProcess&) = delete;
  ZqChildProcess& operator=(const ZqChildProcess&) = delete;

  void Signal(int signal) const { ::kill(mPid, signal); }
  pid_t Pid() const { return mPid; }

  // The exit status once the program has ended within the guard time; -1 for a program ended
  // by a signal (Errors() then names it); nothing when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!mStatus) {
      int status = 0;
      const pid_t done = ::waitpid(mPid, &status, WNOHANG);
      if (done == mPid) {
        mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) {
          mEnding = SignalEnding(WTERMSIG(status), WCOREDUMP(status));
        }
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return mStatus;
  }

  // What the program wrote to standard error so far, and once a signal has ended it (as Wait
  // found), a last line naming the signal: a failure's output tells a crash from a kill. The
  // crash reports of the folder given to KeepCrashReportsOf follow it, with the stack the program
  // wrote there as it crashed.
  std::string Errors() const {
    std::string errors = ZqTestTempFolder::ReadFile(mErrorFile) + mEnding;
    if (mEnding.empty() || mCrashReports.empty()) return errors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mCrashReports, error)) {
      errors += "[crash report " + entry.path().filename().string() + "]\n" + ZqTestTempFolder::ReadFile(entry.path());
    }
    return errors;
  }
  // The folder where the program writes its crash reports (its state folder's DiagnosticReports).
  void KeepCrashReportsOf(std::filesystem::path folder) { mCrashReports = std::move(folder); }

  // That last line: "[ended by signal 11 (SIGSEGV: Segmentation fault), core dumped]".
  static std::string SignalEnding(int signal, bool coreDumped) {
    const char* name = ::sigabbrev_np(signal);
    const char* text = ::sigdescr_np(signal);
    return "\n[ended by signal " + std::to_string(signal) + " (SIG" + (name ? name : "?") + ": " +
           (text ? text : "unknown signal") + ")" + (coreDumped ? ", core dumped" : "") + "]\n";
  }
  // What it wrote to standard output so far; empty without an output file.
  std::string Output() const { return mOutputFile.empty() ? std::string() : ZqTestTempFolder::ReadFile(mOutputFile); }

  // Waits (at most the guard time) until standard error holds the text.
  bool WaitForError(const std::string& text, std::chrono::seconds guard = std::chrono::seconds(20)) const {
    return ZqWaitUntil([&] { return Errors().find(text) != std::string::npos; }, guard);
  }

  // The variables that put a program's XDG data, state and config folders below `folder`, with
  // the desktop (where the recordings folder lies by default) there too: the config folder's
  // user folders file names it, as the user's real desktop is no test's.
  static std::vector<std::string> XdgEnvironment(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "config");
    std::ofstream(folder / "config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"" << (folder / "desktop").string() << "\"\n";
    return {"XDG_STATE_HOME=" + (folder / "state").string(), "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CONFIG_HOME=" + (folder / "config").string()};
  }

 private:
  std::filesystem::path mErrorFile;
  std::filesystem::path mOutputFile;
  std::filesystem::path mCrashReports;
  pid_t mPid = -1;
  std::optional<int> mStatus;
  std::string mEnding;
};

// How often `part` occurs in `text`, overlapping occurrences included.
inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

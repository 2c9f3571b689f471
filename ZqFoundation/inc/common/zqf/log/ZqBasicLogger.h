#pragma once

#include <zqf/log/ZqLog.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zqf::Logging {

// Internal level of a line: 0 message, 1 warning, 2 error.
enum Level : int { Message = 0, Warning = 1, Error = 2 };

// A caller's format must be shorter than this.
constexpr size_t kMaxMessageSize = 384;

// A logger with up to three handlers: the console (standard error), a rolling log file and one
// custom function. One mutex serialises every line and every setter, so lines never interleave.
// The process-wide one behind ZqPrintMessage & co. is GetInstance(); tests may make their own.
class BasicLogger {
 public:
  // The process-wide logger, created on first use; it stays usable until the process ends.
  static BasicLogger& GetInstance();

  // Starts with the console handler taking every line.
  BasicLogger();
  // Stops the logger's thread and closes the open log file.
  ~BasicLogger();
  BasicLogger(const BasicLogger&) = delete;
  BasicLogger& operator=(const BasicLogger&) = delete;

  // Logs one line. A format of kMaxMessageSize characters or more stops the program. Never throws.
  void Log(Level level, const char* format, va_list args) noexcept;
  void Print(Level level, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));

  // 0 or below removes the handler, 1 to 3 installs it, above 3 throws std::invalid_argument.
  void SetConsoleLevel(ZqPrintLevel level);
  ZqPrintLevel GetConsoleLevel() const;
  // Installs (or replaces, closing its file) the log-file handler. Files are named
  // "<UTC start time>-<processId>-<executableStem>.log" inside `folder`, readable by the user
  // alone (files 0600; the folder is made 0700, or narrowed to it when the first file starts);
  // the first line that reaches the handler opens one. Warnings and errors are forced to disk
  // (fdatasync) before their call returns; messages reach the file within 20 ms, written out by
  // a thread of the logger's own (started by the first message), so that a reader following the
  // file sees them and a killed process loses at most the last 20 ms. Levels as for the console.
  void SetLogFileLevel(ZqPrintLevel level, const std::filesystem::path& folder, const std::string& executableStem,
                       int processId);
  ZqPrintLevel GetLogFileLevel() const;
  // Takes every line with its full text; an empty function removes it. It runs under the
  // logger's mutex: it must neither log nor wait for a thread that logs. A handler set starts a
  // fresh fold, so its first line is never counted as a repeat of a line it did not see.
  void SetCustomHandler(std::function<void(Level, const std::string&)> handler);

  // Where console lines and the logger's own notices go; standard error by default.
  void SetConsoleStream(std::FILE* stream);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
// Moves an entry at `path` aside to the next free "<stem>-<n><extension>" name in its folder.
// File-system errors throw.
void RenameExistingLogFileIfItExists(const std::filesystem::path& path);
// "<stem>-<n><extension>" with n one above the largest number already following "<stem>-".
std::filesystem::path createNewUniqueName(const std::filesystem::path& path);
}  // namespace detail

}  // namespace zqf::Logging

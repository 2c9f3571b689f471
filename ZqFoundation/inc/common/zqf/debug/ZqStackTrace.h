#pragma once

#include <string>
#include <vector>

// The calling thread's name and call chain, captured at construction.
class ZqStackTrace {
 public:
  static constexpr const char* kEmptyStackStr = "<stack is empty, probably corrupt>";

  ZqStackTrace();

  // "Thread '<name>'\n Backtrace\n" then one "    |-"/"    `-" line per frame.
  std::string AsString() const;
  // Logs AsString() as one message.
  void Print() const;
  // The thread's name followed by "[<id>]".
  const std::string& GetThreadName() const { return threadName_; }
  const std::vector<std::string>& GetFrames() const { return frames_; }

 private:
  std::string threadName_;
  std::vector<std::string> frames_;
};

#pragma once

#include <memory>
#include <string>
#include <vector>

// The calling thread's name and call chain, captured at construction. A plain value: it never
// changes after construction and may be copied to any thread. Construction keeps only the return
// addresses; their symbols are looked up the first time the frames are read, which any number of
// threads may do at once. Copies share that lookup.
class ZqStackTrace {
 public:
  static constexpr const char* kEmptyStackStr = "<stack is empty, probably corrupt>";

  // Captures the calling thread's name and call chain. Never throws on its own.
  ZqStackTrace();
  // A trace made of given parts.
  ZqStackTrace(std::string threadName, std::vector<std::string> frames);

  // "Thread '<name>'\n Backtrace\n" then one "    |-"/"    `-" line per frame.
  std::string AsString() const;
  // Logs AsString() as one message.
  void Print() const;
  // The thread's name followed by "[<id>]".
  const std::string& GetThreadName() const { return threadName_; }
  // Innermost call first, at most 127 lines.
  const std::vector<std::string>& GetFrames() const;

  // Turns the system's symbol lines ("module(symbol+0xoff) [0xaddr]", innermost first, the
  // first two belonging to the capture) into frame lines. A line of another form ends the list
  // as "Raw: " followed by the line.
  static std::vector<std::string> MakeFrameLines(const std::vector<std::string>& symbolLines);

 private:
  struct Frames;

  std::string threadName_;
  // Null only in a trace moved from.
  std::shared_ptr<Frames> frames_;
};

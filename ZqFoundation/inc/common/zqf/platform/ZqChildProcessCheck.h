#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs a check in a forked child process, so that a crash inside it (a library reading a damaged
// memory-mapped file) ends the child and not the caller. The check sees a copy of the caller's
// memory and must not touch handles that a forked process may not share (an open LMDB
// environment: open the files anew instead). Any thread; blocks until the child has answered.
class ZqChildProcessCheck {
 public:
  // Seconds a check may run before it is taken as hung.
  static constexpr int kDefaultTimeoutSeconds = 300;

  // The check's answer: nothing when it found no fault, else its text; an exception in the check
  // gives its what(). A child that dies gives "the check ended with signal <n> (<name>)", one
  // that exits without answering "the check ended with exit status <n>", one that runs longer
  // than the timeout is killed and gives "the check did not finish within <n> seconds". Throws
  // ZqException of the errno's kind when no child can be started.
  static std::optional<std::string> Run(const std::function<std::optional<std::string>()>& check,
                                        int timeoutSeconds = kDefaultTimeoutSeconds);
};

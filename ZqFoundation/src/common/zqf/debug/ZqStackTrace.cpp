// Provisional: captures nothing yet; the full capture replaces this file.
#include <zqf/debug/ZqStackTrace.h>

#include <zqf/log/ZqLog.h>

ZqStackTrace::ZqStackTrace() = default;

std::string ZqStackTrace::AsString() const {
  std::string text = "Thread '" + threadName_ + "'\n Backtrace\n";
  for (size_t i = 0; i < frames_.size(); ++i) {
    text += (i + 1 < frames_.size() ? "    |-" : "    `-") + frames_[i] + "\n";
  }
  return text;
}

void ZqStackTrace::Print() const { ZqPrintMessage("%s", AsString().c_str()); }

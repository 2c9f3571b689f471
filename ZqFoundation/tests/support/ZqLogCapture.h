#pragma once

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Collects the log lines written while it lives, through the custom log function.
class ZqLogCapture {
 public:
  ZqLogCapture() {
    SetCustomLogger([this](ZqPrintLevel level, const std::string& line) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        levels_.push_back(level);
      }
      added_.notify_all();
    });
  }
  ~ZqLogCapture() { SetCustomLogger({}); }

  ZqLogCapture(const ZqLogCapture&) = delete;
  ZqLogCapture& operator=(const ZqLogCapture&) = delete;

  // Lines containing text.
  std::size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  // Lines of the level (3 message, 2 warning, 1 error) containing text.
  std::size_t CountAt(ZqPrintLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (levels_[i] == level && lines_[i].find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // Every line so far, in order.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Waits (at most a generous guard time) until a line contains text.
  bool WaitFor(const std::string& text, std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, guard, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
  std::vector<ZqPrintLevel> levels_;
};

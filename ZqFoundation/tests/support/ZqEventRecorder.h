#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The texts that a test's slots note, in the order noted, from any thread.
class ZqEventRecorder {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents.size();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mEvents;
};

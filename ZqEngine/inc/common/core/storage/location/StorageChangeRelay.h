#pragma once

#include <zqf/platform/ZqStorageManager.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <functional>
#include <memory>

// Hands the platform storage manager's reports of a changed drive list on to connected
// callbacks, on the reporting thread. A report under way when the relay goes reaches no one.
class StorageChangeRelay {
 public:
  explicit StorageChangeRelay(std::shared_ptr<ZqStorageManager> storage);
  ~StorageChangeRelay();
  StorageChangeRelay(const StorageChangeRelay&) = delete;
  StorageChangeRelay& operator=(const StorageChangeRelay&) = delete;

  ZqScopedConnection Connect(const std::function<void()>& callback);

 private:
  std::shared_ptr<ZqStorageManager> mStorage;
  std::shared_ptr<ZqSignal<void()>> mChanged;
  uint64_t mSubscription = 0;
};

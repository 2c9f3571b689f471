/*
 * Passes the storage manager's drive change notices on to a signal of its own. The subscription
 * holds that signal weakly, so a notice that comes after the relay is gone does nothing. Without a
 * storage manager, Connect still works but nothing fires.
 */
#include <core/storage/location/StorageChangeRelay.h>

#include <utility>

StorageChangeRelay::StorageChangeRelay(std::shared_ptr<ZqStorageManager> storage)
    : mStorage(std::move(storage)), mChanged(std::make_shared<ZqSignal<void()>>()) {
  if (!mStorage) return;
  std::weak_ptr<ZqSignal<void()>> changed = mChanged;
  mSubscription = mStorage->SubscribeToDrivesChanged([changed] {
    // The locked pointer keeps the signal alive until its slots have returned.
    if (const auto signal = changed.lock()) (*signal)();
  });
}

StorageChangeRelay::~StorageChangeRelay() {
  if (mStorage) mStorage->UnsubscribeFromDrivesChanged(mSubscription);
}

ZqScopedConnection StorageChangeRelay::Connect(const std::function<void()>& callback) {
  return ZqScopedConnection::Create(mChanged->connect(callback));
}

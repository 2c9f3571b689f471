#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Buffers of one layout handed out again once their last holder lets them go: a producer that
// fills a fresh buffer for every frame and hands it to another thread (an encoder's queue)
// otherwise writes into memory that the system maps in page by page, and frees it on that
// thread. Up to `kept` released buffers are kept for the next Take; more are freed. The contents
// of a taken buffer are whatever its last holder left.
//
// Threads: Take on any thread; the buffers may be released on any thread, also after the pool
// has gone.
template <typename T>
class RecyclingPool {
 public:
  // `make` makes a new buffer when none is kept; it is called on Take's thread.
  RecyclingPool(std::function<std::unique_ptr<T>()> make, size_t kept)
      : mMake(std::move(make)), mState(std::make_shared<State>(kept)) {}
  ~RecyclingPool() {
    // Buffers still out keep the state; the kept ones go now, those out when they are released.
    std::vector<std::unique_ptr<T>> kept;
    std::lock_guard lock(mState->mutex);
    kept.swap(mState->free);
    mState->open = false;
  }
  RecyclingPool(const RecyclingPool&) = delete;
  RecyclingPool& operator=(const RecyclingPool&) = delete;

  // A kept buffer, or a new one when none is kept.
  std::shared_ptr<T> Take() {
    std::unique_ptr<T> buffer;
    {
      std::lock_guard lock(mState->mutex);
      if (!mState->free.empty()) {
        buffer = std::move(mState->free.back());
        mState->free.pop_back();
      }
    }
    if (!buffer) buffer = mMake();
    // The buffer comes back, if it may, when its last holder lets go.
    return std::shared_ptr<T>(buffer.release(), [state = mState](T* released) {
      std::unique_ptr<T> owned(released);
      std::lock_guard lock(state->mutex);
      if (state->open && state->free.size() < state->kept) state->free.push_back(std::move(owned));
    });
  }
  // Released buffers kept now.
  size_t KeptCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->free.size();
  }

 private:
  struct State {
    explicit State(size_t keptCount) : kept(keptCount) {}
    const size_t kept;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<T>> free;
    // Until the pool goes: later releases free their buffer.
    bool open = true;
  };

  const std::function<std::unique_ptr<T>()> mMake;
  std::shared_ptr<State> mState;
};

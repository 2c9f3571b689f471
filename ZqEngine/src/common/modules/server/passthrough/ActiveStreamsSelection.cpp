/*
 * Hands frames from a producing thread to a sink on a pool thread, through a ring guarded by one
 * mutex and one condition variable. Push fills the ring, RunWorker empties it, and Finish or
 * Cancel changes the state that both of them wait on. Done is stored by the worker alone, so
 * WaitUntilDone returns only if StartWorker was called and the state has left Running.
 */
#include "ActiveStreamsSelection.h"

#include <core/stream/block/StreamsSelection.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <utility>

ActiveStreamsSelection::ActiveStreamsSelection(Sink sink, int64_t id) : mSink(std::move(sink)), mId(id) {}

void ActiveStreamsSelection::StartWorker() {
  // The task holds its own reference, so the object outlives an owner that lets go while the
  // worker still runs.
  auto self = shared_from_this();
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction([self] { self->RunWorker(); }, "Relay selection");
}

void ActiveStreamsSelection::SetSelection(std::shared_ptr<StreamsSelection> selection) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSelection = std::move(selection);
}

std::shared_ptr<StreamsSelection> ActiveStreamsSelection::GetSelection() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSelection;
}

void ActiveStreamsSelection::Push(ZqWebSocketMessageParts frame) {
  std::unique_lock<std::mutex> lock(mMutex);
  const uint64_t size = frame.Size();
  // With 3 MiB in the ring a 2 MiB frame waits, as 5 MiB would pass the limit of 4; a 5 MiB frame
  // goes in only once the ring is empty.
  mChanged.wait(lock, [this, size] {
    return (mRing.size() < kRingFrames && (mRing.empty() || mRingBytes + size <= kRingBytes)) ||
           mState.load() != Running;
  });
  if (mState.load() != Running) return;
  mRingBytes += size;
  mRing.push_back(std::move(frame));
  // The worker waits only for an empty ring.
  if (mRing.size() == 1) mChanged.notify_all();
}

void ActiveStreamsSelection::Finish() {
  std::lock_guard<std::mutex> lock(mMutex);
  int32_t expected = Running;
  // The exchange succeeds only from Running, so a late finish cannot undo a cancel.
  mState.compare_exchange_strong(expected, Finished);
  mChanged.notify_all();
}

void ActiveStreamsSelection::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  int32_t state = mState.load();
  while (state != Done && !mState.compare_exchange_weak(state, Cancelled)) {
  }
  mChanged.notify_all();
}

void ActiveStreamsSelection::WaitUntilDone() {
  std::unique_lock<std::mutex> lock(mMutex);
  mChanged.wait(lock, [this] { return mState.load() == Done; });
}

void ActiveStreamsSelection::RunWorker() {
  static constexpr const char* kSignature = "void ActiveStreamsSelection::RunWorker()";
  const auto hand = [this](ZqWebSocketMessageParts frame) {
    try {
      mSink(std::move(frame), *this);
    } catch (const std::exception& e) {
      ZqPrintMessage("%s : %s", kSignature, e.what());
    }
  };
  // The worker takes what the ring holds at once and hands it over outside the lock, so that
  // the reading goes on meanwhile; a cancel stops it between two frames.
  std::deque<ZqWebSocketMessageParts> taken;
  std::unique_lock<std::mutex> lock(mMutex);
  while (true) {
    mChanged.wait(lock, [this] { return !mRing.empty() || mState.load() != Running; });
    if (mState.load() != Running) break;
    taken.swap(mRing);
    mRingBytes = 0;
    // The reading may be waiting for room.
    mChanged.notify_all();
    lock.unlock();
    // Tests for Cancelled and not for Running: frames already taken are still handed over after a
    // finish.
    while (!taken.empty() && mState.load() != Cancelled) {
      hand(std::move(taken.front()));
      taken.pop_front();
    }
    taken.clear();
    lock.lock();
  }
  if (mState.load() == Finished) {
    while (!mRing.empty()) {
      auto frame = std::move(mRing.front());
      mRing.pop_front();
      mRingBytes -= frame.Size();
      lock.unlock();
      hand(std::move(frame));
      lock.lock();
    }
  }
  // The mutex is held here, so a thread in WaitUntilDone cannot miss the change.
  mState.store(Done);
  mChanged.notify_all();
}

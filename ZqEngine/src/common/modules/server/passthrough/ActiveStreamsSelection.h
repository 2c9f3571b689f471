#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/websocket/ZqWebSocket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class StreamsSelection;

// One running selection of a relay connection: the frames its reading produces wait in a ring
// of at most 2000 frames and 4 MiB (at least one frame) until its worker (a task of the internal
// pool) hands them to the sink. A full ring holds the selection's reading back, so that the
// reading stays a little ahead of the client and reuses the memory of the blocks sent. States: running, finished (its
// last block was framed), cancelled, done (the worker has stopped; final).
class ActiveStreamsSelection : public std::enable_shared_from_this<ActiveStreamsSelection> {
 public:
  enum State : int32_t { Running = 0, Finished = 1, Cancelled = 2, Done = 3 };
  static constexpr size_t kRingFrames = 2000;
  static constexpr uint64_t kRingBytes = uint64_t{4} << 20;
  // Takes one frame of the selection (which it may hold while the selection runs).
  using Sink = std::function<void(ZqWebSocketMessageParts, const ActiveStreamsSelection&)>;

  ActiveStreamsSelection(Sink sink, int64_t id);
  // Posts the worker.
  void StartWorker();

  int64_t GetId() const { return mId; }
  void SetSelection(std::shared_ptr<StreamsSelection> selection);
  std::shared_ptr<StreamsSelection> GetSelection() const;
  State GetState() const { return static_cast<State>(mState.load()); }

  // The frame writer's push: waits while the ring is full and the selection runs; a frame of a
  // selection that no longer runs is dropped.
  void Push(ZqWebSocketMessageParts frame);
  // Running becomes finished: the worker hands over what the ring holds, then is done.
  void Finish();
  // Running or finished becomes cancelled: the worker stops, leaving the ring.
  void Cancel();
  void WaitUntilDone();

 private:
  void RunWorker();

  const Sink mSink;
  const int64_t mId;
  std::atomic<int32_t> mState{Running};
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<ZqWebSocketMessageParts> mRing;
  uint64_t mRingBytes = 0;  // under mMutex
  std::shared_ptr<StreamsSelection> mSelection;
};

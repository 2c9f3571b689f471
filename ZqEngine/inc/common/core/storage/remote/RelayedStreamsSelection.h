#pragma once

#include <core/stream/block/StreamsSelection.h>

#include <condition_variable>
#include <functional>
#include <mutex>

// A selection whose blocks the relay server sends on request. Processing sends the request
// (the start function) and the relay reader hands the blocks in as they arrive: DeliverBlock for
// each, Finish after the last, Wake when the server reports the selection cancelled or the
// connection ends.
class RelayedStreamsSelection : public StreamsSelection {
 public:
  static constexpr const char* kProcessTwice =
      "virtual void RelayedStreamsSelection::ProcessBlocks(std::function<void (StreamDataBlockPtr)>) cannot be "
      "called more than once.";
  static constexpr const char* kMaxCountAfterStart =
      "virtual void RelayedStreamsSelection::SetMaxBlockCount(int64_t) cannot set max block count after processing "
      "has started.";

  RelayedStreamsSelection(std::function<void()> start, std::function<void()> cancel);

  // Blocks until the last block has been delivered or the selection was woken.
  void ProcessBlocks(BlockFunction blockFunction) override;
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override;
  // The blocks and then the completion function run on the relay reader's thread.
  void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override;
  // Stored only: the server sends the whole range.
  void SetMaxBlockCount(int64_t maxBlockCount) override;
  void SetBlockFilter(BlockFilter filter) override;
  void SetCallback(Callback callback) override;
  Callback& GetCallback() override { return mCallback; }
  // Asks the server to stop; nothing once complete. The waiting caller is woken by Wake.
  void Cancel() override;

  void DeliverBlock(StreamDataBlockPtr block);
  void Finish();
  void Wake();

  bool IsComplete() const;
  bool IsCancelled() const;
  int64_t GetMaxBlockCount() const;

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mComplete = false;
  bool mCancelled = false;
  bool mStarted = false;
  bool mWoken = false;
  int64_t mMaxBlockCount = -1;
  std::function<void()> mStart;
  std::function<void()> mCancel;
  BlockFunction mBlockFunction;
  std::function<void()> mCompletion;
  BlockFilter mFilter;
  Callback mCallback;
};

#pragma once

// A selection that serves blocks from memory and a seekable source over blocks held in memory,
// for the tests of seekable and compound sources.

#include "StreamGroupTestFakes.h"

#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Delivers the blocks it was given, in their order; processed once (a second processing throws
// std::runtime_error "FakeMemorySelection: already processed"). Counts its live instances in
// liveCount when given one.
class FakeMemorySelection : public StreamsSelection {
 public:
  explicit FakeMemorySelection(std::vector<StreamDataBlockPtr> blocks, std::atomic<int>* liveCount = nullptr)
      : blocks_(std::move(blocks)), liveCount_(liveCount) {
    if (liveCount_) {
      ++*liveCount_;
    }
  }
  ~FakeMemorySelection() override {
    // The last holder may let go on the delivering thread itself (from a block function).
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else if (worker_.joinable()) {
      worker_.join();
    }
    if (liveCount_) {
      --*liveCount_;
    }
  }

  void ProcessBlocks(BlockFunction blockFunction) override {
    BeginProcessing();
    Deliver(blockFunction);
  }
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override {
    BeginProcessing();
    Deliver([&consumer](StreamDataBlockPtr block) { consumer.DataReady(std::move(block)); });
  }
  void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override {
    BeginProcessing();
    worker_ = std::thread([this, blockFunction = std::move(blockFunction), completion = std::move(completion)] {
      Deliver(blockFunction);
      if (completion) {
        completion();
      }
    });
  }
  void SetMaxBlockCount(int64_t maxBlockCount) override { maxBlockCount_ = maxBlockCount; }
  void SetCallback(Callback callback) override { callback_ = std::move(callback); }
  Callback& GetCallback() override { return callback_; }
  void Cancel() override { cancelled_ = true; }

  bool Cancelled() const { return cancelled_; }
  int64_t MaxBlockCount() const { return maxBlockCount_; }
  size_t BlockCount() const { return blocks_.size(); }

 private:
  void BeginProcessing() {
    if (processed_.exchange(true)) {
      throw std::runtime_error("FakeMemorySelection: already processed");
    }
  }
  void Deliver(const BlockFunction& blockFunction) {
    int64_t delivered = 0;
    for (const auto& block : blocks_) {
      if (cancelled_ || (maxBlockCount_ > 0 && delivered >= maxBlockCount_)) {
        return;
      }
      blockFunction(block);
      ++delivered;
    }
  }

  std::vector<StreamDataBlockPtr> blocks_;
  std::atomic<int>* liveCount_;
  std::atomic<bool> processed_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> maxBlockCount_{0};
  Callback callback_;
  std::thread worker_;
};

// The blocks of some streams, by sample time; a window [from, to) selects the blocks whose
// sample time lies at or after from and before to, in ascending sample time.
class MemoryBlockStore {
 public:
  void Add(const FakeBlockSource& stream, long long timestampNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(stream.Block(timestampNs));
  }
  void Add(StreamDataBlockPtr block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  std::vector<StreamDataBlockPtr> Select(const std::set<StreamIdentifier>& streams, ZqTimestamp from,
                                         ZqTimestamp to) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StreamDataBlockPtr> selected;
    for (const auto& block : blocks_) {
      const auto time = block->GetSampleTimestamp();
      if (streams.count(block->GetStreamIdentifier()) != 0 && from <= time && time < to) {
        selected.push_back(block);
      }
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const auto& a, const auto& b) { return a->GetSampleTimestamp() < b->GetSampleTimestamp(); });
    return selected;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StreamDataBlockPtr> blocks_;
};

// A seekable source over blocks in memory: its groups are fake groups the test adds, its
// selections serve the stored blocks of the window; it records the windows asked for.
class FakeSeekableSource : public SeekableStreamGroupSource {
 public:
  FakeSeekableSource(ZqTimestamp start, ZqTimestamp end) : start_(start), end_(end), current_(start) {}

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "fake-seekable"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return GroupOfType("FakeRecording"); }
  bool IsSeekable() const override { return true; }

  ZqTimestamp GetStartPosition() const override { return start_; }
  ZqTimestamp GetEndPosition() const override { return end_; }
  ZqTimestamp GetCurrentPosition() const override { return current_; }
  void Start() override {}
  void Stop() override {}
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    current_ = position;
    if (completion) {
      completion();
    }
  }
  void Rewind() override { JumpToPosition(GetStartPosition(), {}); }
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp::DistantPast(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp::DistantFuture(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange) override { return false; }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    windows.emplace_back(from, to);
    return std::make_shared<FakeMemorySelection>(store.Select(streams, from, to));
  }

  // Adds the group at the next group index.
  template <typename Group>
  std::shared_ptr<Group> AddGroup(std::shared_ptr<Group> group) {
    group->SetGroupIndex(GetInputStreamGroups().size());
    AddInputStreamGroup(group);
    return group;
  }

  // Publishes the stored blocks of the stream stamped inside the range, as a playing
  // recording's trigger does, and moves the position to the range's end.
  bool PlayStored(FakeBlockSource& stream, ZqTimeRange range) {
    for (const auto& block : store.Select({stream.GetStreamIdentifier()}, range.GetStart(), range.GetEnd())) {
      stream.PublishBlock(block);
    }
    current_ = range.GetEnd();
    return true;
  }

  MemoryBlockStore store;
  std::vector<ZqTimeRange> windows;
  ZqTimestamp start_;
  ZqTimestamp end_;
  ZqTimestamp current_;
};

// Seconds as a timestamp.
inline ZqTimestamp AtSeconds(double seconds) { return ZqTimestamp(static_cast<long long>(seconds * 1e9 + 0.5)); }
inline long long Nanoseconds(double seconds) { return static_cast<long long>(seconds * 1e9 + 0.5); }

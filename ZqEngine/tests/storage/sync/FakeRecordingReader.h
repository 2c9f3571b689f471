#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// A recording held in memory: groups with their attributes and stream attributes, and blocks
// in recording order (by timestamp, then group, then stream). Each block carries 4 bytes.
// Reading can be held (Hold/Release) so that a fill of the synchroniser stops between two blocks,
// and can fail at a given block. Like every reader, used from one thread at a time; the hold and
// the counters may be used from any thread.
class FakeRecordingReader : public MultiplexedInputStreams {
 public:
  struct Group {
    ZqKeyValueList attributes;
    std::vector<ZqKeyValueList> streams;
  };

  FakeRecordingReader(std::vector<Group> groups, std::vector<BlockIdentifier> blocks, ZqTimestamp start,
                      ZqTimestamp end)
      : mGroups(std::move(groups)), mBlocks(std::move(blocks)), mStart(start), mEnd(end) {
    std::stable_sort(mBlocks.begin(), mBlocks.end(), [](const BlockIdentifier& a, const BlockIdentifier& b) {
      return a.sampleTimestamp < b.sampleTimestamp ||
             (a.sampleTimestamp == b.sampleTimestamp && a.streamIdentifier < b.streamIdentifier);
    });
  }

  void Open(const std::string&) override {}
  void Close() override { ++closed; }

  uint64_t GetStreamGroupCount() override { return mGroups.size(); }
  uint64_t GetStreamCount(uint64_t groupIndex) override { return mGroups.at(groupIndex).streams.size(); }
  ZqKeyValueList GetSourceAttributes() override { return sourceAttributes; }
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override { return mGroups.at(groupIndex).attributes; }
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override {
    return mGroups.at(identifier.groupIndex).streams.at(identifier.streamIndex);
  }

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override {
    const BlockIdentifier identifier = GetIdentifierForNextBlock();
    if (failAt >= 0 && mNext == static_cast<size_t>(failAt)) {
      failAt = -1;
      throw std::runtime_error(failure);
    }
    ++mNext;
    ++blocksRead;
    return std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{identifier, ZqHeapDataBlock::Create(4, std::nullopt)});
  }
  BlockIdentifier GetIdentifierForNextBlock() override {
    WaitWhileHeld();
    if (mNext >= mBlocks.size()) {
      ThrowEndOfStream();
    }
    return mBlocks[mNext];
  }
  void SkipNextBlock() override {
    GetIdentifierForNextBlock();
    ++mNext;
  }
  void SetReadPosition(const ZqTimestamp& timestamp) override {
    mNext = static_cast<size_t>(std::find_if(mBlocks.begin(), mBlocks.end(),
                                             [&](const BlockIdentifier& b) { return b.sampleTimestamp >= timestamp; }) -
                                mBlocks.begin());
  }
  ZqTimestamp GetStartTimestamp() override { return mStart; }
  ZqTimestamp GetEndTimestamp() override { return mEnd; }
  ZqTimestamp GetCurrentTimestamp() override {
    return mNext < mBlocks.size() ? mBlocks[mNext].sampleTimestamp : mEnd;
  }

  // Reading stops before the next block until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(mHoldMutex);
    mHeld = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mHoldMutex);
      mHeld = false;
    }
    mHoldChanged.notify_all();
  }

  ZqKeyValueList sourceAttributes;
  // The index of the block whose read throws std::runtime_error(failure), once; -1: none.
  long failAt = -1;
  std::string failure = "read failed";
  std::atomic<int> closed{0};
  std::atomic<int> blocksRead{0};

 private:
  void WaitWhileHeld() {
    std::unique_lock<std::mutex> lock(mHoldMutex);
    mHoldChanged.wait(lock, [this] { return !mHeld; });
  }

  std::vector<Group> mGroups;
  std::vector<BlockIdentifier> mBlocks;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  size_t mNext = 0;
  std::mutex mHoldMutex;
  std::condition_variable mHoldChanged;
  bool mHeld = false;
};

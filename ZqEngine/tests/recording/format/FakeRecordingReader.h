#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A recording held in memory: groups with their attributes and stream attributes, and blocks
// in recording order (by timestamp, then group, then stream). A block's data is its number within
// its stream (int64_t, native order), so a test sees which block it was handed; the data of one
// stream may be fixed instead. Reading can be held (Hold/Release) so that a fill of the synchroniser stops between two
// blocks, or held only at a given block (HoldAt: a disk slower than the clock from there on), and can fail at a given
// block or skip past its end without a word. Like every reader, used from one thread at a time; the hold and the
// counters may be used from any thread.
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
    std::map<std::pair<uint64_t, uint64_t>, int64_t> counts;
    for (const BlockIdentifier& block : mBlocks) {
      mNumbers.push_back(counts[{block.streamIdentifier.groupIndex, block.streamIdentifier.streamIndex}]++);
    }
  }

  // Every stream has one block per period from start on, blockCount blocks in all; the
  // recording ends one period after its last blocks.
  FakeRecordingReader(std::vector<Group> groups, ZqTimestamp start, ZqTimeInterval blockPeriod, int64_t blockCount)
      : FakeRecordingReader(groups, EveryPeriod(groups, start, blockPeriod, blockCount), start,
                            start + blockPeriod * double(blockCount)) {}

  // Every block of the stream carries these bytes instead of its number.
  void SetStreamData(StreamIdentifier stream, std::shared_ptr<const ZqDataBlock> data) {
    mFixedStream = stream;
    mFixedData = std::move(data);
  }

  // The block number a block of this reader carries; -1 for other data.
  static int64_t NumberOf(const std::shared_ptr<const ZqDataBlock>& data) {
    int64_t number = -1;
    if (data && data->Size() == sizeof number) {
      std::memcpy(&number, data->Data(), sizeof number);
    }
    return number;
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
    if (mReadDelay.count() > 0) {
      std::this_thread::sleep_for(mReadDelay);
    }
    if (failAt >= 0 && mNext == static_cast<size_t>(failAt)) {
      failAt = -1;
      throw ZqException(ZqErrorKind::Io, failure);
    }
    const int64_t number = mNumbers[mNext];
    ++mNext;
    ++blocksRead;
    std::shared_ptr<const ZqDataBlock> data = mFixedData && identifier.streamIdentifier == mFixedStream
                                                  ? mFixedData
                                                  : ZqHeapDataBlock::CreateByCopyingData(&number, sizeof number);
    return std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{identifier, data});
  }
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override {
    while (GetIdentifierForNextBlock().streamIdentifier != identifier) {
      ++mNext;
    }
    return ReadNextBlock();
  }
  BlockIdentifier GetIdentifierForNextBlock() override {
    WaitWhileHeld();
    if (mNext >= mBlocks.size()) {
      ThrowEndOfStream();
    }
    return mBlocks[mNext];
  }
  void SkipNextBlock() override {
    if (skipsPastTheEnd && mNext >= mBlocks.size()) {
      ++skips;
      return;
    }
    GetIdentifierForNextBlock();
    ++mNext;
    ++skips;
  }
  void SetReadPosition(const ZqTimestamp& timestamp) override {
    ++seeks;
    if (!seekFailure.empty()) {
      throw ZqException(ZqErrorKind::Io, seekFailure);
    }
    mNext = static_cast<size_t>(std::find_if(mBlocks.begin(), mBlocks.end(),
                                             [&](const BlockIdentifier& b) { return b.sampleTimestamp >= timestamp; }) -
                                mBlocks.begin());
  }
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override {
    ++seeks;
    const auto found = std::find_if(mBlocks.begin(), mBlocks.end(), [&](const BlockIdentifier& b) {
      return b.sampleTimestamp == identifier.sampleTimestamp && b.streamIdentifier == identifier.streamIdentifier;
    });
    if (found == mBlocks.end()) {
      throw std::runtime_error("FakeRecordingReader: no such block");
    }
    mNext = static_cast<size_t>(found - mBlocks.begin());
  }
  // Every read (and skip) takes this long from then on (a slow disk).
  void SetReadDelay(std::chrono::nanoseconds delay) { mReadDelay = delay; }
  ZqTimestamp GetStartTimestamp() override { return mStart; }
  ZqTimestamp GetEndTimestamp() override { return mEnd; }
  ZqTimestamp GetCurrentTimestamp() override { return mNext < mBlocks.size() ? mBlocks[mNext].sampleTimestamp : mEnd; }

  // Reading stops before the next block until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(mHoldMutex);
    mHeld = true;
  }
  // Reading stops before the block of that index (in recording order, in any pass) until Release
  // or another HoldAt, which moves the stop.
  void HoldAt(size_t index) {
    {
      std::lock_guard<std::mutex> lock(mHoldMutex);
      mHoldAt = index;
    }
    mHoldChanged.notify_all();
  }
  // Reading stops before the next block once `count` more blocks have been read, until Release or
  // another HoldAfter (a reader slower than the clock, let on block by block).
  void HoldAfter(int count) {
    {
      std::lock_guard<std::mutex> lock(mHoldMutex);
      mHoldAfterRead = blocksRead.load() + count;
    }
    mHoldChanged.notify_all();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mHoldMutex);
      mHeld = false;
      mHoldAt = kNoBlock;
      mHoldAfterRead = kNoCount;
    }
    mHoldChanged.notify_all();
  }

  ZqKeyValueList sourceAttributes;
  // The index of the block whose read fails once as a read of the disk does (ZqException of kind
  // Io with the text `failure`); -1: none.
  long failAt = -1;
  std::string failure = "read failed";
  // When not empty, every SetReadPosition fails as a read of the disk does (ZqException of kind Io
  // with the text `seekFailure`).
  std::string seekFailure;
  // A skip at the end returns instead of throwing (a reader that never says it got there).
  bool skipsPastTheEnd = false;
  // Calls that waited for Release.
  std::atomic<int> heldCalls{0};
  std::atomic<int> closed{0};
  std::atomic<int> blocksRead{0};
  std::atomic<int> seeks{0};
  std::atomic<int> skips{0};

 private:
  static std::vector<BlockIdentifier> EveryPeriod(const std::vector<Group>& groups, ZqTimestamp start,
                                                  ZqTimeInterval period, int64_t count) {
    std::vector<BlockIdentifier> blocks;
    for (int64_t k = 0; k < count; ++k) {
      for (uint64_t g = 0; g < groups.size(); ++g) {
        for (uint64_t s = 0; s < groups[g].streams.size(); ++s) {
          blocks.push_back(BlockIdentifier{StreamIdentifier{g, s}, start + period * double(k)});
        }
      }
    }
    return blocks;
  }

  void WaitWhileHeld() {
    std::unique_lock<std::mutex> lock(mHoldMutex);
    const auto held = [this] { return mHeld || mNext == mHoldAt || blocksRead.load() >= mHoldAfterRead; };
    if (held()) {
      ++heldCalls;
    }
    mHoldChanged.wait(lock, [&] { return !held(); });
  }

  std::vector<Group> mGroups;
  std::vector<BlockIdentifier> mBlocks;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  std::vector<int64_t> mNumbers;
  size_t mNext = 0;
  StreamIdentifier mFixedStream;
  std::shared_ptr<const ZqDataBlock> mFixedData;
  std::mutex mHoldMutex;
  std::condition_variable mHoldChanged;
  bool mHeld = false;
  static constexpr size_t kNoBlock = SIZE_MAX;
  size_t mHoldAt = kNoBlock;  // under mHoldMutex
  static constexpr int kNoCount = INT32_MAX;
  int mHoldAfterRead = kNoCount;  // under mHoldMutex
  std::chrono::nanoseconds mReadDelay{0};
};

#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/MultiplexedStreamBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A recording reader held in memory: every stream has one block per block period from the start
// timestamp on; blocks are ordered by timestamp, then group, then stream. A block's data is its
// block number (int64_t, native order), so a test sees which block it was handed; the data of a
// stream may be fixed instead. Counts the reader operations that move the read position.
class FakeRecordingReader : public MultiplexedInputStreams {
 public:
  struct Group {
    ZqKeyValueList attributes;
    std::vector<ZqKeyValueList> streams;
  };

  FakeRecordingReader(std::vector<Group> groups, ZqTimestamp start, ZqTimeInterval blockPeriod, int64_t blockCount)
      : mGroups(std::move(groups)), mStart(start), mPeriod(blockPeriod), mBlockCount(blockCount) {
    for (uint64_t g = 0; g < mGroups.size(); ++g) {
      for (uint64_t s = 0; s < mGroups[g].streams.size(); ++s) {
        mStreams.push_back(StreamIdentifier{g, s});
      }
    }
  }

  // Every block of the stream carries these bytes instead of its number.
  void SetStreamData(StreamIdentifier stream, std::shared_ptr<const ZqDataBlock> data) {
    mFixedStream = stream;
    mFixedData = std::move(data);
  }

  void Open(const std::string&) override {}
  void Close() override {}

  uint64_t GetStreamGroupCount() override { return mGroups.size(); }
  uint64_t GetStreamCount(uint64_t group) override { return mGroups.at(group).streams.size(); }
  ZqKeyValueList GetGroupAttributes(uint64_t group) override { return mGroups.at(group).attributes; }
  ZqKeyValueList GetStreamAttributes(StreamIdentifier id) override {
    return mGroups.at(id.groupIndex).streams.at(id.streamIndex);
  }

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier id) override {
    while (mPosition < End() && Stream(mPosition) != id) {
      ++mPosition;
    }
    if (mPosition >= End()) {
      ThrowEndOfStream();
    }
    const int64_t number = mPosition / int64_t(mStreams.size());
    ++mPosition;
    std::shared_ptr<const ZqDataBlock> data = mFixedData && id == mFixedStream
                                                  ? mFixedData
                                                  : ZqHeapDataBlock::CreateByCopyingData(&number, sizeof number);
    return std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{id, mStart + mPeriod * double(number)}, data});
  }
  BlockIdentifier GetIdentifierForNextBlock() override {
    if (mPosition >= End()) {
      ThrowEndOfStream();
    }
    return BlockIdentifier{Stream(mPosition), TimestampOf(mPosition)};
  }
  void SkipNextBlock() override {
    if (mPosition >= End()) {
      ThrowEndOfStream();
    }
    ++mPosition;
    ++skips;
  }
  void SetReadPosition(const ZqTimestamp& timestamp) override {
    ++seeks;
    mPosition = 0;
    while (mPosition < End() && TimestampOf(mPosition) < timestamp) {
      ++mPosition;
    }
  }
  ZqTimestamp GetStartTimestamp() override { return mStart; }
  ZqTimestamp GetEndTimestamp() override { return mStart + mPeriod * double(mBlockCount); }
  ZqTimestamp GetCurrentTimestamp() override {
    return mPosition < End() ? TimestampOf(mPosition) : GetEndTimestamp();
  }

  int seeks = 0;
  int skips = 0;

  // The block number a block of this reader carries.
  static int64_t NumberOf(const std::shared_ptr<const ZqDataBlock>& data) {
    int64_t number = -1;
    if (data && data->Size() == sizeof number) {
      std::memcpy(&number, data->Data(), sizeof number);
    }
    return number;
  }

 private:
  int64_t End() const { return mBlockCount * int64_t(mStreams.size()); }
  StreamIdentifier Stream(int64_t position) const { return mStreams[size_t(position % int64_t(mStreams.size()))]; }
  ZqTimestamp TimestampOf(int64_t position) const {
    return mStart + mPeriod * double(position / int64_t(mStreams.size()));
  }

  std::vector<Group> mGroups;
  std::vector<StreamIdentifier> mStreams;
  ZqTimestamp mStart;
  ZqTimeInterval mPeriod;
  int64_t mBlockCount;
  int64_t mPosition = 0;
  StreamIdentifier mFixedStream;
  std::shared_ptr<const ZqDataBlock> mFixedData;
};

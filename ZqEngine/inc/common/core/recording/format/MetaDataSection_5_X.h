#pragma once

#include <core/stream/block/StreamIdentifier.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class MetaDataSection_5_X;
class ZqInputStream;
class ZqOutputStream;

// One stream of a recording: its identity, the block identifier that marks its blocks in the
// slices (-1 until it is given one), its attributes and its fixed block size (0: varying).
class StreamMetaData_5_X {
 public:
  explicit StreamMetaData_5_X(StreamIdentifier identifier) : mIdentifier(identifier) {}

  void Init(int64_t blockIdentifier) {
    mBlockIdentifier = blockIdentifier;
    mInitialized = true;
  }
  int64_t GetStreamBlockIdentifier() const { return mBlockIdentifier; }
  StreamIdentifier GetStreamIdentifier() const { return mIdentifier; }
  uint64_t GetGroupIndex() const { return mIdentifier.groupIndex; }
  uint64_t GetStreamIndex() const { return mIdentifier.streamIndex; }
  void SetAttributes(const ZqKeyValueList& attributes) { mAttributes = attributes; }
  const ZqKeyValueList& GetAttributes() const { return mAttributes; }
  void SetBlockSize(int64_t size) { mBlockSize = size; }
  int64_t GetBlockSize() const { return mBlockSize; }
  bool HasFixedBlockSize() const { return mBlockSize > 0; }

 private:
  StreamIdentifier mIdentifier;
  int64_t mBlockIdentifier = -1;
  bool mInitialized = false;
  ZqKeyValueList mAttributes;
  int64_t mBlockSize = 0;
};

// One stream group: its attributes and its streams in index order.
class StreamGroupMetaData_5_X {
 public:
  using Streams = std::vector<std::shared_ptr<StreamMetaData_5_X>>;

  StreamGroupMetaData_5_X(uint64_t groupIndex, MetaDataSection_5_X* section)
      : mGroupIndex(groupIndex), mSection(section) {}

  // Once: creates streams 0 .. count-1, each given the section's next block identifier.
  void SetStreamCount(uint64_t count);
  // The stream of the next index with a stored block identifier (reading a file).
  void AddStream(uint64_t streamIndex, int64_t blockIdentifier, int64_t blockSize);
  void StreamAddingComplete() { mInitialized = true; }
  // std::range_error for an index outside the group.
  std::shared_ptr<StreamMetaData_5_X> GetStreamMetaData(uint64_t streamIndex) const;

  uint64_t GetGroupIndex() const { return mGroupIndex; }
  uint64_t GetStreamCount() const { return mStreams.size(); }
  const ZqKeyValueList& GetAttributes() const { return mAttributes; }
  void SetAttributes(const ZqKeyValueList& attributes) { mAttributes = attributes; }
  bool IsInitialized() const { return mInitialized; }
  Streams::const_iterator StreamsBegin() const { return mStreams.begin(); }
  Streams::const_iterator StreamsEnd() const { return mStreams.end(); }

 private:
  uint64_t mGroupIndex;
  ZqKeyValueList mAttributes;
  Streams mStreams;
  bool mInitialized = false;
  MetaDataSection_5_X* mSection;
};

// The metadata section of a 5.1 recording in memory: source attributes, groups, streams and the
// map from block identifiers to streams. Holds no lock; its owner serialises the calls.
class MetaDataSection_5_X {
 public:
  MetaDataSection_5_X() = default;
  virtual ~MetaDataSection_5_X() = default;
  MetaDataSection_5_X(const MetaDataSection_5_X&) = delete;
  MetaDataSection_5_X& operator=(const MetaDataSection_5_X&) = delete;

  void SetSourceAttributes(const ZqKeyValueList& attributes) { mSourceAttributes = attributes; }
  const ZqKeyValueList& GetSourceAttributes() const { return mSourceAttributes; }
  // Once (also for 0).
  void SetStreamGroupCount(uint64_t count);
  uint64_t GetStreamGroupCount() const { return mGroups.size(); }
  void SetStreamCount(uint64_t groupIndex, uint64_t count);
  void InitStream(const std::shared_ptr<StreamMetaData_5_X>& stream);
  void InitStream(const std::shared_ptr<StreamMetaData_5_X>& stream, int64_t blockIdentifier);
  std::shared_ptr<StreamGroupMetaData_5_X> GetGroupMetaData(uint64_t groupIndex) const;
  std::shared_ptr<StreamMetaData_5_X> GetStreamMetaData(StreamIdentifier identifier) const;
  // std::runtime_error for an identifier no stream has.
  std::shared_ptr<StreamMetaData_5_X> GetStreamMetaData(int64_t blockIdentifier) const;
  // Null for an identifier no stream has.
  const StreamMetaData_5_X* FindStreamMetaData(int64_t blockIdentifier) const;
  bool AllStreamsAreInitialized() const;

  void WriteSectionBody(ZqOutputStream& out) const;
  // Parses a body ending at `endPosition` of the stream (-1: unchecked); returns the read
  // position at its end.
  int64_t ReadSectionBody(ZqInputStream& in, int64_t endPosition);

 private:
  void ParseGroupSourceHeader(ZqInputStream& in);
  void ParseStreamGroupHeader(ZqInputStream& in);
  void ParseStreamHeader(ZqInputStream& in);

  ZqKeyValueList mSourceAttributes;
  std::vector<std::shared_ptr<StreamGroupMetaData_5_X>> mGroups;
  std::map<int64_t, std::shared_ptr<StreamMetaData_5_X>> mIdentifierMap;
  bool mGroupCountSet = false;
  int64_t mNextBlockIdentifier = 16;
};

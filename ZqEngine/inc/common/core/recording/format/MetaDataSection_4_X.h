#pragma once

#include <core/stream/block/StreamIdentifier.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class MetaDataSection_4_X;
class ZqInputStream;
class ZqOutputStream;

// One stream of a 4.x recording: its identity, the block identifier that marks its block records
// (16 or more), its attributes and its fixed block size (0: varying).
class StreamMetaData_4_X {
 public:
  StreamMetaData_4_X(StreamIdentifier identifier, int64_t blockIdentifier)
      : mIdentifier(identifier), mBlockIdentifier(blockIdentifier) {}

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
  int64_t mBlockIdentifier;
  ZqKeyValueList mAttributes;
  int64_t mBlockSize = 0;
};

// One stream group of a 4.x recording: its attributes and its streams in index order.
class StreamGroupMetaData_4_X {
 public:
  using Streams = std::vector<std::shared_ptr<StreamMetaData_4_X>>;

  StreamGroupMetaData_4_X(uint64_t groupIndex, MetaDataSection_4_X* section)
      : mGroupIndex(groupIndex), mSection(section) {}

  // Once ("StreamGroupMetaData::SetStreamCount should only be called once"): creates streams 0 to
  // count-1, each taking the section's next block identifier.
  void SetStreamCount(uint64_t count);
  // std::range_error "StreamGroupMetaData_4_X::GetStreamMetaData() stream index out of range".
  std::shared_ptr<StreamMetaData_4_X> GetStreamMetaData(uint64_t streamIndex) const;

  uint64_t GetGroupIndex() const { return mGroupIndex; }
  uint64_t GetStreamCount() const { return mStreams.size(); }
  const ZqKeyValueList& GetAttributes() const { return mAttributes; }
  void SetAttributes(const ZqKeyValueList& attributes) { mAttributes = attributes; }
  const Streams& GetStreams() const { return mStreams; }

 private:
  friend class MetaDataSection_4_X;

  uint64_t mGroupIndex;
  ZqKeyValueList mAttributes;
  Streams mStreams;
  bool mStreamCountSet = false;
  MetaDataSection_4_X* mSection;
};

// The metadata section of a 4.x recording in memory: the source attributes, the stream groups
// with their streams, and the block identifiers handed out to streams (16 for the first stream
// created, then 17, 18 ... in creation order across all groups; 0 to 15 mark table records).
// Holds no lock; its owner serialises the calls.
class MetaDataSection_4_X {
 public:
  static constexpr int64_t kFirstBlockIdentifier = 16;

  explicit MetaDataSection_4_X(int minorVersion) : mMinorVersion(minorVersion) {}
  MetaDataSection_4_X(const MetaDataSection_4_X&) = delete;
  MetaDataSection_4_X& operator=(const MetaDataSection_4_X&) = delete;

  int GetMinorVersion() const { return mMinorVersion; }
  void SetSourceAttributes(const ZqKeyValueList& attributes) { mSourceAttributes = attributes; }
  const ZqKeyValueList& GetSourceAttributes() const { return mSourceAttributes; }
  // Once ("MetaDataSection_4_X::SetStreamGroupCount should only be called once"): groups 0 to
  // count-1 with empty attributes.
  void SetStreamGroupCount(uint64_t count);
  uint64_t GetStreamGroupCount() const { return mGroups.size(); }
  // Fails before SetStreamGroupCount, with std::range_error for a group out of range, and for a
  // second call for one group.
  void SetStreamCount(uint64_t groupIndex, uint64_t count);
  // std::range_error "MetaDataSection_4_X::GetGroupMetaData stream group index out range".
  std::shared_ptr<StreamGroupMetaData_4_X> GetGroupMetaData(uint64_t groupIndex) const;
  // std::range_error for a group or stream index out of range.
  std::shared_ptr<StreamMetaData_4_X> GetStreamMetaData(StreamIdentifier identifier) const;
  // Null for an identifier no stream has.
  const StreamMetaData_4_X* FindStreamMetaData(int64_t blockIdentifier) const;

  // At the stream's write position: the byte 0 and the source attributes as a binary key-value
  // list; per group in index order the byte 1, the group index (varuint) and its attributes,
  // each group followed by its streams: the byte 2, group index, stream index, block identifier
  // and block size (four varuints) and the stream attributes.
  void WriteSectionBody(ZqOutputStream& out) const;
  // Parses a body of `length` bytes at the stream's read position into an empty section.
  // ZqException (InvalidInput) naming what is wrong: an unknown record type, indexes out of
  // order, a block identifier below 16 or used twice, a list longer than the body.
  void ReadSectionBody(ZqInputStream& in, int64_t length);

 private:
  friend class StreamGroupMetaData_4_X;

  std::shared_ptr<StreamMetaData_4_X> AddStream(StreamGroupMetaData_4_X& group, int64_t blockIdentifier);

  int mMinorVersion;
  ZqKeyValueList mSourceAttributes;
  std::vector<std::shared_ptr<StreamGroupMetaData_4_X>> mGroups;
  std::map<int64_t, std::shared_ptr<StreamMetaData_4_X>> mIdentifierMap;
  bool mGroupCountSet = false;
  int64_t mNextBlockIdentifier = kFirstBlockIdentifier;
};

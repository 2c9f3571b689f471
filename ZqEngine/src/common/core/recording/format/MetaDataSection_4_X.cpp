#include <core/recording/format/MetaDataSection_4_X.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqValue.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace meta4x {

constexpr uint8_t kSourceHeader = 0;
constexpr uint8_t kGroupHeader = 1;
constexpr uint8_t kStreamHeader = 2;

[[noreturn]] void ThrowBadBody(const std::string& what) {
  throw ZqException(ZqErrorKind::InvalidInput, "MetaDataSection_4_X::ReadSectionBody() " + what);
}

// Reads within the body that ends at `end`: nothing beyond it is taken.
class BodyReader {
 public:
  BodyReader(ZqInputStream& in, int64_t end) : mIn(in), mEnd(end) {}

  int64_t Left() const { return mEnd - mIn.GetReadPosition(); }

  uint8_t Byte() {
    if (Left() < 1) ThrowBadBody("the body ends inside a record");
    uint8_t value = 0;
    mIn.Read(&value, 1);
    return value;
  }

  int64_t VarUint() {
    const uint8_t first = Byte();
    if (first == 0) ThrowBadBody("a number of more than eight bytes");
    const int length = __builtin_clz(static_cast<unsigned>(first)) - 23;  // 1 for 1xxxxxxx ... 8 for 00000001
    uint64_t value = first & (0xFFu >> length);
    for (int index = 1; index < length; ++index) value = (value << 8) | Byte();
    return static_cast<int64_t>(value);
  }

  // A binary key-value list: its signed 64-bit length, then that many bytes.
  ZqKeyValueList List() {
    if (Left() < 8) ThrowBadBody("the body ends inside a key-value list");
    uint8_t lengthBytes[8];
    mIn.Read(lengthBytes, 8);
    int64_t length = 0;
    std::memcpy(&length, lengthBytes, 8);
    if (length < 0 || length > Left()) ThrowBadBody("a key-value list longer than the body");
    std::vector<uint8_t> bytes(static_cast<size_t>(8 + length));
    std::memcpy(bytes.data(), lengthBytes, 8);
    if (length > 0) mIn.Read(bytes.data() + 8, length);
    ZqValue value = ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size());
    if (value.GetValueType() != ZqValue::ZqValueType::KeyValueList)
      ThrowBadBody("attributes that are no key-value list");
    return std::move(value).GetKeyValueList();
  }

 private:
  ZqInputStream& mIn;
  int64_t mEnd;
};

void WriteByte(ZqOutputStream& out, uint8_t value) { out.Write(&value, 1); }

}  // namespace meta4x

void StreamGroupMetaData_4_X::SetStreamCount(uint64_t count) {
  if (mStreamCountSet)
    throw ZqException(ZqErrorKind::InvalidInput, "StreamGroupMetaData::SetStreamCount should only be called once");
  for (uint64_t index = 0; index < count; ++index) mSection->AddStream(*this, -1);
  mStreamCountSet = true;
}

std::shared_ptr<StreamMetaData_4_X> StreamGroupMetaData_4_X::GetStreamMetaData(uint64_t streamIndex) const {
  if (streamIndex >= mStreams.size()) {
    throw std::range_error("StreamGroupMetaData_4_X::GetStreamMetaData() stream index out of range");
  }
  return mStreams[streamIndex];
}

void MetaDataSection_4_X::SetStreamGroupCount(uint64_t count) {
  if (mGroupCountSet) {
    throw ZqException(ZqErrorKind::InvalidInput, "MetaDataSection_4_X::SetStreamGroupCount should only be called once");
  }
  for (uint64_t index = 0; index < count; ++index) {
    mGroups.push_back(std::make_shared<StreamGroupMetaData_4_X>(index, this));
  }
  mGroupCountSet = true;
}

void MetaDataSection_4_X::SetStreamCount(uint64_t groupIndex, uint64_t count) {
  if (!mGroupCountSet) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "MetaDataSection_4_X::SetStreamCount cannot be called before SetStreamGroupCount");
  }
  if (groupIndex >= mGroups.size()) {
    throw std::range_error("MetaDataSection_4_X::SetStreamCount stream group index out of range");
  }
  mGroups[groupIndex]->SetStreamCount(count);
}

std::shared_ptr<StreamMetaData_4_X> MetaDataSection_4_X::AddStream(StreamGroupMetaData_4_X& group,
                                                                   int64_t blockIdentifier) {
  if (blockIdentifier < 0) blockIdentifier = mNextBlockIdentifier++;
  auto stream =
      std::make_shared<StreamMetaData_4_X>(StreamIdentifier{group.mGroupIndex, group.mStreams.size()}, blockIdentifier);
  group.mStreams.push_back(stream);
  mIdentifierMap[blockIdentifier] = stream;
  return stream;
}

std::shared_ptr<StreamGroupMetaData_4_X> MetaDataSection_4_X::GetGroupMetaData(uint64_t groupIndex) const {
  if (groupIndex >= mGroups.size()) {
    throw std::range_error("MetaDataSection_4_X::GetGroupMetaData stream group index out range");
  }
  return mGroups[groupIndex];
}

std::shared_ptr<StreamMetaData_4_X> MetaDataSection_4_X::GetStreamMetaData(StreamIdentifier identifier) const {
  return GetGroupMetaData(identifier.groupIndex)->GetStreamMetaData(identifier.streamIndex);
}

const StreamMetaData_4_X* MetaDataSection_4_X::FindStreamMetaData(int64_t blockIdentifier) const {
  const auto found = mIdentifierMap.find(blockIdentifier);
  return found == mIdentifierMap.end() ? nullptr : found->second.get();
}

void MetaDataSection_4_X::WriteSectionBody(ZqOutputStream& out) const {
  meta4x::WriteByte(out, meta4x::kSourceHeader);
  ZqBinaryWriter::WriteKeyValueList(mSourceAttributes, &out);
  for (const auto& group : mGroups) {
    meta4x::WriteByte(out, meta4x::kGroupHeader);
    ZqVariLengthUint::Write(static_cast<long long>(group->GetGroupIndex()), &out);
    ZqBinaryWriter::WriteKeyValueList(group->GetAttributes(), &out);
    for (const auto& stream : group->GetStreams()) {
      meta4x::WriteByte(out, meta4x::kStreamHeader);
      ZqVariLengthUint::Write(static_cast<long long>(stream->GetGroupIndex()), &out);
      ZqVariLengthUint::Write(static_cast<long long>(stream->GetStreamIndex()), &out);
      ZqVariLengthUint::Write(stream->GetStreamBlockIdentifier(), &out);
      ZqVariLengthUint::Write(stream->GetBlockSize(), &out);
      ZqBinaryWriter::WriteKeyValueList(stream->GetAttributes(), &out);
    }
  }
}

void MetaDataSection_4_X::ReadSectionBody(ZqInputStream& in, int64_t length) {
  using meta4x::ThrowBadBody;
  if (mGroupCountSet || !mGroups.empty()) ThrowBadBody("the section is not empty");
  meta4x::BodyReader body(in, in.GetReadPosition() + length);
  if (body.Byte() != meta4x::kSourceHeader) ThrowBadBody("the body does not begin with the source header");
  mSourceAttributes = body.List();
  while (body.Left() > 0) {
    const uint8_t type = body.Byte();
    if (type == meta4x::kGroupHeader) {
      const int64_t index = body.VarUint();
      if (index != static_cast<int64_t>(mGroups.size())) ThrowBadBody("a stream group out of order");
      auto group = std::make_shared<StreamGroupMetaData_4_X>(static_cast<uint64_t>(index), this);
      group->SetAttributes(body.List());
      group->mStreamCountSet = true;
      mGroups.push_back(std::move(group));
    } else if (type == meta4x::kStreamHeader) {
      const int64_t groupIndex = body.VarUint();
      const int64_t streamIndex = body.VarUint();
      const int64_t blockIdentifier = body.VarUint();
      const int64_t blockSize = body.VarUint();
      if (mGroups.empty() || groupIndex != static_cast<int64_t>(mGroups.size()) - 1) {
        ThrowBadBody("a stream outside the last stream group");
      }
      StreamGroupMetaData_4_X& group = *mGroups.back();
      if (streamIndex != static_cast<int64_t>(group.GetStreamCount())) ThrowBadBody("a stream out of order");
      if (blockIdentifier < kFirstBlockIdentifier || mIdentifierMap.contains(blockIdentifier)) {
        ThrowBadBody("the stream block identifier " + std::to_string(blockIdentifier) + " is reserved or used twice");
      }
      const auto stream = AddStream(group, blockIdentifier);
      stream->SetBlockSize(blockSize);
      stream->SetAttributes(body.List());
    } else {
      ThrowBadBody("unexpected section type " + std::to_string(type));
    }
  }
  mGroupCountSet = true;
}

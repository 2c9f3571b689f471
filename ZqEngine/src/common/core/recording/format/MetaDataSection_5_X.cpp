#include <core/recording/format/MetaDataSection_5_X.h>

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

namespace {

constexpr uint8_t kSourceHeader = 0;
constexpr uint8_t kGroupHeader = 1;
constexpr uint8_t kStreamHeader = 2;
constexpr uint8_t kEndOfBody = 16;

void WriteByte(ZqOutputStream& out, uint8_t value) { out.Write(&value, 1); }

void WriteList(ZqOutputStream& out, const ZqKeyValueList& list) { ZqBinaryWriter::WriteKeyValueList(list, &out); }

// A list in the binary form: its 8-byte length, then that many bytes. The length is checked
// against what the stream holds before anything is allocated.
ZqKeyValueList ReadList(ZqInputStream& in) {
  uint8_t lengthBytes[8];
  in.Read(lengthBytes, 8);
  uint64_t length = 0;
  std::memcpy(&length, lengthBytes, 8);
  const int64_t total = in.Length();
  if (total >= 0 && length > static_cast<uint64_t>(total - in.GetReadPosition())) {
    throw std::runtime_error("MetaDataSection_5_X: key-value list longer than the section");
  }
  std::vector<uint8_t> bytes(8 + length);
  std::memcpy(bytes.data(), lengthBytes, 8);
  if (length > 0) in.Read(bytes.data() + 8, static_cast<int64_t>(length));
  ZqValue value = ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size());
  if (value.GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    throw std::runtime_error("MetaDataSection_5_X: attributes are not a key-value list");
  }
  return std::move(value).GetKeyValueList();
}

uint8_t ParseTypeField(ZqInputStream& in) {
  uint8_t type = 0;
  in.Read(&type, 1);
  return type;
}

}  // namespace

void StreamGroupMetaData_5_X::SetStreamCount(uint64_t count) {
  if (mInitialized) throw std::runtime_error("StreamGroupMetaData::SetStreamCount should only be called once");
  for (uint64_t index = 0; index < count; ++index) {
    auto stream = std::make_shared<StreamMetaData_5_X>(StreamIdentifier{mGroupIndex, index});
    mStreams.push_back(stream);
    mSection->InitStream(stream);
  }
  mInitialized = true;
}

void StreamGroupMetaData_5_X::AddStream(uint64_t streamIndex, int64_t blockIdentifier, int64_t blockSize) {
  if (streamIndex != mStreams.size())
    throw std::runtime_error("StreamGroupMetaData_5_X::AddStream Invalid stream index");
  auto stream = std::make_shared<StreamMetaData_5_X>(StreamIdentifier{mGroupIndex, streamIndex});
  mStreams.push_back(stream);
  mSection->InitStream(stream, blockIdentifier);
  stream->SetBlockSize(blockSize);
}

std::shared_ptr<StreamMetaData_5_X> StreamGroupMetaData_5_X::GetStreamMetaData(uint64_t streamIndex) const {
  if (streamIndex >= mStreams.size()) {
    throw std::range_error("StreamGroupMetaData_5_X::GetStreamMetaData() stream index out of range");
  }
  return mStreams[streamIndex];
}

void MetaDataSection_5_X::SetStreamGroupCount(uint64_t count) {
  if (mGroupCountSet) throw std::runtime_error("MetaDataSection_5_X::SetStreamGroupCount should only be called once");
  for (uint64_t index = 0; index < count; ++index) {
    mGroups.push_back(std::make_shared<StreamGroupMetaData_5_X>(index, this));
  }
  mGroupCountSet = true;
}

void MetaDataSection_5_X::SetStreamCount(uint64_t groupIndex, uint64_t count) {
  if (!mGroupCountSet) {
    throw std::runtime_error("MetaDataSection_5_X::SetStreamCount cannot be called before SetStreamGroupCount");
  }
  if (groupIndex >= mGroups.size()) {
    throw std::range_error("MetaDataSection_5_X::SetStreamCount stream group index out of range");
  }
  mGroups[groupIndex]->SetStreamCount(count);
}

void MetaDataSection_5_X::InitStream(const std::shared_ptr<StreamMetaData_5_X>& stream) {
  InitStream(stream, mNextBlockIdentifier++);
}

void MetaDataSection_5_X::InitStream(const std::shared_ptr<StreamMetaData_5_X>& stream, int64_t blockIdentifier) {
  stream->Init(blockIdentifier);
  mIdentifierMap[blockIdentifier] = stream;
}

std::shared_ptr<StreamGroupMetaData_5_X> MetaDataSection_5_X::GetGroupMetaData(uint64_t groupIndex) const {
  if (groupIndex >= mGroups.size()) {
    throw std::range_error("MetaDataSection_5_X::GetGroupMetaData stream group index out range");
  }
  return mGroups[groupIndex];
}

std::shared_ptr<StreamMetaData_5_X> MetaDataSection_5_X::GetStreamMetaData(StreamIdentifier identifier) const {
  return GetGroupMetaData(identifier.groupIndex)->GetStreamMetaData(identifier.streamIndex);
}

std::shared_ptr<StreamMetaData_5_X> MetaDataSection_5_X::GetStreamMetaData(int64_t blockIdentifier) const {
  const auto found = mIdentifierMap.find(blockIdentifier);
  if (found == mIdentifierMap.end()) {
    throw std::runtime_error("MetaDataSection_5_X::GetStreamMetaData Couldn't get StreamMetaDataPtr for id " +
                             std::to_string(blockIdentifier));
  }
  return found->second;
}

const StreamMetaData_5_X* MetaDataSection_5_X::FindStreamMetaData(int64_t blockIdentifier) const {
  const auto found = mIdentifierMap.find(blockIdentifier);
  return found == mIdentifierMap.end() ? nullptr : found->second.get();
}

bool MetaDataSection_5_X::AllStreamsAreInitialized() const {
  for (const auto& group : mGroups) {
    if (!group->IsInitialized()) return false;
  }
  return true;
}

void MetaDataSection_5_X::WriteSectionBody(ZqOutputStream& out) const {
  WriteByte(out, kSourceHeader);
  WriteList(out, mSourceAttributes);
  for (const auto& group : mGroups) {
    WriteByte(out, kGroupHeader);
    ZqVariLengthUint::Write(static_cast<long long>(group->GetGroupIndex()), &out);
    WriteList(out, group->GetAttributes());
    for (auto stream = group->StreamsBegin(); stream != group->StreamsEnd(); ++stream) {
      WriteByte(out, kStreamHeader);
      ZqVariLengthUint::Write(static_cast<long long>((*stream)->GetGroupIndex()), &out);
      ZqVariLengthUint::Write(static_cast<long long>((*stream)->GetStreamIndex()), &out);
      ZqVariLengthUint::Write((*stream)->GetStreamBlockIdentifier(), &out);
      ZqVariLengthUint::Write((*stream)->GetBlockSize(), &out);
      WriteList(out, (*stream)->GetAttributes());
    }
  }
}

void MetaDataSection_5_X::ParseGroupSourceHeader(ZqInputStream& in) {
  if (ParseTypeField(in) != kSourceHeader) {
    throw std::runtime_error(
        "MetaDataSection_5_X::ParseGroupSourceHeader() Expected GroupSourceHeader type in typefield");
  }
  mSourceAttributes = ReadList(in);
}

void MetaDataSection_5_X::ParseStreamGroupHeader(ZqInputStream& in) {
  const auto index = static_cast<uint64_t>(ZqVariLengthUint::Read(&in));
  if (index != mGroups.size())
    throw std::runtime_error("MetaDataSection_5_X::ParseStreamGroupHeader() Invalid group index");
  auto group = std::make_shared<StreamGroupMetaData_5_X>(index, this);
  mGroups.push_back(group);
  group->SetAttributes(ReadList(in));
}

void MetaDataSection_5_X::ParseStreamHeader(ZqInputStream& in) {
  const auto groupIndex = static_cast<uint64_t>(ZqVariLengthUint::Read(&in));
  const auto streamIndex = static_cast<uint64_t>(ZqVariLengthUint::Read(&in));
  const int64_t blockIdentifier = ZqVariLengthUint::Read(&in);
  const int64_t blockSize = ZqVariLengthUint::Read(&in);
  const auto group = GetGroupMetaData(groupIndex);
  group->AddStream(streamIndex, blockIdentifier, blockSize);
  group->GetStreamMetaData(streamIndex)->SetAttributes(ReadList(in));
}

int64_t MetaDataSection_5_X::ReadSectionBody(ZqInputStream& in, int64_t endPosition) {
  ParseGroupSourceHeader(in);
  while (in.GetReadPosition() < endPosition) {
    const uint8_t type = ParseTypeField(in);
    if (type == kGroupHeader) {
      ParseStreamGroupHeader(in);
    } else if (type == kStreamHeader) {
      ParseStreamHeader(in);
    } else if (type == kEndOfBody) {
      in.SetReadPosition(endPosition);
      break;
    } else {
      throw std::runtime_error("MetaDataSection_5_X::ReadSectionBody() Unexpected section type");
    }
  }
  if (endPosition != -1 && in.GetReadPosition() != endPosition) {
    throw std::runtime_error("MetaDataSection_5_X::ReadSectionBody() Meta data section body length assertion failed.");
  }
  for (const auto& group : mGroups) group->StreamAddingComplete();
  mGroupCountSet = true;
  return in.GetReadPosition();
}

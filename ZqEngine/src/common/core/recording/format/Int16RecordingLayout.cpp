#include <core/recording/format/Int16RecordingLayout.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/value/ZqValue.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace Int16RecordingLayout {

namespace {

[[noreturn]] void HeaderError(const std::string& reason) {
  throw std::runtime_error("Int16 recording header: " + reason);
}

[[noreturn]] void IndexError(const std::string& reason) {
  throw std::runtime_error("Int16 recording index: " + reason);
}

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLe(std::string_view bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

const ZqValue& Member(const ZqKeyValueList& list, const char* key, ZqValue::ZqValueType type, const char* where) {
  if (!list.HasKey(key)) HeaderError(std::string(where) + " has no \"" + key + "\"");
  const ZqValue& value = list.Get(key);
  if (value.GetValueType() != type) {
    HeaderError(std::string(where) + " \"" + key + "\" is a " + value.GetValueTypeString() + ", not a " +
                ZqValue::TypeToString(type));
  }
  return value;
}

}  // namespace

bool IsBefore(const IndexRecord& a, const IndexRecord& b) {
  return std::tie(a.timestampNanoseconds, a.stream.groupIndex, a.stream.streamIndex) <
         std::tie(b.timestampNanoseconds, b.stream.groupIndex, b.stream.streamIndex);
}

std::string FormatHeader(const Header& header) {
  ZqValueList groups;
  for (size_t group = 0; group < header.groupAttributes.size(); ++group) {
    ZqValueList streams;
    if (group < header.streamAttributes.size()) {
      for (const ZqKeyValueList& stream : header.streamAttributes[group]) streams.push_back(ZqValue(stream));
    }
    ZqKeyValueList entry;
    entry.Add({"attributes", header.groupAttributes[group]});
    entry.Add({"streams", std::move(streams)});
    groups.push_back(ZqValue(std::move(entry)));
  }
  ZqKeyValueList document;
  document.Add({"format", kFormatName});
  document.Add({"version", static_cast<long long>(kLayoutVersion)});
  document.Add({"source", header.sourceAttributes});
  document.Add({"groups", std::move(groups)});

  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  ZqJsonWriter::WriteKeyValueList(document, stream, ZqJsonWriter::Pretty, ZqJsonWriter::None);
  return stream->GetContentsAsString();
}

Header ParseHeader(std::string_view text) {
  std::shared_ptr<ZqValue> parsed;
  try {
    parsed = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(std::string(text)), 0);
  } catch (const std::exception& error) {
    HeaderError(std::string("not JSON: ") + error.what());
  }
  if (!parsed || parsed->GetValueType() != ZqValue::ZqValueType::KeyValueList) HeaderError("not a JSON object");
  const ZqKeyValueList& document = parsed->GetKeyValueList();
  if (Member(document, "format", ZqValue::ZqValueType::String, "the header").GetString() != kFormatName) {
    HeaderError("the format is not \"" + std::string(kFormatName) + "\"");
  }
  const double version = Member(document, "version", ZqValue::ZqValueType::Number, "the header").GetDouble();
  if (version != static_cast<double>(kLayoutVersion)) HeaderError("unknown layout version");

  Header header;
  header.sourceAttributes =
      Member(document, "source", ZqValue::ZqValueType::KeyValueList, "the header").GetKeyValueList();
  for (const ZqValue& group :
       Member(document, "groups", ZqValue::ZqValueType::ValueList, "the header").GetValueList()) {
    if (group.GetValueType() != ZqValue::ZqValueType::KeyValueList) HeaderError("a group is not an object");
    const ZqKeyValueList& entry = group.GetKeyValueList();
    header.groupAttributes.push_back(
        Member(entry, "attributes", ZqValue::ZqValueType::KeyValueList, "a group").GetKeyValueList());
    std::vector<ZqKeyValueList> streams;
    for (const ZqValue& stream : Member(entry, "streams", ZqValue::ZqValueType::ValueList, "a group").GetValueList()) {
      if (stream.GetValueType() != ZqValue::ZqValueType::KeyValueList) HeaderError("a stream is not an object");
      streams.push_back(stream.GetKeyValueList());
    }
    header.streamAttributes.push_back(std::move(streams));
  }
  return header;
}

std::string FormatIndexHead() {
  std::string head(kIndexMagic, sizeof(kIndexMagic));
  PutLe(head, static_cast<uint64_t>(kLayoutVersion), 4);
  PutLe(head, kIndexRecordSize, 4);
  return head;
}

std::string FormatIndexRecord(const IndexRecord& record) {
  std::string bytes;
  bytes.reserve(kIndexRecordSize);
  PutLe(bytes, record.stream.groupIndex, 8);
  PutLe(bytes, record.stream.streamIndex, 8);
  PutLe(bytes, static_cast<uint64_t>(record.timestampNanoseconds), 8);
  PutLe(bytes, record.offset, 8);
  PutLe(bytes, record.size, 8);
  return bytes;
}

size_t PartialRecordBytes(std::string_view bytes) {
  return bytes.size() < kIndexHeadSize ? 0 : (bytes.size() - kIndexHeadSize) % kIndexRecordSize;
}

std::vector<IndexRecord> ParseIndex(std::string_view bytes, const Header& header, uint64_t blocksFileSize) {
  if (bytes.size() < kIndexHeadSize) IndexError("shorter than its head");
  if (std::memcmp(bytes.data(), kIndexMagic, sizeof(kIndexMagic)) != 0) IndexError("wrong magic");
  if (GetLe(bytes, 8, 4) != static_cast<uint64_t>(kLayoutVersion)) IndexError("unknown layout version");
  if (GetLe(bytes, 12, 4) != kIndexRecordSize) IndexError("wrong record size");
  const size_t end = bytes.size() - PartialRecordBytes(bytes);

  std::vector<IndexRecord> records;
  records.reserve((end - kIndexHeadSize) / kIndexRecordSize);
  uint64_t expectedOffset = 0;
  for (size_t at = kIndexHeadSize; at < end; at += kIndexRecordSize) {
    IndexRecord record;
    record.stream.groupIndex = GetLe(bytes, at, 8);
    record.stream.streamIndex = GetLe(bytes, at + 8, 8);
    record.timestampNanoseconds = static_cast<int64_t>(GetLe(bytes, at + 16, 8));
    record.offset = GetLe(bytes, at + 24, 8);
    record.size = GetLe(bytes, at + 32, 8);
    const std::string which = "block " + std::to_string(records.size());
    if (record.stream.groupIndex >= header.streamAttributes.size() ||
        record.stream.streamIndex >= header.streamAttributes[record.stream.groupIndex].size()) {
      IndexError(which + " belongs to no stream of the header");
    }
    if (!records.empty() && !IsBefore(records.back(), record)) IndexError(which + " is out of order");
    if (record.offset != expectedOffset) IndexError(which + " does not follow the previous block's data");
    if (record.size > blocksFileSize || record.offset > blocksFileSize - record.size) {
      IndexError(which + " lies beyond the end of the block data");
    }
    expectedOffset = record.offset + record.size;
    records.push_back(record);
  }
  return records;
}

}  // namespace Int16RecordingLayout

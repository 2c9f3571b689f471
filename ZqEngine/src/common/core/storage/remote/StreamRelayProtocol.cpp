/*
 * Translates between the relay's wire formats and the program's own types. Text carries the
 * metadata, the commands and the control events as JSON, with a command's name and a colon in
 * front of its body; binary messages carry one block each. DecodeFrame reads what EncodeBlockFrame
 * and EncodeSelectionFrame write, and needs the section built by ParseMetadata to map a stream
 * block identifier to a stream. Nothing is kept between calls, and malformed frames and mismatched
 * counts are reported by exceptions.
 */
#include <core/storage/remote/StreamRelayProtocol.h>

#include <core/array/DeprecatedStreamKeys.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstring>
#include <stdexcept>

namespace streamrelay {
namespace {

ZqKeyValueJsonStore JsonStore() { return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None); }

// Reads the fields of one binary message front to back; every read is checked against the end.
class FrameCursor {
 public:
  FrameCursor(const uint8_t* bytes, uint64_t size) : mBytes(bytes), mSize(size) {}

  // The number of leading zero bits in the first byte, plus one, is the length in bytes; the bits
  // after the marker bit and the following bytes form the value, high byte first. For 0x41 0x02
  // the length is 2, the mask 0x3F leaves 1, and the result is 1 * 256 + 2 = 258. A first byte of
  // 0x01 gives the longest form, 8 bytes with 56 value bits, so the result is never negative.
  int64_t ReadVarUint(const char* field) {
    Need(1, field);
    const uint8_t first = mBytes[mOffset];
    // Zero has no marker bit, so the length loop below would not stop on it; it is read as the
    // one-byte value 0.
    if (first == 0) {
      ++mOffset;
      return 0;
    }
    int length = 1;
    while ((first & (0x80u >> (length - 1))) == 0) {
      ++length;
    }
    Need(length, field);
    uint64_t value = first & ((0x80u >> (length - 1)) - 1);
    for (int i = 1; i < length; ++i) {
      value = (value << 8) | mBytes[mOffset + i];
    }
    mOffset += length;
    return static_cast<int64_t>(value);
  }

  // Low byte first, unlike the variable-length numbers: 01 02 followed by six zero bytes is
  // 0x0201, or 513 ns.
  ZqTimestamp ReadTimestamp() {
    Need(8, "timestamp");
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
      value = (value << 8) | mBytes[mOffset + i];
    }
    mOffset += 8;
    return ZqTimestamp(static_cast<long long>(value));
  }

  uint64_t Offset() const { return mOffset; }
  uint64_t Remaining() const { return mSize - mOffset; }

 private:
  void Need(uint64_t count, const char* field) const {
    // mOffset never passes mSize, so the subtraction cannot wrap, whereas mOffset + count could
    // overflow for a huge count.
    if (mSize - mOffset < count) {
      throw std::runtime_error(std::string("relay frame ends inside the ") + field);
    }
  }

  const uint8_t* mBytes;
  uint64_t mSize;
  uint64_t mOffset = 0;
};

void AppendVarUint(std::vector<uint8_t>& out, int64_t value) {
  // Eight bytes match the longest form that ReadVarUint accepts.
  uint8_t bytes[8];
  const int length = ZqVariLengthUint::Encode(value, bytes);
  out.insert(out.end(), bytes, bytes + length);
}

// Mirrors ReadTimestamp: the shift by 8 * i puts the lowest byte out first, whatever the byte
// order of the machine.
void AppendTimestamp(std::vector<uint8_t>& out, ZqTimestamp timestamp) {
  const auto value = static_cast<uint64_t>(timestamp.GetNanoSeconds());
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Writes the part common to both kinds of frame behind whatever out already holds. The order of
// identifier, timestamp, size and payload must match DecodeFrame, and payload must point to at
// least size bytes.
std::vector<uint8_t> EncodeTail(std::vector<uint8_t> out, int64_t streamBlockIdentifier, ZqTimestamp timestamp,
                                const void* payload, uint64_t size) {
  AppendVarUint(out, streamBlockIdentifier);
  AppendTimestamp(out, timestamp);
  AppendVarUint(out, static_cast<int64_t>(size));
  const auto* bytes = static_cast<const uint8_t*>(payload);
  out.insert(out.end(), bytes, bytes + size);
  return out;
}

std::string Command(const char* name, const ZqKeyValueList& body) {
  return std::string(name) + ":" + JsonStore().ToJson(body);
}

// Covers the characters that would end or alter a query value, plus control characters. The
// parameter must be unsigned: as a negative char, a byte from 0x80 up would count as below 0x20,
// while here it passes through unchanged.
bool NeedsEncoding(unsigned char c) {
  return c == '%' || c == '&' || c == '#' || c == '+' || c == ' ' || c < 0x20 || c == 0x7F;
}

}  // namespace

// The high four bits give the first hex digit and the low four the second, so "a b&c" becomes
// "a%20b%26c".
std::string EncodeQueryValue(const std::string& value) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEncoding(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// The presence of a path, even an empty one, selects the file source. For the path "a b" the query
// ends in "&source=file&filePath=a%20b"; without a path it ends in "&source=live".
std::string RelayUrl(const std::string& host, const std::string& sessionId,
                     const std::optional<std::string>& filePath) {
  std::string url = "ws://" + host + ":" + std::to_string(kPort) + kEndpointPath +
                    "?session=" + EncodeQueryValue(sessionId) + "&source=" + (filePath ? "file" : "live");
  if (filePath) {
    url += "&filePath=" + EncodeQueryValue(*filePath);
  }
  return url;
}

Metadata ParseMetadata(const std::string& text) {
  const ZqKeyValueList list = JsonStore().FromJson(text);
  Metadata metadata;
  metadata.version = list.Get("version").GetString();
  const long long groupCount = list.Get("streamGroupCount").ConvertToInt();
  metadata.sourceAttributes = list.Get("sourceAttributes").GetKeyValueList();
  // The times are taken only as a pair; with one of them missing, both keep their defaults.
  if (list.HasKey("startTime") && list.HasKey("endTime")) {
    metadata.startTime = list.Get("startTime").GetTimeStamp();
    metadata.endTime = list.Get("endTime").GetTimeStamp();
  }
  const ZqValueList& groups = list.Get("streamGroups").GetValueList();
  // The count is sent beside the list as a cross-check: a count of 2 with one listed group throws.
  // Testing for a negative count first keeps the cast to unsigned meaningful.
  if (groupCount < 0 || static_cast<uint64_t>(groupCount) != groups.Size()) {
    throw std::runtime_error("relay metadata: \"streamGroupCount\" does not match \"streamGroups\"");
  }
  auto section = std::make_shared<MetaDataSection_4_X>(0);
  section->SetSourceAttributes(metadata.sourceAttributes);
  section->SetStreamGroupCount(groups.Size());
  uint64_t groupIndex = 0;
  for (const ZqValue& groupValue : groups) {
    const ZqKeyValueList& group = groupValue.GetKeyValueList();
    const long long streamCount = group.Get("streamCount").ConvertToInt();
    const ZqValueList& streams = group.Get("streams").GetValueList();
    if (streamCount < 0 || static_cast<uint64_t>(streamCount) != streams.Size()) {
      throw std::runtime_error("relay metadata: \"streamCount\" does not match \"streams\"");
    }
    auto groupMetaData = section->GetGroupMetaData(groupIndex);
    groupMetaData->SetAttributes(group.Get("groupMetaData").GetKeyValueList());
    section->SetStreamCount(groupIndex, streams.Size());
    uint64_t streamIndex = 0;
    for (const ZqValue& streamValue : streams) {
      ZqKeyValueList attributes = streamValue.GetKeyValueList();
      // Old key names are replaced before the attributes are stored, so readers of the section
      // need to know only the current ones.
      deprecated::ReplaceStreamDeprecatedKeys(attributes);
      section->GetStreamMetaData({groupIndex, streamIndex})->SetAttributes(attributes);
      ++streamIndex;
    }
    ++groupIndex;
  }
  metadata.section = std::move(section);
  return metadata;
}

std::string WriteMetadata(const Metadata& metadata) {
  ZqKeyValueList list;
  list.Add({"version", metadata.version});
  // Metadata without a section is written as zero groups with an empty list, which still passes
  // the count check in ParseMetadata.
  const uint64_t groupCount = metadata.section ? metadata.section->GetStreamGroupCount() : 0;
  list.Add({"streamGroupCount", static_cast<long long>(groupCount)});
  list.Add({"sourceAttributes", metadata.sourceAttributes});
  // Equal times mean that no range is known, so both keys are left out and ParseMetadata keeps its
  // defaults.
  if (metadata.startTime != metadata.endTime) {
    list.Add({"startTime", metadata.startTime});
    list.Add({"endTime", metadata.endTime});
  }
  ZqValueList groups;
  for (uint64_t g = 0; g < groupCount; ++g) {
    const auto group = metadata.section->GetGroupMetaData(g);
    ZqValueList streams;
    for (const auto& stream : group->GetStreams()) {
      streams.push_back(ZqValue(stream->GetAttributes()));
    }
    groups.push_back(ZqValue(ZqKeyValueList{{"streamCount", static_cast<long long>(group->GetStreamCount())},
                                            {"groupMetaData", group->GetAttributes()},
                                            {"streams", streams}}));
  }
  list.Add({"streamGroups", groups});
  return JsonStore().ToJson(list);
}

// A plain frame holds stream block identifier, timestamp, payload size and payload; a selection
// frame puts a marker and the selection id in front. With a one-byte identifier and a one-byte
// size, the payload of a plain frame starts at offset 1 + 8 + 1 = 10. Bytes after the payload are
// ignored.
Frame DecodeFrame(const std::shared_ptr<const ZqDataBlock>& message, const MetaDataSection_4_X& section) {
  if (!message) {
    throw std::runtime_error("relay frame is empty");
  }
  FrameCursor cursor(static_cast<const uint8_t*>(message->Data()), message->Size());
  Frame frame;
  int64_t first = cursor.ReadVarUint("stream block identifier");
  // The first number tells the two kinds apart, so no stream may use either marker value as its
  // own identifier. After a marker, the real identifier is the third number.
  if (first == kSelectionStreamBlockIdentifier || first == kSelectionEndStreamBlockIdentifier) {
    frame.isSelection = true;
    frame.isSelectionEnd = first == kSelectionEndStreamBlockIdentifier;
    frame.selectionId = cursor.ReadVarUint("selection id");
    first = cursor.ReadVarUint("stream block identifier");
  }
  frame.streamBlockIdentifier = first;
  const ZqTimestamp timestamp = cursor.ReadTimestamp();
  const StreamMetaData_4_X* stream = section.FindStreamMetaData(first);
  if (stream == nullptr) {
    throw std::runtime_error("relay frame names the unknown stream block identifier " + std::to_string(first));
  }
  const auto size = static_cast<uint64_t>(cursor.ReadVarUint("payload size"));
  if (size == 0) {
    throw std::runtime_error("relay frame has an empty payload");
  }
  // The size is compared with what is left rather than added to the offset. A stated size of 100
  // with 60 bytes remaining throws before the payload is touched.
  if (size > kMaxPayloadSize || size > cursor.Remaining()) {
    throw std::runtime_error("relay frame payload of " + std::to_string(size) + " bytes runs beyond the message");
  }
  frame.block.blockIdentifier = {stream->GetStreamIdentifier(), timestamp};
  frame.block.data = ZqDataSubBlock::GetConstSubBlockOf(message, cursor.Offset(), size);
  return frame;
}

std::vector<uint8_t> EncodeBlockFrame(int64_t streamBlockIdentifier, ZqTimestamp timestamp, const void* payload,
                                      uint64_t size) {
  return EncodeTail({}, streamBlockIdentifier, timestamp, payload, size);
}

// The closing frame of a selection differs only in its marker and carries a block too, since
// DecodeFrame rejects an empty payload.
std::vector<uint8_t> EncodeSelectionFrame(bool last, int64_t selectionId, int64_t streamBlockIdentifier,
                                          ZqTimestamp timestamp, const void* payload, uint64_t size) {
  std::vector<uint8_t> out;
  AppendVarUint(out, last ? kSelectionEndStreamBlockIdentifier : kSelectionStreamBlockIdentifier);
  AppendVarUint(out, selectionId);
  return EncodeTail(std::move(out), streamBlockIdentifier, timestamp, payload, size);
}

std::string StartCommand() { return "Start:{}"; }
std::string StopCommand() { return "Stop:{}"; }
std::string ClearLoopCommand() { return "ClearLoop:{}"; }

// The jumpId comes back in the "jump" event read by ParseControlEvent, which lets a caller match
// the event to its request.
std::string JumpCommand(ZqTimestamp position, int64_t jumpId) {
  return Command("Jump", ZqKeyValueList{{"pos", position}, {"jumpId", static_cast<long long>(jumpId)}});
}

std::string SetLoopCommand(ZqTimestamp start, ZqTimestamp end) {
  return Command("SetLoop", ZqKeyValueList{{"start", start}, {"end", end}});
}

// The selectionId chosen here is the key for all that follows: selection frames carry it,
// CancelSelectionCommand names it, and the "selectionCancelled" event returns it.
std::string NewSelectionCommand(int64_t selectionId, ZqTimestamp start, ZqTimestamp end,
                                const std::vector<StreamIdentifier>& streams) {
  ZqValueList list;
  for (const StreamIdentifier& stream : streams) {
    list.push_back(ZqValue(ZqKeyValueList{{"groupIndex", static_cast<long long>(stream.groupIndex)},
                                          {"streamIndex", static_cast<long long>(stream.streamIndex)}}));
  }
  return Command("NewSelection", ZqKeyValueList{{"selectionId", static_cast<long long>(selectionId)},
                                                {"selectionStart", start},
                                                {"selectionEnd", end},
                                                {"streams", list}});
}

std::string CancelSelectionCommand(int64_t selectionId) {
  return Command("CancelSelection", ZqKeyValueList{{"selectionId", static_cast<long long>(selectionId)}});
}

// The type decides which other fields are read; the rest keep their defaults. An unknown type is
// returned with its name alone and does not throw, and a message without eventType leaves the type
// at its default too.
ControlEvent ParseControlEvent(const std::string& text) {
  const ZqKeyValueList list = JsonStore().FromJson(text);
  ControlEvent event;
  if (list.HasKey("eventType")) {
    event.type = list.Get("eventType").GetString();
  }
  if (event.type == "jump") {
    event.jumpId = list.Get("jumpId").ConvertToInt();
  } else if (event.type == "setLoop") {
    event.start = list.Get("start").GetTimeStamp();
    event.end = list.Get("end").GetTimeStamp();
  } else if (event.type == "selectionCancelled") {
    event.selectionId = list.Get("selectionId").ConvertToInt();
  } else if (event.type == "error") {
    event.reason = list.Get("reason").GetString();
  }
  return event;
}

}  // namespace streamrelay

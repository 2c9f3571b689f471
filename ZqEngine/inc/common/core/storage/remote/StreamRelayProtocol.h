#pragma once

#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZqDataBlock;

// The reserved first field of a relay selection frame: a block of the selection, and its last.
inline constexpr int64_t kSelectionStreamBlockIdentifier = 3;
inline constexpr int64_t kSelectionEndStreamBlockIdentifier = 4;

// The wire of the stream relay: the websocket URL, the metadata message, the binary block and
// selection frames, the client's text commands and the server's text control events.
namespace streamrelay {

inline constexpr int kPort = 8081;
inline constexpr const char* kEndpointPath = "/com.brellix.webinterface.WebStreamModule/relay.zql";

// "ws://host:8081/...relay.zql?session=<id>&source=live", or "...&source=file&filePath=<path>"
// with a file path. In the session id and the path only "%", "&", "#", "+", blanks and control
// characters are percent-encoded; every other byte goes out unchanged.
std::string RelayUrl(const std::string& host, const std::string& sessionId, const std::optional<std::string>& filePath);
// The query-safe form of one value as RelayUrl writes it.
std::string EncodeQueryValue(const std::string& value);

// The server's first message. The streams are numbered as a 4.x metadata section numbers them
// (16 upward, in group order, then stream order).
struct Metadata {
  std::string version;
  ZqKeyValueList sourceAttributes;
  ZqTimestamp startTime = ZqTimestamp::DistantFuture();
  ZqTimestamp endTime = ZqTimestamp::DistantFuture();
  std::shared_ptr<MetaDataSection_4_X> section;
};

// Parses the metadata message. Stream attributes pass through the deprecated-key replacement.
// Throws (the key-value list's or the JSON parser's error) for a missing required key or one of
// the wrong type, and std::runtime_error for counts that disagree with the arrays.
Metadata ParseMetadata(const std::string& text);
// The server's form of the same message (the test peers and the server end use it).
std::string WriteMetadata(const Metadata& metadata);

// Largest payload a frame may announce; larger sizes make the frame unreadable.
inline constexpr uint64_t kMaxPayloadSize = 1ull << 30;

// One decoded binary frame: a block of the relayed stream, or a block of a selection.
struct Frame {
  bool isSelection = false;
  bool isSelectionEnd = false;  // selection identifier 4: the selection's last block
  int64_t selectionId = 0;
  int64_t streamBlockIdentifier = 0;
  MultiplexedStreamBlock block;  // payload shares the message's bytes
};

// Reads one binary message. Throws std::runtime_error naming what is wrong for an unreadable
// frame: truncated fields, an unknown stream block identifier, a payload size of 0 or one
// beyond the message end. Trailing bytes after the payload are ignored.
Frame DecodeFrame(const std::shared_ptr<const ZqDataBlock>& message, const MetaDataSection_4_X& section);

std::vector<uint8_t> EncodeBlockFrame(int64_t streamBlockIdentifier, ZqTimestamp timestamp, const void* payload,
                                      uint64_t size);
std::vector<uint8_t> EncodeSelectionFrame(bool last, int64_t selectionId, int64_t streamBlockIdentifier,
                                          ZqTimestamp timestamp, const void* payload, uint64_t size);

// Client commands: name, ":", compact JSON object.
std::string StartCommand();
std::string StopCommand();
std::string JumpCommand(ZqTimestamp position, int64_t jumpId);
std::string SetLoopCommand(ZqTimestamp start, ZqTimestamp end);
std::string ClearLoopCommand();
// `streams` in ascending order.
std::string NewSelectionCommand(int64_t selectionId, ZqTimestamp start, ZqTimestamp end,
                                const std::vector<StreamIdentifier>& streams);
std::string CancelSelectionCommand(int64_t selectionId);

// A server control event. `type` is the "eventType" text ("" when missing); the other fields
// are set for the events that carry them.
struct ControlEvent {
  std::string type;
  int64_t jumpId = -1;
  int64_t selectionId = -1;
  ZqTimestamp start;
  ZqTimestamp end;
  std::string reason;
};
// Throws for text that is not a JSON object or whose keys have the wrong type.
ControlEvent ParseControlEvent(const std::string& text);

}  // namespace streamrelay

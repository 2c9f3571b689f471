#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The OPC UA binary encoding of the types the server speaks: little-endian integers and
// IEEE doubles, length-prefixed strings (-1 for null), node identifiers in their compact forms,
// qualified names, localized texts, variants, data values and the UA-TCP message header.
namespace OpcUa {

// A message that does not decode: too short, a length beyond the bytes left or a limit, an
// unknown encoding. The status is the one to report (Bad_DecodingError unless said otherwise).
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(const std::string& what, uint32_t status = 0x80070000u)
      : std::runtime_error(what), status_(status) {}
  uint32_t Status() const { return status_; }

 private:
  uint32_t status_;
};

namespace Status {
constexpr uint32_t Good = 0;
constexpr uint32_t BadInternalError = 0x80020000u;
constexpr uint32_t BadDecodingError = 0x80070000u;
constexpr uint32_t BadEncodingLimitsExceeded = 0x80080000u;
constexpr uint32_t BadTimeout = 0x800A0000u;
constexpr uint32_t BadServiceUnsupported = 0x800B0000u;
constexpr uint32_t BadShutdown = 0x800C0000u;
constexpr uint32_t BadNothingToDo = 0x800F0000u;
constexpr uint32_t BadTooManyOperations = 0x80100000u;
constexpr uint32_t BadSecurityChecksFailed = 0x80130000u;
constexpr uint32_t BadIdentityTokenInvalid = 0x80200000u;
constexpr uint32_t BadIdentityTokenRejected = 0x80210000u;
constexpr uint32_t BadSecureChannelIdInvalid = 0x80220000u;
constexpr uint32_t BadSessionIdInvalid = 0x80250000u;
constexpr uint32_t BadSessionNotActivated = 0x80270000u;
constexpr uint32_t BadTimestampsToReturnInvalid = 0x802B0000u;
constexpr uint32_t BadNodeIdInvalid = 0x80330000u;
constexpr uint32_t BadNodeIdUnknown = 0x80340000u;
constexpr uint32_t BadAttributeIdInvalid = 0x80350000u;
constexpr uint32_t BadIndexRangeInvalid = 0x80360000u;
constexpr uint32_t BadDataEncodingUnsupported = 0x80390000u;
constexpr uint32_t BadNotWritable = 0x803B0000u;
constexpr uint32_t BadContinuationPointInvalid = 0x804A0000u;
constexpr uint32_t BadNoContinuationPoints = 0x804B0000u;
constexpr uint32_t BadReferenceTypeIdInvalid = 0x804C0000u;
constexpr uint32_t BadBrowseDirectionInvalid = 0x804D0000u;
constexpr uint32_t BadSecurityModeRejected = 0x80540000u;
constexpr uint32_t BadSecurityPolicyRejected = 0x80550000u;
constexpr uint32_t BadTooManySessions = 0x80560000u;
constexpr uint32_t BadViewIdUnknown = 0x806B0000u;
constexpr uint32_t BadNoMatch = 0x806F0000u;
constexpr uint32_t BadMaxAgeInvalid = 0x80700000u;
constexpr uint32_t BadTcpMessageTypeInvalid = 0x807E0000u;
constexpr uint32_t BadTcpSecureChannelUnknown = 0x807F0000u;
constexpr uint32_t BadTcpMessageTooLarge = 0x80800000u;
constexpr uint32_t BadTcpNotEnoughResources = 0x80810000u;
constexpr uint32_t BadTcpEndpointUrlInvalid = 0x80830000u;
constexpr uint32_t BadRequestTooLarge = 0x80B80000u;
constexpr uint32_t BadResponseTooLarge = 0x80B90000u;
constexpr uint32_t BadProtocolVersionUnsupported = 0x80BE0000u;
}  // namespace Status

// A node identifier: namespace and a numeric, text, GUID or opaque (byte string) identifier.
// The null identifier is numeric 0 in namespace 0.
struct NodeId {
  enum class Kind : uint8_t { Numeric, String, Guid, Opaque };

  uint16_t namespaceIndex = 0;
  Kind kind = Kind::Numeric;
  uint32_t numeric = 0;
  std::string text;                // the String and Opaque identifiers
  std::array<uint8_t, 16> guid{};  // in its encoded byte order

  static NodeId Numeric(uint16_t ns, uint32_t id) { return NodeId{ns, Kind::Numeric, id, {}, {}}; }
  static NodeId String(uint16_t ns, std::string id) { return NodeId{ns, Kind::String, 0, std::move(id), {}}; }
  bool IsNull() const { return namespaceIndex == 0 && kind == Kind::Numeric && numeric == 0; }
  bool operator==(const NodeId& other) const = default;
  bool operator<(const NodeId& other) const;
  // "ns=1;s=name", "i=85", "ns=2;g=...", "ns=1;b=<hex>".
  std::string ToString() const;
};

struct QualifiedName {
  uint16_t namespaceIndex = 0;
  std::string name;
  bool operator==(const QualifiedName& other) const = default;
};

struct LocalizedText {
  std::string locale;
  std::string text;
  bool operator==(const LocalizedText& other) const = default;
};

// The built-in type ids of variants.
enum class BuiltinType : uint8_t {
  Boolean = 1,
  SByte,
  Byte,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float,
  Double,
  String,
  DateTime,
  Guid,
  ByteString,
  XmlElement,
  NodeId,
  ExpandedNodeId,
  StatusCode,
  QualifiedName,
  LocalizedText,
  ExtensionObject,
  DataValue,
  Variant,
  DiagnosticInfo
};

// DateTime: 100 ns ticks since 1601-01-01 UTC.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
int64_t DateTimeFromUnixNanoseconds(int64_t nanoseconds);

// Writes the encoding into a growing byte vector.
class Writer {
 public:
  void Byte(uint8_t value) { bytes_.push_back(value); }
  void Boolean(bool value) { Byte(value ? 1 : 0); }
  void UInt16(uint16_t value);
  void UInt32(uint32_t value);
  void Int32(int32_t value) { UInt32(static_cast<uint32_t>(value)); }
  void Int64(int64_t value);
  void Double(double value);
  void String(const std::string& value);
  void NullString() { Int32(-1); }
  void ByteString(const std::vector<uint8_t>& value);
  void NodeId(const OpcUa::NodeId& id);
  // An expanded identifier without namespace URI or server index.
  void ExpandedNodeId(const OpcUa::NodeId& id) { NodeId(id); }
  void QualifiedName(const OpcUa::QualifiedName& name);
  // Locale and text marked present when not empty.
  void LocalizedText(const OpcUa::LocalizedText& text);
  void StringArray(const std::vector<std::string>& values);
  // An empty extension object (null type, no body).
  void NullExtensionObject();
  // An extension object of the type with a binary body.
  void ExtensionObject(uint32_t encodingId, const std::vector<uint8_t>& body);
  void Raw(const std::vector<uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Overwrites 4 bytes at the position (message sizes).
  void PatchUInt32(std::size_t position, uint32_t value);

  std::size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads the encoding from a byte range it does not own. Every read checks the bytes left and
// throws DecodeError; a length or count is checked against the bytes left before anything is
// allocated for it, and array counts also against `maxArrayLength`.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size, uint32_t maxArrayLength = 10000)
      : data_(data), size_(size), maxArrayLength_(maxArrayLength) {}
  Reader(std::vector<uint8_t>&&, uint32_t = 0) = delete;  // would outlive its bytes
  explicit Reader(const std::vector<uint8_t>& bytes, uint32_t maxArrayLength = 10000)
      : Reader(bytes.data(), bytes.size(), maxArrayLength) {}

  uint8_t Byte();
  bool Boolean() { return Byte() != 0; }
  uint16_t UInt16();
  uint32_t UInt32();
  int32_t Int32() { return static_cast<int32_t>(UInt32()); }
  int64_t Int64();
  double Double();
  std::string String();
  std::vector<uint8_t> ByteString();
  OpcUa::NodeId NodeId();
  // Namespace URI and server index are refused (this server has no other namespaces or servers).
  OpcUa::NodeId ExpandedNodeId();
  OpcUa::QualifiedName QualifiedName();
  OpcUa::LocalizedText LocalizedText();
  std::vector<std::string> StringArray();
  // The count of an array that follows: -1 (null) reads as 0.
  uint32_t ArrayLength();
  // An extension object: its type and binary body (empty for none); XML bodies are refused.
  OpcUa::NodeId ExtensionObject(std::vector<uint8_t>& body);
  // Skips a variant, data value or diagnostic info, checking its structure (nesting at most 8).
  void SkipVariant(int depth = 0);
  void SkipDataValue(int depth = 0);
  void SkipDiagnosticInfo(int depth = 0);
  void Skip(std::size_t count);

  std::size_t Left() const { return size_ - position_; }
  std::size_t Position() const { return position_; }

 private:
  const uint8_t* Take(std::size_t count);

  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  uint32_t maxArrayLength_;
};

// The 8 bytes before every UA-TCP message: type ("HEL", "ACK", "ERR", "OPN", "MSG", "CLO"),
// chunk type ('F' final, 'C' more follow, 'A' abort) and the size of the whole message.
struct MessageHeader {
  std::string type;
  char chunkType = 'F';
  uint32_t size = 0;
};
constexpr std::size_t kMessageHeaderSize = 8;
// Throws DecodeError (Bad_TcpMessageTypeInvalid) for an unknown type or chunk type, or a size
// below the header's.
MessageHeader ReadMessageHeader(const uint8_t* bytes);

// The Hello of a client.
struct Hello {
  uint32_t protocolVersion = 0;
  uint32_t receiveBufferSize = 0;
  uint32_t sendBufferSize = 0;
  uint32_t maxMessageSize = 0;
  uint32_t maxChunkCount = 0;
  std::string endpointUrl;
};
// The body after the header; the endpoint URL is at most 4096 bytes (Bad_TcpEndpointUrlInvalid).
Hello ReadHello(Reader& reader);

// Whole messages: the header with the size filled in.
std::vector<uint8_t> AcknowledgeMessage(uint32_t receiveBufferSize, uint32_t sendBufferSize, uint32_t maxMessageSize,
                                        uint32_t maxChunkCount);
std::vector<uint8_t> ErrorMessage(uint32_t status, const std::string& reason);

}  // namespace OpcUa

/*
 * Encodes and decodes the OPC UA binary wire format: little-endian numbers, length-prefixed
 * strings, node ids and the framing of transport messages. A Writer appends to its own byte
 * vector; a Reader walks a borrowed buffer through Take, which checks bounds and moves the
 * position. Malformed input ends in a DecodeError, which can carry a status code for the peer.
 * Array lengths are checked before storage is reserved, and nested values are skipped under a
 * depth limit. The free functions at the end parse and build the messages that open a connection
 * or report an error on it.
 */
#include <zqf/network/opcua/OpcUaBinary.h>

#include <cstdio>
#include <cstring>
#include <tuple>

namespace OpcUa {

namespace {

// Shared by SkipDiagnosticInfo, SkipDataValue and SkipVariant, which call one another with depth +
// 1. Without it a short message of nested variants could drive the recursion through the stack.
constexpr int kMaxNesting = 8;
constexpr std::size_t kMaxEndpointUrl = 4096;

// The compact forms of node identifiers.
enum NodeIdEncoding : uint8_t {
  TwoByte = 0,
  FourByte = 1,
  NumericForm = 2,
  StringForm = 3,
  GuidForm = 4,
  OpaqueForm = 5
};
// Either flag can stand beside the form number in the first byte of an expanded node id and
// announces a namespace URI or a server index after the id. The reader refuses both.
constexpr uint8_t kNamespaceUriFlag = 0x80;
constexpr uint8_t kServerIndexFlag = 0x40;

}  // namespace

// Orders ids for use as map and set keys. Fields that a kind does not use still count, so they
// must keep their defaults: an opaque id with a stray numeric would not match the same id decoded
// from the wire.
bool NodeId::operator<(const NodeId& other) const {
  return std::tie(namespaceIndex, kind, numeric, text, guid) <
         std::tie(other.namespaceIndex, other.kind, other.numeric, other.text, other.guid);
}

// Namespace 0 is left out of the text, so the numeric id 85 gives "i=85" in namespace 0 and
// "ns=1;i=85" in namespace 1.
std::string NodeId::ToString() const {
  std::string out = namespaceIndex == 0 ? "" : "ns=" + std::to_string(namespaceIndex) + ";";
  switch (kind) {
    case Kind::Numeric:
      return out + "i=" + std::to_string(numeric);
    case Kind::String:
      return out + "s=" + text;
    case Kind::Guid: {
      char buffer[40];
      // The first three groups are little-endian on the wire and so are printed with their bytes
      // reversed; the last eight bytes are printed as they come. The text takes 36 characters and
      // a terminator.
      std::snprintf(buffer, sizeof buffer, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                    guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9], guid[10],
                    guid[11], guid[12], guid[13], guid[14], guid[15]);
      return out + "g=" + buffer;
    }
    case Kind::Opaque: {
      std::string hex;
      char buffer[3];
      // The loop variable is unsigned because a negative char would be widened with its sign and
      // print as more than two digits.
      for (unsigned char c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        hex += buffer;
      }
      return out + "b=" + hex;
    }
  }
  return out;
}

// A DateTime counts steps of 100 nanoseconds from an earlier epoch, hence the division and the
// offset. The rest is cut off: 250 ns becomes 2 ticks after the Unix epoch.
int64_t DateTimeFromUnixNanoseconds(int64_t nanoseconds) { return nanoseconds / 100 + kUnixEpochTicks; }

void Writer::UInt16(uint16_t value) {
  Byte(static_cast<uint8_t>(value));
  Byte(static_cast<uint8_t>(value >> 8));
}

void Writer::UInt32(uint32_t value) {
  for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
}

// Shifts an unsigned copy, so that negative values give their two's complement bytes without
// relying on signed shifts.
void Writer::Int64(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(bits >> (8 * i)));
}

void Writer::Double(double value) {
  uint64_t bits;
  // Copies the bit pattern; a cast of the value would round it, and reading it through another
  // pointer type would break the aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  Int64(static_cast<int64_t>(bits));
}

// The length counts bytes, not characters. An empty string goes out with length 0 and not as the
// null string of length -1; Reader::String turns both into an empty string.
void Writer::String(const std::string& value) {
  Int32(static_cast<int32_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Writer::ByteString(const std::vector<uint8_t>& value) {
  Int32(static_cast<int32_t>(value.size()));
  Raw(value);
}

// Picks the shortest numeric form that holds the id. Id 84 in namespace 0 takes two bytes, 00 54;
// id 1000 in namespace 1 takes four, 01 01 E8 03; an id of 70000 needs the full form of seven
// bytes.
void Writer::NodeId(const OpcUa::NodeId& id) {
  switch (id.kind) {
    case OpcUa::NodeId::Kind::Numeric:
      if (id.namespaceIndex == 0 && id.numeric <= 0xFF) {
        Byte(TwoByte);
        Byte(static_cast<uint8_t>(id.numeric));
      } else if (id.namespaceIndex <= 0xFF && id.numeric <= 0xFFFF) {
        Byte(FourByte);
        Byte(static_cast<uint8_t>(id.namespaceIndex));
        UInt16(static_cast<uint16_t>(id.numeric));
      } else {
        Byte(NumericForm);
        UInt16(id.namespaceIndex);
        UInt32(id.numeric);
      }
      return;
    case OpcUa::NodeId::Kind::String:
      Byte(StringForm);
      UInt16(id.namespaceIndex);
      String(id.text);
      return;
    case OpcUa::NodeId::Kind::Guid:
      Byte(GuidForm);
      UInt16(id.namespaceIndex);
      bytes_.insert(bytes_.end(), id.guid.begin(), id.guid.end());
      return;
    case OpcUa::NodeId::Kind::Opaque:
      Byte(OpaqueForm);
      UInt16(id.namespaceIndex);
      // An opaque id keeps its raw bytes in `text`, and a byte string has the same wire form as a
      // string.
      String(id.text);
      return;
  }
}

void Writer::QualifiedName(const OpcUa::QualifiedName& name) {
  UInt16(name.namespaceIndex);
  String(name.name);
}

void Writer::LocalizedText(const OpcUa::LocalizedText& text) {
  // The mask says which parts follow, so an empty part costs nothing and two empty parts make a
  // single zero byte.
  const uint8_t mask = (text.locale.empty() ? 0 : 0x01) | (text.text.empty() ? 0 : 0x02);
  Byte(mask);
  if (mask & 0x01) String(text.locale);
  if (mask & 0x02) String(text.text);
}

void Writer::StringArray(const std::vector<std::string>& values) {
  Int32(static_cast<int32_t>(values.size()));
  for (const std::string& value : values) String(value);
}

// A default node id and an encoding byte of 0, which means that no body and no length follow;
// Reader::ExtensionObject returns right after that byte.
void Writer::NullExtensionObject() {
  NodeId({});
  Byte(0);
}

void Writer::ExtensionObject(uint32_t encodingId, const std::vector<uint8_t>& body) {
  NodeId(OpcUa::NodeId::Numeric(0, encodingId));
  // 1 marks a binary body. Its length prefix, written by ByteString, lets a reader that does not
  // know the type step over it.
  Byte(1);
  ByteString(body);
}

// Overwrites four bytes that are already written, for a size known only once the message is
// complete. `at` throws when the position lies outside the buffer.
void Writer::PatchUInt32(std::size_t position, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(position + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Returns a pointer into the caller's buffer, valid only as long as that buffer. Comparing with
// Left() rather than adding to the position keeps a huge count from overflowing; on failure the
// position is unchanged.
const uint8_t* Reader::Take(std::size_t count) {
  if (count > Left()) throw DecodeError("message ends early");
  const uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

void Reader::Skip(std::size_t count) { Take(count); }

uint8_t Reader::Byte() { return *Take(1); }

uint16_t Reader::UInt16() {
  const uint8_t* p = Take(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Reader::UInt32() {
  const uint8_t* p = Take(4);
  // Each byte is widened to unsigned first, since shifting an int of 0x80 or more by 24 would
  // reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

int64_t Reader::Int64() {
  const uint8_t* p = Take(8);
  uint64_t bits = 0;
  // Starts at the highest byte, p[7], and shifts it up, so the first byte on the wire ends as the
  // lowest.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return static_cast<int64_t>(bits);
}

double Reader::Double() {
  const auto bits = static_cast<uint64_t>(Int64());
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Reader::String() {
  const int32_t length = Int32();
  if (length < -1) throw DecodeError("negative string length");
  // Both -1 (null) and 0 give an empty string, so callers cannot tell them apart. A length beyond
  // the message is refused by Take before anything is allocated.
  if (length <= 0) return {};
  const uint8_t* p = Take(static_cast<std::size_t>(length));
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
}

std::vector<uint8_t> Reader::ByteString() {
  const int32_t length = Int32();
  if (length < -1) throw DecodeError("negative byte string length");
  if (length <= 0) return {};
  const uint8_t* p = Take(static_cast<std::size_t>(length));
  return std::vector<uint8_t>(p, p + length);
}

// A plain node id must not carry the expanded flags, so they are tested before the switch. The two
// short forms leave `kind` at its default, and the two-byte form leaves the namespace there too.
OpcUa::NodeId Reader::NodeId() {
  const uint8_t encoding = Byte();
  if (encoding & (kNamespaceUriFlag | kServerIndexFlag)) throw DecodeError("node id with expanded flags");
  OpcUa::NodeId id;
  switch (encoding) {
    case TwoByte:
      id.numeric = Byte();
      return id;
    case FourByte:
      id.namespaceIndex = Byte();
      id.numeric = UInt16();
      return id;
    case NumericForm:
      id.namespaceIndex = UInt16();
      id.numeric = UInt32();
      return id;
    case StringForm:
      id.namespaceIndex = UInt16();
      id.kind = OpcUa::NodeId::Kind::String;
      id.text = String();
      return id;
    case GuidForm: {
      id.namespaceIndex = UInt16();
      id.kind = OpcUa::NodeId::Kind::Guid;
      const uint8_t* p = Take(16);
      std::memcpy(id.guid.data(), p, 16);
      return id;
    }
    case OpaqueForm:
      id.namespaceIndex = UInt16();
      id.kind = OpcUa::NodeId::Kind::Opaque;
      id.text = String();
      return id;
    default:
      throw DecodeError("unknown node id encoding");
  }
}

OpcUa::NodeId Reader::ExpandedNodeId() {
  // Peeks at the first byte without consuming it, because NodeId reads it again. The check here
  // gives the more exact status for ids that point to another server or namespace URI.
  if (Left() > 0 && (data_[position_] & (kNamespaceUriFlag | kServerIndexFlag))) {
    throw DecodeError("expanded node id of another namespace or server", Status::BadNodeIdInvalid);
  }
  return NodeId();
}

OpcUa::QualifiedName Reader::QualifiedName() {
  OpcUa::QualifiedName name;
  name.namespaceIndex = UInt16();
  name.name = String();
  return name;
}

OpcUa::LocalizedText Reader::LocalizedText() {
  const uint8_t mask = Byte();
  if (mask & ~0x03) throw DecodeError("unknown localized text mask");
  OpcUa::LocalizedText text;
  if (mask & 0x01) text.locale = String();
  if (mask & 0x02) text.text = String();
  return text;
}

// Gives a count that callers may use to reserve storage: it is at most the configured limit and at
// most the number of bytes left. A count of 1000000 with 20 bytes left is refused here. Null and
// empty arrays both give 0.
uint32_t Reader::ArrayLength() {
  const int32_t length = Int32();
  if (length < -1) throw DecodeError("negative array length");
  if (length <= 0) return 0;
  // Every element takes at least one byte.
  if (static_cast<uint32_t>(length) > maxArrayLength_) {
    throw DecodeError("array longer than allowed", Status::BadEncodingLimitsExceeded);
  }
  if (static_cast<std::size_t>(length) > Left()) throw DecodeError("array longer than the message");
  return static_cast<uint32_t>(length);
}

std::vector<std::string> Reader::StringArray() {
  const uint32_t count = ArrayLength();
  std::vector<std::string> values;
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) values.push_back(String());
  return values;
}

OpcUa::NodeId Reader::ExtensionObject(std::vector<uint8_t>& body) {
  OpcUa::NodeId type = NodeId();
  const uint8_t encoding = Byte();
  // Cleared before the early return, so a caller that reuses the vector does not see an old body
  // when the object has none.
  body.clear();
  if (encoding == 0) return type;
  if (encoding != 1) throw DecodeError("extension object not in binary");
  body = ByteString();
  return type;
}

void Reader::SkipDiagnosticInfo(int depth) {
  if (depth > kMaxNesting) throw DecodeError("diagnostic info nested too deep");
  const uint8_t mask = Byte();
  if (mask & 0x80) throw DecodeError("unknown diagnostic info mask");
  if (mask & 0x01) Skip(4);   // symbolic id
  if (mask & 0x02) Skip(4);   // namespace URI
  if (mask & 0x08) Skip(4);   // localized text
  if (mask & 0x04) Skip(4);   // locale
  if (mask & 0x10) String();  // additional info
  if (mask & 0x20) Skip(4);   // inner status
  if (mask & 0x40) SkipDiagnosticInfo(depth + 1);
}

// Moves past a data value without keeping it. Fields follow in wire order, which is not the order
// of the mask bits: the picoseconds of bit 0x10 come right after the source timestamp of 0x04 and
// before the server timestamp of 0x08.
void Reader::SkipDataValue(int depth) {
  if (depth > kMaxNesting) throw DecodeError("data value nested too deep");
  const uint8_t mask = Byte();
  if (mask & 0xC0) throw DecodeError("unknown data value mask");
  if (mask & 0x01) SkipVariant(depth + 1);
  if (mask & 0x02) Skip(4);
  if (mask & 0x04) Skip(8);
  if (mask & 0x10) Skip(2);
  if (mask & 0x08) Skip(8);
  if (mask & 0x20) Skip(2);
}

// The low six bits name the type, 0x80 marks an array and 0x40 dimensions after the elements. A
// scalar runs the loop once; an array runs it once per element, so an empty one skips just its
// length.
void Reader::SkipVariant(int depth) {
  if (depth > kMaxNesting) throw DecodeError("variant nested too deep");
  const uint8_t mask = Byte();
  const uint8_t type = mask & 0x3F;
  if (type > static_cast<uint8_t>(BuiltinType::DiagnosticInfo)) throw DecodeError("unknown variant type");
  const bool array = (mask & 0x80) != 0;
  if (!array && (mask & 0x40)) throw DecodeError("dimensions without an array");
  if (type == 0) {
    if (array) throw DecodeError("array of nothing");
    return;
  }
  const uint32_t count = array ? ArrayLength() : 1;
  for (uint32_t i = 0; i < count; ++i) {
    switch (static_cast<BuiltinType>(type)) {
      case BuiltinType::Boolean:
      case BuiltinType::SByte:
      case BuiltinType::Byte:
        Skip(1);
        break;
      case BuiltinType::Int16:
      case BuiltinType::UInt16:
        Skip(2);
        break;
      case BuiltinType::Int32:
      case BuiltinType::UInt32:
      case BuiltinType::Float:
      case BuiltinType::StatusCode:
        Skip(4);
        break;
      case BuiltinType::Int64:
      case BuiltinType::UInt64:
      case BuiltinType::Double:
      case BuiltinType::DateTime:
        Skip(8);
        break;
      case BuiltinType::Guid:
        Skip(16);
        break;
      case BuiltinType::String:
      case BuiltinType::ByteString:
      case BuiltinType::XmlElement:
        // These three types share one wire form, a length and that many bytes, so one call passes
        // over them.
        ByteString();
        break;
      case BuiltinType::NodeId:
        NodeId();
        break;
      case BuiltinType::ExpandedNodeId:
        ExpandedNodeId();
        break;
      case BuiltinType::QualifiedName:
        QualifiedName();
        break;
      case BuiltinType::LocalizedText:
        LocalizedText();
        break;
      case BuiltinType::ExtensionObject: {
        std::vector<uint8_t> body;
        ExtensionObject(body);
        break;
      }
      case BuiltinType::DataValue:
        SkipDataValue(depth + 1);
        break;
      case BuiltinType::Variant:
        SkipVariant(depth + 1);
        break;
      case BuiltinType::DiagnosticInfo:
        SkipDiagnosticInfo(depth + 1);
        break;
    }
  }
  if (mask & 0x40) {
    const uint32_t dimensions = ArrayLength();
    Skip(static_cast<std::size_t>(dimensions) * 4);
  }
}

// Needs eight readable bytes, which the caller must have checked. The size it returns counts the
// header too, so a value below the header size is refused; otherwise subtracting the header would
// wrap around.
MessageHeader ReadMessageHeader(const uint8_t* bytes) {
  MessageHeader header;
  header.type.assign(reinterpret_cast<const char*>(bytes), 3);
  header.chunkType = static_cast<char>(bytes[3]);
  Reader reader(bytes + 4, 4);
  header.size = reader.UInt32();
  static const char* const kTypes[] = {"HEL", "ACK", "ERR", "RHE", "OPN", "MSG", "CLO"};
  bool known = false;
  for (const char* type : kTypes) known = known || header.type == type;
  if (!known) throw DecodeError("unknown message type", Status::BadTcpMessageTypeInvalid);
  if (header.chunkType != 'F' && header.chunkType != 'C' && header.chunkType != 'A') {
    throw DecodeError("unknown chunk type", Status::BadTcpMessageTypeInvalid);
  }
  if (header.size < kMessageHeaderSize) throw DecodeError("message shorter than its header");
  return header;
}

Hello ReadHello(Reader& reader) {
  Hello hello;
  hello.protocolVersion = reader.UInt32();
  hello.receiveBufferSize = reader.UInt32();
  hello.sendBufferSize = reader.UInt32();
  hello.maxMessageSize = reader.UInt32();
  hello.maxChunkCount = reader.UInt32();
  const int32_t length = reader.Int32();
  if (length < -1) throw DecodeError("negative string length");
  // Read by hand and not with String(), so that a long URL is refused with its own status before
  // its bytes are touched. Lengths of -1 and 0 skip the loop and leave the URL empty.
  if (length > static_cast<int32_t>(kMaxEndpointUrl)) {
    throw DecodeError("endpoint URL too long", Status::BadTcpEndpointUrlInvalid);
  }
  for (int32_t i = 0; i < length; ++i) hello.endpointUrl.push_back(static_cast<char>(reader.Byte()));
  return hello;
}

namespace {

// Puts the header before a finished body, as a single final chunk. The size includes the header:
// the 20 bytes of an acknowledge body give 28.
std::vector<uint8_t> Message(const char* type, Writer& body) {
  Writer message;
  message.Byte(static_cast<uint8_t>(type[0]));
  message.Byte(static_cast<uint8_t>(type[1]));
  message.Byte(static_cast<uint8_t>(type[2]));
  message.Byte('F');
  message.UInt32(static_cast<uint32_t>(kMessageHeaderSize + body.Size()));
  message.Raw(body.Bytes());
  return message.Take();
}

}  // namespace

std::vector<uint8_t> AcknowledgeMessage(uint32_t receiveBufferSize, uint32_t sendBufferSize, uint32_t maxMessageSize,
                                        uint32_t maxChunkCount) {
  Writer body;
  body.UInt32(0);
  body.UInt32(receiveBufferSize);
  body.UInt32(sendBufferSize);
  body.UInt32(maxMessageSize);
  body.UInt32(maxChunkCount);
  return Message("ACK", body);
}

std::vector<uint8_t> ErrorMessage(uint32_t status, const std::string& reason) {
  Writer body;
  body.UInt32(status);
  // Cuts the reason to 4096 bytes, which bounds the message whatever text an exception brought
  // along.
  body.String(reason.substr(0, 4096));
  return Message("ERR", body);
}

}  // namespace OpcUa

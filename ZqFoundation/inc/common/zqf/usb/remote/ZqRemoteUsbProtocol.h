#pragma once

#include <zqf/usb/access/ZqUsbTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The messages between a process that serves its USB bus on a Unix stream socket and a
// ZqRemoteUsbBus that follows it. Every message is the 32-bit length of what follows, then its
// kind (8 bits), its tag (32 bits) and its body; every number is little-endian, a text or a byte
// string is its 32-bit length and its bytes.
//
//   Attach  server -> client  tag: the device's number on the bus; body: bus, port and address
//                             (8 bits each), speed (8 bits, ZqUsbDevice::Speed), vendor and
//                             product id (16 bits each)
//   Detach  server -> client  tag: the device's number; no body
//   Call    client -> server  tag: the call's number; body: the device's number (32 bits), the
//                             operation (8 bits), then its arguments (see Operation)
//   Reply   server -> client  tag: the call's number; body: the outcome (8 bits), then for Done
//                             the operation's result, for UsbError the libusb code (32 bits
//                             signed) and the message, for Error the ZqErrorKind (8 bits) and
//                             the message
//
// A message longer than kMaxMessageBytes is refused by its reader.
namespace ZqRemoteUsb {

constexpr uint32_t kMaxMessageBytes = 64u << 20;

enum class Kind : uint8_t { Attach = 1, Detach = 2, Call = 3, Reply = 4 };

// A configuration is sent as its value (8 bits) and interface count (8 bits), then per interface
// its number, setting count, selected setting and claimed flag (8 bits each), its count of
// settings (8 bits) and per setting the endpoint count (8 bits) and per endpoint the address,
// direction flag (8 bits each), maximum packet size (16 bits), interval (8 bits) and extra length
// (32 bits signed).
enum class Operation : uint8_t {
  Open = 1,                    // -> nothing
  IsOpen = 2,                  // -> flag (8 bits)
  Close = 3,                   // -> nothing
  GetConfigurations = 4,       // read option (8 bits) -> count (8 bits) and the configurations
  HasConfiguration = 5,        // value (32 bits signed) -> flag
  GetConfiguration = 6,        // value (32 bits signed) -> the configuration
  GetConfigurationCount = 7,   // -> count (8 bits)
  GetActiveConfiguration = 8,  // -> the configuration
  SetActiveConfiguration = 9,  // value (8 bits) -> nothing
  GetInterface = 10,           // number (8 bits) -> the active configuration
  ClaimInterface = 11,         // number (8 bits) -> nothing
  ReleaseInterface = 12,       // number (8 bits) -> nothing
  SetAlternateInterface = 13,  // number, setting (8 bits each) -> nothing
  ClearEndpointHalt = 14,      // endpoint address (8 bits) -> nothing
  ClearInterfaceHalts = 15,    // interface number (32 bits signed) -> nothing
  // request type, request (8 bits each), value, index, length (16 bits each), time-out in ms
  // (32 bits), and for a host-to-device request the bytes sent -> bytes moved (32 bits signed)
  // and for a device-to-host request the bytes received
  Control = 16,
  // endpoint address (8 bits), length (32 bits signed), time-out in ms (32 bits), and for an OUT
  // endpoint the bytes sent -> bytes moved (32 bits signed) and for an IN endpoint the bytes
  Bulk = 17,
  Interrupt = 18,              // as Bulk
  GetMaxIsoPacketSize = 19,    // endpoint address (8 bits) -> size (16 bits)
  GetEndpointStatistics = 20,  // -> count (32 bits), then per endpoint its address (8 bits) and
                               // transfer, byte and error counts (64 bits each)
};

enum class Outcome : uint8_t { Done = 0, UsbError = 1, Error = 2 };

// Builds a message body.
class MessageWriter {
 public:
  MessageWriter& U8(uint8_t value);
  MessageWriter& U16(uint16_t value);
  MessageWriter& U32(uint32_t value);
  MessageWriter& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
  MessageWriter& U64(uint64_t value);
  MessageWriter& Bytes(const void* data, size_t size);
  MessageWriter& Text(const std::string& text) { return Bytes(text.data(), text.size()); }
  MessageWriter& Configuration(const ZqUsbConfig& configuration);

  const std::vector<uint8_t>& Body() const { return mBytes; }

 private:
  std::vector<uint8_t> mBytes;
};

// Reads a message body from its start. Every read past the end throws ZqException (kind
// InvalidInput) "Malformed remote USB message".
class MessageReader {
 public:
  explicit MessageReader(std::vector<uint8_t> body) : mBytes(std::move(body)) {}

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64();
  // A length-prefixed byte string.
  std::vector<uint8_t> Bytes();
  std::string Text();
  // Fresh objects: nothing is claimed but what the message says.
  std::shared_ptr<ZqUsbConfig> Configuration();
  bool AtEnd() const { return mOffset == mBytes.size(); }

 private:
  const uint8_t* Take(size_t size);

  std::vector<uint8_t> mBytes;
  size_t mOffset = 0;
};

struct Message {
  Kind kind = Kind::Reply;
  uint32_t tag = 0;
  std::vector<uint8_t> body;
};

// Writes one message whole. Throws ZqException (kind Io) when the socket fails; never raises
// SIGPIPE.
void SendMessage(int socket, Kind kind, uint32_t tag, const std::vector<uint8_t>& body);
// The next message; empty when the peer closed the connection between messages. Throws
// ZqException (kind Io) when the socket fails or closes inside a message, and (kind
// InvalidInput) "Remote USB message too long" or "Malformed remote USB message" for a length
// beyond kMaxMessageBytes or below the header, or an unknown kind.
std::optional<Message> ReceiveMessage(int socket);

}  // namespace ZqRemoteUsb

#include <zqf/usb/remote/ZqRemoteUsbProtocol.h>

#include <zqf/error/ZqException.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ZqRemoteUsb {
namespace {

// Kind and tag.
constexpr uint32_t kHeaderBytes = 5;

[[noreturn]] void Malformed() { throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message"); }

void SendAll(int socket, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ZqThrowErrno(error, std::string("Remote USB connection failed: ") + std::strerror(error));
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

// False when the peer closed before the first byte and `endAllowed`.
bool ReceiveAll(int socket, uint8_t* data, size_t size, bool endAllowed) {
  size_t received = 0;
  while (received < size) {
    const ssize_t count = ::recv(socket, data + received, size - received, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ZqThrowErrno(error, std::string("Remote USB connection failed: ") + std::strerror(error));
    }
    if (count == 0) {
      if (received == 0 && endAllowed) return false;
      throw ZqException(ZqErrorKind::Io, "Remote USB connection ended inside a message");
    }
    received += static_cast<size_t>(count);
  }
  return true;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

MessageWriter& MessageWriter::U8(uint8_t value) {
  mBytes.push_back(value);
  return *this;
}

MessageWriter& MessageWriter::U16(uint16_t value) {
  mBytes.push_back(static_cast<uint8_t>(value));
  mBytes.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

MessageWriter& MessageWriter::U32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) mBytes.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

MessageWriter& MessageWriter::U64(uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) mBytes.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

MessageWriter& MessageWriter::Bytes(const void* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size > 0) mBytes.insert(mBytes.end(), bytes, bytes + size);
  return *this;
}

MessageWriter& MessageWriter::Configuration(const ZqUsbConfig& configuration) {
  U8(configuration.value);
  U8(static_cast<uint8_t>(configuration.interfaces.size()));
  for (const auto& interface : configuration.interfaces) {
    U8(interface->number).U8(interface->alternateSettingCount).U8(interface->alternateSetting);
    U8(interface->claimed ? 1 : 0);
    U8(static_cast<uint8_t>(interface->endpoints.size()));
    for (const auto& setting : interface->endpoints) {
      U8(static_cast<uint8_t>(setting.size()));
      for (const ZqUsbEndpoint& endpoint : setting) {
        U8(endpoint.address).U8(endpoint.directionIn ? 1 : 0).U16(endpoint.maxPacketSize).U8(endpoint.interval);
        I32(endpoint.extraLength);
      }
    }
  }
  return *this;
}

const uint8_t* MessageReader::Take(size_t size) {
  if (mBytes.size() - mOffset < size) Malformed();
  const uint8_t* at = mBytes.data() + mOffset;
  mOffset += size;
  return at;
}

uint8_t MessageReader::U8() { return *Take(1); }

uint16_t MessageReader::U16() {
  const uint8_t* bytes = Take(2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t MessageReader::U32() { return LittleEndian32(Take(4)); }

uint64_t MessageReader::U64() {
  const uint8_t* bytes = Take(8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::vector<uint8_t> MessageReader::Bytes() {
  const uint32_t size = U32();
  const uint8_t* bytes = Take(size);
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::string MessageReader::Text() {
  const uint32_t size = U32();
  const uint8_t* bytes = Take(size);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::shared_ptr<ZqUsbConfig> MessageReader::Configuration() {
  auto configuration = std::make_shared<ZqUsbConfig>();
  configuration->value = U8();
  const uint8_t interfaces = U8();
  for (uint8_t i = 0; i < interfaces; ++i) {
    auto interface = std::make_shared<ZqUsbInterface>();
    interface->number = U8();
    interface->alternateSettingCount = U8();
    interface->alternateSetting = U8();
    interface->claimed = U8() != 0;
    const uint8_t settings = U8();
    for (uint8_t s = 0; s < settings; ++s) {
      std::vector<ZqUsbEndpoint> endpoints(U8());
      for (ZqUsbEndpoint& endpoint : endpoints) {
        endpoint.address = U8();
        endpoint.directionIn = U8() != 0;
        endpoint.maxPacketSize = U16();
        endpoint.interval = U8();
        endpoint.extraLength = I32();
      }
      interface->endpoints.push_back(std::move(endpoints));
    }
    configuration->interfaces.push_back(std::move(interface));
  }
  return configuration;
}

void SendMessage(int socket, Kind kind, uint32_t tag, const std::vector<uint8_t>& body) {
  if (body.size() > kMaxMessageBytes - kHeaderBytes) {
    throw ZqException(ZqErrorKind::InvalidInput, "Remote USB message too long");
  }
  MessageWriter header;
  header.U32(static_cast<uint32_t>(kHeaderBytes + body.size())).U8(static_cast<uint8_t>(kind)).U32(tag);
  std::vector<uint8_t> bytes = header.Body();
  bytes.insert(bytes.end(), body.begin(), body.end());
  SendAll(socket, bytes.data(), bytes.size());
}

std::optional<Message> ReceiveMessage(int socket) {
  uint8_t prefix[4];
  if (!ReceiveAll(socket, prefix, sizeof prefix, true)) return std::nullopt;
  const uint32_t length = LittleEndian32(prefix);
  if (length > kMaxMessageBytes) throw ZqException(ZqErrorKind::InvalidInput, "Remote USB message too long");
  if (length < kHeaderBytes) Malformed();
  std::vector<uint8_t> bytes(length);
  ReceiveAll(socket, bytes.data(), bytes.size(), false);
  if (bytes[0] < static_cast<uint8_t>(Kind::Attach) || bytes[0] > static_cast<uint8_t>(Kind::Reply)) Malformed();
  Message message;
  message.kind = static_cast<Kind>(bytes[0]);
  message.tag = LittleEndian32(bytes.data() + 1);
  message.body.assign(bytes.begin() + kHeaderBytes, bytes.end());
  return message;
}

}  // namespace ZqRemoteUsb

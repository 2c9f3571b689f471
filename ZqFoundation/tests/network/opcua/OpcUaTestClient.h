// A minimal OPC UA client side written from the protocol's encoding rules: it builds the
// messages a client sends and reads the answers of one Channel, for the tests and the fuzz seeds.
#pragma once

#include <zqf/network/opcua/OpcUaBinary.h>
#include <zqf/network/opcua/OpcUaServerCore.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace opcuatest {

using Bytes = std::vector<uint8_t>;

// A TCP connection to 127.0.0.1 whose reads wait at most five seconds; -1 when refused.
inline int ConnectToLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// The next whole message on the connection (its bytes into `bytes`), or nothing when the
// connection ends first.
inline std::optional<OpcUa::MessageHeader> ReadMessageFrom(int fd, Bytes* bytes = nullptr) {
  Bytes message(8);
  auto readAll = [&](uint8_t* at, std::size_t count) {
    while (count > 0) {
      const ssize_t got = ::recv(fd, at, count, 0);
      if (got <= 0) return false;
      at += got;
      count -= static_cast<std::size_t>(got);
    }
    return true;
  };
  if (!readAll(message.data(), 8)) return std::nullopt;
  const OpcUa::MessageHeader header = OpcUa::ReadMessageHeader(message.data());
  message.resize(header.size);
  if (!readAll(message.data() + 8, header.size - 8)) return std::nullopt;
  if (bytes) *bytes = std::move(message);
  return header;
}

inline Bytes Hello(uint32_t receiveBuffer = 65536, uint32_t sendBuffer = 65536, uint32_t maxMessage = 0,
                   uint32_t maxChunks = 0) {
  OpcUa::Writer w;
  for (char c : std::string("HELF")) w.Byte(static_cast<uint8_t>(c));
  w.UInt32(0);
  w.UInt32(0);
  w.UInt32(receiveBuffer);
  w.UInt32(sendBuffer);
  w.UInt32(maxMessage);
  w.UInt32(maxChunks);
  w.String("opc.tcp://127.0.0.1:4840");
  w.PatchUInt32(4, static_cast<uint32_t>(w.Size()));
  return w.Take();
}

inline void RequestHeader(OpcUa::Writer& w, const OpcUa::NodeId& token, uint32_t handle) {
  w.NodeId(token);
  w.Int64(0);
  w.UInt32(handle);
  w.UInt32(0);
  w.NullString();
  w.UInt32(10000);
  w.NullExtensionObject();
}

// The answer to one request: its type and the body after the response header's status.
struct Response {
  uint32_t type = 0;
  uint32_t status = 0;
  Bytes body;  // after the response header
};

// Drives one Channel as a client would.
class Client {
 public:
  explicit Client(OpcUa::ServerCore& core) : channel_(core, 0) {}

  OpcUa::Channel& Channel() { return channel_; }
  Bytes Send(const Bytes& bytes) {
    channel_.Receive(bytes.data(), bytes.size(), nowMs_);
    return channel_.TakeOutput();
  }
  void Advance(int64_t ms) { nowMs_ += ms; }

  // Hello, OpenSecureChannel, CreateSession and ActivateSession.
  void Connect(const Bytes& hello = Hello()) {
    Send(hello);
    OpenChannel();
    Response created = Call(461, CreateSessionBody);
    OpcUa::Reader r(created.body);
    r.NodeId();
    token_ = r.NodeId();
    Call(467, [](OpcUa::Writer& w) {
      w.NullString();
      w.Int32(-1);
      w.Int32(0);
      w.Int32(0);
      OpcUa::Writer token;
      token.String("anonymous");
      w.ExtensionObject(321, token.Bytes());
      w.NullString();
      w.Int32(-1);
    });
  }

  static void CreateSessionBody(OpcUa::Writer& w) {
    w.NullString();
    w.NullString();
    w.LocalizedText({"", "test"});
    w.Int32(1);
    w.NullString();
    w.NullString();
    w.Int32(0);
    w.NullString();
    w.String("opc.tcp://127.0.0.1:4840");
    w.String("session");
    w.ByteString(Bytes(32, 1));
    w.Int32(-1);
    w.Double(60000);
    w.UInt32(0);
  }

  void OpenChannel() {
    OpcUa::Writer w;
    for (char c : std::string("OPNF")) w.Byte(static_cast<uint8_t>(c));
    w.UInt32(0);
    w.UInt32(0);
    w.String("http://opcfoundation.org/UA/SecurityPolicy#None");
    w.Int32(-1);
    w.Int32(-1);
    w.UInt32(++sequence_);
    w.UInt32(++requestId_);
    w.NodeId(OpcUa::NodeId::Numeric(0, 446));
    RequestHeader(w, {}, 1);
    w.UInt32(0);
    w.UInt32(0);
    w.UInt32(1);
    w.ByteString({});
    w.UInt32(600000);
    w.PatchUInt32(4, static_cast<uint32_t>(w.Size()));
    const Bytes answer = Send(w.Take());
    OpcUa::Reader r(answer);
    r.Skip(8);
    channelId_ = r.UInt32();
    r.String();
    r.ByteString();
    r.ByteString();
    r.Skip(8);
    r.NodeId();
    r.Skip(8 + 4 + 4 + 1 + 4 + 3 + 4);
    r.UInt32();
    tokenId_ = r.UInt32();
  }

  // One MSG message of the request in chunks of at most `chunkBody` bytes.
  Bytes Message(uint32_t type, const std::function<void(OpcUa::Writer&)>& body, std::size_t chunkBody = 1u << 30,
                uint32_t handle = 7) {
    OpcUa::Writer request;
    request.NodeId(OpcUa::NodeId::Numeric(0, type));
    RequestHeader(request, token_, handle);
    body(request);
    const Bytes& bytes = request.Bytes();
    Bytes out;
    const uint32_t id = ++requestId_;
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += chunkBody) {
      const std::size_t end = std::min(bytes.size(), at + chunkBody);
      OpcUa::Writer chunk;
      for (char c : std::string("MSG")) chunk.Byte(static_cast<uint8_t>(c));
      chunk.Byte(end == bytes.size() ? 'F' : 'C');
      chunk.UInt32(static_cast<uint32_t>(24 + end - at));
      chunk.UInt32(channelId_);
      chunk.UInt32(tokenId_);
      chunk.UInt32(++sequence_);
      chunk.UInt32(id);
      chunk.Raw(
          Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)));
      out.insert(out.end(), chunk.Bytes().begin(), chunk.Bytes().end());
      if (end == bytes.size()) break;
    }
    return out;
  }

  // Sends the request and reads the one answer (chunks joined).
  Response Call(uint32_t type, const std::function<void(OpcUa::Writer&)>& body) {
    return Parse(Send(Message(type, body)));
  }

  static Response Parse(const Bytes& answer) {
    Response response;
    Bytes joined;
    OpcUa::Reader r(answer);
    while (r.Left() >= 8) {
      const std::size_t at = r.Position();
      const OpcUa::MessageHeader header = OpcUa::ReadMessageHeader(answer.data() + at);
      if (header.type == "ERR") {
        r.Skip(8);
        response.type = 0;
        response.status = r.UInt32();
        return response;
      }
      r.Skip(24);
      const std::size_t body = header.size - 24;
      joined.insert(joined.end(), answer.begin() + static_cast<std::ptrdiff_t>(r.Position()),
                    answer.begin() + static_cast<std::ptrdiff_t>(r.Position() + body));
      r.Skip(body);
    }
    OpcUa::Reader b(joined);
    response.type = b.NodeId().numeric;
    b.Int64();
    b.UInt32();
    response.status = b.UInt32();
    b.SkipDiagnosticInfo();
    b.StringArray();
    Bytes ignored;
    b.ExtensionObject(ignored);
    response.body.assign(joined.begin() + static_cast<std::ptrdiff_t>(b.Position()), joined.end());
    return response;
  }

  const OpcUa::NodeId& Token() const { return token_; }
  void SetToken(OpcUa::NodeId token) { token_ = std::move(token); }
  uint32_t& Sequence() { return sequence_; }

 private:
  OpcUa::Channel channel_;
  int64_t nowMs_ = 0;
  uint32_t channelId_ = 0;
  uint32_t tokenId_ = 0;
  uint32_t sequence_ = 50;
  uint32_t requestId_ = 0;
  OpcUa::NodeId token_;
};

// A Read of one attribute of each node, timestamps of both kinds.
inline std::function<void(OpcUa::Writer&)> ReadBody(const std::vector<std::pair<OpcUa::NodeId, uint32_t>>& reads) {
  return [reads](OpcUa::Writer& w) {
    w.Double(0);
    w.UInt32(2);
    w.Int32(static_cast<int32_t>(reads.size()));
    for (const auto& [node, attribute] : reads) {
      w.NodeId(node);
      w.UInt32(attribute);
      w.NullString();
      w.QualifiedName({});
    }
  };
}

// A Browse of the node's forward hierarchical references with every result field.
inline std::function<void(OpcUa::Writer&)> BrowseBody(const OpcUa::NodeId& node, uint32_t maxReferences = 0) {
  return [node, maxReferences](OpcUa::Writer& w) {
    w.NodeId({});
    w.Int64(0);
    w.UInt32(0);
    w.UInt32(maxReferences);
    w.Int32(1);
    w.NodeId(node);
    w.UInt32(0);
    w.NodeId(OpcUa::NodeId::Numeric(0, 33));
    w.Boolean(true);
    w.UInt32(0);
    w.UInt32(0x3F);
  };
}

}  // namespace opcuatest

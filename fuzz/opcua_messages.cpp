// Feeds arbitrary bytes to one connection of the OPC UA server. The first byte picks where they
// go in: 0 a fresh connection (UA-TCP headers, Hello), 1 after the Hello (secure channel
// messages and chunks), 2 a service request of an activated session (the next two bytes its
// type, the rest its body after the request header). Whatever comes back must be whole UA-TCP
// messages of the kinds a server sends.
#include <zqf/network/opcua/OpcUaBinary.h>
#include <zqf/network/opcua/OpcUaServerCore.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the 8 bytes that start a UA-TCP message: three letters and the chunk flag, then a size of
// zero. The size counts the whole message, so each builder patches it at offset 4 once the rest is
// written.
void Header(OpcUa::Writer& w, const char* type) {
  for (int i = 0; i < 4; ++i) w.Byte(static_cast<uint8_t>(type[i]));
  w.UInt32(0);
}

void RequestHeader(OpcUa::Writer& w, const OpcUa::NodeId& token) {
  w.NodeId(token);
  w.Int64(0);
  w.UInt32(1);
  w.UInt32(0);
  w.NullString();
  w.UInt32(0);
  w.NullExtensionObject();
}

// The server's answers as messages; false when they are not whole messages of a server's kinds.
bool WellFormed(const Bytes& out, Bytes* lastBody = nullptr) {
  std::size_t at = 0;
  while (at < out.size()) {
    // ReadMessageHeader gets only a pointer, so the 8 header bytes must be known to exist first.
    // Empty output skips the loop and passes: the server may stay silent.
    if (out.size() - at < 8) return false;
    const OpcUa::MessageHeader header = OpcUa::ReadMessageHeader(out.data() + at);
    if (header.type != "ACK" && header.type != "ERR" && header.type != "OPN" && header.type != "MSG") return false;
    if (header.size > out.size() - at) return false;
    // Each message replaces the one before, so the last remains. The copy includes the 8-byte
    // message header.
    if (lastBody)
      lastBody->assign(out.begin() + static_cast<std::ptrdiff_t>(at),
                       out.begin() + static_cast<std::ptrdiff_t>(at + header.size));
    at += header.size;
  }
  return true;
}

// The channel opening uses sequence 1 and Message increments before writing, so the session
// requests carry 2, 3 and 4. The token stays at its default until the session is created.
struct Session {
  uint32_t channelId = 0;
  uint32_t tokenId = 0;
  uint32_t sequence = 1;
  OpcUa::NodeId token;
};

// Builds a single-chunk request on the open channel. The request id repeats the sequence number,
// which keeps both unique per connection.
Bytes Message(Session& s, uint32_t type, const std::function<void(OpcUa::Writer&)>& body) {
  OpcUa::Writer w;
  Header(w, "MSGF");
  w.UInt32(s.channelId);
  w.UInt32(s.tokenId);
  w.UInt32(++s.sequence);
  w.UInt32(s.sequence);
  w.NodeId(OpcUa::NodeId::Numeric(0, type));
  RequestHeader(w, s.token);
  body(w);
  w.PatchUInt32(4, static_cast<uint32_t>(w.Size()));
  return w.Take();
}

Bytes Send(OpcUa::Channel& channel, const Bytes& bytes) {
  channel.Receive(bytes.data(), bytes.size(), 0);
  const Bytes out = channel.TakeOutput();
  if (!WellFormed(out)) __builtin_trap();
  return out;
}

// Body of the last answer after its security and sequence headers, past the response header.
OpcUa::Reader AnswerBody(const Bytes& answer, Bytes& keep) {
  // The bytes go into the caller's buffer, so they still exist while the returned reader is in
  // use.
  WellFormed(answer, &keep);
  OpcUa::Reader r(keep);
  // 24 = 8 for the message header, then 4 each for channel id, token id, sequence number and
  // request id.
  r.Skip(24);
  r.NodeId();
  r.Skip(8 + 4 + 4);
  r.SkipDiagnosticInfo();
  r.StringArray();
  Bytes extension;
  r.ExtensionObject(extension);
  return r;
}

// Opens the channel, then creates and activates a session. The order matters: each step needs ids
// from the answer before it.
void Establish(OpcUa::Channel& channel, Session& s) {
  OpcUa::Writer open;
  Header(open, "OPNF");
  open.UInt32(0);
  open.String("http://opcfoundation.org/UA/SecurityPolicy#None");
  open.Int32(-1);
  open.Int32(-1);
  open.UInt32(s.sequence);
  open.UInt32(1);
  open.NodeId(OpcUa::NodeId::Numeric(0, 446));
  RequestHeader(open, {});
  open.UInt32(0);
  open.UInt32(0);
  open.UInt32(1);
  open.ByteString({});
  open.UInt32(600000);
  open.PatchUInt32(4, static_cast<uint32_t>(open.Size()));
  const Bytes opened = Send(channel, open.Take());
  OpcUa::Reader r(opened);
  // AnswerBody does not fit here: an opening answer carries the policy and two certificate fields
  // between the channel id and the sequence header.
  r.Skip(8);
  s.channelId = r.UInt32();
  r.String();
  r.ByteString();
  r.ByteString();
  r.Skip(8);
  r.NodeId();
  // Timestamp, handle and result (8 + 4 + 4), empty diagnostics, string table and extension object
  // (1 + 4 + 3), protocol version and the repeated channel id (4 + 4).
  r.Skip(8 + 4 + 4 + 1 + 4 + 3 + 4 + 4);
  s.tokenId = r.UInt32();
  Bytes keep;
  const Bytes created = Send(channel, Message(s, 461, [](OpcUa::Writer& w) {
                               w.NullString();
                               w.NullString();
                               w.LocalizedText({});
                               w.Int32(1);
                               w.NullString();
                               w.NullString();
                               w.Int32(0);
                               w.NullString();
                               w.NullString();
                               w.NullString();
                               w.ByteString({});
                               w.Int32(-1);
                               w.Double(60000);
                               w.UInt32(0);
                             }));
  OpcUa::Reader c = AnswerBody(created, keep);
  // The session id comes first and is dropped; the second node id is the authentication token that
  // later request headers must carry.
  c.NodeId();
  s.token = c.NodeId();
  Send(channel, Message(s, 467, [](OpcUa::Writer& w) {
         w.NullString();
         w.Int32(-1);
         w.Int32(0);
         w.Int32(0);
         w.NullExtensionObject();
         w.NullString();
         w.Int32(-1);
       }));
}

Bytes HelloMessage() {
  OpcUa::Writer w;
  Header(w, "HELF");
  w.UInt32(0);
  w.UInt32(65536);
  w.UInt32(65536);
  w.UInt32(0);
  w.UInt32(0);
  w.String("opc.tcp://fuzz:4840");
  // Here the size is 8 + 5 * 4 + 4 + 19 = 51 bytes, the last two being the URL's length prefix and
  // text.
  w.PatchUInt32(4, static_cast<uint32_t>(w.Size()));
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  OpcUa::ServerLimits limits;
  limits.maxOperations = 64;
  // Static, so the address space and server state carry over between inputs, and the limits count
  // only on the first call.
  static OpcUa::ServerCore core({"urn:fuzz", "urn:fuzz", {"en", "Fuzz"}, "opc.tcp://fuzz:4840"}, limits);
  {
    OpcUa::Node object;
    object.browseName = {1, "Object"};
    // The static initialiser adds the node once, for the first input; later inputs find it in the
    // shared core.
    static const bool added =
        core.Nodes()
            .Add(object, OpcUa::NodeId::Numeric(0, 85), OpcUa::NodeId::Numeric(0, 35), OpcUa::NodeId::Numeric(0, 58))
            .has_value();
    (void)added;
  }
  OpcUa::Channel channel(core, 0);
  const uint8_t mode = data[0] % 3;
  const Bytes rest(data + 1, data + size);
  if (mode == 0) {
    Send(channel, rest);
  } else if (mode == 1) {
    Send(channel, HelloMessage());
    Send(channel, rest);
  } else {
    Send(channel, HelloMessage());
    Session session;
    Establish(channel, session);
    // The type needs two bytes, and a closed channel cannot take the request.
    if (rest.size() < 2 || channel.Closed()) return 0;
    // Low byte first: D3 01 gives 0x01D3 = 467, a second session activation.
    const uint32_t type = static_cast<uint32_t>(rest[0] | (rest[1] << 8));
    Send(channel, Message(session, type, [&](OpcUa::Writer& w) { w.Raw(Bytes(rest.begin() + 2, rest.end())); }));
  }
  // The core outlives this input's channel, so expiry runs with a time far beyond the 0 passed to
  // Receive.
  core.ExpireSessions(1'000'000'000);
  return 0;
}

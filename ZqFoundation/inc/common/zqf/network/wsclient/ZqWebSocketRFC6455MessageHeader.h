#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ITcpSocketOrConnection;
class ZqHeapDataBlock;

// Frame opcodes of RFC 6455; -1: no frame read yet.
enum WebsocketHeaderOpCode : int {
  NoFrame = -1,
  ContinuationFrame = 0,
  TextFrame = 1,
  BinaryFrame = 2,
  ConnectionClose = 8,
  Ping = 9,
  Pong = 10,
};

inline bool IsNonControlFrame(int opcode) { return opcode >= 0 && opcode < 3; }
inline bool IsControlFrame(int opcode) { return opcode >= 8 && opcode <= 10; }

// One outgoing frame of the client: FIN set, no RSV bits, always masked; the header, the
// masking key and the masked payload go out in one write. The frame survives a send time-out:
// writing it again skips the bytes already sent, so the peer gets each byte once.
class ZqWebSocketRFC6455MessageHeaderWrite {
 public:
  // Lays the frame out with the four-byte masking key. Only opcodes 1, 2, 8, 9 and 10; any
  // other throws std::invalid_argument "ZqWebSocketRFC6455ServerMessageHeader::WriteHeader
  // invalid opcode". Lengths up to 125 take the 7-bit code, up to 65535 the 16-bit and beyond
  // the 64-bit length.
  void WriteHeader(int opcode, const void* payload, uint64_t payloadLength, const std::string& maskingKey);
  bool IsBuilt() const { return mOpcode != NoFrame; }
  // Writes the unsent rest. Throws ZqTcpConnectionTimeoutException "Triggered timeout in
  // write." when the socket wrote less than asked, and the socket's own errors.
  void WriteTo(ITcpSocketOrConnection& socket);

  const std::vector<uint8_t>& Frame() const { return mFrame; }
  uint32_t HeaderLength() const { return mHeaderLength; }
  uint64_t Sent() const { return mSent; }

 private:
  std::vector<uint8_t> mFrame;
  uint32_t mHeaderLength = 0;
  int mOpcode = NoFrame;
  uint64_t mSent = 0;
};

// The incoming frame and the message it belongs to. A partly read frame survives a read
// time-out: the next ReadFrame goes on where it stopped. Server frames must not be masked; a
// message is bounded before its bytes are stored.
class ZqWebSocketRFC6455MessageHeaderRead {
 public:
  // Told about a violation of the protocol with its text; `closeCode` is the status to send
  // before closing (0: none). It must throw: the frame is not read on.
  using ErrorHandler = std::function<void(const std::string& text, uint16_t closeCode)>;

  explicit ZqWebSocketRFC6455MessageHeaderRead(uint64_t maxMessageBytes) : mMaxMessageBytes(maxMessageBytes) {}

  // Reads (the rest of) one frame. Throws ZqTcpConnectionTimeoutException when the socket's
  // wait ran out ("Triggered timeout in read." after part of a read), the socket's other
  // errors, and whatever `onError` throws.
  void ReadFrame(ITcpSocketOrConnection& socket, const ErrorHandler& onError);

  // The last frame read.
  int Opcode() const { return mOpcode; }
  bool MoreFragments() const { return mMoreFragments; }
  // The opcode of the fragmented message in progress, -1 for none.
  int MessageOpcode() const { return mMessageOpcode; }
  // Hands the assembled message over; the reader starts a new one.
  std::vector<uint8_t> TakeMessage();
  // The same as a block: a message of one frame is read straight into the block it hands over.
  std::shared_ptr<ZqHeapDataBlock> TakeMessageBlock();
  const std::vector<uint8_t>& ControlPayload() const { return mControlPayload; }
  // "OpCode: <name> Masked: 0|1 Fragment: 0|1 Payload length: <n>" (or " Short length: <code>")
  // " (Prefix bits: <16 bits>)".
  std::string Describe() const;

 private:
  void ReadExactly(ITcpSocketOrConnection& socket, uint8_t* target, uint64_t count, uint64_t& done);

  const uint64_t mMaxMessageBytes;
  uint16_t mPrefix = 0;
  uint8_t mHeader[14] = {};
  uint64_t mHeaderRead = 0;
  uint64_t mPayloadLength = 0;
  uint64_t mPayloadRead = 0;
  bool mMasked = false;
  bool mMoreFragments = false;
  bool mHeaderDone = false;
  int mOpcode = NoFrame;
  std::vector<uint8_t> mMessage;
  // The message of one frame, read into its own block instead of mMessage.
  std::shared_ptr<ZqHeapDataBlock> mBlock;
  std::vector<uint8_t> mControlPayload;
  int mMessageOpcode = NoFrame;
};

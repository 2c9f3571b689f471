/*
 * Checks how websocket frames are built and parsed, with no socket involved. A scripted connection
 * feeds the reader chosen bytes, cut where the test wants them cut. The reader keeps its state
 * between ReadFrame calls, which lets it resume a partial frame and gather fragments until
 * TakeMessage hands out the whole. Violations go to a callback with a text and a close code, and a
 * helper turns them into values to compare.
 */
#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455MessageHeader.h>

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zq_web_socket_rfc6455_message_header_test {

namespace {

// A connection that hands out scripted pieces; an empty piece is a wait that times out.
class ScriptedConnection : public ITcpSocketOrConnection {
 public:
  explicit ScriptedConnection(std::vector<std::vector<uint8_t>> pieces) : mPieces(pieces.begin(), pieces.end()) {}

  std::size_t Write(const void*, std::size_t length) override { return length; }
  // Hands out bytes from the front piece alone, so a read may get fewer than it asked for: three
  // bytes wanted from {126, 0x01} yield two. What is left of a longer piece stays for the next
  // read.
  std::size_t Read(void* buffer, std::size_t length) override {
    // A reader that wants more than the script holds gets an exception, so a test cannot hang.
    if (mPieces.empty()) throw ZqTcpConnectionClosedException("script ended");
    auto& piece = mPieces.front();
    if (piece.empty()) {
      // Removed before the throw, so that a retry goes on with the next piece instead of timing
      // out again.
      mPieces.pop_front();
      throw ZqTcpConnectionTimeoutException("Select timed out");
    }
    const std::size_t count = std::min(length, piece.size());
    std::copy(piece.begin(), piece.begin() + static_cast<long>(count), static_cast<uint8_t*>(buffer));
    piece.erase(piece.begin(), piece.begin() + static_cast<long>(count));
    // A used-up piece must go at once; left in place, it would look like a scripted time-out to
    // the next read.
    if (piece.empty()) mPieces.pop_front();
    return count;
  }
  bool IsClosed() override { return false; }
  void Close() override {}
  void Cancel() override {}

 private:
  std::deque<std::vector<uint8_t>> mPieces;
};

// Thrown by the error callback to carry its two arguments out of ReadFrame.
struct Refusal {
  std::string text;
  uint16_t code;
};

// Reads one frame; the protocol violation it reports, or none.
Refusal ReadRefusal(ZqWebSocketRFC6455MessageHeaderRead& reader, ScriptedConnection& connection) {
  try {
    // Throwing from the callback leaves ReadFrame at the first violation it reports. Exceptions of
    // the connection are not caught here and reach the test.
    reader.ReadFrame(connection, [](const std::string& text, uint16_t code) { throw Refusal{text, code}; });
  } catch (const Refusal& refusal) {
    return refusal;
  }
  // An empty text means that the frame was accepted. The code alone cannot tell, since some
  // refusals come with code 0 too.
  return {"", 0};
}

TEST(ZqWebSocketRFC6455MessageHeaderTest, WritesTheShortestLengthCodeAndMasksThePayload) {
  struct Case {
    uint64_t length;
    std::vector<uint8_t> header;  // without the masking key
  };
  const Case cases[] = {
      {0, {0x81, 0x80}},
      {125, {0x81, 0x80 | 125}},
      {126, {0x81, 0x80 | 126, 0x00, 0x7E}},
      {65535, {0x81, 0x80 | 126, 0xFF, 0xFF}},
      {65536, {0x81, 0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const std::string payload(c.length, 'a');
    ZqWebSocketRFC6455MessageHeaderWrite frame;
    frame.WriteHeader(TextFrame, payload.data(), payload.size(), "WXYZ");
    const auto& bytes = frame.Frame();
    // The 4 is the masking key that follows the length. For 126 bytes, 4 header bytes plus the key
    // make 8, and the whole frame has 134.
    ASSERT_EQ(frame.HeaderLength(), c.header.size() + 4) << c.length;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.header.size())), c.header)
        << c.length;
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(c.header.size()), bytes.begin() + frame.HeaderLength()),
              "WXYZ");
    ASSERT_EQ(bytes.size(), frame.HeaderLength() + c.length);
    for (uint64_t i = 0; i < c.length; ++i) {
      // The key repeats along the payload from its first byte: byte 5 is 'a' ^ 'X', because 5 % 4
      // is 1.
      ASSERT_EQ(bytes[frame.HeaderLength() + i], 'a' ^ "WXYZ"[i % 4]) << c.length << " byte " << i;
    }
  }
}

// Opcode 0 marks a continuation, which the protocol knows but this writer refuses; 3, 7 and 11 are
// reserved.
TEST(ZqWebSocketRFC6455MessageHeaderTest, RefusesOpcodesTheClientNeverSends) {
  for (const int opcode : {0, 3, 7, 11}) {
    ZqWebSocketRFC6455MessageHeaderWrite frame;
    EXPECT_EQ(ZqThrownText([&] { frame.WriteHeader(opcode, nullptr, 0, "abcd"); }),
              "invalid_argument: ZqWebSocketRFC6455ServerMessageHeader::WriteHeader invalid opcode")
        << opcode;
  }
}

TEST(ZqWebSocketRFC6455MessageHeaderTest, RefusesProtocolViolationsOfTheServer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;  // the beginning of the refusal
    // The close code passed with the text: 1002 for a protocol error, 1009 for a message too big,
    // and 0 in the reserved-bit and opcode cases.
    uint16_t code;
  };
  const Case cases[] = {
      {"RSV1",
       {0xC1, 0x00},
       "Invalid websocket message header: The reserved RSV1 bit should be 0\nOpCode: TextFrame",
       0},
      {"RSV2 and RSV3",
       {0xB1, 0x00},
       "Invalid websocket message header: The reserved RSV2 bit should be 0, The reserved RSV3 bit should be 0",
       0},
      {"opcode 3", {0x83, 0x00}, "Invalid websocket message header: Invalid opcode\nOpCode: Unknow opcode (3)", 0},
      {"opcode 11", {0x8B, 0x00}, "Invalid websocket message header: Invalid opcode", 0},
      {"masked", {0x81, 0x82, 1, 2, 3, 4}, "WebSocket closed by server, by setting masking bit", 1002},
      {"fragmented ping", {0x09, 0x00}, "Got fragmented control frame", 1002},
      {"long ping", {0x89, 126, 0x00, 0x7E}, "Control frame payload size cannot exceed 125 bytes", 1002},
      {"continuation first", {0x80, 0x00}, "Got continuation frame without anything to continue from", 1002},
      {"top bit of a 64-bit length",
       {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1},
       "Invalid websocket message header: The most significant bit of a 64-bit length must be 0",
       1002},
      // 2^40 bytes announced: refused before anything is allocated.
      {"beyond the bound",
       {0x82, 127, 0, 0, 0x01, 0, 0, 0, 0, 0},
       "WebSocket message too big: more than 1024 bytes",
       1009},
  };
  for (const Case& c : cases) {
    // A new reader for each case, because fragments and partial frames would carry over. Its bound
    // of 1024 is the figure quoted in the last case.
    ZqWebSocketRFC6455MessageHeaderRead reader(1024);
    // The script ends with the listed bytes. A reader that went on to fetch the payload of the
    // long ping or the oversized frame would meet "script ended" instead of refusing, so this also
    // checks that the header alone decides.
    ScriptedConnection connection({c.bytes});
    const Refusal refusal = ReadRefusal(reader, connection);
    EXPECT_EQ(refusal.text.substr(0, c.text.size()), c.text) << c.name << ": " << refusal.text;
    EXPECT_EQ(refusal.code, c.code) << c.name;
  }
}

TEST(ZqWebSocketRFC6455MessageHeaderTest, RefusesANewMessageInsideAFragmentedOneAndAnOverlongWhole) {
  {
    ZqWebSocketRFC6455MessageHeaderRead reader(1024);
    // The first frame opens a fragmented message and is accepted. The second starts another
    // message where a continuation is due.
    ScriptedConnection connection({{0x01, 0x01, 'a'}, {0x81, 0x01, 'b'}});
    EXPECT_EQ(ReadRefusal(reader, connection).text, "");
    EXPECT_EQ(reader.MessageOpcode(), TextFrame);
    EXPECT_EQ(ReadRefusal(reader, connection).text, "Got text frame or binary frame after fragmentation is requested");
  }
  {
    // Each fragment fits, the whole does not.
    ZqWebSocketRFC6455MessageHeaderRead reader(4);
    // Three bytes are within the bound of 4, but with the two of the continuation the message
    // would reach 5.
    ScriptedConnection connection({{0x02, 0x03, 1, 2, 3}, {0x80, 0x02, 4, 5}});
    EXPECT_EQ(ReadRefusal(reader, connection).text, "");
    EXPECT_EQ(ReadRefusal(reader, connection).code, 1009);
  }
}

TEST(ZqWebSocketRFC6455MessageHeaderTest, ResumesAFrameCutByTimeOuts) {
  ZqWebSocketRFC6455MessageHeaderRead reader(1 << 20);
  // A 300-byte binary frame arriving in pieces, with time-outs inside the header and the payload.
  std::vector<uint8_t> payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  // The length 300 is 0x012C, and its two bytes lie in different pieces with a time-out between
  // them.
  ScriptedConnection connection({{0x82},
                                 {},
                                 {126, 0x01},
                                 {},
                                 {0x2C},
                                 {payload.begin(), payload.begin() + 100},
                                 {},
                                 {payload.begin() + 100, payload.end()}});
  const auto onError = [](const std::string& text, uint16_t) { FAIL() << text; };
  int timeouts = 0;
  // Calls ReadFrame again on the same reader after a time-out. The bytes already taken are gone
  // from the connection, so the reader must have kept them or the rest would be misread as a new
  // header.
  for (;;) {
    try {
      reader.ReadFrame(connection, onError);
      break;
    } catch (const ZqTcpConnectionTimeoutException&) {
      ++timeouts;
    }
  }
  // Every piece shorter than the read that asked for it is a time-out too.
  EXPECT_GE(timeouts, 3);
  EXPECT_EQ(reader.Opcode(), BinaryFrame);
  EXPECT_FALSE(reader.MoreFragments());
  EXPECT_EQ(reader.TakeMessage(), payload);
  // The prefix bits are the first two header bytes, 0x82 and 126, written out in binary.
  EXPECT_EQ(reader.Describe(),
            "OpCode: BinaryFrame Masked: 0 Fragment: 0 Payload length: 300 (Prefix bits: 1000001001111110)");
}

// Control frames may come between the fragments of a message. The ping's payload must be kept
// apart from the text gathered so far, or 'p' would end up between "ab" and "c".
TEST(ZqWebSocketRFC6455MessageHeaderTest, KeepsTheMessageAcrossAControlFrame) {
  ZqWebSocketRFC6455MessageHeaderRead reader(1024);
  ScriptedConnection connection({{0x01, 0x02, 'a', 'b'}, {0x89, 0x01, 'p'}, {0x80, 0x01, 'c'}});
  const auto onError = [](const std::string& text, uint16_t) { FAIL() << text; };
  reader.ReadFrame(connection, onError);
  reader.ReadFrame(connection, onError);
  EXPECT_EQ(reader.Opcode(), Ping);
  EXPECT_EQ(reader.ControlPayload(), std::vector<uint8_t>{'p'});
  reader.ReadFrame(connection, onError);
  // Opcode tells the kind of the latest frame, MessageOpcode that of the message it belongs to, as
  // set by the first fragment.
  EXPECT_EQ(reader.Opcode(), ContinuationFrame);
  EXPECT_EQ(reader.MessageOpcode(), TextFrame);
  EXPECT_EQ(reader.TakeMessage(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // Taking the message clears its opcode, which leaves the reader ready for a new one.
  EXPECT_EQ(reader.MessageOpcode(), NoFrame);
}

}  // namespace

}  // namespace zq_web_socket_rfc6455_message_header_test

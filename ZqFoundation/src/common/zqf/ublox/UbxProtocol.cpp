/*
 * Builds UBX frames for configuration requests and checks the receiver's replies to them. A
 * Message computes its whole frame and checksum when it is constructed, so the same type serves
 * for sending and for verifying what was received. The two Check functions log the first mismatch
 * as a warning and return false, and the stream operators print messages in hexadecimal.
 */
#include <zqf/ublox/UbxProtocol.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <iomanip>

namespace UbxProtocol {

namespace {

// The four bytes that head a configuration request: version, layer and two reserved bytes.
Message ConfigurationRequest(uint8_t id, uint8_t layer, const std::vector<unsigned char>& data) {
  // The zero fill supplies the version and reserved bytes, so only the layer is set. For 84 bytes
  // of data the payload, and with it the length field, is 88.
  std::vector<unsigned char> payload(4 + data.size(), 0x00);
  payload[1] = layer;
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  return Message(Info(kClassCfg, id, static_cast<uint16_t>(payload.size())), payload);
}

bool Fail(const char* reason) {
  ZqPrintWarning("%s", reason);
  return false;
}

void WriteHex(std::ostream& stream, uint8_t byte) {
  const char fill = stream.fill('0');
  // setw lasts for one output only, while the fill would persist and is therefore restored. The
  // cast prints a number instead of a character; the caller must have set std::hex, so that 5
  // comes out as "05".
  stream << std::setw(2) << static_cast<int>(byte);
  stream.fill(fill);
}

}  // namespace

Message::Message(Info info, const std::vector<unsigned char>& payload) : mInfo(info), mPayload(payload) {
  mFrame.resize(kSyncArray.size() + 4 + payload.size() + 2);
  mFrame[0] = kSyncArray[0];
  mFrame[1] = kSyncArray[1];
  for (std::size_t i = 0; i < 4; ++i) mFrame[2 + i] = static_cast<unsigned char>(info.value >> (8 * i));
  std::copy(payload.begin(), payload.end(), mFrame.begin() + 6);
  uint8_t a = 0;
  uint8_t b = 0;
  // The sum starts after the two sync bytes and covers header and payload. Both sums wrap at 256:
  // the bytes 0x05, 0x01 give a=5, b=5, then a=6, b=11.
  for (std::size_t i = 2; i < 6 + payload.size(); ++i) {
    a = static_cast<uint8_t>(a + mFrame[i]);
    b = static_cast<uint8_t>(b + a);
  }
  mChecksum = {a, b};
  mFrame[6 + payload.size()] = a;
  mFrame[7 + payload.size()] = b;
}

Message CreateCfgValSetMsg(const std::vector<unsigned char>& configuration) {
  // For setting, the layer is a bit mask in which 0x01 means RAM; for reading, it is a number in
  // which 0x00 means RAM.
  return ConfigurationRequest(kIdCfgValSet, 0x01, configuration);
}

Message CreateCfgValGetMsg(const std::vector<unsigned char>& keys) {
  return ConfigurationRequest(kIdCfgValGet, 0x00, keys);
}

bool CheckAckResponseMsg(const Message& reply, const Message& sent) {
  if (reply.GetInfo().Class() != kClassAck) return Fail("UBX msg class is not UBX_ACK");
  if (reply.GetInfo().Id() != kIdAckAck) return Fail("UBX msg id is not UBX_ACK_ACK");
  const std::vector<unsigned char>& payload = reply.GetPayload();
  if (payload.at(0) != sent.GetInfo().Class() || payload.at(1) != sent.GetInfo().Id()) {
    return Fail("UBX msg payload has incorrect class and id");
  }
  return true;
}

bool CheckCfgValGetResponseMsg(const Message& reply, const std::vector<unsigned char>& expected) {
  if (reply.GetInfo().Class() != kClassCfg) return Fail("UBX msg class is not UBX_CFG");
  if (reply.GetInfo().Id() != kIdCfgValGet) return Fail("UBX msg id is not UBX_CFG_VALGET");
  const std::vector<unsigned char>& payload = reply.GetPayload();
  if (payload.at(0) != 0x01) return Fail("Payload version is not 0x01");
  if (payload.at(1) != 0x00) return Fail("Layer is not RAM");
  if (payload.at(2) != 0x00 || payload.at(3) != 0x00)
    return Fail("Number of configuration items skipped is not 0x0000");
  // The reply repeats the four leading bytes before its key and value pairs, which must come in
  // the same order as in the expected data.
  if (reply.GetInfo().Length() != expected.size() + 4) {
    return Fail("Inncorect size beetween ubx msg payload and validation data vector");
  }
  // A payload that disagrees with its own header's length cannot equal the expected data.
  if (payload.size() != expected.size() + 4 || !std::equal(expected.begin(), expected.end(), payload.begin() + 4)) {
    return Fail("Payload data config is not equal validation data vector");
  }
  return true;
}

std::ostream& operator<<(std::ostream& stream, Info info) {
  stream << "Class=0x" << std::hex;
  WriteHex(stream, info.Class());
  stream << ", ID=0x";
  WriteHex(stream, info.Id());
  stream << ", Length=" << std::dec << info.Length();
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const Message& message) {
  stream << "UBX: Sync=0x" << std::hex;
  for (const uint8_t byte : Message::kSyncArray) WriteHex(stream, byte);
  // Printing the Info leaves the stream in decimal, so hex has to be set again for the payload.
  stream << ", " << message.GetInfo() << ", Payload=0x" << std::hex;
  for (const uint8_t byte : message.GetPayload()) WriteHex(stream, byte);
  stream << ", Checksum=0x";
  for (const uint8_t byte : message.GetChecksum()) WriteHex(stream, byte);
  stream << std::dec;
  return stream;
}

}  // namespace UbxProtocol

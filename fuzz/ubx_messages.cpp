// Feeds arbitrary bytes to the UBX message checks of the u-blox set-up, as a receiver's reply:
// byte 0 cuts the rest into the reply's class, id and payload and the configuration data the
// reply is checked against. Whatever the bytes:
// - a frame is sync bytes, header, payload and the Fletcher checksum over header and payload;
// - the checks return an answer, or throw std::out_of_range only for a payload shorter than the
//   two (acknowledgement) or four (get reply) bytes that they read;
// - the acknowledgement of a set request and the get reply that returns the data pass;
// - the text form names every payload byte.
#include <zqf/ublox/UbxProtocol.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const std::vector<unsigned char> rest(data + 3, data + size);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::vector<unsigned char> payload(rest.begin(), rest.begin() + static_cast<long>(cut));
  const std::vector<unsigned char> expected(rest.begin() + static_cast<long>(cut), rest.end());
  const UbxProtocol::Info info(data[1], data[2], static_cast<uint16_t>(payload.size()));
  const UbxProtocol::Message reply(info, payload);

  const std::vector<unsigned char>& frame = reply.GetFrame();
  if (frame.size() != payload.size() + 8 || frame[0] != 0xB5 || frame[1] != 0x62) __builtin_trap();
  uint8_t a = 0;
  uint8_t b = 0;
  for (size_t i = 2; i < frame.size() - 2; ++i) {
    a = static_cast<uint8_t>(a + frame[i]);
    b = static_cast<uint8_t>(b + a);
  }
  if (frame[frame.size() - 2] != a || frame[frame.size() - 1] != b) __builtin_trap();

  const UbxProtocol::Message set = UbxProtocol::CreateCfgValSetMsg(expected);
  try {
    UbxProtocol::CheckAckResponseMsg(reply, set);
  } catch (const std::out_of_range&) {
    if (payload.size() >= 2) __builtin_trap();
  }
  try {
    UbxProtocol::CheckCfgValGetResponseMsg(reply, expected);
  } catch (const std::out_of_range&) {
    if (payload.size() >= 4) __builtin_trap();
  }
  const UbxProtocol::Message ack(UbxProtocol::Info(0x05, 0x01, 2), {set.GetInfo().Class(), set.GetInfo().Id()});
  if (!UbxProtocol::CheckAckResponseMsg(ack, set)) __builtin_trap();
  if (expected.size() + 4 <= 0xFFFF) {
    std::vector<unsigned char> values = {0x01, 0x00, 0x00, 0x00};
    values.insert(values.end(), expected.begin(), expected.end());
    const UbxProtocol::Message get(UbxProtocol::Info(0x06, 0x8B, static_cast<uint16_t>(values.size())), values);
    if (!UbxProtocol::CheckCfgValGetResponseMsg(get, expected)) __builtin_trap();
  }

  std::ostringstream text;
  text << reply;
  if (text.str().find(", Payload=0x") == std::string::npos ||
      text.str().size() !=
          std::string("UBX: Sync=0xb562, Class=0x00, ID=0x00, Length=, Payload=0x, Checksum=0x0000").size() +
              std::to_string(payload.size()).size() + 2 * payload.size()) {
    __builtin_trap();
  }
  return 0;
}

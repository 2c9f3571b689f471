/*
 * Configures a primary or secondary u-blox receiver over a serial port from a fixed table of keys
 * and values. Each attempt opens the port, writes the table, waits for the acknowledgement, then
 * reads the same keys back and compares them with what was sent. ReadMessage picks the wanted
 * reply out of the incoming bytes under a time limit. SetUp repeats an attempt that returns false
 * and logs the final outcome, which callers do not get back.
 */
#include <zqf/ublox/UbxSetup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/ublox/UbxProtocol.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The variant's type decides how many value bytes go on the wire, so it must fit the key. In both
// tables, keys starting with 0x1 or 0x2 carry one byte, 0x3 two and 0x4 four.
struct Item {
  uint32_t key;
  std::variant<uint8_t, uint16_t, uint32_t> value;
};

// Items 1 to 8 are the same in both tables: measurement rate, UBX only on USB, UART2 speed.
constexpr std::array<Item, 21> kPrimary = {{
    {0x30210001, uint16_t{1000}},    // CFG-RATE-MEAS, ms
    {0x30210002, uint16_t{1}},       // CFG-RATE-NAV
    {0x20210003, uint8_t{1}},        // CFG-RATE-TIMEREF: GPS time
    {0x10770001, uint8_t{1}},        // CFG-USBINPROT-UBX
    {0x10780001, uint8_t{1}},        // CFG-USBOUTPROT-UBX
    {0x10770002, uint8_t{0}},        // CFG-USBINPROT-NMEA
    {0x10780002, uint8_t{0}},        // CFG-USBOUTPROT-NMEA
    {0x40530001, uint32_t{460800}},  // CFG-UART2-BAUDRATE
    {0x10750004, uint8_t{1}},        // CFG-UART2INPROT-RTCM3X
    {0x10770004, uint8_t{0}},        // CFG-USBINPROT-RTCM3X
    {0x2091003B, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_DOP_USB
    {0x20910162, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_EOE_USB
    {0x20910027, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_POSECEF_USB
    {0x20910009, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_PVT_USB
    {0x20910018, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_SAT_USB
    {0x2091004A, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_TIMEGPS_USB
    {0x20910063, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_TIMELS_USB
    {0x20910040, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_VELECEF_USB
    {0x20910045, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_VELNED_USB
    {0x20910090, uint8_t{1}},        // CFG-MSGOUT-UBX_NAV_RELPOSNED_USB
    {0x2091026B, uint8_t{1}},        // CFG-MSGOUT-UBX_RXM_RTCM_USB
}};

// This receiver sends six RTCM messages on UART2 and turns the same six off on USB, while the
// primary table accepts RTCM3X on UART2. The UART2 speed must therefore stay equal in both tables.
// An array size larger than the list would add items with key zero to the requests.
constexpr std::array<Item, 20> kSecondary = {{
    {0x30210001, uint16_t{1000}},    // CFG-RATE-MEAS, ms
    {0x30210002, uint16_t{1}},       // CFG-RATE-NAV
    {0x20210003, uint8_t{1}},        // CFG-RATE-TIMEREF: GPS time
    {0x10770001, uint8_t{1}},        // CFG-USBINPROT-UBX
    {0x10780001, uint8_t{1}},        // CFG-USBOUTPROT-UBX
    {0x10770002, uint8_t{0}},        // CFG-USBINPROT-NMEA
    {0x10780002, uint8_t{0}},        // CFG-USBOUTPROT-NMEA
    {0x40530001, uint32_t{460800}},  // CFG-UART2-BAUDRATE
    {0x20910300, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE4072_0_UART2
    {0x20910360, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE1074_UART2
    {0x20910365, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE1084_UART2
    {0x2091036A, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE1094_UART2
    {0x2091036F, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE1124_UART2
    {0x20910305, uint8_t{1}},        // CFG-MSGOUT-RTCM_3X_TYPE1230_UART2
    {0x20910301, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE4072_0_USB
    {0x20910361, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE1074_USB
    {0x20910366, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE1084_USB
    {0x2091036B, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE1094_USB
    {0x20910370, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE1124_USB
    {0x20910306, uint8_t{0}},        // CFG-MSGOUT-RTCM_3X_TYPE1230_USB
}};

// Counts the first try too, so there are at most two retries.
constexpr int kAttempts = 3;
// Limits the headers of other classes passed over in one search, not the bytes read. The number
// and the search time are also spelled out in ReadMessage's warnings.
constexpr int kHeadersPerSearch = 100;
constexpr auto kSearchTime = std::chrono::seconds(3);

void AppendLittleEndian(std::vector<unsigned char>& bytes, uint64_t value, std::size_t size) {
  // The lowest byte goes first: the value 1000 with size 2 becomes 0xE8, 0x03. Bytes beyond the
  // size are dropped.
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

template <std::size_t N>
std::vector<unsigned char> KeyList(const std::array<Item, N>& table) {
  std::vector<unsigned char> keys;
  for (const Item& item : table) AppendLittleEndian(keys, item.key, 4);
  return keys;
}

template <std::size_t N>
std::vector<unsigned char> ConfigurationData(const std::array<Item, N>& table) {
  // The result is both the body of the set request and the expected answer to the get request, so
  // the layout must match the receiver's reply. The primary table gives 84 key bytes and 26 value
  // bytes, 110 in all.
  std::vector<unsigned char> data;
  for (const Item& item : table) {
    AppendLittleEndian(data, item.key, 4);
    // The generic lambda keeps the stored type, so sizeof yields 1, 2 or 4 for the alternative
    // held.
    std::visit([&](auto value) { AppendLittleEndian(data, value, sizeof(value)); }, item.value);
  }
  return data;
}

// One open port with reads bounded by a deadline.
class Port {
 public:
  // Opens the port with 115200 baud, 8 data bits, no parity and one stop bit. These overloads
  // throw when a step fails, so a constructed Port is open and configured.
  explicit Port(const std::string& path) : mPort(mIo) {
    mPort.open(path);
    mPort.set_option(boost::asio::serial_port_base::baud_rate(115200));
    mPort.set_option(boost::asio::serial_port_base::character_size(8));
    mPort.set_option(boost::asio::serial_port_base::parity(boost::asio::serial_port_base::parity::none));
    mPort.set_option(boost::asio::serial_port_base::stop_bits(boost::asio::serial_port_base::stop_bits::one));
  }

  void Write(const std::vector<unsigned char>& frame) { boost::asio::write(mPort, boost::asio::buffer(frame)); }

  // Reads exactly `size` bytes; false when the deadline passed first. Port errors throw.
  bool Read(unsigned char* into, std::size_t size, Clock::time_point deadline) {
    // Stays empty until the completion handler has run, which is how an expired deadline is told
    // from a finished read.
    std::optional<boost::system::error_code> result;
    boost::asio::async_read(mPort, boost::asio::buffer(into, size),
                            [&](const boost::system::error_code& error, std::size_t) { result = error; });
    // An io_context that ran out of work in an earlier read stays stopped until it is restarted.
    mIo.restart();
    mIo.run_until(deadline);
    if (!result) {
      // The pending operation refers to the local result and the caller's buffer, so it must
      // finish before this function returns. Cancelling and running again delivers its handler. A
      // read that completed just before the cancel still counts as success.
      mPort.cancel();
      mIo.restart();
      mIo.run();
    }
    if (*result == boost::asio::error::operation_aborted) return false;
    if (*result) throw boost::system::system_error(*result, "read");
    return true;
  }

 private:
  // Must be declared before the port, which is constructed with it and has to be destroyed first.
  boost::asio::io_context mIo;
  boost::asio::serial_port mPort;
};

// The next message of class `wanted`, or none (with its warning).
std::optional<UbxProtocol::Message> ReadMessage(Port& port, uint8_t wanted) {
  const Clock::time_point start = Clock::now();
  // One deadline covers all reads of the search, so a steady flow of other messages cannot extend
  // it.
  const Clock::time_point deadline = start + kSearchTime;
  int attempts = kHeadersPerSearch;
  bool outOfAttempts = false;
  while (Clock::now() - start <= kSearchTime) {
    std::array<unsigned char, 2> sync{};
    if (!port.Read(sync.data(), sync.size(), deadline)) break;
    if (sync[0] != UbxProtocol::Message::kSyncArray[0] || sync[1] != UbxProtocol::Message::kSyncArray[1]) continue;
    std::array<unsigned char, 4> header{};
    if (!port.Read(header.data(), header.size(), deadline)) break;
    // The length is sent low byte first: 0x6E, 0x00 means 110 bytes.
    const UbxProtocol::Info info(header[0], header[1], static_cast<uint16_t>(header[2] | header[3] << 8));
    if (info.Class() != wanted) {
      // The search goes on right after this header: its payload is not skipped.
      if (--attempts == 0) {
        outOfAttempts = true;
        break;
      }
      continue;
    }
    std::vector<unsigned char> payload(info.Length());
    std::array<unsigned char, 2> checksum{};
    if (!port.Read(payload.data(), payload.size(), deadline) ||
        !port.Read(checksum.data(), checksum.size(), deadline)) {
      break;
    }
    // Constructing the message recomputes the checksum from the received header and payload, for
    // comparison with the two bytes read. A mismatch ends the search instead of looking for
    // another message.
    UbxProtocol::Message message(info, payload);
    if (message.GetChecksum()[0] != checksum[0] || message.GetChecksum()[1] != checksum[1]) {
      ZqPrintWarning("Invalid checksum");
      return std::nullopt;
    }
    return message;
  }
  // The flag keeps the two warnings apart when the last permitted header arrives just as the time
  // runs out.
  if (!outOfAttempts && Clock::now() - start > kSearchTime) {
    ZqPrintWarning("Reading UBX msg timed out after 3 seconds");
  } else {
    ZqPrintWarning("Could not read wanted UBX msg in 100 attempts");
  }
  return std::nullopt;
}

bool Failed(const char* reason) {
  ZqPrintWarning("%s", reason);
  return false;
}

template <std::size_t N>
bool Attempt(const std::string& path, const std::array<Item, N>& table) {
  const std::vector<unsigned char> keys = KeyList(table);
  const std::vector<unsigned char> configuration = ConfigurationData(table);
  // The port closes when the attempt ends, so each retry opens it anew. Port errors are thrown
  // through SetUp, whose retries cover only a false result.
  Port port(path);

  const UbxProtocol::Message set = UbxProtocol::CreateCfgValSetMsg(configuration);
  port.Write(set.GetFrame());
  const auto setAck = ReadMessage(port, UbxProtocol::kClassAck);
  if (!setAck) return Failed("Read UBX ACK msg failed");
  if (!UbxProtocol::CheckAckResponseMsg(*setAck, set)) return Failed("UBX_ACK_ACK for UBX_CFG_VALSET failed");

  const UbxProtocol::Message get = UbxProtocol::CreateCfgValGetMsg(keys);
  port.Write(get.GetFrame());
  // The values must be read before the acknowledgement: the receiver sends them first, and a
  // search for the ACK class would pass over them.
  const auto values = ReadMessage(port, UbxProtocol::kClassCfg);
  if (!values) return Failed("Read UBX CFG msg failed");
  const auto getAck = ReadMessage(port, UbxProtocol::kClassAck);
  if (!getAck) return Failed("Read UBX msg failed");
  if (!UbxProtocol::CheckAckResponseMsg(*getAck, get)) return Failed("UBX_ACK_ACK for UBX_CFG_VALGET failed");
  if (!UbxProtocol::CheckCfgValGetResponseMsg(*values, configuration)) return Failed("UBX_CFG_VALGET values ");
  return true;
}

template <std::size_t N>
void SetUp(const std::string_view& port, const std::array<Item, N>& table, const char* role, const char* name) {
  const std::string path(port);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Attempt(path, table)) {
      ZqPrintMessage("UbxSetup :: u-blox %s receiver setup done (%s)", role, name);
      return;
    }
    ZqPrintWarning("UbxSetup :: u-blox %s receiver setup failed. Retrying ...", role);
  }
  ZqPrintError("UbxSetup :: Gave up u-blox %s receiver setup (%s)", role, name);
}

}  // namespace

namespace UbxSetup {

void SetPrimaryReceiverConfig(const std::string_view& port) { SetUp(port, kPrimary, "primary", "rover"); }

void SetSecondaryReceiverConfig(const std::string_view& port) { SetUp(port, kSecondary, "secondary", "base"); }

}  // namespace UbxSetup

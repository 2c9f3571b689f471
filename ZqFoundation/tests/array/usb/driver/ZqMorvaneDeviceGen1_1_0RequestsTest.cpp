/*
 * Pins down the requests of the 1.1.0 driver: what each operation sends, how long transfers are
 * split, how replies are decoded and which errors come out. A test loads the simulated array with
 * replies or memory contents, calls the driver, then compares the result with the expected value
 * and the request log with the expected sequence. The log grows with every call, so tests that run
 * several cases clear it or build a new array per case. Later tests cover waiting for internal
 * operations, progress reports, the upgrade gate and use from several threads. Driver errors are
 * compared as text, the code followed by the message.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <functional>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zq_morvane_device_gen1_1_0_requests_test {

namespace {

using Request = ZqSimulatedArrayController::VendorRequest;
using Fault = ZqSimulatedUsbDevice::Fault;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

// USB request types for vendor requests to the device. Bit 7 gives the direction: 0xC0 is 0x40
// with that bit set, so the data flows to the host.
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

// The libusb code of the USB failure the call throws, 0 when it returns.
int UsbFailureCode(const std::function<void()>& call) {
  return ZqDescribeThrown<ZqUsbDeviceException>(
      call, [](const ZqUsbDeviceException& e) { return e.GetErrorCode(); }, 0);
}

// Puts the whole status on one line, so a mismatch shows all fields at once. Bytes 9 and 10 are
// converted to int because a stream would print a uint8_t as a character.
std::string Describe(const MvDeviceStatus& s) {
  std::ostringstream text;
  text << "fpga=" << s.fpgaLoaded << " boot=" << s.bootSequenceComplete << " upgrading=" << s.deviceUpgrading
       << " upload=" << s.fpgaUploadEndpointActive << " state=" << static_cast<int>(s.controllerState)
       << " b9=" << int{s.statusByte9} << " b10=" << int{s.statusByte10} << " b11=" << s.statusByte11
       << " speed=" << s.usbSpeed << " w16=" << s.statusWord16 << " b20=" << s.statusByte20;
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own array,
// its own driver and an empty request log.
class Gen110Requests : public testing::Test {
 public:
  // Keeps the request fields and drops the payload, so that whole sequences can be compared with
  // literal lists.
  std::vector<Request> Sent() const {
    std::vector<Request> sent;
    for (const auto& recorded : array->Requests()) sent.push_back(recorded.request);
    return sent;
  }
  // The lengths of the requests with the given code, in order.
  std::vector<uint16_t> Chunks(uint8_t code) const {
    std::vector<uint16_t> lengths;
    for (const auto& recorded : array->Requests(code)) lengths.push_back(recorded.request.length);
    return lengths;
  }

  // Must stay declared before `device`: members are initialised in declaration order, and the
  // driver is built from this pointer.
  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device{array};
};

TEST_F(Gen110Requests, SendsEachRequestAsTheProtocolTableSays) {
  // The boot log takes two requests: the first reads a 2-byte length, the second that many bytes,
  // so three entries give a second request of length 3. Debug logs must consist of whole 12-byte
  // entries, hence the 24 and 36 below.
  array->requests.bootLog = {1, 2, 5};
  array->requests.recentDebugLog = zqtest::PatternBytes(24, 1);
  array->requests.fullDebugLog = zqtest::PatternBytes(36, 2);
  // A flash address is split into its low 16 bits in the value and the rest in the index: 0x1FFF0
  // becomes 0xFFF0 and 1. Reading 4100 bytes takes 4096 and then 4 at 0x20FF0, sent as 0x0FF0 and
  // 2. An EEPROM offset fits in the value alone, so 5000 bytes from 0x100 continue at 0x1100 with
  // the remaining 904. A state switch sends the new state in the index and no data.
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> call;
    std::vector<Request> expected;
  } cases[] = {
      {"device status", [](auto& d) { d.GetDeviceStatus(); }, {{kIn, 0xAB, 0, 0, 36, 1000}}},
      {"USB speed", [](auto& d) { d._GetUsbSpeed(); }, {{kIn, 0xAB, 0, 0, 36, 1000}}},
      {"endpoint info", [](auto& d) { d._GetEndpointsUsingControlEndpoint(); }, {{kIn, 0xAC, 0, 0, 64, 1000}}},
      {"boot log", [](auto& d) { d.GetDeviceUsbBootLog(); }, {{kIn, 0xE9, 0, 0, 2, 1000}, {kIn, 0xEA, 0, 0, 3, 1000}}},
      {"recent debug log", [](auto& d) { d.GetDebugLog(false); }, {{kIn, 0xEB, 0, 0, 4096, 1000}}},
      {"full debug log", [](auto& d) { d.GetDebugLog(true); }, {{kIn, 0xEC, 0, 0, 4096, 1000}}},
      {"flash read across a 64 KiB page",
       [](auto& d) { d._ReadFromFlash(0x1FFF0, 4100); },
       {{kIn, 0xC2, 0xFFF0, 0x0001, 4096, 1000}, {kIn, 0xC2, 0x0FF0, 0x0002, 4, 1000}}},
      {"flash read at the top", [](auto& d) { d._ReadFromFlash(0x7FFFFF, 1); }, {{kIn, 0xC2, 0xFFFF, 0x007F, 1, 1000}}},
      {"EEPROM read",
       [](auto& d) { d._ReadFromEeprom(0x100, 5000); },
       {{kIn, 0xD1, 0x100, 0, 4096, 2000}, {kIn, 0xD1, 0x1100, 0, 904, 2000}}},
      {"EEPROM write",
       [](auto& d) {
         d._WriteToEeprom(0x20, zqtest::BlockOf({7, 8, 9}));
       },
       {{kOut, 0xD0, 0x20, 0, 3, 2000}}},
      {"switch to streaming",
       [](auto& d) { d._SwitchToState(MvControllerState::Streaming); },
       {{kOut, 0xB0, 0, 5, 0, 1000}}},
      {"switch to streaming stopped",
       [](auto& d) { d._SwitchToState(MvControllerState::StreamingStopped); },
       {{kOut, 0xB0, 0, 4, 0, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log also holds the requests of the previous row, which would break the exact comparison.
    array->ClearRequests();
    c.call(device);
    EXPECT_EQ(Sent(), c.expected);
  }
}

TEST_F(Gen110Requests, DecodesEveryFieldOfTheStatusReply) {
  // A flag is true only if its byte is exactly 1, so 0xFF, as erased memory reads, and 2 or 0x81
  // give false. Bytes 16 to 19 form a little-endian word: 78 56 34 12 is 0x12345678, printed as
  // 305419896. Bytes that no field uses must not change the result.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, uint8_t>> bytes;
    std::string expected;
  } cases[] = {
      {"all zero", {}, "fpga=0 boot=0 upgrading=0 upload=0 state=0 b9=0 b10=0 b11=0 speed=0 w16=0 b20=0"},
      {"every field",
       {{4, 1},
        {5, 1},
        {6, 1},
        {7, 1},
        {8, 5},
        {9, 0x12},
        {10, 0x34},
        {11, 0xAB},
        {15, 3},
        {16, 0x78},
        {17, 0x56},
        {18, 0x34},
        {19, 0x12},
        {20, 0xCD}},
       "fpga=1 boot=1 upgrading=1 upload=1 state=5 b9=18 b10=52 b11=171 speed=3 w16=305419896 b20=205"},
      {"erased flags read false",
       {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {15, 2}},
       "fpga=0 boot=0 upgrading=0 upload=0 state=0 b9=0 b10=0 b11=0 speed=2 w16=0 b20=0"},
      {"a flag is 1 and nothing else",
       {{4, 2}, {5, 1}, {6, 0x81}, {7, 1}},
       "fpga=0 boot=1 upgrading=0 upload=1 state=0 b9=0 b10=0 b11=0 speed=0 w16=0 b20=0"},
      {"unread bytes change nothing",
       {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {12, 9}, {13, 9}, {14, 9}, {21, 9}, {35, 9}},
       "fpga=0 boot=0 upgrading=0 upload=0 state=0 b9=0 b10=0 b11=0 speed=0 w16=0 b20=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The array is shared by all rows, so bytes set by an earlier one have to be wiped first.
    array->statusReply.fill(0);
    for (const auto& [offset, value] : c.bytes) array->statusReply[offset] = value;
    EXPECT_EQ(Describe(device.GetDeviceStatus()), c.expected);
  }
  // The speed has no request of its own. It is byte 15 of the status reply, and 2 means high
  // speed.
  array->statusReply[15] = 2;
  EXPECT_EQ(device._GetUsbSpeed(), MvUsbSpeedHigh);
}

TEST_F(Gen110Requests, IsReadyForStreamingOnlyWithTheFpgaLoadedInAStreamingState) {
  // Ready takes both flags at exactly 1 and state 4 or 5. States 3 and 6 test the two edges of
  // that range, and the 0xFF rows show that an erased flag does not count as set.
  struct Case {
    uint8_t fpgaLoaded, state, uploadEndpoint;
    bool expected;
  } cases[] = {
      {1, 4, 1, true},  {1, 5, 1, true},  {1, 6, 1, false},    {1, 3, 1, false},
      {1, 5, 0, false}, {0, 5, 1, false}, {0xFF, 5, 1, false}, {1, 4, 0xFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.fpgaLoaded} << "/" << int{c.state} << "/" << int{c.uploadEndpoint});
    array->statusReply[4] = c.fpgaLoaded;
    array->statusReply[8] = c.state;
    array->statusReply[7] = c.uploadEndpoint;
    EXPECT_EQ(device.IsReadyForStreaming(), c.expected);
  }
}

TEST_F(Gen110Requests, ListsTheUsedEndpointSlotsInOrder) {
  // Each slot is two bytes, and the first is the endpoint address. The slot whose second byte is
  // 0x7F is left out, as are the unused ones. The reply has 64 bytes and thus 32 slots, so the
  // last one starts at byte 62. The third number expected below follows from bit 7 of the address:
  // 0x81 gives 1 for IN, 0x02 gives 2 for OUT.
  array->requests.SetEndpoints({{0x81, 2}, {0x02, 3}, {0x83, 0x7F}, {0x84, 10}});
  array->requests.endpointReply[62] = 0x8F;  // the last slot
  array->requests.endpointReply[63] = 4;
  const std::vector<MvEndpointInfo> expected{{0x81, 2, 1}, {0x02, 3, 2}, {0x84, 10, 1}, {0x8F, 4, 1}};
  EXPECT_EQ(device._GetEndpointsUsingControlEndpoint(), expected);
}

TEST_F(Gen110Requests, KeepsTheEndpointsOnceTheDeviceReportedSome) {
  EXPECT_TRUE(device.GetEndpoints().empty());
  EXPECT_TRUE(device.GetEndpoints().empty());
  // Only a non-empty list is kept. Keeping an empty one would hide endpoints that the device
  // reports later.
  EXPECT_EQ(array->Requests(0xAC).size(), 2u) << "an empty list is asked for again";

  array->requests.SetEndpoints({{0x85, 2}});
  const std::vector<MvEndpointInfo> first{{0x85, 2, 1}};
  EXPECT_EQ(device.GetEndpoints(), first);
  // The device now reports something else, but the driver must go on answering from its kept list.
  // The total of 3 requests is the two empty answers plus the one that was kept.
  array->requests.SetEndpoints({{0x86, 3}});
  EXPECT_EQ(device.GetEndpoints(), first);
  EXPECT_EQ(array->Requests(0xAC).size(), 3u);
}

TEST_F(Gen110Requests, RefusesEveryReplyOfAnUnexpectedLength) {
  using Controller = ZqSimulatedArrayController;
  auto answer = [](uint8_t code, int count) {
    // `code` and `count` are captured by copy because the handler stays in the array after
    // `answer` has returned. The handler reports a count without filling the buffer.
    return [code, count](Controller& a) {
      a.OnVendorRequest(code, [count](const Request&, unsigned char*) { return count; });
    };
  };
  auto shortBy = [](int bytes) {
    // `bytes` is the number of bytes that arrive: shortBy(35) cuts the 36-byte status reply to 35,
    // and the expected error starts with that 35.
    return [bytes](Controller& a) { a.InjectFault({FaultKind::ShortTransfer, -1, bytes}); };
  };
  // The code in each error is the byte count received. A debug log is refused unless it divides
  // into 12-byte entries: 13 leaves 1 over, and a full buffer of 4096 is 341 entries with 4 bytes
  // over.
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> call;
    std::string expected;
  } cases[] = {
      {"status", shortBy(35), [](auto& d) { d.GetDeviceStatus(); },
       "35 Device status control request returned an unexpected number of bytes."},
      {"endpoints", shortBy(63), [](auto& d) { d._GetEndpointsUsingControlEndpoint(); },
       "63 Endpoint info control request returned an unexpected number of bytes."},
      {"boot log length", shortBy(1), [](auto& d) { d.GetDeviceUsbBootLog(); },
       "1 USB boot log index control request returned an unexpected number of bytes."},
      {"boot log", answer(0xEA, 2), [](auto& d) { d.GetDeviceUsbBootLog(); },
       "2 USB boot log control request returned an unexpected number of bytes."},
      {"debug log of 13 bytes", [](Controller& a) { a.requests.recentDebugLog = zqtest::PatternBytes(13, 0); },
       [](auto& d) { d.GetDebugLog(false); }, "13 Debug log control request returned an unexpected number of bytes."},
      {"full debug log of 4096 bytes", [](Controller& a) { a.requests.fullDebugLog = zqtest::PatternBytes(4096, 0); },
       [](auto& d) { d.GetDebugLog(true); }, "4096 Debug log control request returned an unexpected number of bytes."},
      {"flash read", shortBy(10), [](auto& d) { d._ReadFromFlash(0, 16); },
       "10 Flash read control request returned an unexpected number of bytes."},
      {"EEPROM read", shortBy(0), [](auto& d) { d._ReadFromEeprom(0, 16); },
       "0 EEPROM read control request returned an unexpected number of bytes."},
      {"EEPROM write", shortBy(2), [](auto& d) { d._WriteToEeprom(0, zqtest::BlockOf(zqtest::PatternBytes(3, 0))); },
       "2 EEPROM write control request returned an unexpected number of bytes."},
      {"state switch", answer(0xB0, 1), [](auto& d) { d._SwitchToState(MvControllerState::Streaming); },
       "1 State switch control request returned an unexpected number of bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and handlers stay with the array they were set on, so each row gets its own instead
    // of the fixture's.
    auto faulty = MakeSimulatedArray();
    c.arrange(*faulty);
    ZqMorvaneDeviceGen1_1_0 driver(faulty);
    EXPECT_EQ(MvErrorOf([&] { c.call(driver); }), c.expected);
  }
}

TEST_F(Gen110Requests, LetsUsbFailuresPassWithoutRetrying) {
  struct Call {
    const char* name;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> call;
  } calls[] = {
      {"status", [](auto& d) { d.GetDeviceStatus(); }},
      {"flash read", [](auto& d) { d._ReadFromFlash(0, 32); }},
      {"EEPROM write with retries", [](auto& d) { d._WriteToEepromWithRetries(0, zqtest::BlockOf({1}), 3); }},
      {"state switch", [](auto& d) { d._SwitchToState(MvControllerState::Streaming); }},
  };
  // The codes are libusb's: -7 for a time-out, -9 for a stalled pipe and -4 for a device that is
  // gone.
  struct FaultCase {
    FaultKind kind;
    int code;
  } faults[] = {{FaultKind::Timeout, -7}, {FaultKind::Stall, -9}, {FaultKind::Removed, -4}};
  for (const auto& c : calls) {
    for (const auto& f : faults) {
      SCOPED_TRACE(testing::Message() << c.name << " code " << f.code);
      auto faulty = MakeSimulatedArray();
      faulty->InjectFault({f.kind, -1, 0});
      ZqMorvaneDeviceGen1_1_0 driver(faulty);
      EXPECT_EQ(UsbFailureCode([&] { c.call(driver); }), f.code);
      // One request holds even for the EEPROM write that may try three times. Retries are for
      // writes the device turned down, which show up as MvException, while a failure of the USB
      // transfer itself ends the call at once.
      EXPECT_EQ(faulty->Requests().size(), 1u);
    }
  }
}

TEST_F(Gen110Requests, DecodesTheBootLogByteByByte) {
  EXPECT_TRUE(device.GetDeviceUsbBootLog().empty());
  // An empty log still takes both requests, the second one with length 0.
  const std::vector<Request> emptyLog{{kIn, 0xE9, 0, 0, 2, 1000}, {kIn, 0xEA, 0, 0, 0, 1000}};
  EXPECT_EQ(Sent(), emptyLog);

  array->requests.bootLog = {1, 66, 0x83, 200};
  std::vector<MvBootLogEntry> expected;
  for (uint8_t code : array->requests.bootLog) expected.push_back(MvLogDecoder::DecodeBootLogEntry(code));
  EXPECT_EQ(device.GetDeviceUsbBootLog(), expected);
  // The expected list comes from the decoder itself, so one literal text is checked too. Without
  // it, a wrong decoder would agree with itself.
  EXPECT_EQ(expected[1].text, "USB High-Speed handshake has been completed.");
}

TEST_F(Gen110Requests, DecodesEveryWholeDebugLogEntry) {
  // The counts run from an empty log to the largest that fits: 341 entries take 4092 of the 4096
  // bytes requested, and 342 would need 4104.
  for (std::size_t count : {0u, 1u, 3u, 341u}) {
    SCOPED_TRACE(count);
    array->requests.recentDebugLog = zqtest::PatternBytes(12 * count, static_cast<uint8_t>(count));
    std::vector<MvDebugLogEntry> expected;
    for (std::size_t i = 0; i < count; ++i) {
      expected.push_back(MvLogDecoder::DecodeDebugLogEntry(
          std::span<const uint8_t, 12>(array->requests.recentDebugLog.data() + 12 * i, 12)));
    }
    EXPECT_EQ(device.GetDebugLog(false), expected);
  }
  array->requests.fullDebugLog = zqtest::PatternBytes(24, 9);
  EXPECT_EQ(device.GetDebugLog(true).size(), 2u);
}

TEST_F(Gen110Requests, RefusesPlacesOutsideTheMemoriesBeforeSending) {
  // The flash ends at 0x800000, so 16 bytes from 0x7FFFF0 just fit and 17 do not. 0xFFFFFFF0 +
  // 0x20 wraps to 0x10 in 32 bits, so the bounds check must not rely on a 32-bit sum. The EEPROM
  // ends at 0x10000 in the same way. Reading zero bytes is an error, but writing zero bytes does
  // nothing and succeeds.
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> call;
    std::string expected;
  } cases[] = {
      {"flash ending at 8 MiB", [](auto& d) { d._ReadFromFlash(0x7FFFF0, 16); }, "<no exception>"},
      {"flash one byte further", [](auto& d) { d._ReadFromFlash(0x7FFFF0, 17); }, "-43 Flash read out of bounds."},
      {"flash beyond the 32-bit range", [](auto& d) { d._ReadFromFlash(0xFFFFFFF0, 0x20); },
       "-43 Flash read out of bounds."},
      {"flash zero bytes", [](auto& d) { d._ReadFromFlash(0, 0); }, "-43 Reading zero bytes."},
      {"EEPROM ending at 64 KiB", [](auto& d) { d._ReadFromEeprom(0xFFF0, 16); }, "<no exception>"},
      {"EEPROM read one byte further", [](auto& d) { d._ReadFromEeprom(0xFFF0, 17); },
       "-43 EEPROM read out of bounds."},
      {"EEPROM read longer than the EEPROM", [](auto& d) { d._ReadFromEeprom(0, 0x10001); },
       "-43 EEPROM read out of bounds."},
      {"EEPROM read of zero bytes", [](auto& d) { d._ReadFromEeprom(0, 0); }, "-43 Reading zero bytes."},
      {"EEPROM write one byte further",
       [](auto& d) {
         d._WriteToEeprom(0xFFFF, zqtest::BlockOf({1, 2}));
       },
       "-43 EEPROM write out of bounds."},
      {"EEPROM write of zero bytes", [](auto& d) { d._WriteToEeprom(0x10, zqtest::BlockOf({})); }, "<no exception>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    array->ClearRequests();
    const std::string failure = MvErrorOf([&] { c.call(device); });
    EXPECT_EQ(failure, c.expected);
    // Refused calls and the empty write must leave the log empty. The two reads that end exactly
    // at the limit do send requests, so they are exempt.
    if (failure != "<no exception>" || std::string(c.name) == "EEPROM write of zero bytes") {
      EXPECT_TRUE(array->Requests().empty());
    }
  }
}

TEST_F(Gen110Requests, ReadsTheFlashInLinesOfSixteenBytes) {
  const uint32_t address = 0x12340;
  // 9000 bytes cover the longest read below, 8212. The address is not zero, so a driver that
  // ignored it would return other bytes.
  const auto content = zqtest::PatternBytes(9000, 3);
  std::copy(content.begin(), content.end(), array->requests.flash.begin() + address);
  // Full chunks of 4096 come first, then as many whole 16-byte lines as remain in one request,
  // then the rest below 16 bytes. So 100 is sent as 96 and 4, and 8212 as 4096, 4096, 16 and 4.
  struct Case {
    uint32_t length;
    std::vector<uint16_t> chunks;
  } cases[] = {
      {1, {1}},          {16, {16}},        {17, {16, 1}},
      {33, {32, 1}},     {100, {96, 4}},    {4096, {4096}},
      {4097, {4096, 1}}, {4100, {4096, 4}}, {8212, {4096, 4096, 16, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    array->ClearRequests();
    const auto block = device._ReadFromFlash(address, c.length);
    EXPECT_EQ(Chunks(0xC2), c.chunks);
    EXPECT_EQ(zqtest::ByteVectorOf(block), std::vector<uint8_t>(content.begin(), content.begin() + c.length));
    uint32_t at = address;
    for (const auto& recorded : array->Requests(0xC2)) {
      // Puts the address together again from value and index. Each chunk has to start where the
      // one before it ended, without gap or overlap.
      EXPECT_EQ(recorded.request.value | (recorded.request.index << 16), at);
      at += recorded.request.length;
    }
  }
}

TEST_F(Gen110Requests, ReadsAndWritesTheEepromInChunksOf4096Bytes) {
  struct Case {
    uint16_t offset;
    // Wider than the offset because the whole EEPROM is 0x10000 bytes, one more than 16 bits can
    // hold. Unlike flash reads, EEPROM transfers are not split at 16-byte lines: 100 bytes go in
    // one request, and 4097 are cut into 4096 and 1.
    uint32_t length;
    std::vector<uint16_t> chunks;
  } cases[] = {
      {0, 1, {1}},
      {100, 100, {100}},
      {7, 4097, {4096, 1}},
      {0, 0x10000, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    const auto data = zqtest::PatternBytes(c.length, static_cast<uint8_t>(c.offset));
    array->ClearRequests();
    device._WriteToEeprom(c.offset, zqtest::BlockOf(data));
    EXPECT_EQ(Chunks(0xD0), c.chunks);
    std::vector<uint8_t> sent;
    for (const auto& recorded : array->Requests(0xD0))
      sent.insert(sent.end(), recorded.data.begin(), recorded.data.end());
    // The payloads joined in sending order must give the original data, which catches chunks that
    // are swapped, repeated or cut from the wrong place.
    EXPECT_EQ(sent, data);

    // Reading back what was just written checks the contents of both directions. The log is not
    // cleared in between, because filtering by request code keeps reads and writes apart.
    const auto read = device._ReadFromEeprom(c.offset, c.length);
    EXPECT_EQ(Chunks(0xD1), c.chunks);
    EXPECT_EQ(zqtest::ByteVectorOf(read), data);
  }
}

TEST_F(Gen110Requests, RetriesAnEepromWriteThatTheDeviceRefuses) {
  // `attempts` is the total number of tries and not the number of extra ones: three refusals use
  // up three attempts, and the last error is passed on. With zero attempts the call returns
  // without an error although nothing was sent or written.
  struct Case {
    const char* name;
    uint32_t busyWrites;
    uint8_t attempts;
    std::size_t requests;
    std::string failure;
    bool written;
  } cases[] = {
      {"two refusals, three attempts", 2, 3, 3, "<no exception>", true},
      {"three refusals, three attempts", 3, 3, 3,
       "0 EEPROM write control request returned an unexpected number of bytes.", false},
      {"no refusal", 0, 1, 1, "<no exception>", true},
      {"zero attempts", 0, 0, 0, "<no exception>", false},
  };
  const auto data = zqtest::PatternBytes(10, 42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = MakeSimulatedArray();
    fresh->requests.busyEepromWrites = c.busyWrites;
    ZqMorvaneDeviceGen1_1_0 driver(fresh);
    EXPECT_EQ(MvErrorOf([&] { driver._WriteToEepromWithRetries(0x40, zqtest::BlockOf(data), c.attempts); }), c.failure);
    EXPECT_EQ(fresh->Requests(0xD0).size(), c.requests);
    // Looks into the simulated memory itself, since the request count alone does not show whether
    // the data was stored. Only the first ten of these sixteen bytes are compared.
    const std::vector<uint8_t> stored(fresh->requests.eeprom.begin() + 0x40, fresh->requests.eeprom.begin() + 0x50);
    EXPECT_EQ(std::equal(data.begin(), data.end(), stored.begin()), c.written);
  }
}

// A generation whose internal-operation wait answers from a script: a number is returned, a
// missing one (nullopt) throws MvException.
class ScriptedWait : public ZqMorvaneDeviceGen1_1_0 {
 public:
  using ZqMorvaneDeviceGen1_1_0::ZqMorvaneDeviceGen1_1_0;
  int32_t _WaitForInternalOperationCompletion() override {
    // Counts before deciding the outcome, so calls that throw are counted too.
    const std::size_t call = calls++;
    // Past the end of the script the wait answers 0, which means done. An empty script therefore
    // lets every wait succeed at once.
    const std::optional<int32_t> result = call < script.size() ? script[call] : std::optional<int32_t>(0);
    if (!result) throw MvException("Internal operation failed.", -99);
    return *result;
  }
  std::vector<std::optional<int32_t>> script;
  std::size_t calls = 0;
};

TEST_F(Gen110Requests, WaitsForTheInternalOperationUpToTheGivenAttempts) {
  const std::optional<int32_t> fails;
  // The final error carries the last number a wait returned. A wait that throws uses up an attempt
  // but leaves that number alone, so {5, fails, fails} ends with 5, and with no number at all the
  // code is 0. Zero attempts is an error here, unlike in the retrying EEPROM write.
  struct Case {
    const char* name;
    std::vector<std::optional<int32_t>> script;
    uint32_t attempts;
    std::string failure;
    std::size_t calls;
  } cases[] = {
      {"done at once", {0}, 1, "<no exception>", 1},
      {"done at the second", {5, 0}, 3, "<no exception>", 2},
      {"done after a refused call", {fails, 0}, 2, "<no exception>", 2},
      {"never done", {5, 7, 9}, 3, "9 Failed to wait for operation completion with retries.", 3},
      {"last result before refusals",
       {5, fails, fails},
       3,
       "5 Failed to wait for operation completion with retries.",
       3},
      {"only refusals", {fails}, 1, "0 Failed to wait for operation completion with retries.", 1},
      {"no attempt", {}, 0, "0 Failed to wait for operation completion with retries.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWait driver(array);
    driver.script = c.script;
    // The inner check runs only if the call returns, so it covers the rows that succeed. For the
    // others the text of the exception is compared.
    EXPECT_EQ(MvErrorOf([&] { EXPECT_EQ(driver._WaitForInternalOperationCompletionWithRetries(c.attempts), 0); }),
              c.failure);
    EXPECT_EQ(driver.calls, c.calls);
  }
  EXPECT_EQ(device._WaitForInternalOperationCompletion(), 0);
  EXPECT_TRUE(array->Requests().empty()) << "generation 1.1.0 does not ask the device";
}

TEST_F(Gen110Requests, WaitsAfterEveryEepromWriteChunk) {
  ScriptedWait driver(array);
  driver._WriteToEeprom(0, zqtest::BlockOf(zqtest::PatternBytes(8193, 1)));
  // 8193 bytes are two chunks of 4096 and one of 1, so the driver waits three times, once per
  // chunk.
  EXPECT_EQ(driver.calls, 3u);

  // A wait that never ends fails the write, and each attempt of the retrying write sends again.
  ScriptedWait stuck(array);
  // Beyond its script the wait would answer 0 and let the write succeed, so the script has to
  // cover every wait of the three attempts.
  stuck.script.assign(9, 1);
  array->ClearRequests();
  EXPECT_EQ(MvErrorOf([&] { stuck._WriteToEepromWithRetries(0, zqtest::BlockOf({1}), 3); }),
            "1 Failed to wait for operation completion with retries.");
  // A failed wait is an MvException, so the retrying write treats it like a refusal and sends the
  // same chunk again, three times in all.
  EXPECT_EQ(array->Requests(0xD0).size(), 3u);
}

TEST_F(Gen110Requests, SwitchesTheControllerState) {
  device._SwitchToState(MvControllerState::Streaming);
  device._SwitchToState(MvControllerState::StreamingStopped);
  EXPECT_EQ(array->requests.stateSwitches, (std::vector<uint8_t>{5, 4}));
  // The simulated controller carries the last switch over into its status reply, so the new state
  // can be read back through the driver.
  EXPECT_EQ(device.GetDeviceStatus().controllerState, MvControllerState::StreamingStopped);
}

TEST_F(Gen110Requests, ReportsFlashReadProgressWithinTheCurrentStep) {
  std::vector<std::pair<double, std::string>> reports;
  device.SetUpgradeProgressCallback(
      [&](double progress, const std::string& step) { reports.emplace_back(progress, step); });
  MvUpgradeProgressHandle* handle = device._GetHandle();
  ASSERT_NE(handle->callback, nullptr);
  // The callback is a plain function that gets this context back, which is how it reaches the
  // function stored in the driver. The handle is therefore usable only as long as the driver
  // exists.
  EXPECT_EQ(handle->context, &device);

  // The handle stores only a pointer to the step, so the step has to outlive the reads that report
  // through it.
  MvUpgradeProgressStep step{0.2f, 0.6f, "Reading the flash"};
  device._ReadFromFlash(0, 10000);
  EXPECT_TRUE(reports.empty()) << "no step set";

  handle->currentStep = &step;
  device._ReadFromFlash(0, 10000);
  EXPECT_TRUE(reports.empty()) << "step not enabled";

  // The last of three conditions: a callback, a current step and this flag. The two reads above
  // show that nothing is reported while one of them is absent.
  handle->enabled = true;
  device._ReadFromFlash(0, 10000);
  // Progress is mapped into the step's range as start + offset * (end - start) / length. With
  // 10000 bytes the chunks start at 0, 4096 and 8192, which gives 0.2, 0.36384 and 0.52768. The
  // tolerance is needed because the step holds floats.
  const double expected[] = {0.2, 0.2 + 4096 * 0.4 / 10000, 0.2 + 8192 * 0.4 / 10000};
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(reports[i].first, expected[i], 1e-6);
    EXPECT_EQ(reports[i].second, "Reading the flash");
  }

  // An empty function is refused and leaves the relay to the previous one.
  EXPECT_THROW(
      {
        try {
          // The inner try looks at the message and the type, then rethrows for the outer check.
          // The error is a plain runtime_error and not a driver exception, so a handler for driver
          // exceptions alone would not catch it.
          device.SetUpgradeProgressCallback({});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Invalid progress callback function");
          EXPECT_EQ(dynamic_cast<const ZqMorvaneDeviceException*>(&e), nullptr);
          throw;
        }
      },
      std::runtime_error);
  // Calls the callback directly to show that the earlier function is still installed. 0.5 is exact
  // in both float and double, so the pair can be compared for equality.
  handle->callback("relayed", handle->context, 0.5f);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3], std::make_pair(0.5, std::string("relayed")));

  device.ClearUpgradeProgressCallback();
  EXPECT_EQ(handle->callback, nullptr);
  EXPECT_EQ(handle->context, nullptr);
  device._ReadFromFlash(0, 100);
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(Gen110Requests, ReportsFlashReadProgressBeforeEveryChunkOnly) {
  MvUpgradeProgressStep step{0.25f, 0.75f, "Reading"};
  // One report comes before each chunk and none after the last, so the end value 0.75 is not
  // reported. 17 bytes are read as 16 and 1, and the second report is 0.25 + 16 * 0.5 / 17, about
  // 0.7206. A caller that needs the end value has to report it itself.
  struct Case {
    uint32_t length;
    std::vector<double> expected;
  } cases[] = {
      {1, {0.25}},
      {16, {0.25}},
      {17, {0.25, 0.25 + 16 * 0.5 / 17}},
      {4097, {0.25, 0.25 + 4096 * 0.5 / 4097}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<double> reports;
    device.SetUpgradeProgressCallback([&](double progress, const std::string&) { reports.push_back(progress); });
    MvUpgradeProgressHandle* handle = device._GetHandle();
    handle->currentStep = &step;
    handle->enabled = true;
    device._ReadFromFlash(0, c.length);
    // The driver belongs to the fixture and outlives `step`, so the pointer is taken back before
    // the test ends.
    handle->currentStep = nullptr;
    ASSERT_EQ(reports.size(), c.expected.size());
    for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_NEAR(reports[i], c.expected[i], 1e-6) << i;
  }
}

TEST_F(Gen110Requests, AnswersTheLogTextsOfTheDecoder) {
  // The generation's decoders and the decoder's own, over every input of the byte-wide ones.
  struct Texts : ZqMorvaneDeviceGen1_1_0 {
    using ZqMorvaneDeviceGen1_1_0::_DecodeDebugErrorCode;
    using ZqMorvaneDeviceGen1_1_0::_DecodeDebugFileNumber;
    using ZqMorvaneDeviceGen1_1_0::_DecodeDebugTag;
    using ZqMorvaneDeviceGen1_1_0::_DecodeFx3BootLogEntry;
  };
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto code = static_cast<uint8_t>(byte);
    EXPECT_EQ(Texts::_DecodeFx3BootLogEntry(code), MvLogDecoder::_DecodeFx3BootLogEntry(code)) << byte;
    EXPECT_EQ(Texts::_DecodeDebugFileNumber(code), MvLogDecoder::_DecodeDebugFileNumber(code)) << byte;
  }
  for (int32_t code = -300; code <= 300; ++code) {
    EXPECT_EQ(Texts::_DecodeDebugErrorCode(code), MvLogDecoder::_DecodeDebugErrorCode(code)) << code;
  }
  for (MvDebugLogInfoTag tag = 0; tag <= 40; ++tag) {
    EXPECT_EQ(Texts::_DecodeDebugTag(tag), MvLogDecoder::_DecodeDebugTag(tag)) << tag;
  }
  // One literal text guards against both sides being wrong in the same way.
  EXPECT_EQ(Texts::_DecodeFx3BootLogEntry(66), "USB High-Speed handshake has been completed.");
}

TEST_F(Gen110Requests, GatesThePublicOperationsDuringAnUpgrade) {
  // This table calls the concrete class, so it also reaches _GetUsbSpeed, which is gated despite
  // its underscore. Setting and clearing the progress callback are gated too, so a callback has to
  // be installed before the upgrade is marked as running. HasDeviceConfig, HasRegisterMap and
  // HasHostContext are refused as well, unlike HasAudioStream and HasVideoStream below.
  device._SetUpgradeInProgress(true);
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> call;
  } gated[] = {
      {"GetDeviceStatus", [](auto& d) { d.GetDeviceStatus(); }},
      {"_GetUsbSpeed", [](auto& d) { d._GetUsbSpeed(); }},
      {"IsReadyForStreaming", [](auto& d) { d.IsReadyForStreaming(); }},
      {"GetEndpoints", [](auto& d) { d.GetEndpoints(); }},
      {"GetDeviceUsbBootLog", [](auto& d) { d.GetDeviceUsbBootLog(); }},
      {"GetDebugLog", [](auto& d) { d.GetDebugLog(false); }},
      {"SetUpgradeProgressCallback", [](auto& d) { d.SetUpgradeProgressCallback([](double, const std::string&) {}); }},
      {"ClearUpgradeProgressCallback", [](auto& d) { d.ClearUpgradeProgressCallback(); }},
      {"HasDeviceConfig", [](auto& d) { d.HasDeviceConfig(); }},
      {"GetDeviceConfig", [](auto& d) { d.GetDeviceConfig(); }},
      {"HasRegisterMap", [](auto& d) { d.HasRegisterMap(); }},
      {"GetRegisterMap", [](auto& d) { d.GetRegisterMap(); }},
      {"GetRegisterMapAsKeyValueList", [](auto& d) { d.GetRegisterMapAsKeyValueList(); }},
      {"HasHostContext", [](auto& d) { d.HasHostContext(); }},
      {"GetHostContext", [](auto& d) { d.GetHostContext(); }},
      {"SetHostContext", [](auto& d) { d.SetHostContext(zqtest::BlockOf({1})); }},
  };
  for (const auto& c : gated) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MvErrorOf([&] { c.call(device); }), "-1 Firmware upgrade in progress.");
  }
  EXPECT_TRUE(array->Requests().empty());

  // The internal operations the upgrade itself uses still talk to the device.
  EXPECT_NO_THROW(device._GetDeviceStatusUsingControlEndpoint());
  // The gate must not sit in these operations: an upgrade calls them while its own flag is set and
  // would otherwise refuse itself.
  EXPECT_NO_THROW(device._ReadFromFlash(0, 16));
  EXPECT_NO_THROW(device._WriteToEepromWithRetries(0, zqtest::BlockOf({1}), 1));
  EXPECT_NO_THROW(device._SwitchToState(MvControllerState::Streaming));
  EXPECT_TRUE(device.HasAudioStream());
  EXPECT_TRUE(device.HasVideoStream());
}

TEST_F(Gen110Requests, ServesSeveralThreadsAtOnce) {
  array->requests.SetEndpoints({{0x85, 2}, {0x05, 2}});
  const auto content = zqtest::PatternBytes(100, 9);
  std::copy(content.begin(), content.end(), array->requests.flash.begin() + 0x1000);
  std::copy(content.begin(), content.end(), array->requests.eeprom.begin() + 0x200);
  const std::vector<MvEndpointInfo> endpoints{{0x85, 2, 1}, {0x05, 2, 2}};

  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. That holds for int elements but
  // would not for vector<bool>, which packs several elements into one byte.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by copy because the loop changes it while the threads run. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The comparison adds 0 or 1, so mismatches are counted here and asserted once after the
        // joins. The first calls of the four threads may also compete to fill the kept endpoint
        // list.
        mismatches[t] += device.GetEndpoints() != endpoints;
        mismatches[t] += !device.GetDeviceStatus().fpgaLoaded;
        mismatches[t] += zqtest::ByteVectorOf(device._ReadFromFlash(0x1000, 100)) != content;
        mismatches[t] += zqtest::ByteVectorOf(device._ReadFromEeprom(0x200, 100)) != content;
      }
    });
  }
  // All threads have to be joined before the counters are read, both to avoid a data race and
  // because destroying a joinable std::thread ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_0_requests_test

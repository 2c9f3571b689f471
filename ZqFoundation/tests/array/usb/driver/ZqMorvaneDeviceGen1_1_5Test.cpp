/*
 * Checks what a device sends and how it decodes the replies, using a simulated controller that
 * records control requests and runtime messages separately. Claiming interface 0 decides the path:
 * while it is free the extended status travels as a control request, once claimed as runtime data,
 * and the LED, button and audio count calls are refused without the claim. A test therefore
 * presets the reply, claims where needed, calls the device and compares the recorded traffic with
 * what is expected. Faults on the IN endpoint need one earlier read, because the first read also
 * drains it.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_device_gen1_1_5_test {

// Generation 1.1.5 against the simulated controller: the extended device status, the USB boot
// log over the data endpoint, the LED and button records and the audio channel count.

namespace {

using Bytes = std::vector<uint8_t>;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

// A status record with a value in every field the decoder reads, and encoded FPGA data.
Bytes StatusRecord(size_t size, uint16_t form) {
  Bytes record(size, 0);
  // Writes the value little-endian without a range check; the record must have at least 0x300
  // bytes for the fills below.
  auto put = [&](size_t at, unsigned bytes, uint32_t value) {
    for (unsigned i = 0; i < bytes; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x002, 2, form);
  put(0x004, 4, 0x11223344);               // runtime errors in total
  put(0x00C, 2, 0x5566);                   // since last
  // Channel blocks of 24 bytes start at 0x22; block 2 is the sensor and its counter lies 8 bytes
  // in, so the field lands at 34 + 48 + 8 = 90 (0x5A).
  put(0x022 + 24 * 2 + 8, 4, 0xA1B2C3D4);  // sensor channel: outgoing buffers
  put(0x082, 4, 77);                       // flash checksum failures
  // 0x51 sets bits 0, 4 and 6, one for each flag named here; the boot sequence flag stays clear,
  // and ExpectStatusOf requires it to be false.
  record[0x088] = 0x51;                    // FPGA loaded, data comm and iso streaming endpoints up
  record[0x08C] = 0x03;                    // controller and FPGA parts valid
  record[0x08D] = 3;                       // super speed
  // Neighbouring bytes differ by 5 (modulo 256), so a block copied one byte off would not match.
  for (size_t i = 0x100; i < 0x300; ++i) record[i] = static_cast<uint8_t>(i * 5 + 1);
  return record;
}

void ExpectStatusOf(const MvExtendedDeviceStatus& status, const Bytes& record) {
  EXPECT_TRUE(status.isControllerStatusValid);
  EXPECT_TRUE(status.isFpgaStatusValid);
  EXPECT_FALSE(status.isSensorStatusValid);
  EXPECT_EQ(status.runtimeErrorCountTotal, 0x11223344u);
  EXPECT_EQ(status.runtimeErrorCountSinceLast, 0x5566);
  EXPECT_EQ(status.dmaStatistics[MvDmaChannelSensor].outgoingBufferCount, 0xA1B2C3D4u);
  EXPECT_EQ(status.flashWriteChecksumFailCountTotal, 77u);
  EXPECT_EQ(status.usbSpeed, MvUsbSpeedSuper);
  EXPECT_TRUE(status.isFpgaLoaded);
  EXPECT_FALSE(status.isBootSequenceComplete);
  EXPECT_TRUE(status.isDataCommEndpointsUp);
  EXPECT_TRUE(status.isIsoStreamingEndpoints);
  EXPECT_TRUE(status.isDataEncoded);
  EXPECT_FALSE(status.isDataRegisterDump);
  ASSERT_TRUE(status.fpgaStatusData);
  EXPECT_EQ(zqtest::ByteVectorOf(*status.fpgaStatusData), Bytes(record.begin() + 0x100, record.begin() + 0x300));
}

// The simulated array with its configuration active, as the factory leaves it.
std::shared_ptr<ZqSimulatedArrayController> MakeConfiguredArray() {
  auto array = MakeSimulatedArray();
  array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread).front());
  return array;
}

class Gen115 : public testing::Test {
 protected:
  void ClaimDataInterface() { array->ClaimInterface(array->GetInterface(0)); }
  // The well-formed runtime messages with the given id.
  std::vector<SimulatedArrayRuntimeState::Message> Sent(uint16_t id) const { return array->runtime.MessagesWithId(id); }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeConfiguredArray();
  ZqMorvaneDeviceGen1_1_5 device{array};
};

TEST_F(Gen115, OffersTheOperationsGeneration1_1_4Lacks) {
  ZqMorvaneDeviceGen1_1_4 previous(array);
  EXPECT_FALSE(previous.HasExtendedDeviceStatus());
  EXPECT_FALSE(previous.HasRgbLedSupport());
  EXPECT_FALSE(previous.HasWorkAroundLedAndButtonApi());
  EXPECT_FALSE(previous.HasAudioChannelCount());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { previous.GetButtonStatus(); }).kind, "NotSupported");
  EXPECT_EQ(ZqMorvaneThrownBy([&] { previous.GetAudioChannelCount(); }).kind, "NotSupported");
  EXPECT_EQ(ZqMorvaneThrownBy([&] { previous.GetExtendedDeviceStatus(); }).kind, "NotSupported");

  EXPECT_TRUE(device.HasExtendedDeviceStatus());
  EXPECT_TRUE(device.HasRgbLedSupport());
  // The workaround and audio channel queries are left out of the new generation's half: each sends
  // a control request, which would break this check.
  EXPECT_TRUE(array->Requests().empty()) << "constant answers";
}

TEST_F(Gen115, ReadsTheExtendedStatusOverEndpoint0WhileTheDataInterfaceIsFree) {
  const Bytes record = StatusRecord(1024, 0x0100);
  array->gen1_2To1_5.SetExtendedStatus(record);
  ExpectStatusOf(device.GetExtendedDeviceStatus(), record);
  const auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xE6, 0, 0, 1024, 1000}));
  EXPECT_TRUE(array->runtime.Messages().empty());
}

TEST_F(Gen115, ReadsTheExtendedStatusAsRuntimeDataOnceTheInterfaceIsClaimed) {
  const Bytes record = StatusRecord(1024, 0x0100);
  array->gen1_2To1_5.SetExtendedStatus(record);
  ClaimDataInterface();
  ExpectStatusOf(device.GetExtendedDeviceStatus(), record);
  // The runtime id is 17 and the header asks for the same 1024 bytes. Endpoint 0 stays unused, so
  // the claim itself adds no recorded control request either.
  const auto sent = Sent(17);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, ZqMorvaneRuntimeHeader(17, 1024));
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(Gen115, RefusesAnExtendedStatusReplyOfAnotherLength) {
  // One byte short is refused just like an empty reply, and the thrown code is the count that
  // arrived. Nothing is decoded from a partial record.
  for (const int32_t bytes : {1023, 36, 0}) {
    SCOPED_TRACE(bytes);
    array->InjectFault({FaultKind::ShortTransfer, 0x80, bytes});
    EXPECT_EQ(
        ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }),
        (ZqMorvaneThrown{"MvException",
                         "Extended device status control request returned an unexpected number of bytes.", bytes}));
  }
  ClaimDataInterface();
  device._ReadRuntimeData(0x7E, 1);  // the once-per-object drain
  array->InjectFault({FaultKind::ShortTransfer, 0x85, 512});
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }),
      (ZqMorvaneThrown{"MvException", "Read runtime data bulk transfer returned an unexpected number of bytes.", 512}));
}

TEST_F(Gen115, RefusesARecordWhoseRegisterDumpWouldLieBeyondIt) {
  // Form 0x0200 places 1024 bytes at 0x200, past the end of the 1024-byte record.
  array->gen1_2To1_5.SetExtendedStatus(StatusRecord(1024, 0x0200));
  // 0x200 + 1024 = 0x600, which is 1536, so the dump only fits the longer version 2 record. The
  // same refusal is expected over both paths, before and after the claim.
  const ZqMorvaneThrown refusal{"MvException", "Extended device status record is too short for its FPGA status data.",
                                -38};
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }), refusal);
  ClaimDataInterface();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }), refusal);
}

TEST_F(Gen115, DecodesRecordsOfBothVersionsWithoutTheDevice) {
  // The form picks the block: 0x0100 gives 512 bytes at 0x100, 0x0200 gives 1024 bytes at 0x200,
  // and 0x0300 gives none and sets neither flag.
  struct Case {
    const char* name;
    uint16_t form;
    bool v2;
    size_t dataOffset, dataSize;
  } cases[] = {
      {"version 1, encoded", 0x0100, false, 0x100, 512},
      {"version 1, no data", 0x0300, false, 0, 0},
      {"version 2, register dump", 0x0200, true, 0x200, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = StatusRecord(c.v2 ? 1536 : 1024, c.form);
    // Gives the part from 0x300 on its own pattern, since the dump runs from 0x200 up to 0x600 and
    // would otherwise compare zeros there.
    for (size_t i = 0x300; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
    MvExtendedDeviceStatus status;
    if (c.v2) {
      MV_DEVICE_STATUS_V2 record;
      std::copy(bytes.begin(), bytes.end(), record.bytes);
      status = ZqMorvaneDeviceGen1_1_5::_GetExternalDeviceStatusFromInternalData(&record);
    } else {
      MV_DEVICE_STATUS_V1 record;
      std::copy(bytes.begin(), bytes.end(), record.bytes);
      status = ZqMorvaneDeviceGen1_1_5::_GetExternalDeviceStatusFromInternalData(&record);
    }
    EXPECT_EQ(status.runtimeErrorCountTotal, 0x11223344u);
    EXPECT_EQ(status.isDataEncoded, c.form == 0x0100);
    EXPECT_EQ(status.isDataRegisterDump, c.form == 0x0200);
    if (c.dataSize == 0) {
      // No data means a null pointer, not an empty block.
      EXPECT_FALSE(status.fpgaStatusData);
    } else {
      ASSERT_TRUE(status.fpgaStatusData);
      EXPECT_EQ(zqtest::ByteVectorOf(*status.fpgaStatusData),
                Bytes(bytes.begin() + c.dataOffset, bytes.begin() + c.dataOffset + c.dataSize));
    }
  }
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(Gen115, ReadsTheBootLogOverTheDataEndpointAsTheControlEndpointDoes) {
  // The log is read in two steps: id 21 fetches a two-byte count, then id 19 fetches that many
  // bytes. A count of zero ends the read after the first step.
  struct Case {
    const char* name;
    Bytes log;
    std::vector<std::pair<uint16_t, uint16_t>> requests;  // id with the read bit, length
  } cases[] = {
      {"empty: the count alone", {}, {{21, 2}}},
      {"one entry", {0x02}, {{21, 2}, {19, 1}}},
      {"known, unknown and link-state codes", {0x01, 0x06, 0x07, 0x80, 0xFF}, {{21, 2}, {19, 5}}},
      {"a long log", zqtest::PatternBytes(300, 1), {{21, 2}, {19, 300}}},
  };
  ClaimDataInterface();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    array->requests.bootLog = c.log;
    array->runtime.messages.clear();
    array->ClearRequests();
    const auto entries = device.GetDeviceUsbBootLog();
    std::vector<std::pair<uint16_t, uint16_t>> requests;
    for (const auto& message : array->runtime.Messages()) {
      EXPECT_EQ(message.bytes, ZqMorvaneRuntimeHeader(message.id, message.length));
      requests.emplace_back(message.id, message.length);
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_TRUE(array->Requests().empty());
    // Called after the request check above, because this variant is the one that uses the control
    // endpoint. Both must yield the same entries, unknown codes included.
    EXPECT_EQ(entries, device._GetDeviceUsbBootLogUsingControlEndpoint());
    ASSERT_EQ(entries.size(), c.log.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].code, c.log[i]);
  }
  array->requests.bootLog = {0x02, 0x06};
  const auto entries = device.GetDeviceUsbBootLog();
  EXPECT_EQ(entries, (std::vector<MvBootLogEntry>{{0x02, "VBus turned on."}, {0x06, "3.0 PHY has been turned on."}}));
}

TEST_F(Gen115, ABootLogLongerThanTheRuntimeBufferIsRefusedByTheRead) {
  // The count itself can be read, but asking for 2049 bytes then exceeds the 2048 that a single
  // read can take. The refusal comes before sending, so no message with id 19 exists.
  array->requests.bootLog = Bytes(2049, 0x02);
  ClaimDataInterface();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDeviceUsbBootLog(); }),
            (ZqMorvaneThrown{"MvException", "Requesting too much data.", -19}));
  EXPECT_TRUE(Sent(19).empty());
}

TEST(ZqMorvaneDeviceGen1_1_5, NeedsTheLedAndButtonWorkaroundForFifteenUnitsExactly) {
  // Serials ending in 00000 to 00014 are the fifteen units. The match is exact: lower case, a
  // missing or extra digit and a trailing space all give false.
  struct Case {
    const char* serial;
    bool workaround;
  } cases[] = {
      {"QRD-910IP-00000", true},   {"QRD-910IP-00007", true},   {"QRD-910IP-00014", true},
      {"QRD-910IP-00015", false},  {"qrd-910ip-00007", false},  {"QRD-910IP-0007", false},
      {"QRD-910IP-000070", false}, {"QRD-910IP-00007 ", false}, {"", false},
      {"SN-0001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto array = MakeSimulatedArray();
    array->version.serialNumber = c.serial;
    ZqMorvaneDeviceGen1_1_5 device(array);
    EXPECT_EQ(device.HasWorkAroundLedAndButtonApi(), c.workaround);
    EXPECT_EQ(device.HasWorkAroundLedAndButtonApi(), c.workaround);
    // The version is read once and then taken from the cache.
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xAA, 0, 0, 140, 1000}));
  }
}

TEST(ZqMorvaneDeviceGen1_1_5, DevicesOnSeveralThreadsShareTheListOfWorkaroundUnits) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<ZqSimulatedArrayController>> arrays;
  for (int i = 0; i < kThreads; ++i) {
    arrays.push_back(MakeSimulatedArray());
    // One digit completes the five-digit serial, so kThreads may not exceed 10; the eight serials
    // used, 00000 to 00007, are all on the list.
    arrays.back()->version.serialNumber = "QRD-910IP-0000" + std::to_string(i);
  }
  std::latch start(kThreads);
  // Each thread writes its own bool. A std::vector<bool> could pack neighbours into one byte and
  // turn these writes into a data race.
  std::array<bool, kThreads> answers{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ZqMorvaneDeviceGen1_1_5 device(arrays[i]);
      // The devices are built first and the threads released together, so that the lookups can
      // overlap.
      start.arrive_and_wait();
      answers[i] = device.HasWorkAroundLedAndButtonApi();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(answers[i]) << "thread " << i;
}

TEST_F(Gen115, WritesTheLedRecordAsRuntimeData22) {
  struct Case {
    const char* name;
    bool rgb;
    bool on;
    uint8_t red, green, blue, blinkRate;
    // Byte 20 is 1 for on and 2 for off, byte 21 is 1 for RGB and 2 for single, then come red,
    // green, blue and the blink rate. A single LED puts its value in the red place and leaves
    // green and blue zero. Switching off still sends the values.
    std::array<uint8_t, 6> fields;  // bytes 20 to 25
  } cases[] = {
      {"RGB on", true, true, 10, 20, 30, 5, {1, 1, 10, 20, 30, 5}},
      {"RGB off", true, false, 0xFF, 0x80, 0x01, 0, {2, 1, 0xFF, 0x80, 0x01, 0}},
      {"single on", false, true, 200, 0, 0, 9, {1, 2, 200, 0, 0, 9}},
      {"single off", false, false, 0, 0, 0, 0xFF, {2, 2, 0, 0, 0, 0xFF}},
  };
  ClaimDataInterface();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    array->runtime.messages.clear();
    if (c.rgb) {
      device.SetRgbLedStatus(c.on, c.red, c.green, c.blue, c.blinkRate);
    } else {
      device.SetSingleLedStatus(c.on, c.red, c.blinkRate);
    }
    Bytes record(42, 0);
    // 0x2A is 42, the length of the record.
    record[0] = 0x2A;
    record[3] = 0x01;
    std::copy(c.fields.begin(), c.fields.end(), record.begin() + 20);
    ASSERT_FALSE(array->gen1_2To1_5.LedWrites().empty());
    // The LED writes are not cleared between cases, unlike the messages, so the newest one is
    // taken and the total is checked after the loop.
    const auto written = array->gen1_2To1_5.LedWrites().back();
    EXPECT_EQ(written.offset, 0u);
    EXPECT_EQ(written.record, record);
    Bytes message = ZqMorvaneRuntimeHeader(22, 42);
    message.insert(message.end(), record.begin(), record.end());
    const auto sent = Sent(22);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, message);
  }
  EXPECT_EQ(array->gen1_2To1_5.LedWrites().size(), 4u);
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(Gen115, ReadsTheTwoFieldsOfTheButtonRecord) {
  std::array<uint8_t, 23> record{};
  // The filler differs at each byte, so a field taken from a wrong position shows. Bytes 5 and 6
  // are little-endian: 34 12 reads as 0x1234.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0xE0 + i);
  record[4] = 0x5A;
  record[5] = 0x34;
  record[6] = 0x12;
  array->gen1_2To1_5.SetButtonRecord(record);
  ClaimDataInterface();
  EXPECT_EQ(device.GetButtonStatus(), (MvButtonStatus{0x5A, 0x1234}));
  const auto sent = Sent(25);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, ZqMorvaneRuntimeHeader(25, 23));
}

TEST_F(Gen115, ReadsTheAudioChannelCountBigEndian) {
  // Unlike the button record, this count has its high byte first: 01 00 is 256, where the other
  // order would give 1.
  struct Case {
    Bytes reply;
    uint16_t count;
  } cases[] = {{{0x00, 0x40}, 64}, {{0x01, 0x00}, 256}, {{0x12, 0x34}, 0x1234}, {{0xFF, 0xFF}, 0xFFFF}, {{0, 0}, 0}};
  ClaimDataInterface();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The handler is set for id 26 while the request carries 27, the id with the read bit. It
    // refers to c, so it must be replaced on each pass.
    array->runtime.OnRead(26, [&](uint32_t, uint16_t) { return c.reply; });
    array->runtime.messages.clear();
    EXPECT_EQ(device.GetAudioChannelCount(), c.count);
    const auto sent = Sent(27);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, ZqMorvaneRuntimeHeader(27, 2));
  }
}

TEST_F(Gen115, PassesAShortReplyOfTheButtonAndChannelCountReads) {
  ClaimDataInterface();
  device._ReadRuntimeData(0x7E, 1);  // the once-per-object drain
  // One byte short of 23, and further down one short of 2: a partial reply raises the error with
  // the count that arrived and gives no value.
  array->InjectFault({FaultKind::ShortTransfer, 0x85, 22});
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.GetButtonStatus(); }),
      (ZqMorvaneThrown{"MvException", "Read runtime data bulk transfer returned an unexpected number of bytes.", 22}));
  array->InjectFault({FaultKind::ShortTransfer, 0x85, 1});
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.GetAudioChannelCount(); }),
      (ZqMorvaneThrown{"MvException", "Read runtime data bulk transfer returned an unexpected number of bytes.", 1}));
}

TEST_F(Gen115, RefusesTheDataEndpointOperationsWhileTheInterfaceIsFree) {
  // There is no fallback to endpoint 0 for these four. The claim is checked before anything is
  // sent, and only the end of the text tells the operations apart.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"SetRgbLedStatus", [&] { device.SetRgbLedStatus(true, 1, 2, 3, 4); },
       "Data interface has to be claimed. Unable to set device RGB LED status."},
      {"SetSingleLedStatus", [&] { device.SetSingleLedStatus(true, 1, 2); },
       "Data interface has to be claimed. Unable to set device single LED status."},
      {"GetButtonStatus", [&] { device.GetButtonStatus(); },
       "Data interface has to be claimed. Unable to get device button status."},
      {"GetAudioChannelCount", [&] { device.GetAudioChannelCount(); },
       "Data interface has to be claimed. Unable to get device audio channel count."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqMorvaneThrownBy(c.call), (ZqMorvaneThrown{"MvException", c.text, -63}));
  }
  EXPECT_TRUE(array->runtime.Messages().empty());
  EXPECT_TRUE(array->Requests().empty());
  // The extended status still comes over endpoint 0.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }), ZqMorvaneThrown{});
}

TEST_F(Gen115, HasAnAudioChannelCountWhenReadyForStreaming) {
  // The answer follows the readiness rule, state 4 with the fourth flag, and needs no claim on the
  // interface.
  struct Case {
    uint8_t state;
    bool fourthFlag;
    bool has;
  } cases[] = {{4, true, true}, {4, false, false}, {5, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", fourth flag " << c.fourthFlag);
    array->SetStatusFlags(true, true, false, c.fourthFlag);
    array->statusReply[8] = c.state;
    array->ClearRequests();
    EXPECT_EQ(device.HasAudioChannelCount(), c.has);
    // One status request per call: the answer is not cached, as it changes with the controller
    // state.
    EXPECT_EQ(array->Requests(0xAB).size(), 1u);
  }
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_5_test

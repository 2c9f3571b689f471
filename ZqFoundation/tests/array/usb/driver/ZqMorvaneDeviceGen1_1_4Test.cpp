/*
 * Runs the device object against a simulated controller and checks both what the caller gets back
 * and the exact messages that reached the other side. The fixture creates the controller first and
 * hands it to the device, so a test can preset flash, status or faults and then call the device.
 * Runtime messages and control requests land in two separate records that keep growing until
 * cleared, so cases that count entries clear them first. Two tests build the device through the
 * factory instead and follow the flash path with interface 0 claimed.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_device_gen1_1_4_test {

// Generation 1.1.4 against the simulated controller: readiness, streaming start and stop, flash
// reads over the data endpoint with their progress reports, and the 16-byte runtime-data header.

namespace {

using Bytes = std::vector<uint8_t>;
using Message = SimulatedArrayRuntimeState::Message;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

constexpr uint16_t kFlashReadId = 11;  // runtime id 10 with the read bit

// The 16 header bytes of a runtime-data request.
Bytes Header(uint16_t id, uint16_t length, uint32_t offset) {
  // Multi-byte fields are little-endian: id in bytes 2 and 3, length in 4 and 5, offset in 12 to
  // 15, with zeros between. A length of 952 (0x03B8) becomes B8 03, and an offset of 0x0012D5EF
  // becomes EF D5 12 00.
  return {0x10,
          0x02,
          static_cast<uint8_t>(id),
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8),
          0,
          0,
          0,
          0,
          0,
          0,
          static_cast<uint8_t>(offset),
          static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(offset >> 16),
          static_cast<uint8_t>(offset >> 24)};
}

// The simulated array with its configuration active, as the factory leaves it.
std::shared_ptr<ZqSimulatedArrayController> MakeConfiguredArray() {
  auto array = MakeSimulatedArray();
  array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread).front());
  return array;
}

class Gen114 : public testing::Test {
 protected:
  void PutFlash(uint32_t address, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), array->requests.flash.begin() + address);
  }
  // Runs the once-per-object drain of the IN endpoint, so that later faults hit the read itself.
  void DrainOnce() {
    device._ReadRuntimeData(0x7E, 1);
    array->runtime.messages.clear();
  }
  // The offset and length of each flash read request.
  std::vector<std::pair<uint32_t, uint16_t>> FlashReads() const {
    std::vector<std::pair<uint32_t, uint16_t>> reads;
    for (const Message& message : array->runtime.MessagesWithId(kFlashReadId)) {
      EXPECT_EQ(message.headerSize, 16);
      reads.emplace_back(message.offset, message.length);
    }
    return reads;
  }

  // Members are initialised in declaration order and the device is built from this pointer, so
  // array has to stay above device.
  std::shared_ptr<ZqSimulatedArrayController> array = MakeConfiguredArray();
  ZqMorvaneDeviceGen1_1_4 device{array};
};

// Cases two and three tell the generations apart: without the first flag only 1.1.4 is ready, and
// in state 5 only 1.1.3 is. State 4 without the fourth flag, and state 3 with both flags, are
// refused by both.
TEST_F(Gen114, IsReadyForStreamingInControllerState4WithTheFourthFlagAlone) {
  struct Case {
    const char* name;
    uint8_t state;
    bool fpgaLoaded;
    bool fourthFlag;
    bool ready;
    bool readyForGeneration1_1_3;
  } cases[] = {
      {"state 4 with both flags", 4, true, true, true, true},
      {"state 4 without the first flag", 4, false, true, true, false},
      {"state 5", 5, true, true, false, true},
      {"state 4 without the fourth flag", 4, true, false, false, false},
      {"state 3", 3, true, true, false, false},
  };
  ZqMorvaneDeviceGen1_1_3 previous(array);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    array->SetStatusFlags(c.fpgaLoaded, true, false, c.fourthFlag);
    array->statusReply[8] = c.state;
    array->ClearRequests();
    EXPECT_EQ(device.IsReadyForStreaming(), c.ready);
    // The record is copied before the older generation is asked, so the single request counted
    // here belongs to 1.1.4 alone.
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, (ZqSimulatedArrayController::VendorRequest{0xC0, 0xAB, 0, 0, 36, 1000}));
    EXPECT_EQ(previous.IsReadyForStreaming(), c.readyForGeneration1_1_3);
  }
}

TEST_F(Gen114, StartsAndStopsStreamingWithTheGlobalStreamTaskAlone) {
  device.StartStreaming(0, 2);
  device.StopStreaming(0, 2);
  // The arguments (0, 2) must arrive as part 0 and instance 2, with operation 33 for the start and
  // 32 for the stop.
  ASSERT_EQ(array->tasks.writes.size(), 2u);
  EXPECT_EQ(array->tasks.writes[0].operation, 33);
  EXPECT_EQ(array->tasks.writes[1].operation, 32);
  for (const auto& write : array->tasks.writes) {
    EXPECT_EQ(write.part, 0);
    EXPECT_EQ(write.instance, 2);
    EXPECT_EQ(write.flags, 0) << "no payload";
  }
  EXPECT_TRUE(array->requests.stateSwitches.empty());
  EXPECT_TRUE(array->Requests(0xB0).empty());

  // Generation 1.1.3 still switches the controller state around the task.
  ZqMorvaneDeviceGen1_1_3 previous(array);
  previous.StartStreaming(0, 2);
  previous.StopStreaming(0, 2);
  EXPECT_EQ(array->requests.stateSwitches, (Bytes{5, 4}));
}

TEST_F(Gen114, ReadsFlashOverTheDataEndpointInChunksOfTheRuntimeBuffer) {
  // Each chunk takes at most 2048 bytes and the next starts where it ended: 5000 bytes from 0x1000
  // split into 2048, 2048 and 904 at 0x1000, 0x1800 and 0x2000. Chunks start at the given address
  // without alignment, as 0x123457 shows, and the last case ends exactly on the end of the flash.
  struct Case {
    uint32_t address;
    uint32_t length;
    std::vector<std::pair<uint32_t, uint16_t>> reads;
  } cases[] = {
      {0x1000, 5000, {{0x1000, 2048}, {0x1800, 2048}, {0x2000, 904}}},
      {0x123457, 1, {{0x123457, 1}}},
      {0x200000, 2048, {{0x200000, 2048}}},
      {0x200000, 2049, {{0x200000, 2048}, {0x200800, 1}}},
      {0x7FF000, 0x1000, {{0x7FF000, 2048}, {0x7FF800, 2048}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << ", " << std::dec << c.length << " bytes");
    const Bytes content = zqtest::PatternBytes(c.length, static_cast<uint8_t>(c.address));
    PutFlash(c.address, content);
    array->runtime.messages.clear();
    array->ClearRequests();
    EXPECT_EQ(zqtest::ByteVectorOf(device._ReadFromFlashUsingDataEndpoint(c.address, c.length)), content);
    EXPECT_EQ(FlashReads(), c.reads);
    // 0xC2 is the control request that flash reads use while the interface is not claimed; none
    // may appear on this path.
    EXPECT_TRUE(array->Requests(0xC2).empty());
  }
}

TEST_F(Gen114, SendsEachFlashChunkRequestAsTheHeaderAlone) {
  device._ReadFromFlashUsingDataEndpoint(0x0012CDEF, 3000);
  const auto messages = array->runtime.MessagesWithId(kFlashReadId);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].bytes, Header(kFlashReadId, 2048, 0x0012CDEF));
  EXPECT_EQ(messages[1].bytes, Header(kFlashReadId, 952, 0x0012D5EF));
}

TEST_F(Gen114, RefusesFlashReadsOutsideTheFlashBeforeSending) {
  // The bounds check comes before the check for zero bytes: address 0x800001 with length 0 is out
  // of bounds, while 0x800000 with length 0 fails as an empty read. The end may equal 0x800000 but
  // not exceed it, so 0x7FF000 + 0x1001 = 0x800001 is refused. In 32 bits 0xFFFFFFFF + 2 would
  // become 1 and look valid.
  struct Case {
    uint32_t address;
    uint32_t length;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {0x7FF000, 0x1001, {"MvException", "Flash read out of bounds.", -43}},
      {0x800000, 1, {"MvException", "Flash read out of bounds.", -43}},
      // The end is computed wide: it does not wrap around to the start of the flash.
      {0xFFFFFFFF, 2, {"MvException", "Flash read out of bounds.", -43}},
      {0x800001, 0, {"MvException", "Flash read out of bounds.", -43}},
      {0, 0, {"MvException", "Reading zero bytes.", -43}},
      {0x800000, 0, {"MvException", "Reading zero bytes.", -43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << ", " << c.length);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device._ReadFromFlashUsingDataEndpoint(c.address, c.length); }), c.thrown);
  }
  EXPECT_TRUE(array->runtime.Messages().empty());
}

TEST_F(Gen114, PassesTheFailureOfAChunkRead) {
  // Without this the drain could use up the one transfer that the fault lets through, and the
  // first chunk would fail instead of the second.
  DrainOnce();
  // The second chunk's reply comes short.
  array->InjectFault({FaultKind::ShortTransfer, 0x85, 100, 1});
  // The thrown code is the number of bytes that arrived, here 100, and the bytes of the first
  // chunk are not returned.
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device._ReadFromFlashUsingDataEndpoint(0, 5000); }),
      (ZqMorvaneThrown{"MvException", "Read runtime data bulk transfer returned an unexpected number of bytes.", 100}));
  EXPECT_EQ(FlashReads().size(), 2u) << "nothing after the failed chunk";
}

TEST_F(Gen114, ReportsTheProgressOfTheCurrentStepBeforeEachChunk) {
  struct Report {
    double progress;
    std::string step;
  };
  std::vector<Report> reports;
  device.SetUpgradeProgressCallback([&](double progress, const std::string& step) {
    reports.push_back({progress, step});
  });
  // Progress is scaled to the range of the step: 0.25 + (0.75 - 0.25) * done / 5000. Reports come
  // before a chunk, with done at 0, 2048 and 4096, giving 0.25, 0.4548 and 0.6596; the end value
  // 0.75 is not reported by the read.
  MvUpgradeProgressStep step{0.25f, 0.75f, "Reading flash"};
  MvUpgradeProgressHandle& handle = *device._GetHandle();
  handle.currentStep = &step;

  struct Case {
    const char* name;
    bool enabled;
    bool withStep;
    bool withCallback;
    std::vector<double> progress;
  } cases[] = {
      {"reporting", true, true, true, {0.25, 0.25 + 0.5 * 2048 / 5000, 0.25 + 0.5 * 4096 / 5000}},
      {"reporting not enabled", false, true, true, {}},
      {"no step", true, false, true, {}},
      {"no callback", true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    handle.enabled = c.enabled;
    handle.currentStep = c.withStep ? &step : nullptr;
    // The callback is not set again afterwards, so the case without one has to stay last in the
    // table.
    if (!c.withCallback) device.ClearUpgradeProgressCallback();
    device._ReadFromFlashUsingDataEndpoint(0x1000, 5000);
    ASSERT_EQ(reports.size(), c.progress.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_FLOAT_EQ(static_cast<float>(reports[i].progress), static_cast<float>(c.progress[i])) << "report " << i;
      EXPECT_EQ(reports[i].step, "Reading flash");
    }
  }
}

TEST(ZqMorvaneDeviceGen1_1_4, ReadsFlashOverTheEndpointTheDataInterfaceRuleChooses) {
  auto array = MakeSimulatedArray();
  array->version.apiMinor = 4;
  auto device = ZqMorvaneTestFactory{}.Create(array);
  const Bytes content = zqtest::PatternBytes(300, 3);
  std::copy(content.begin(), content.end(), array->requests.flash.begin() + 0x4000);
  auto interface = array->GetInterface(0);

  // The last step releases the interface again: the path must be chosen at each read, not
  // remembered from an earlier one.
  struct Step {
    const char* name;
    bool claimed;
  } steps[] = {{"not claimed", false}, {"claimed", true}, {"released", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.claimed != interface->claimed) {
      if (step.claimed) {
        array->ClaimInterface(interface);
      } else {
        array->ReleaseInterface(interface);
      }
    }
    array->ClearRequests();
    array->runtime.messages.clear();
    EXPECT_EQ(zqtest::ByteVectorOf(device->_ReadFromFlash(0x4000, 300)), content);
    // Exactly one path may be used: control requests when the interface is free, and a single
    // runtime message when it is claimed, since 300 bytes fit in one chunk.
    EXPECT_EQ(array->Requests(0xC2).empty(), step.claimed);
    EXPECT_EQ(array->runtime.MessagesWithId(kFlashReadId).size(), step.claimed ? 1u : 0u);
  }
}

TEST(ZqMorvaneDeviceGen1_1_4, ReadsThePartConfigOverTheDataEndpointOnceTheInterfaceIsClaimed) {
  auto array = MakeSimulatedArray();
  array->version.apiMinor = 4;
  auto device = ZqMorvaneTestFactory{}.Create(array);
  // The 64-byte dynamic map names 5000 bytes at sector 0x600.
  Bytes map(64, 0);
  // Fields are little-endian: bytes 52 and 53 hold 00 06, which is sector 0x600, and with
  // 4096-byte sectors the data starts at 0x600 * 0x1000 = 0x600000.
  map[0] = 64;
  map[2] = 0x01;
  map[3] = 0x01;
  map[53] = 0x06;  // sector 0x600 at offset 52
  map[56] = 0x88;  // 5000 = 0x1388 at offset 56
  map[57] = 0x13;
  std::copy(map.begin(), map.end(), array->requests.flash.begin() + 0x6FF000);
  const Bytes config = zqtest::PatternBytes(5000, 4);
  std::copy(config.begin(), config.end(), array->requests.flash.begin() + 0x600000);
  array->ClaimInterface(array->GetInterface(0));
  array->ClearRequests();

  EXPECT_TRUE(device->HasPartConfig());
  EXPECT_EQ(zqtest::ByteVectorOf(device->GetPartConfig()), config);
  EXPECT_TRUE(array->Requests(0xC2).empty());
  const auto reads = array->runtime.MessagesWithId(kFlashReadId);
  // Other flash reads may come first and their number is left open, so the config is matched from
  // the end: 2048, 2048 and 904 bytes, the last at 0x600000 + 0x1000.
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[reads.size() - 3].offset, 0x600000u);
  EXPECT_EQ(reads.back().offset, 0x601000u);
  EXPECT_EQ(reads.back().length, 904);
}

TEST_F(Gen114, WritesRuntimeDataWithTheSixteenByteHeader) {
  // The total is 16 header bytes plus the payload, so 2032 is the largest payload that fits 2048.
  // A read request names 23 bytes in its header yet sends 16, because the length there is what it
  // wants back.
  struct Case {
    const char* name;
    uint16_t id;
    uint32_t offset;
    Bytes payload;
    uint32_t length;  // for read requests, which carry no payload
    size_t sent;
  } cases[] = {
      {"a write with its offset", 0x0016, 0x01020304, {0xAA, 0xBB, 0xCC}, 3, 19},
      {"a read request is the header alone", 0x0019, 0x00000010, {}, 23, 16},
      {"the largest payload", 0x0030, 0, zqtest::PatternBytes(2032, 1), 2032, 2048},
      {"an empty write", 0x0030, 7, {}, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    array->runtime.messages.clear();
    device._WriteRuntimeData(c.id, c.offset, c.payload.data(), c.length);
    const auto messages = array->runtime.Messages();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].bytes.size(), c.sent);
    Bytes expected = Header(c.id, static_cast<uint16_t>(c.length), c.offset);
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(messages[0].bytes, expected);
    EXPECT_TRUE(messages[0].wellFormed);
  }
}

TEST_F(Gen114, RefusesRuntimeWritesBeyondTheBufferAndShortSends) {
  // 2033 + 16 = 2049 is one byte over the buffer, and the error carries that total. For the short
  // send further down, the code is the 10 bytes that the transfer reported.
  const Bytes payload = zqtest::PatternBytes(2033, 2);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device._WriteRuntimeData(0x30, 0, payload.data(), 2033); }),
            (ZqMorvaneThrown{"MvException", "Writing too much runtime data in one go.", 2049}));
  EXPECT_TRUE(array->runtime.Messages().empty());

  array->InjectFault({FaultKind::ShortTransfer, 0x05, 10});
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device._WriteRuntimeData(0x30, 0, payload.data(), 100); }),
      (ZqMorvaneThrown{"MvException", "Write runtime data bulk transfer returned an unexpected number of bytes.", 10}));
}

TEST_F(Gen114, ReadsRuntimeDataThroughTheSixteenByteHeader) {
  // The value is stored under 0x40 but asked for as 0x41, the id with its read bit. The offset is
  // checked only through the header.
  array->runtime.SetValue(0x40, {1, 2, 3, 4});
  EXPECT_EQ(zqtest::ByteVectorOf(device._ReadRuntimeData(0x40, 0x1234, 4)), (Bytes{1, 2, 3, 4}));
  const auto messages = array->runtime.MessagesWithId(0x41);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].bytes, Header(0x41, 4, 0x1234));
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_4_test

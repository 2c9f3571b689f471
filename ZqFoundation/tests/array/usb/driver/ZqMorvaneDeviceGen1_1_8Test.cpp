/*
 * Drives a ZqMorvaneDeviceGen1_1_8 against a simulated array and checks which of two roads an
 * operation takes: vendor requests on endpoint 0, or framed runtime-data messages on the data
 * endpoints once the data interface is claimed. Both roads end in the same shared array, where
 * Requests() shows the first and RuntimeSent() the second, and Forget() empties both logs between
 * cases. A claim lasts until it is released, so loops over {false, true} have to run the unclaimed
 * pass first. Further tests cover message framing, chunk sizes, record decoding, the pairing of
 * task reads across threads, and failures on short or broken transfers.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqLogCapture.h"

// Found by the failure messages through the record's own namespace.
static std::ostream& operator<<(std::ostream& stream, const MvDeviceMeasurements& m) {
  // %a prints hexadecimal floats, the notation of the expected values, so a difference in the last
  // bit shows up in a failure message where rounded decimals could look equal.
  char text[160];
  std::snprintf(text, sizeof text, "{temperature %a, current %a, vcc %a, v3 %a, v4 %a}", m.temperature, m.current,
                m.voltageVcc, m.voltageV3, m.voltageV4);
  return stream << text;
}

namespace zq_morvane_device_gen1_1_8_test {

namespace {

using Bytes = std::vector<uint8_t>;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;
using Buffer = MvDmaBufferConfig::MvEndpointDmaBuffer;
using Gen1_6To1_8 = SimulatedArrayGen1_6To1_8State;

// A runtime-data request as the array received it.
struct Sent {
  // The id names the operation, the length is that of the payload or of the reply wanted, and the
  // offset carries an address or two packed 16-bit numbers, such as 0x000D0002 for task 13,
  // instance 2.
  uint16_t id = 0;
  uint16_t length = 0;
  uint32_t offset = 0;
  Bytes payload;
  // Compares all four fields, so one EXPECT_EQ on a vector of these checks the number of messages,
  // their order and their content.
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Sent& sent) {
  char text[64];
  // Prints the offset in hexadecimal, where packed halves can be read apart, and gives only the
  // payload's size to keep failure messages short.
  std::snprintf(text, sizeof text, "{id %u, length %u, offset 0x%08X, ", sent.id, sent.length, sent.offset);
  return stream << text << sent.payload.size() << " payload bytes}";
}

// The code is the number of bytes that moved. The 0 here stands for a reply that never came; tests
// with partial transfers put in their own count through WithCode.
const ZqMorvaneThrown kShortRead{"MvException",
                                 "Read runtime data bulk transfer returned an unexpected number of bytes.", 0};
const ZqMorvaneThrown kShortWrite{"MvException",
                                  "Write runtime data bulk transfer returned an unexpected number of bytes.", 0};

// Works on a copy, so the shared constants keep their code of 0.
ZqMorvaneThrown WithCode(ZqMorvaneThrown thrown, int32_t code) {
  thrown.code = code;
  return thrown;
}

// One address byte and one count byte per buffer, four buffers for USB 2, four for USB 3, then the
// burst length: 4 * 2 + 4 * 2 + 1 = 17 bytes. The speed has no byte of its own; it follows from
// the position in the record.
const std::array<uint8_t, 17> kWire{0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04,  // USB 2
                                    0x11, 0x05, 0x21, 0x06, 0x31, 0x07, 0x41, 0x08,  // USB 3
                                    0x0C};

// The decoded form of kWire. The two must be changed together, since tests compare them in both
// directions.
MvDmaBufferConfig WireConfig() {
  MvDmaBufferConfig config;
  config.SetUsb2Buffers(
      {{0x10, 1, MvUsbSpeedHigh}, {0x20, 2, MvUsbSpeedHigh}, {0x30, 3, MvUsbSpeedHigh}, {0x40, 4, MvUsbSpeedHigh}});
  config.SetUsb3Buffers(
      {{0x11, 5, MvUsbSpeedSuper}, {0x21, 6, MvUsbSpeedSuper}, {0x31, 7, MvUsbSpeedSuper}, {0x41, 8, MvUsbSpeedSuper}});
  config.SetUsb3BurstLength(0x0C);
  return config;
}

const MvCameraMode kMode960p{2, 45, ZqSize2<double>(1280, 960), false, 1};

// Generation 1.1.8 as the factory creates it for an array reporting API 1.8: configured, fully
// loaded, the data interface not claimed.
class ZqMorvaneGen1_1_8 : public testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before Create, because the factory picks the class by the version that the
    // array reports. The cast below stops the test if another class came back.
    array->version.apiMinor = 8;
    device = ZqMorvaneTestFactory{}.Create(array);
    ASSERT_NE(dynamic_cast<ZqMorvaneDeviceGen1_1_8*>(device.get()), nullptr);
    array->tasks.AddTask(0x121, 2);
    // Creation talks to the array as well, so its requests are dropped here and tests start with
    // empty logs.
    Forget();
  }

  void ClaimDataInterface() { array->ClaimInterface(array->GetInterface(0)); }
  void ReleaseDataInterface() { array->ReleaseInterface(array->GetInterface(0)); }
  // Forgets the requests received so far.
  void Forget() {
    array->ClearRequests();
    // The lock covers the direct changes to the runtime state; the device's traffic reaches the
    // same lists.
    std::lock_guard<std::mutex> lock(array->runtime.mutex);
    array->runtime.messages.clear();
    array->runtime.inTransferLengths.clear();
  }
  // The runtime-data requests received, in order.
  std::vector<Sent> RuntimeSent() const {
    std::vector<Sent> sent;
    for (const auto& message : array->runtime.Messages()) {
      // Checks each message on the way, so a test that calls this also fails on a broken frame or
      // a header of another size than 16 bytes, even if it only looks at the count.
      EXPECT_TRUE(message.wellFormed && message.headerSize == 16) << "a message the array could not read";
      sent.push_back({message.id, message.length, message.offset, message.Payload()});
    }
    return sent;
  }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  // Held by base pointer as the factory returns it, so calls go through the common interface. It
  // stays null until SetUp has run.
  std::unique_ptr<ZqMorvaneDevice> device;
};

TEST_F(ZqMorvaneGen1_1_8, RefusesADeviceOfAnotherClass) {
  ZqSimulatedUsbDevice::Identity bootLoader;
  bootLoader.ids = {0x04B4, 0x00F3};
  auto other = MakeSimulatedArray(bootLoader);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneDeviceGen1_1_8 refused(other); }),
            (ZqMorvaneThrown{"ZqException", "This implementation should only be run with a Morvane USB device", 0}));
}

TEST_F(ZqMorvaneGen1_1_8, AnswersItsCapabilityQueriesWithoutAskingTheDevice) {
  EXPECT_TRUE(device->HasDeviceStateReset());
  EXPECT_TRUE(device->HasDeviceMeasurements());
  EXPECT_TRUE(device->HasDmaBufferConfig());
  EXPECT_TRUE(device->HasRpmInputSupport());
  EXPECT_TRUE(device->HasTestPointsApi());
  // The same array serves an older device here: the reset and the measurements are missing in
  // 1.1.6 and appear in this class.
  EXPECT_FALSE(ZqMorvaneDeviceGen1_1_6(array).HasDeviceStateReset());
  EXPECT_FALSE(ZqMorvaneDeviceGen1_1_6(array).HasDeviceMeasurements());
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_8, ResetsTheDeviceStateOverEndpointZeroWithTheMaskAsIndex) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    // The whole state is mask 0xFF, not 0xFFFF. A partial reset passes its 16 bits through as they
    // are, which 0x8100 shows with bits above the low byte.
    uint16_t mask;
  } cases[] = {
      {"whole state", [](ZqMorvaneDevice& d) { d.ResetDeviceState(); }, 0xFF},
      {"one part", [](ZqMorvaneDevice& d) { d.ResetDeviceStatePartial(0x01); }, 0x01},
      {"a high bit", [](ZqMorvaneDevice& d) { d.ResetDeviceStatePartial(0x8100); }, 0x8100},
  };
  ClaimDataInterface();  // the reset has no data-endpoint form
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    array->gen1_6To1_8.stateResets.clear();
    c.call(*device);
    const auto sent = array->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, (VendorRequest{0x40, 0xDF, 0, c.mask, 0, 1000}));
    EXPECT_EQ(array->gen1_6To1_8.stateResets, std::vector<uint16_t>{c.mask});
    EXPECT_TRUE(RuntimeSent().empty());
  }
}

TEST_F(ZqMorvaneGen1_1_8, ReportsADeviceStateResetThatMovedBytes) {
  // The reset carries no data, so a result of 2 moved bytes counts as an error, and the 2 becomes
  // the exception's code.
  array->gen1_6To1_8.forcedResults[0xDF] = 2;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->ResetDeviceState(); }),
            (ZqMorvaneThrown{"MvException",
                             "Device state reset control request returned an unexpected number of bytes.", 2}));
}

// Unknown is treated like NotFullyLoaded: the answer is false and one warning is logged. Only
// FullyLoaded gives true, without a warning.
TEST_F(ZqMorvaneGen1_1_8, HasStatusAndHealthOnlyWhenFullyLoaded) {
  struct Case {
    MvLoadedState state;
    bool answer;
    size_t warnings;
  } cases[] = {
      {MvLoadedState::FullyLoaded, true, 0},
      {MvLoadedState::NotFullyLoaded, false, 1},
      {MvLoadedState::Unknown, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "loaded state " << static_cast<int>(c.state));
    device->_SetLoadedState(c.state);
    // Created after the state is set and destroyed with each round, so the count covers the query
    // of this case alone. The expected text contains the method's full signature, so renaming the
    // method or changing its signature changes the text as well.
    ZqLogCapture log;
    EXPECT_EQ(device->HasDeviceStatusAndHealth(), c.answer);
    EXPECT_EQ(log.Count("Device is not fully loaded. 'virtual bool ZqMorvaneDeviceGen1_1_8::HasDeviceStatusAndHealth() "
                        "const' not supported at this time."),
              c.warnings);
  }
  EXPECT_TRUE(array->Requests().empty());
}

// On neither road does the health check send anything; it returns without throwing whether or not
// the data interface is claimed.
TEST_F(ZqMorvaneGen1_1_8, ChecksArrayHealthWithoutAskingTheDevice) {
  for (bool claimed : {false, true}) {
    if (claimed) ClaimDataInterface();
    EXPECT_NO_THROW(device->CheckArrayHealth());
  }
  EXPECT_TRUE(array->Requests().empty());
  EXPECT_TRUE(RuntimeSent().empty());
}

TEST_F(ZqMorvaneGen1_1_8, RefusesItsPublicOperationsWhileAnUpgradeRuns) {
  // The table mixes operations that would send something with ones that answer locally, such as
  // CheckArrayHealth: the gate applies to both. Methods with a leading underscore are not listed.
  const std::pair<const char*, std::function<void(ZqMorvaneDevice&)>> calls[] = {
      {"ResetDeviceState", [](ZqMorvaneDevice& d) { d.ResetDeviceState(); }},
      {"ResetDeviceStatePartial", [](ZqMorvaneDevice& d) { d.ResetDeviceStatePartial(1); }},
      {"HasDeviceStatusAndHealth", [](ZqMorvaneDevice& d) { d.HasDeviceStatusAndHealth(); }},
      {"CheckArrayHealth", [](ZqMorvaneDevice& d) { d.CheckArrayHealth(); }},
      {"GetDeviceMeasurements", [](ZqMorvaneDevice& d) { d.GetDeviceMeasurements(); }},
      {"GetDeviceStatus", [](ZqMorvaneDevice& d) { d.GetDeviceStatus(); }},
      {"GetEndpoints", [](ZqMorvaneDevice& d) { d.GetEndpoints(); }},
      {"GetAudioSampleRate", [](ZqMorvaneDevice& d) { d.GetAudioSampleRate(1, 0); }},
      {"EnableRpmInput", [](ZqMorvaneDevice& d) { d.EnableRpmInput(2, 0, 11); }},
  };
  device->_SetUpgradeInProgress(true);
  for (bool claimed : {false, true}) {
    if (claimed) ClaimDataInterface();
    for (const auto& [name, call] : calls) {
      // The init-capture gives the lambda a reference of its own to the structured binding, which
      // the capture rules of C++17 do not let it capture directly.
      EXPECT_EQ(ZqMorvaneThrownBy([&, &call = call] { call(*device); }), kZqMorvaneUpgradeRefusal)
          << name << (claimed ? ", claimed" : "");
    }
  }
  EXPECT_TRUE(array->Requests().empty());
  EXPECT_TRUE(RuntimeSent().empty());
}

// Unlike the operations in the test above, reading and writing the DMA configuration work while an
// upgrade is in progress, on both roads.
TEST_F(ZqMorvaneGen1_1_8, TheDmaBufferConfigurationPassesNoGate) {
  device->_SetUpgradeInProgress(true);
  for (bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "data interface claimed" : "not claimed");
    if (claimed) ClaimDataInterface();
    // Blanks the stored record in each pass. Otherwise the claimed pass would find the bytes of
    // the unclaimed one and succeed without having written anything.
    array->runtime.SetDmaConfig({});
    EXPECT_NO_THROW(device->SetDmaBufferConfig(WireConfig()));
    EXPECT_EQ(array->runtime.DmaConfig(), kWire);
    EXPECT_EQ(device->GetDmaBufferConfig(), WireConfig());
  }
}

// Every operation that the data-interface rule chooses, with the first vendor request of its
// control road and the first runtime id of its data road.
struct RuleCase {
  const char* name;
  // The lambdas capture nothing and get the device as an argument, so one table at namespace scope
  // serves both road tests, each with its own fixture.
  std::function<void(ZqMorvaneDevice&)> call;
  uint8_t controlRequest;
  uint16_t runtimeId;
};

// Two cases can share a first request when one operation is built on another: GetAudioSampleRate
// starts with the set-up of a task data read, EnableRpmInput is a task data write, and
// SetCameraMode begins by looking up a task id. A new operation that follows the rule needs a line
// here to be covered on both roads.
const RuleCase kRuleCases[] = {
    {"_GetDeviceStatus", [](ZqMorvaneDevice& d) { d._GetDeviceStatus(); }, 0xAB, 49},
    {"GetDeviceStatus", [](ZqMorvaneDevice& d) { d.GetDeviceStatus(); }, 0xAB, 49},
    {"_GetEndpoints", [](ZqMorvaneDevice& d) { d._GetEndpoints(); }, 0xAC, 45},
    {"_GetDeviceMeasurements", [](ZqMorvaneDevice& d) { d._GetDeviceMeasurements(); }, 0xAF, 59},
    {"GetDeviceMeasurements", [](ZqMorvaneDevice& d) { d.GetDeviceMeasurements(); }, 0xAF, 59},
    {"GetDmaBufferConfig", [](ZqMorvaneDevice& d) { d.GetDmaBufferConfig(); }, 0xB2, 47},
    {"SetDmaBufferConfig", [](ZqMorvaneDevice& d) { d.SetDmaBufferConfig(WireConfig()); }, 0xB3, 46},
    {"_ReadFromEeprom", [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0x40, 16); }, 0xD1, 37},
    {"_WriteToEeprom",
     [](ZqMorvaneDevice& d) {
       d._WriteToEeprom(0x40, zqtest::BlockOf({1, 2}));
     },
     0xD0, 36},
    {"_WriteToEepromWithRetries",
     [](ZqMorvaneDevice& d) {
       d._WriteToEepromWithRetries(0x40, zqtest::BlockOf({1, 2}), 3);
     },
     0xD0, 36},
    {"_GetTaskList", [](ZqMorvaneDevice& d) { d._GetTaskList(); }, 0x90, 53},
    {"_GetTask", [](ZqMorvaneDevice& d) { d._GetTask(1); }, 0x92, 51},
    {"_ReadTaskData", [](ZqMorvaneDevice& d) { d._ReadTaskData(1, 0, 112, 4); }, 0x97, 30},
    {"_WriteTaskData",
     [](ZqMorvaneDevice& d) {
       // These bytes are 44100 with the low byte first (0xAC44). They land where the
       // GetAudioSampleRate case further down reads, so they have to be a rate it can decode.
       d._WriteTaskData(1, 0, 112, zqtest::BlockOf({0x44, 0xAC, 0, 0}));
     },
     0x95, 32},
    {"_TriggerTask", [](ZqMorvaneDevice& d) { d._TriggerTask(13, 0); }, 0x93, 34},
    {"_GetTaskIdForOperationWrapper", [](ZqMorvaneDevice& d) { d._GetTaskIdForOperationWrapper(131, 5); }, 0x9C, 57},
    {"GetAudioSampleRate", [](ZqMorvaneDevice& d) { d.GetAudioSampleRate(1, 0); }, 0x97, 30},
    {"EnableRpmInput", [](ZqMorvaneDevice& d) { d.EnableRpmInput(2, 1, 11); }, 0x95, 32},
    {"SetCameraMode", [](ZqMorvaneDevice& d) { d.SetCameraMode(5, 0, kMode960p); }, 0x9C, 57},
};

TEST_F(ZqMorvaneGen1_1_8, UsesVendorRequestsWhileTheDataInterfaceIsNotClaimed) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    Forget();
    EXPECT_NO_THROW(c.call(*device));
    const auto sent = array->Requests();
    // Fatal, because the next line reads the first element.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].request.request, c.controlRequest);
    EXPECT_TRUE(RuntimeSent().empty());
  }
}

TEST_F(ZqMorvaneGen1_1_8, UsesRuntimeDataOnceTheDataInterfaceIsClaimed) {
  ClaimDataInterface();
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    Forget();
    EXPECT_NO_THROW(c.call(*device));
    // Checked for the whole call, not just its first message: an operation of several steps, such
    // as SetCameraMode, must not fall back to endpoint 0 halfway.
    EXPECT_TRUE(array->Requests().empty()) << "nothing went over endpoint 0";
    const auto sent = RuntimeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].id, c.runtimeId);
  }
}

// Unclaimed, one request 0xAD goes out. Claimed, a single message with id 43 asks for 256 bytes
// and endpoint 0 stays silent.
TEST_F(ZqMorvaneGen1_1_8, AsksTheCapabilitiesOverTheDataEndpointOnlyWhenClaimed) {
  device->_GetCapabilities();
  EXPECT_TRUE(RuntimeSent().empty());
  EXPECT_EQ(array->Requests(0xAD).size(), 1u);
  array->ClearRequests();
  ClaimDataInterface();
  device->_GetCapabilities();
  EXPECT_EQ(RuntimeSent(), (std::vector<Sent>{{43, 256, 0, {}}}));
  EXPECT_TRUE(array->Requests().empty());
}

// The claim is looked up per call and not remembered: of three status reads, the first and third
// go over the data endpoint (id 49) and the one in between over endpoint 0 (0xAB).
TEST_F(ZqMorvaneGen1_1_8, ChoosesTheRoadAnewOnEveryCall) {
  ClaimDataInterface();
  device->GetDeviceStatus();
  ReleaseDataInterface();
  device->GetDeviceStatus();
  ClaimDataInterface();
  device->GetDeviceStatus();
  EXPECT_EQ(array->Requests(0xAB).size(), 1u);
  EXPECT_EQ(array->runtime.MessagesWithId(49).size(), 2u);
}

TEST_F(ZqMorvaneGen1_1_8, PassesTheUsbLayersFailureToFindTheDataInterface) {
  // Built directly instead of by the factory, so no USB configuration has been set. Finding out
  // whether the data interface is claimed then fails, and that error reaches the caller; the call
  // does not fall back to endpoint 0.
  ZqMorvaneDeviceGen1_1_8 unconfigured(MakeSimulatedArray());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { unconfigured._GetDeviceStatus(); }),
            (ZqMorvaneThrown{"ZqException", "No active configuration. Please set one.", 0}));
}

TEST_F(ZqMorvaneGen1_1_8, FramesEveryDataEndpointRequest) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    // For reads, the length is the size of the reply wanted and the payload is empty. Reading the
    // task list takes two messages: a 2-byte count, then 2 bytes per task, so 42 bytes for the 21
    // tasks the array has here.
    std::vector<Sent> sent;
  } cases[] = {
      {"device status", [](ZqMorvaneDevice& d) { d._GetDeviceStatusUsingDataEndpoint(); }, {{49, 36, 0, {}}}},
      {"endpoints", [](ZqMorvaneDevice& d) { d._GetEndpointsUsingDataEndpoint(); }, {{45, 64, 0, {}}}},
      {"capabilities", [](ZqMorvaneDevice& d) { d._GetCapabilitiesUsingDataEndpoint(); }, {{43, 256, 0, {}}}},
      {"measurements", [](ZqMorvaneDevice& d) { d._GetDeviceMeasurementsUsingDataEndpoint(); }, {{59, 1024, 0, {}}}},
      {"DMA configuration read",
       [](ZqMorvaneDevice& d) { d._GetDmaBufferConfigUsingDataEndpoint(); },
       {{47, 17, 0, {}}}},
      {"DMA configuration write",
       [](ZqMorvaneDevice& d) { d._SetDmaBufferConfigUsingDataEndpoint(WireConfig()); },
       {{46, 17, 0, Bytes(kWire.begin(), kWire.end())}}},
      {"EEPROM read",
       [](ZqMorvaneDevice& d) { d._ReadFromEepromUsingDataEndpoint(0x1234, 16); },
       {{37, 16, 0x1234, {}}}},
      {"EEPROM write at the top",
       [](ZqMorvaneDevice& d) {
         // 0xFFFD plus 3 bytes ends exactly at 64 KB, the last place where a block of three fits.
         d._WriteToEepromUsingDataEndpoint(0xFFFD, zqtest::BlockOf({1, 2, 3}));
       },
       {{36, 3, 0xFFFD, {1, 2, 3}}}},
      {"task list", [](ZqMorvaneDevice& d) { d._GetTaskListUsingDataEndpoint(); }, {{53, 2, 0, {}}, {55, 42, 0, {}}}},
      {"task record", [](ZqMorvaneDevice& d) { d._GetTaskUsingDataEndpoint(7); }, {{51, 6, 7, {}}}},
      {"task data write",
       [](ZqMorvaneDevice& d) {
         // The record is 6 fixed bytes, 9 more that include the payload length, and the 4 payload
         // bytes, 19 in all. The instance 3 is not in the record but in the offset. Without a
         // payload only the first 6 bytes are sent and the fourth is 0 instead of 0x80.
         d._WriteTaskData(1, 3, 112, zqtest::BlockOf({0x22, 0x56, 0, 0}));
       },
       {{32, 19, 3, {0x70, 0x00, 0x00, 0x80, 0x01, 0x00, 0x03, 0x04, 0, 0, 0, 0x09, 0, 0, 0, 0x22, 0x56, 0, 0}}}},
      {"task data write without payload",
       [](ZqMorvaneDevice& d) { d._WriteTaskData(1, 0xBEEF, 49, nullptr); },
       {{32, 6, 0xBEEF, {0x31, 0x00, 0x00, 0x00, 0x01, 0x00}}}},
      {"RPM input on",
       [](ZqMorvaneDevice& d) { d.EnableRpmInput(2, 1, 11); },
       {{32, 16, 1, {0x21, 0x01, 0x00, 0x80, 0x02, 0x00, 0x03, 0x01, 0, 0, 0, 0x09, 0, 0, 0, 11}}}},
      {"trigger", [](ZqMorvaneDevice& d) { d._TriggerTask(13, 2); }, {{34, 0, 0x000D0002, {}}}},
      {"trigger with high numbers",
       [](ZqMorvaneDevice& d) { d._TriggerTaskUsingDataEndpoint(0xFFFE, 0x8001); },
       {{34, 0, 0xFFFE8001, {}}}},
      {"task id of an operation",
       [](ZqMorvaneDevice& d) { d._GetTaskIdForOperationWrapper(131, 5); },
       {{57, 2, 0x00830005, {}}}},
  };
  // Needed for the methods that choose their road, such as _WriteTaskData and _TriggerTask; those
  // ending in UsingDataEndpoint go there by themselves.
  ClaimDataInterface();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    c.call(*device);
    EXPECT_EQ(RuntimeSent(), c.sent);
  }
}

TEST_F(ZqMorvaneGen1_1_8, WritesTheSixteenByteHeaderWithTheOffset) {
  ClaimDataInterface();
  device->_ReadFromEeprom(0x1234, 16);
  device->_TriggerTask(13, 2);
  const auto messages = array->runtime.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // Numbers are stored low byte first: the id at byte 2 (0x25 is 37), the length at byte 4 (0x10
  // is 16), zeros from byte 6, and the offset at byte 12. In the second message the offset
  // 0x000D0002 therefore appears as 02 00 0D 00.
  EXPECT_EQ(messages[0].bytes, (Bytes{0x10, 0x02, 0x25, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(messages[1].bytes, (Bytes{0x10, 0x02, 0x22, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x0D, 0x00}));
}

TEST_F(ZqMorvaneGen1_1_8, ReadsWithoutDrainingTheDataEndpointFirst) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ZqMorvaneDevice>()> create;
    // Lengths of the IN transfers in order. The 1.1.6 device makes an extra one of 2048 bytes
    // before the 36 bytes asked for; 1.1.8 goes straight to the reply.
    std::vector<int32_t> inTransfers;
  } cases[] = {
      {"generation 1.1.8 resets its state", [&] { return std::make_unique<ZqMorvaneDeviceGen1_1_8>(array); }, {36}},
      {"generation 1.1.6 drains once", [&] { return std::make_unique<ZqMorvaneDeviceGen1_1_6>(array); }, {2048, 36}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // Each case needs a device that has not read yet, because the extra transfer is looked for at
    // the first read. Nothing is claimed here, since _ReadRuntimeData does not choose a road.
    auto fresh = c.create();
    fresh->_ReadRuntimeData(48, 36);
    EXPECT_EQ(array->runtime.InTransferLengths(), c.inTransfers);
  }
}

TEST_F(ZqMorvaneGen1_1_8, DecodesTheStatusWithWideWordsOverTheDataEndpoint) {
  auto& reply = array->statusReply;
  reply.fill(0);
  // Bytes 11 and 12 hold 0x1234, and bytes 20 and 21 hold 0xABCD, low byte first. Byte 5 is 0xFF
  // to show that a flag is true only at exactly 1.
  const std::pair<size_t, uint8_t> bytes[] = {{4, 1},     {5, 0xFF},  {6, 1},     {7, 0},    {8, 5},     {9, 0x99},
                                              {10, 0xAA}, {11, 0x34}, {12, 0x12}, {15, 2},   {16, 0x78}, {17, 0x56},
                                              {18, 0x34}, {19, 0x12}, {20, 0xCD}, {21, 0xAB}};
  for (const auto& [at, value] : bytes) reply[at] = value;
  struct Case {
    bool claimed;
    // Over endpoint 0 only the low byte of these two fields is taken, so 0x1234 becomes 0x34. The
    // data road reads both bytes. The remaining fields come out the same on either road.
    uint16_t word11;
    uint16_t word20;
  } cases[] = {{false, 0x34, 0xCD}, {true, 0x1234, 0xABCD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claimed ? "data endpoint" : "endpoint 0");
    if (c.claimed) ClaimDataInterface();
    const MvDeviceStatus status = device->GetDeviceStatus();
    EXPECT_TRUE(status.fpgaLoaded);
    EXPECT_FALSE(status.bootSequenceComplete) << "only 1 is true";
    EXPECT_TRUE(status.deviceUpgrading);
    EXPECT_FALSE(status.fpgaUploadEndpointActive);
    EXPECT_EQ(status.controllerState, MvControllerState::Streaming);
    EXPECT_EQ(status.statusByte9, 0x99);
    EXPECT_EQ(status.statusByte10, 0xAA);
    EXPECT_EQ(status.statusByte11, c.word11);
    EXPECT_EQ(status.statusByte20, c.word20);
    EXPECT_EQ(status.usbSpeed, MvUsbSpeedHigh);
    EXPECT_EQ(status.statusWord16, 0x12345678u);
  }
}

TEST_F(ZqMorvaneGen1_1_8, ListsTheUsedEndpointSlotsInOrder) {
  array->requests.SetEndpoints({{0x81, 2}, {0x02, 4}, {0x83, 8}});
  // The third value follows the direction bit of the address: 0x81 and 0x83 give 1, 0x02 gives 2.
  // Unused slots of the record do not appear in the list.
  const std::vector<MvEndpointInfo> expected{{0x81, 2, 1}, {0x02, 4, 2}, {0x83, 8, 1}};
  EXPECT_EQ(device->_GetEndpoints(), expected);
  ClaimDataInterface();
  EXPECT_EQ(device->_GetEndpoints(), expected);
  EXPECT_EQ(array->runtime.MessagesWithId(45).size(), 1u);
}

TEST_F(ZqMorvaneGen1_1_8, TakesTheCapabilitiesFromBytesFourToSix) {
  // Filled with a pattern, so a decoder that looks at a neighbouring byte picks up a wrong value
  // instead of a zero.
  Bytes record = zqtest::PatternBytes(256, 0x40);
  record[4] = 2;
  record[5] = 1;
  record[6] = 0x7F;
  // Stored under 42 and asked for under 43: the id of a read request is one above that of the
  // value.
  array->runtime.SetValue(42, record);
  ClaimDataInterface();
  EXPECT_EQ(device->_GetCapabilities(), (MvCapabilities{2, 1, 0x7F}));
}

TEST_F(ZqMorvaneGen1_1_8, DecodesTheMeasurementsOverBothRoads) {
  struct Case {
    const char* name;
    // The temperature has 13 bits at 1/16 degree: 0x0190 is 400, so 25; 0x1FF0 is -16, so -1. The
    // other words have 15 bits, so 0x7F9C and 0xFF9C are both -100. Voltages have a step of about
    // 0.00030518, and vcc has 2.5 added, which is why a zero word gives 2.5. A sign bit with
    // nothing below it decodes to 0, not to the most negative value.
    std::array<uint16_t, 5> words;  // temperature, current, vcc, v3, v4
    MvDeviceMeasurements expected;
  } cases[] = {
      {"all zero", {0, 0, 0, 0, 0}, {0.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"25 degrees", {0x0190, 0, 0, 0, 0}, {25.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"minus 1 degree", {0x1FF0, 0, 0, 0, 0}, {-1.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"bits above the temperature ignored", {0xE190, 0, 0, 0, 0}, {25.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"temperature extremes", {0x0FFF, 0, 0, 0, 0}, {255.9375f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"temperature extremes, negative", {0x1001, 0, 0, 0, 0}, {-255.9375f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"temperature sign bit alone", {0x1000, 0, 0, 0, 0}, {0.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"smallest current", {0, 0x0001, 0, 0, 0}, {0.0f, 0x1.fd156ap-10f, 2.5f, 0.0f, 0.0f}},
      // Rounded to float before the factor 100: one step below the double product's rounding.
      {"largest current", {0, 0x3FFF, 0, 0, 0}, {0.0f, 0x1.fd0d74p+4f, 2.5f, 0.0f, 0.0f}},
      {"most negative current", {0, 0x4001, 0, 0, 0}, {0.0f, -0x1.fd0d74p+4f, 2.5f, 0.0f, 0.0f}},
      {"bit 15 of the current ignored", {0, 0x8064, 0, 0, 0}, {0.0f, 0x1.8db8bap-3f, 2.5f, 0.0f, 0.0f}},
      {"current sign bit alone", {0, 0x4000, 0, 0, 0}, {0.0f, 0.0f, 2.5f, 0.0f, 0.0f}},
      {"vcc", {0, 0, 0x0CCD, 0, 0}, {0.0f, 0.0f, 0x1.c00274p+1f, 0.0f, 0.0f}},
      // Offset in double: float arithmetic would give -0x1.3f1244p+1.
      {"negative vcc", {0, 0, 0x4018, 0, 0}, {0.0f, 0.0f, -0x1.3f1242p+1f, 0.0f, 0.0f}},
      {"v3 and v4", {0, 0, 0, 0x3FFF, 0x0064}, {0.0f, 0.0f, 2.5f, 0x1.3ffc22p+2f, 0x1.f401c4p-6f}},
      {"negative v3 and v4", {0, 0, 0, 0x7F9C, 0xFF9C}, {0.0f, 0.0f, 2.5f, -0x1.f401c4p-6f, -0x1.f401c4p-6f}},
  };
  for (bool claimed : {false, true}) {
    if (claimed) ClaimDataInterface();
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (claimed ? " over the data endpoint" : " over endpoint 0"));
      const auto& w = c.words;
      // One stored record answers both roads, so the same expected values, compared without
      // tolerance, hold for each.
      array->runtime.SetValue(58, Gen1_6To1_8::MeasurementsRecord(w[0], w[1], w[2], w[3], w[4]));
      EXPECT_EQ(device->GetDeviceMeasurements(), c.expected);
    }
  }
}

TEST_F(ZqMorvaneGen1_1_8, AsksTheMeasurementsWithOneRequestOfTheWholeRecord) {
  device->GetDeviceMeasurements();
  const auto sent = array->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request, (VendorRequest{0xC0, 0xAF, 0, 0, 1024, 1000}));
  // Endpoint 0x80 is the reading side of endpoint 0. A reply of 1000 instead of 1024 bytes is
  // refused as a whole, although nothing says that the measurements lie in the missing part.
  array->InjectFault({FaultKind::ShortTransfer, 0x80, 1000});
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetDeviceMeasurements(); }),
            (ZqMorvaneThrown{"MvException",
                             "Device measurements control request returned an unexpected number of bytes.", 1000}));
}

TEST_F(ZqMorvaneGen1_1_8, KeepsTheDmaConfigurationThroughTheDataEndpoint) {
  ClaimDataInterface();
  array->runtime.SetDmaConfig(kWire);
  const MvDmaBufferConfig read = device->GetDmaBufferConfig();
  EXPECT_EQ(read, WireConfig());
  // Blanked before writing back, so the comparison below can only succeed if the write carried the
  // full record.
  array->runtime.SetDmaConfig({});
  device->SetDmaBufferConfig(read);
  EXPECT_EQ(array->runtime.DmaConfig(), kWire) << "the record came back unchanged";
}

TEST_F(ZqMorvaneGen1_1_8, RefusesADmaConfigurationWithoutFourBuffersPerSpeedBeforeSending) {
  struct Case {
    size_t usb2;
    // Each speed is checked on its own: {3, 4} and {4, 3} fail although one side is right, and
    // five buffers are refused like three, not cut to four.
    size_t usb3;
  } cases[] = {{0, 0}, {3, 4}, {4, 3}, {5, 4}, {4, 5}};
  ClaimDataInterface();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.usb2 << " USB 2 and " << c.usb3 << " USB 3 buffers");
    MvDmaBufferConfig config;
    config.SetUsb2Buffers(std::vector<Buffer>(c.usb2, Buffer(1, 1, MvUsbSpeedHigh)));
    config.SetUsb3Buffers(std::vector<Buffer>(c.usb3, Buffer(1, 1, MvUsbSpeedSuper)));
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->SetDmaBufferConfig(config); }),
              (ZqMorvaneThrown{"MvException", "DMA buffer configuration needs four buffers per USB speed", -43}));
  }
  EXPECT_TRUE(RuntimeSent().empty());
}

TEST_F(ZqMorvaneGen1_1_8, ReadsTheEepromInChunksOfTheRuntimeBuffer) {
  array->requests.eeprom = zqtest::PatternBytes(0x10000, 9);
  ClaimDataInterface();
  auto block = device->_ReadFromEeprom(100, 5000);
  // A reply fills at most the 2048-byte buffer: 5000 bytes come as 2048 + 2048 + 904, and the
  // offsets move on by what was read, from 100 to 2148 and 4196.
  EXPECT_EQ(RuntimeSent(), (std::vector<Sent>{{37, 2048, 100, {}}, {37, 2048, 2148, {}}, {37, 904, 4196, {}}}));
  EXPECT_EQ(zqtest::ByteVectorOf(*block),
            Bytes(array->requests.eeprom.begin() + 100, array->requests.eeprom.begin() + 5100));
}

TEST_F(ZqMorvaneGen1_1_8, WritesTheEepromInChunksThatLeaveRoomForTheHeader) {
  const Bytes data = zqtest::PatternBytes(5000, 21);
  ClaimDataInterface();
  device->_WriteToEeprom(100, zqtest::BlockOf(data));
  const auto sent = RuntimeSent();
  ASSERT_EQ(sent.size(), 3u);
  const struct {
    uint32_t offset;
    size_t length;
  } chunks[] = {{100, 2032}, {2132, 2032}, {4164, 936}};
  size_t done = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "chunk " << i);
    EXPECT_EQ(sent[i].id, 36);
    EXPECT_EQ(sent[i].offset, chunks[i].offset);
    EXPECT_EQ(sent[i].payload, Bytes(data.begin() + done, data.begin() + done + chunks[i].length));
    done += chunks[i].length;
  }
  EXPECT_EQ(Bytes(array->requests.eeprom.begin() + 100, array->requests.eeprom.begin() + 5100), data);
}

TEST_F(ZqMorvaneGen1_1_8, KeepsEepromAccessWithinSixtyFourKilobytes) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    // An empty value means that nothing is thrown.
    ZqMorvaneThrown thrown;
    // The whole EEPROM takes 65536 / 2048 = 32 reads. Reading zero bytes is an error, while
    // writing an empty block succeeds and sends nothing.
    size_t messages;
  } cases[] = {
      {"last byte", [](ZqMorvaneDevice& d) { d._ReadFromEeprom(65535, 1); }, {}, 1},
      {"read past the end",
       [](ZqMorvaneDevice& d) { d._ReadFromEeprom(65535, 2); },
       {"MvException", "EEPROM read out of bounds.", -43},
       0},
      {"read far past the end",
       [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0, 0xFFFFFFFF); },
       {"MvException", "EEPROM read out of bounds.", -43},
       0},
      {"read of nothing",
       [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0, 0); },
       {"MvException", "Reading zero bytes.", -43},
       0},
      {"read of nothing at the end",
       [](ZqMorvaneDevice& d) { d._ReadFromEeprom(65535, 0); },
       {"MvException", "Reading zero bytes.", -43},
       0},
      {"whole EEPROM", [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0, 65536); }, {}, 32},
      {"write of the last byte", [](ZqMorvaneDevice& d) { d._WriteToEeprom(65535, zqtest::BlockOf({7})); }, {}, 1},
      {"write past the end",
       [](ZqMorvaneDevice& d) {
         // The first of the two bytes would still fit, but the block is refused whole and no
         // message is sent.
         d._WriteToEeprom(65535, zqtest::BlockOf({7, 8}));
       },
       {"MvException", "EEPROM write out of bounds.", -43},
       0},
      {"write of nothing", [](ZqMorvaneDevice& d) { d._WriteToEeprom(10, zqtest::BlockOf({})); }, {}, 0},
      {"write without a block",
       [](ZqMorvaneDevice& d) { d._WriteToEeprom(10, nullptr); },
       {"other", "_WriteToEepromUsingDataEndpoint needs a data block", 0},
       0},
  };
  ClaimDataInterface();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), c.thrown);
    EXPECT_EQ(RuntimeSent().size(), c.messages);
  }
  EXPECT_EQ(array->requests.eeprom[65535], 7);
}

TEST_F(ZqMorvaneGen1_1_8, RetriesAnEepromWriteOverTheDataEndpoint) {
  ClaimDataInterface();
  // The fault hits one transfer: the first attempt stops after 3 bytes, the second goes through,
  // and the third allowed attempt is not used. Two messages with id 36 are therefore expected.
  array->InjectFault({FaultKind::ShortTransfer, 0x05, 3});
  device->_WriteToEepromWithRetries(10, zqtest::BlockOf({1, 2, 3}), 3);
  EXPECT_EQ(array->runtime.MessagesWithId(36).size(), 2u);
  EXPECT_EQ(Bytes(array->requests.eeprom.begin() + 10, array->requests.eeprom.begin() + 13), (Bytes{1, 2, 3}));
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_8, ListsTheTasksOverTheDataEndpoint) {
  ClaimDataInterface();
  std::vector<MvTaskInfo> expected;
  for (const auto& task : array->tasks.tasks) expected.push_back({task.id, task.operation, task.part});
  EXPECT_EQ(device->_GetAllAvailableTasks(), expected);
  // After the list of ids, one record is fetched per task, so the number of messages with id 51
  // equals the number of tasks.
  EXPECT_EQ(array->runtime.MessagesWithId(51).size(), expected.size());
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_8, CutsTheTaskListToHalfTheRuntimeBuffer) {
  struct Case {
    uint16_t reported;
    // An id takes 2 bytes, so the 2048-byte buffer holds 1024 of them. Larger counts are cut
    // without an error: 1500 reported tasks lead to a request of 2048 bytes and 1024 ids.
    size_t ids;
  } cases[] = {{1, 1}, {1024, 1024}, {1025, 1024}, {1500, 1024}, {0xFFFF, 1024}};
  ClaimDataInterface();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reported << " tasks reported");
    Forget();
    array->tasks.reportedTaskCount = c.reported;
    const auto ids = device->_GetTaskList();
    ASSERT_EQ(ids.size(), c.ids);
    EXPECT_EQ(ids[0], array->tasks.tasks[0].id);
    EXPECT_EQ(RuntimeSent(), (std::vector<Sent>{{53, 2, 0, {}}, {55, static_cast<uint16_t>(2 * c.ids), 0, {}}}));
  }
}

TEST_F(ZqMorvaneGen1_1_8, AnEmptyTaskListFailsInItsSecondRead) {
  ClaimDataInterface();
  // A count of 0 turns the second read into one of zero bytes, which is refused before sending.
  // The caller thus gets an exception and not an empty list, and only the count request is seen.
  array->tasks.reportedTaskCount = 0;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->_GetTaskList(); }),
            (ZqMorvaneThrown{"MvException", "Reading zero bytes.", -43}));
  EXPECT_EQ(RuntimeSent(), (std::vector<Sent>{{53, 2, 0, {}}}));
}

TEST_F(ZqMorvaneGen1_1_8, ReadsTaskDataAtItsSequenceNumber) {
  array->tasks.Put(1, 1, 112, {0x22, 0x56, 0x00, 0x00});
  ClaimDataInterface();
  const Bytes request{0x78, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(device->GetAudioSampleRate(1, 0), MvAudioSampleRate::Rate44100Hz);
  EXPECT_EQ(device->GetAudioSampleRate(1, 1), MvAudioSampleRate::Rate22050Hz);
  EXPECT_EQ(device->GetAudioSampleRate(1, 0), MvAudioSampleRate::Rate44100Hz);
  // The set-up carries the sequence number as its offset, and the fetch repeats it in the upper
  // half with the instance in the lower: the second read gives 1 and then 0x00010001. The number
  // rises by one per read and is shared by the instances. 0x78 in the request is operation 112
  // (0x70) with the read flag 0x08.
  EXPECT_EQ(RuntimeSent(), (std::vector<Sent>{{30, 15, 0, request},
                                              {33, 4, 0x00000000, {}},
                                              {30, 15, 1, request},
                                              {33, 4, 0x00010001, {}},
                                              {30, 15, 2, request},
                                              {33, 4, 0x00020000, {}}}));
}

TEST_F(ZqMorvaneGen1_1_8, KeepsEachTaskDataReadPairedWhenThreadsShareTheDevice) {
  constexpr int kThreads = 4;
  constexpr int kReads = 25;
  for (uint16_t instance = 0; instance < kThreads; ++instance) {
    // Each instance holds a byte of its own, so a thread that receives another thread's reply
    // notices it.
    array->tasks.Put(1, instance, 112, {static_cast<uint8_t>(0xA0 + instance), 0, 0, 0});
  }
  ClaimDataInterface();
  std::latch start(kThreads);
  // Every thread writes only the element of its own instance, so the counts need no lock, and they
  // are read after the threads have been joined.
  std::vector<int> wrongReplies(kThreads, 0);
  std::vector<std::thread> threads;
  for (uint16_t instance = 0; instance < kThreads; ++instance) {
    threads.emplace_back([&, instance] {
      // Holds the threads until all four are ready, so their reads overlap instead of running one
      // after another.
      start.arrive_and_wait();
      for (int i = 0; i < kReads; ++i) {
        const auto reply = zqtest::ByteVectorOf(*device->_ReadTaskData(1, instance, 112, 4));
        if (reply[0] != 0xA0 + instance) ++wrongReplies[instance];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongReplies, std::vector<int>(kThreads, 0));
  EXPECT_EQ(array->tasks.mismatchedFetches, 0);
  // Each set-up is followed by the fetch of its own sequence number.
  const auto sent = RuntimeSent();
  // 4 threads with 25 reads of two messages each give 200. Fatal, because the loop below reads in
  // pairs.
  ASSERT_EQ(sent.size(), 2u * kThreads * kReads);
  for (size_t i = 0; i < sent.size(); i += 2) {
    ASSERT_EQ(sent[i].id, 30);
    ASSERT_EQ(sent[i + 1].id, 33);
    // Set-up and fetch must go out as one unit. If another thread's message came between them, a
    // pair would have the wrong ids or sequence numbers that do not match.
    EXPECT_EQ(sent[i + 1].offset >> 16, sent[i].offset) << "request " << i / 2;
  }
}

TEST_F(ZqMorvaneGen1_1_8, ARefusedTaskReadGetsNoReply) {
  ClaimDataInterface();
  array->tasks.refusedOperations[112] = -5;
  // The device's -5 does not reach the caller on this road. The fetch brings no bytes, so the
  // result is the short-read error with code 0, whereas over endpoint 0 the task status is
  // reported.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetAudioSampleRate(1, 0); }), kShortRead);
  EXPECT_TRUE(array->Requests().empty()) << "no task status is asked";
}

TEST_F(ZqMorvaneGen1_1_8, SwitchesTheCameraModeThroughTheDataEndpoint) {
  ClaimDataInterface();
  device->SetCameraMode(5, 0, kMode960p);
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(array->tasks.triggers.empty());
  EXPECT_EQ(array->tasks.triggers.back().taskId, 14) << "the task of operation 133 on part 5";
  EXPECT_EQ(array->tasks.triggers.back().instance, 0);
  // Reads the mode back through the device, which shows that the settings were stored and not only
  // that a task was triggered.
  EXPECT_EQ(device->GetCameraMode(5, 0), kMode960p);
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_8, ReportsShortDataEndpointTransfers) {
  struct Case {
    const char* name;
    uint8_t endpoint;
    // Bytes that still get through, and also the code expected in the exception. For writes the
    // count includes the 16-byte header: the DMA record has 16 + 17 = 33 bytes and stops at 20,
    // and a trigger is the bare header and stops at 15.
    int32_t bytes;
    std::function<void(ZqMorvaneDevice&)> call;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"status", 0x85, 10, [](ZqMorvaneDevice& d) { d._GetDeviceStatus(); }, WithCode(kShortRead, 10)},
      {"endpoints", 0x85, 63, [](ZqMorvaneDevice& d) { d._GetEndpoints(); }, WithCode(kShortRead, 63)},
      {"capabilities", 0x85, 7, [](ZqMorvaneDevice& d) { d._GetCapabilities(); }, WithCode(kShortRead, 7)},
      {"measurements", 0x85, 1000, [](ZqMorvaneDevice& d) { d.GetDeviceMeasurements(); }, WithCode(kShortRead, 1000)},
      {"DMA configuration read", 0x85, 16, [](ZqMorvaneDevice& d) { d.GetDmaBufferConfig(); },
       WithCode(kShortRead, 16)},
      {"EEPROM chunk", 0x85, 100, [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0, 5000); }, WithCode(kShortRead, 100)},
      {"task count", 0x85, 1, [](ZqMorvaneDevice& d) { d._GetTaskList(); }, WithCode(kShortRead, 1)},
      {"task record", 0x85, 4, [](ZqMorvaneDevice& d) { d._GetTask(1); }, WithCode(kShortRead, 4)},
      {"task id", 0x85, 1, [](ZqMorvaneDevice& d) { d._GetTaskIdForOperationWrapper(131, 5); },
       WithCode(kShortRead, 1)},
      {"task data", 0x85, 2, [](ZqMorvaneDevice& d) { d._ReadTaskData(1, 0, 112, 4); }, WithCode(kShortRead, 2)},
      {"DMA configuration write", 0x05, 20, [](ZqMorvaneDevice& d) { d.SetDmaBufferConfig(WireConfig()); },
       WithCode(kShortWrite, 20)},
      {"EEPROM write", 0x05, 17,
       [](ZqMorvaneDevice& d) {
         d._WriteToEeprom(0, zqtest::BlockOf({1, 2}));
       },
       WithCode(kShortWrite, 17)},
      {"task data read set-up", 0x05, 30, [](ZqMorvaneDevice& d) { d._ReadTaskData(1, 0, 112, 4); },
       WithCode(kShortWrite, 30)},
      {"task data write", 0x05, 16, [](ZqMorvaneDevice& d) { d._WriteTaskData(1, 0, 49, nullptr); },
       WithCode(kShortWrite, 16)},
      {"trigger", 0x05, 15, [](ZqMorvaneDevice& d) { d._TriggerTask(13, 0); }, WithCode(kShortWrite, 15)},
  };
  ClaimDataInterface();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x85 is the reading and 0x05 the writing data endpoint. A task data read uses both, so it
    // has two cases: one for its set-up and one for its fetch.
    array->InjectFault({FaultKind::ShortTransfer, c.endpoint, c.bytes});
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), c.thrown);
  }
}

TEST_F(ZqMorvaneGen1_1_8, PassesUsbFailuresOfTheDataEndpoint) {
  ClaimDataInterface();
  array->InjectFault({FaultKind::Stall, 0x85});
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetDeviceStatus(); }),
            (ZqMorvaneThrown{"UsbException", "LIBUSB_ERROR_PIPE", LIBUSB_ERROR_PIPE}));
  // A stalled endpoint stays halted until this is called, so the halt is lifted before the next
  // fault is arranged.
  array->ClearEndpointHalt(0x85);
  array->InjectFault({FaultKind::Removed, 0x05});
  // Only the kind is compared here, so the test does not fix which USB error a removed device
  // gives.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->_TriggerTask(13, 0); }).kind, "UsbException");
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_8_test

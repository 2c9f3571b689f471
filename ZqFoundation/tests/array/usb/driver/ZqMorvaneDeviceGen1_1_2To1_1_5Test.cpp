/*
 * Runs generations 1.1.2 to 1.1.5 through the same checks, using tables of calls and the answers
 * expected for each. Create prepares an array that reports a chosen API minor version and lets the
 * factory pick the matching device, so the tests see the class a caller would get. The checks then
 * compare what the device answers or throws with the traffic the array recorded, either as
 * requests on endpoint 0 or as runtime messages on the data endpoint. Which of the two paths is
 * open depends on whether interface 0 is claimed, so tests that need the data endpoint must claim
 * it first.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"

namespace zq_morvane_device_gen1_1_2_to1_1_5_test {

// What generations 1.1.2 to 1.1.5 share: the gate on their public operations, the generation
// that adds each capability, and the choice between endpoint 0 and the data endpoint.

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSensorPart = 2;

// An array the factory hands out as the generation of API 1.<minor>, with a part configuration,
// a sensor run loop, a boot log and a serial number that needs the LED workaround.
struct Created {
  // Shared with the device, so a test can change or inspect the controller while the device uses
  // it.
  std::shared_ptr<ZqSimulatedArrayController> array;
  std::unique_ptr<ZqMorvaneDevice> device;
};

Created Create(uint8_t minor) {
  auto array = MakeSimulatedArray();
  // Must be set before the factory runs, since the factory chooses the generation by this version.
  array->version.apiMinor = minor;
  array->version.serialNumber = "QRD-910IP-00003";
  Bytes map(64, 0);
  // The fields are little-endian: bytes 0 and 1 give the length 64, bytes 2 and 3 the version
  // 0x0101, and bytes 52 to 55 the sector, where 0x06 in byte 53 makes 0x00000600.
  map[0] = 64;
  map[2] = 0x01;
  map[3] = 0x01;
  map[53] = 0x06;  // part config at sector 0x600
  map[56] = 100;   // of 100 bytes
  // With sectors of 4096 bytes the map lies in sector 0x6FF, clear of the part configuration,
  // which starts at 0x600000 and is 100 bytes long.
  std::copy(map.begin(), map.end(), array->requests.flash.begin() + 0x6FF000);
  array->requests.bootLog = {0x01, 0x02};
  // Reading the run loop needs the task of 0xA0 and setting it needs the one of 161. Without them
  // the device would stall the calls and the tables below would fail.
  array->tasks.AddTask(0xA0, kSensorPart);
  array->tasks.AddTask(161, kSensorPart);
  // The bytes 161, 0 read as 0x00A1, one of the accepted run loop values, so GetSensorRunloop
  // returns normally.
  array->tasks.Put(kSensorPart, 0, 0xA0, {161, 0});
  auto device = ZqMorvaneTestFactory{}.Create(array);
  // Drops the traffic from creating the device, so tests count only what their own calls send.
  array->ClearRequests();
  array->runtime.messages.clear();
  return {array, std::move(device)};
}

void ClaimDataInterface(ZqSimulatedArrayController& array) { array.ClaimInterface(array.GetInterface(0)); }

// The results are discarded: the gate test asks only whether a call throws and whether it sends
// something.
struct PublicCall {
  const char* name;
  std::function<void(ZqMorvaneDevice&)> call;
};

// Every public operation these generations add or replace, with arguments the array serves.
const PublicCall kPublicCalls[] = {
    {"HasAudioStream", [](ZqMorvaneDevice& d) { d.HasAudioStream(); }},
    {"HasVideoStream", [](ZqMorvaneDevice& d) { d.HasVideoStream(); }},
    {"HasSensorStream", [](ZqMorvaneDevice& d) { d.HasSensorStream(false); }},
    {"GetSensorRunloop", [](ZqMorvaneDevice& d) { d.GetSensorRunloop(kSensorPart, 0); }},
    {"SetSensorRunloop",
     [](ZqMorvaneDevice& d) { d.SetSensorRunloop(kSensorPart, 0, MvDeviceSensorRunloop::MotionSensorDefault); }},
    {"HasPartConfig", [](ZqMorvaneDevice& d) { d.HasPartConfig(); }},
    {"GetPartConfig", [](ZqMorvaneDevice& d) { d.GetPartConfig(); }},
    {"IsReadyForStreaming", [](ZqMorvaneDevice& d) { d.IsReadyForStreaming(); }},
    {"StartStreaming", [](ZqMorvaneDevice& d) { d.StartStreaming(0, 0); }},
    {"StopStreaming", [](ZqMorvaneDevice& d) { d.StopStreaming(0, 0); }},
    {"GetExtendedDeviceStatus", [](ZqMorvaneDevice& d) { d.GetExtendedDeviceStatus(); }},
    {"GetDeviceUsbBootLog", [](ZqMorvaneDevice& d) { d.GetDeviceUsbBootLog(); }},
    {"HasWorkAroundLedAndButtonApi", [](ZqMorvaneDevice& d) { d.HasWorkAroundLedAndButtonApi(); }},
    {"SetRgbLedStatus", [](ZqMorvaneDevice& d) { d.SetRgbLedStatus(true, 1, 2, 3, 4); }},
    {"SetSingleLedStatus", [](ZqMorvaneDevice& d) { d.SetSingleLedStatus(false, 1, 2); }},
    {"GetButtonStatus", [](ZqMorvaneDevice& d) { d.GetButtonStatus(); }},
    {"HasAudioChannelCount", [](ZqMorvaneDevice& d) { d.HasAudioChannelCount(); }},
    {"GetAudioChannelCount", [](ZqMorvaneDevice& d) { d.GetAudioChannelCount(); }},
};

TEST(ZqMorvaneDeviceGen1_1_2To1_1_5, EachGenerationIsBuiltForArraysOnly) {
  struct Case {
    const char* name;
    // Takes the plain USB device pointer, so each constructor has to check for itself that it was
    // given an array.
    std::function<void(std::shared_ptr<ZqUsbDevice>)> construct;
  } cases[] = {
      {"1.1.2", [](auto usb) { ZqMorvaneDeviceGen1_1_2 device(usb); }},
      {"1.1.3", [](auto usb) { ZqMorvaneDeviceGen1_1_3 device(usb); }},
      {"1.1.4", [](auto usb) { ZqMorvaneDeviceGen1_1_4 device(usb); }},
      {"1.1.5", [](auto usb) { ZqMorvaneDeviceGen1_1_5 device(usb); }},
  };
  ZqSimulatedUsbDevice::Identity bootLoader;
  bootLoader.ids = {0x04B4, 0x00F3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default ZqMorvaneThrown means that nothing was thrown.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.construct(MakeSimulatedArray()); }), ZqMorvaneThrown{});
    auto other = MakeSimulatedArray(bootLoader);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.construct(other); }),
              (ZqMorvaneThrown{"ZqException", "This implementation should only be run with a Morvane USB device", 0}));
    // The refusal comes before any request reaches the foreign device.
    EXPECT_TRUE(other->Requests().empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_2To1_1_5, RefusesEveryPublicOperationWhileAnUpgradeRunsAndSendsNothing) {
  auto [array, device] = Create(5);
  // Needed for the second half of the test: the LED, button and channel count calls work only over
  // the data endpoint and would fail with -63 while the interface is free.
  ClaimDataInterface(*array);
  device->_SetUpgradeInProgress(true);
  for (const PublicCall& c : kPublicCalls) {
    // The init capture gives the structured binding an ordinary name that the lambda can capture.
    EXPECT_EQ(ZqMorvaneThrownBy([&, &device = device] { c.call(*device); }),
              (ZqMorvaneThrown{"MvException", "Firmware upgrade in progress.", -1}))
        << c.name;
  }
  EXPECT_TRUE(array->Requests().empty());
  EXPECT_TRUE(array->runtime.Messages().empty());
  // The constant answers pass no gate.
  EXPECT_TRUE(device->HasExtendedDeviceStatus());
  EXPECT_TRUE(device->HasRgbLedSupport());

  // Once the upgrade is over, each talks to the device.
  device->_SetUpgradeInProgress(false);
  for (const PublicCall& c : kPublicCalls) {
    // A call may use either path, so both records are added up and the sum has to grow for each
    // call.
    const size_t before = array->Requests().size() + array->runtime.Messages().size();
    EXPECT_EQ(ZqMorvaneThrownBy([&, &device = device] { c.call(*device); }), ZqMorvaneThrown{}) << c.name;
    EXPECT_GT(array->Requests().size() + array->runtime.Messages().size(), before) << c.name;
  }
}

TEST(ZqMorvaneDeviceGen1_1_2To1_1_5, EachGenerationAnswersTheCapabilitiesItAdds) {
  // Entry 0 of byMinor belongs to API 1.1. A change between neighbours marks the generation that
  // brings new behaviour: audio turns from true to false at 1.2, where the answer starts to come
  // from the capabilities record.
  struct Query {
    const char* name;
    std::function<bool(ZqMorvaneDevice&)> ask;
    std::vector<bool> byMinor;  // API 1.1 to 1.5
  } queries[] = {
      // The array reports audio absent and the sensor stream optional.
      {"HasAudioStream", [](ZqMorvaneDevice& d) { return d.HasAudioStream(); }, {true, false, false, false, false}},
      {"HasVideoStream", [](ZqMorvaneDevice& d) { return d.HasVideoStream(); }, {true, true, true, true, true}},
      {"HasSensorStream(true)",
       [](ZqMorvaneDevice& d) { return d.HasSensorStream(true); },
       {false, true, true, true, true}},
      {"HasPartConfig", [](ZqMorvaneDevice& d) { return d.HasPartConfig(); }, {false, false, true, true, true}},
      // Controller state 5 with all flags: ready for the older rule only.
      {"IsReadyForStreaming",
       [](ZqMorvaneDevice& d) { return d.IsReadyForStreaming(); },
       {true, true, true, false, false}},
      {"HasExtendedDeviceStatus",
       [](ZqMorvaneDevice& d) { return d.HasExtendedDeviceStatus(); },
       {false, false, false, false, true}},
      {"HasRgbLedSupport", [](ZqMorvaneDevice& d) { return d.HasRgbLedSupport(); }, {false, false, false, false, true}},
      {"HasWorkAroundLedAndButtonApi",
       [](ZqMorvaneDevice& d) { return d.HasWorkAroundLedAndButtonApi(); },
       {false, false, false, false, true}},
  };
  for (uint8_t minor = 1; minor <= 5; ++minor) {
    SCOPED_TRACE(testing::Message() << "API 1." << int(minor));
    auto [array, device] = Create(minor);
    // Setting this after Create is early enough, because the streams are looked up again on each
    // question.
    array->gen1_2To1_5.SetCapabilities(0, 2, 1);
    // Byte 8 of the status reply carries the controller state, which generations up to 1.1.3
    // accept as 5 and later ones do not.
    array->statusReply[8] = 5;
    for (const Query& q : queries) EXPECT_EQ(q.ask(*device), q.byMinor[minor - 1]) << q.name;
  }
}

// The request codes on endpoint 0 and the runtime ids (with the read bit) that a call sent.
struct Traffic {
  // Being sets, these ignore order and repetition: a flash read of 5000 bytes needs more than one
  // chunk but still shows as the single code 0xC2.
  std::set<uint8_t> requests;
  std::set<uint16_t> runtimeIds;
  bool operator==(const Traffic&) const = default;
};

// Lets a failed comparison print both sides readably. The switch back to decimal matters because
// std::hex stays in force on a stream, and the runtime ids are meant to appear in decimal.
std::ostream& operator<<(std::ostream& stream, const Traffic& traffic) {
  stream << "requests {";
  for (const uint8_t code : traffic.requests) stream << " 0x" << std::hex << int(code) << std::dec;
  stream << " }, runtime ids {";
  for (const uint16_t id : traffic.runtimeIds) stream << " " << id;
  return stream << " }";
}

// Clears both records, runs the call and reduces what it sent to codes and ids. The call is
// expected to succeed; an exception is reported as a failure and the traffic up to that point is
// still returned.
Traffic TrafficOf(ZqSimulatedArrayController& array, const std::function<void()>& call) {
  array.ClearRequests();
  array.runtime.messages.clear();
  EXPECT_EQ(ZqMorvaneThrownBy(call), ZqMorvaneThrown{});
  Traffic traffic;
  for (const auto& recorded : array.Requests()) traffic.requests.insert(recorded.request.request);
  for (const auto& message : array.runtime.Messages()) {
    // Only a well-formed message has an id worth comparing; others are left out and so show up as
    // a missing id.
    if (message.wellFormed) traffic.runtimeIds.insert(message.id);
  }
  return traffic;
}

TEST(ZqMorvaneDeviceGen1_1_2To1_1_5, TakeTheDataEndpointExactlyWhileTheDataInterfaceIsClaimed) {
  // Each call uses one path and leaves the other empty. The boot log takes two steps on both
  // paths, 0xE9 and 0xEA on endpoint 0 or ids 21 and 19 on the data endpoint.
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    Traffic control;
    Traffic data;
  } cases[] = {
      {"_ReadFromFlash", [](ZqMorvaneDevice& d) { d._ReadFromFlash(0x1000, 5000); }, {{0xC2}, {}}, {{}, {11}}},
      {"GetPartConfig", [](ZqMorvaneDevice& d) { d.GetPartConfig(); }, {{0xC2}, {}}, {{}, {11}}},
      {"GetExtendedDeviceStatus", [](ZqMorvaneDevice& d) { d.GetExtendedDeviceStatus(); }, {{0xE6}, {}}, {{}, {17}}},
      {"GetDeviceUsbBootLog", [](ZqMorvaneDevice& d) { d.GetDeviceUsbBootLog(); }, {{0xE9, 0xEA}, {}}, {{}, {21, 19}}},
  };
  auto [array, device] = Create(5);
  auto interface = array->GetInterface(0);
  // The rule is asked on every call: free, claimed, then free again.
  for (const bool claimed : {false, true, false}) {
    // In the first round the interface has not been claimed yet, so there is nothing to release.
    // The third round releases the claim of the second and expects the device to go back to
    // endpoint 0.
    if (claimed) {
      array->ClaimInterface(interface);
    } else if (interface->claimed) {
      array->ReleaseInterface(interface);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (claimed ? ", claimed" : ", free"));
      EXPECT_EQ(TrafficOf(*array, [&, &device = device] { c.call(*device); }), claimed ? c.data : c.control);
    }
  }
}

TEST(ZqMorvaneDeviceGen1_1_2To1_1_5, TheDataEndpointOperationsWorkOnceTheInterfaceIsClaimed) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    // Both LED calls share id 22, so this test cannot tell one from the other.
    uint16_t runtimeId;
  } cases[] = {
      {"SetRgbLedStatus", [](ZqMorvaneDevice& d) { d.SetRgbLedStatus(true, 1, 2, 3, 4); }, 22},
      {"SetSingleLedStatus", [](ZqMorvaneDevice& d) { d.SetSingleLedStatus(true, 1, 2); }, 22},
      {"GetButtonStatus", [](ZqMorvaneDevice& d) { d.GetButtonStatus(); }, 25},
      {"GetAudioChannelCount", [](ZqMorvaneDevice& d) { d.GetAudioChannelCount(); }, 27},
  };
  auto [array, device] = Create(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These operations have no counterpart on endpoint 0: with the interface free they fail with
    // -63 instead of falling back.
    EXPECT_EQ(ZqMorvaneThrownBy([&, &device = device] { c.call(*device); }).code, -63);
  }
  EXPECT_TRUE(array->runtime.Messages().empty());
  ClaimDataInterface(*array);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty first set also shows that nothing goes over endpoint 0 once the interface is
    // claimed.
    EXPECT_EQ(TrafficOf(*array, [&, &device = device] { c.call(*device); }), (Traffic{{}, {c.runtimeId}}));
  }
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_2_to1_1_5_test

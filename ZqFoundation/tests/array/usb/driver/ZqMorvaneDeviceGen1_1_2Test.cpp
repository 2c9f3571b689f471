/*
 * Checks two things generation 1.1.2 does against a simulated array: it answers stream
 * availability from a capabilities record fetched with request 0xAD, and it reads and sets the
 * sensor run loop through device tasks. Reading takes the two data bytes of the task for operation
 * 0xA0, while setting looks up the id of the task whose operation equals the run loop's value and
 * triggers it. Most tests share a fixture that holds the array and a device on top of it. They
 * change the array's state directly, call the device, then compare answers, exceptions and
 * recorded traffic. One test holds generation 1.1.1 against this, which answers without the
 * record.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"

namespace zq_morvane_device_gen1_1_2_test {

// Generation 1.1.2 against the simulated controller: stream availability from the capabilities
// record and the sensor run loop.

namespace {

using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

constexpr uint16_t kSensorPart = 2;
constexpr uint16_t kCurrentRunloop = 0xA0;

class Gen112 : public testing::Test {
 protected:
  // Declared before device because members are initialised in that order and the device is built
  // from this pointer.
  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_2 device{array};
};

TEST_F(Gen112, AnswersStreamAvailabilityFromTheCapabilitiesRecord) {
  // Audio and video count as present for the value 2 alone; 3 and 0xFF are no more present than 0.
  struct Case {
    uint8_t audio, video, sensor;
    bool hasAudio, hasVideo, hasSensorAskedFalse, hasSensorAskedTrue;
  } cases[] = {
      {2, 2, 2, true, true, true, true},
      // 1 means present only for the sensor stream, and only when the caller accepts it.
      {1, 1, 1, false, false, false, true},
      {0, 0, 0, false, false, false, false},
      {3, 3, 3, false, false, false, false},
      {2, 0, 1, true, false, false, true},
      {0xFF, 2, 0xFF, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capabilities " << int(c.audio) << ", " << int(c.video) << ", "
                                    << int(c.sensor));
    array->gen1_2To1_5.SetCapabilities(c.audio, c.video, c.sensor);
    // Leaves only the requests of the four questions below, so the count of 4 holds in each round.
    array->ClearRequests();
    EXPECT_EQ(device.HasAudioStream(), c.hasAudio);
    EXPECT_EQ(device.HasVideoStream(), c.hasVideo);
    EXPECT_EQ(device.HasSensorStream(false), c.hasSensorAskedFalse);
    EXPECT_EQ(device.HasSensorStream(true), c.hasSensorAskedTrue);
    // Every answer asks the device anew.
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& recorded : requests) EXPECT_EQ(recorded.request, (VendorRequest{0xC0, 0xAD, 0, 0, 256, 1000}));
  }
}

TEST_F(Gen112, ReadsOnlyBytesFourToSixOfTheCapabilitiesRecord) {
  // Every other byte says "present"; only bytes 4 to 6 count.
  array->gen1_2To1_5.capabilities.fill(2);
  // Has to follow the fill, which would otherwise overwrite bytes 4 to 6 with 2 as well.
  array->gen1_2To1_5.SetCapabilities(0, 1, 3);
  EXPECT_EQ(device._GetCapabilitiesUsingControlEndpoint(), (MvCapabilities{0, 1, 3}));
  EXPECT_EQ(device._GetCapabilities(), (MvCapabilities{0, 1, 3}));
}

TEST_F(Gen112, RefusesACapabilitiesReplyOfAnotherLength) {
  // A reply of 255 bytes holds all three needed bytes and is still refused, so the length must be
  // exactly 256. With 6 bytes the sensor value in byte 6 would be missing.
  for (const int32_t bytes : {255, 6, 0}) {
    SCOPED_TRACE(bytes);
    array->InjectFault({FaultKind::ShortTransfer, 0x80, bytes});
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.HasAudioStream(); }),
              (ZqMorvaneThrown{"MvException", "Capabilities control request returned an unexpected number of bytes.",
                               bytes}));
  }
  // Each injected fault was used up by one request, so this call gets a full reply.
  EXPECT_TRUE(device.HasAudioStream()) << "the device stays usable";
}

TEST_F(Gen112, PassesTheUsbFailureOfTheCapabilitiesRequest) {
  array->InjectFault({FaultKind::Stall, 0x80});
  // The stall keeps its own exception kind and is neither turned into an MvException nor read as a
  // missing stream.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.HasSensorStream(true); }).kind, "UsbException");
}

TEST(ZqMorvaneDeviceGen1_1_2, Generation1_1_1AnswersWithoutAskingForCapabilities) {
  auto array = MakeSimulatedArray();
  // The record says the opposite of each answer expected below, so an answer taken from it would
  // fail.
  array->gen1_2To1_5.SetCapabilities(0, 0, 2);
  ZqMorvaneDeviceGen1_1_1 device(array);
  EXPECT_TRUE(device.HasAudioStream());
  EXPECT_TRUE(device.HasVideoStream());
  EXPECT_FALSE(device.HasSensorStream(true));
  EXPECT_TRUE(array->Requests(0xAD).empty());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetSensorRunloop(kSensorPart, 0); }).kind, "NotSupported");
}

TEST_F(Gen112, ReadsTheSensorRunloopFromTheTaskDataOfOperation0xA0) {
  array->tasks.AddTask(kCurrentRunloop, kSensorPart);
  // An empty thrown has the kind "nothing" and stands for a successful read. Only 0 and 0xA1 are
  // accepted; 0xA0, the number of the reading operation itself, is refused like other unknown
  // values.
  struct Case {
    std::vector<uint8_t> taskData;
    ZqMorvaneThrown thrown;
    MvDeviceSensorRunloop runloop;
  } cases[] = {
      {{0x00, 0x00}, {}, MvDeviceSensorRunloop::None},
      {{0xA1, 0x00}, {}, MvDeviceSensorRunloop::MotionSensorDefault},
      {{0xA0, 0x00}, {"MvException", "Received unexpected sensor runloop (160).", -38}, {}},
      {{0x01, 0x00}, {"MvException", "Received unexpected sensor runloop (1).", -38}, {}},
      // Little-endian: 0xA1 in the high byte is 41216.
      {{0x00, 0xA1}, {"MvException", "Received unexpected sensor runloop (41216).", -38}, {}},
      {{0xFF, 0xFF}, {"MvException", "Received unexpected sensor runloop (65535).", -38}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.taskData[0]) << ", " << int(c.taskData[1]));
    array->tasks.Put(kSensorPart, 3, kCurrentRunloop, c.taskData);
    MvDeviceSensorRunloop runloop{};
    EXPECT_EQ(ZqMorvaneThrownBy([&] { runloop = device.GetSensorRunloop(kSensorPart, 3); }), c.thrown);
    // After an exception runloop still holds its initial value, so it is compared only when the
    // call returned.
    if (c.thrown.kind == "nothing") {
      EXPECT_EQ(runloop, c.runloop);
    }
    ASSERT_FALSE(array->tasks.setUps.empty());
    // The set-ups pile up over the cases, so the last one belongs to the call just made.
    const auto& setUp = array->tasks.setUps.back();
    EXPECT_EQ(setUp.operation, kCurrentRunloop);
    EXPECT_EQ(setUp.part, kSensorPart);
    EXPECT_EQ(setUp.length, 2u);
    // The instance travels with the fetch.
    EXPECT_EQ(array->Requests(0x96).back().request.value, 3);
  }
}

TEST_F(Gen112, SetsARunloopByTriggeringTheTaskOfItsOperationOnTheInstance) {
  // 161 is 0xA1, the same number the read test decodes as MotionSensorDefault: the run loop's
  // value doubles as the operation to look up.
  const uint16_t taskId = array->tasks.AddTask(161, kSensorPart);
  array->tasks.AddTask(161, 7);  // the same operation on another part
  device.SetSensorRunloop(kSensorPart, 4, MvDeviceSensorRunloop::MotionSensorDefault);
  const auto idRequests = array->Requests(0x9C);
  ASSERT_EQ(idRequests.size(), 1u);
  // The part travels as the value, the operation as the index, and the reply is a two-byte task
  // id.
  EXPECT_EQ(idRequests[0].request, (VendorRequest{0xC0, 0x9C, kSensorPart, 161, 2, 1000}));
  ASSERT_EQ(array->tasks.triggers.size(), 1u);
  // Task ids are looked up per part, so the task added for part 7 must not be the one triggered.
  EXPECT_EQ(array->tasks.triggers[0].taskId, taskId);
  EXPECT_EQ(array->tasks.triggers[0].instance, 4);
}

TEST_F(Gen112, ARunloopWithoutItsTaskIsRefusedByTheDevice) {
  // No task of operation 161 on the part: the device stalls the id request.
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              device.SetSensorRunloop(kSensorPart, 0, MvDeviceSensorRunloop::MotionSensorDefault);
            }).kind,
            "UsbException");
  // The trigger needs the id from the refused request, so none is sent.
  EXPECT_TRUE(array->tasks.triggers.empty());
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_2_test

/*
 * Checks what ZqUsbMicrophoneArray::CreateMicrophoneArray does with a simulated USB device, and
 * how the object it returns keeps its removal mark. Each test that creates an array uses its own
 * simulated device and an empty camera discovery. The custom configuration path is static rather
 * than part of an array, so the test that sets it clears it again.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>

#include <gtest/gtest.h>

#include <memory>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqLogCapture.h"

namespace zq_usb_microphone_array_test {

namespace {

TEST(ZqUsbMicrophoneArray, CreatesTheArrayOverTheDriverOfTheReportedGeneration) {
  struct Case {
    uint8_t apiMinor;
    bool resetsTheDeviceState;
  };
  // The cases sit on both sides of the change: API minor 7 expects no 0xDF request, minor 8
  // expects exactly one.
  for (const Case c : {Case{5, false}, Case{7, false}, Case{8, true}, Case{14, true}}) {
    SCOPED_TRACE(int(c.apiMinor));
    auto array = MakeSimulatedArray();
    // Closed first, so that IsOpen below proves that creation opened the device.
    array->Close();
    array->version.apiMinor = c.apiMinor;
    ZqMipiVideoCameraDiscovery cameras;
    auto created = ZqUsbMicrophoneArray::CreateMicrophoneArray(array, cameras);
    ASSERT_TRUE(created);
    EXPECT_TRUE(array->IsOpen());
    EXPECT_EQ(created->GetMorvaneDevice()->GetUsbDevice(), array);
    EXPECT_EQ(array->Requests(0xDF).size(), c.resetsTheDeviceState ? 1u : 0u) << "the whole-state reset";
    EXPECT_TRUE(created->IsSingleConsumerArray());
  }
}

TEST(ZqUsbMicrophoneArray, AFailingVersionProbeLeavesNoArray) {
  auto array = MakeSimulatedArray();
  array->version.apiMajor = 2;
  ZqMipiVideoCameraDiscovery cameras;
  EXPECT_THROW(ZqUsbMicrophoneArray::CreateMicrophoneArray(array, cameras), std::exception);
}

TEST(ZqUsbMicrophoneArray, KeepsTheRemovalMarkOnceSet) {
  auto array = MakeSimulatedArray();
  ZqMipiVideoCameraDiscovery cameras;
  auto created = ZqUsbMicrophoneArray::CreateMicrophoneArray(array, cameras);
  EXPECT_FALSE(created->ArrayShouldBeRemoved());
  created->MarkArrayForRemoval();
  // The second call shows that marking again keeps the mark instead of toggling it.
  created->MarkArrayForRemoval();
  EXPECT_TRUE(created->ArrayShouldBeRemoved());
}

TEST(ZqUsbMicrophoneArray, LogsTheCustomDeviceConfigPath) {
  ZqLogCapture log;
  ZqUsbMicrophoneArray::SetCustomDeviceConfigPath("/tmp/device-config.zip");
  EXPECT_EQ(ZqUsbMicrophoneArray::OverriddenDeviceConfigPath, "/tmp/device-config.zip");
  EXPECT_EQ(log.Count("ZqUsbMicrophoneArray, new device config set to: '/tmp/device-config.zip'"), 1u);
  // The path is static, so a value left here would carry over into later tests of the same
  // process.
  ZqUsbMicrophoneArray::SetCustomDeviceConfigPath("");
  EXPECT_TRUE(ZqUsbMicrophoneArray::OverriddenDeviceConfigPath.empty());
}

}  // namespace

}  // namespace zq_usb_microphone_array_test

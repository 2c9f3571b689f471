/*
 * Checks the gate that closes the driver during a firmware upgrade: while the flag is set, public
 * operations throw MvException with code -1 before anything reaches the device, whereas capability
 * queries and some internal operations keep working. Two tables of named calls drive the refusal
 * tests, so covering another operation takes one more row. The simulated array records requests,
 * cleared halts and resets, and those records show that a refusal came before sending. The
 * remaining tests cover the loaded-state check, the reset request and the clearing of endpoint
 * halts.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <functional>
#include <memory>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_device_gate_test {

namespace {

// The name goes into failure messages. The call takes the base class, so a row does not depend on
// a generation: one table runs on a 1.1.1 object, the other on 1.1.0 objects.
struct PublicCall {
  const char* name;
  std::function<void(ZqMorvaneDevice&)> call;
};

// Public operations whose gate the interface itself passes (the task-based ones: kTaskCalls).
const PublicCall kGatedCalls[] = {
    {"GetDeviceVersion", [](ZqMorvaneDevice& d) { d.GetDeviceVersion(); }},
    {"Reset", [](ZqMorvaneDevice& d) { d.Reset(); }},
    {"GetDeviceStatus", [](ZqMorvaneDevice& d) { d.GetDeviceStatus(); }},
    {"ClearDataEndpointHalts", [](ZqMorvaneDevice& d) { d.ClearDataEndpointHalts(); }},
    {"GetExtendedDeviceStatus", [](ZqMorvaneDevice& d) { d.GetExtendedDeviceStatus(); }},
    {"GetDeviceMeasurements", [](ZqMorvaneDevice& d) { d.GetDeviceMeasurements(); }},
    {"GetDeviceUsbBootLog", [](ZqMorvaneDevice& d) { d.GetDeviceUsbBootLog(); }},
    {"GetDebugLog", [](ZqMorvaneDevice& d) { d.GetDebugLog(true); }},
    {"GetRegisterMap", [](ZqMorvaneDevice& d) { d.GetRegisterMap(); }},
    {"GetAvailableSampleRates", [](ZqMorvaneDevice& d) { d.GetAvailableSampleRates(MvStreamingInterfaceType::Iso); }},
    {"GetDmaBufferConfig", [](ZqMorvaneDevice& d) { d.GetDmaBufferConfig(); }},
    {"SetDmaBufferConfig", [](ZqMorvaneDevice& d) { d.SetDmaBufferConfig(MvDmaBufferConfig()); }},
    {"WriteToFpgaI2cDevice",
     [](ZqMorvaneDevice& d) {
       // The arguments only have to compile. The expected error is the gate's, so it must be
       // thrown before they are judged.
       d.WriteToFpgaI2cDevice(1, 2, 3, MvDeviceAddressSize::OneByte, std::make_shared<ZqHeapDataBlock>());
     }},
};

TEST(ZqMorvaneDeviceGate, RefusesPublicOperationsWhileAnUpgradeRuns) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_1 device(array);
  device._SetUpgradeInProgress(true);
  for (const PublicCall& c : kGatedCalls) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }),
              (ZqMorvaneThrown{"MvException", "Firmware upgrade in progress.", -1}))
        << c.name;
  }
  EXPECT_TRUE(array->Requests().empty()) << "nothing was sent";
  // Halts and resets have records of their own, so they are checked next to the request log.
  // Otherwise a ClearDataEndpointHalts or Reset that slipped through the gate could go unnoticed.
  EXPECT_TRUE(array->ClearedHalts().empty());
  EXPECT_EQ(array->resetCount, 0);
}

// The public operations built on the controller's tasks, each with arguments the simulated
// array serves, so that every one talks to the device once the gate is open.
const PublicCall kTaskCalls[] = {
    {"IsAudioStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsAudioStreamingEnabled(1, 0); }},
    {"EnableAudioStreaming", [](ZqMorvaneDevice& d) { d.EnableAudioStreaming(1, 0); }},
    {"DisableAudioStreaming", [](ZqMorvaneDevice& d) { d.DisableAudioStreaming(1, 0); }},
    {"IsVideoStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsVideoStreamingEnabled(5, 0); }},
    {"EnableVideoStreaming", [](ZqMorvaneDevice& d) { d.EnableVideoStreaming(5, 0); }},
    {"DisableVideoStreaming", [](ZqMorvaneDevice& d) { d.DisableVideoStreaming(5, 0); }},
    {"IsSensorStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsSensorStreamingEnabled(2, 0); }},
    {"EnableSensorStreaming", [](ZqMorvaneDevice& d) { d.EnableSensorStreaming(2, 0); }},
    {"DisableSensorStreaming", [](ZqMorvaneDevice& d) { d.DisableSensorStreaming(2, 0); }},
    {"IsGlobalStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsGlobalStreamingEnabled(0, 0); }},
    {"EnableGlobalStreaming", [](ZqMorvaneDevice& d) { d.EnableGlobalStreaming(0, 0); }},
    {"DisableGlobalStreaming", [](ZqMorvaneDevice& d) { d.DisableGlobalStreaming(0, 0); }},
    {"GetCameraMode", [](ZqMorvaneDevice& d) { d.GetCameraMode(5, 0); }},
    {"SetCameraMode",
     [](ZqMorvaneDevice& d) {
       d.SetCameraMode(5, 0, MvCameraMode{1, 15, ZqSize2<double>(2592, 1944), true, 1});
     }},
    {"GetCameraFrameSize", [](ZqMorvaneDevice& d) { d.GetCameraFrameSize(5, 0); }},
    {"SetCameraFrameSize", [](ZqMorvaneDevice& d) { d.SetCameraFrameSize(5, 0, 1024); }},
    {"GetAudioSampleRate", [](ZqMorvaneDevice& d) { d.GetAudioSampleRate(1, 0); }},
    {"SetAudioSampleRate", [](ZqMorvaneDevice& d) { d.SetAudioSampleRate(1, 0, MvAudioSampleRate::Rate44100Hz); }},
    {"StartStreaming", [](ZqMorvaneDevice& d) { d.StartStreaming(0, 0); }},
    {"StopStreaming", [](ZqMorvaneDevice& d) { d.StopStreaming(0, 0); }},
    {"ListAvailableCameraModes", [](ZqMorvaneDevice& d) { d.ListAvailableCameraModes(5); }},
};

TEST(ZqMorvaneDeviceGate, RefusesTaskOperationsWhileAnUpgradeRunsAndServesThemAfterwards) {
  for (const PublicCall& c : kTaskCalls) {
    SCOPED_TRACE(c.name);
    // A new array and driver for each row, so that streams or modes changed by one call cannot
    // affect the next.
    auto array = MakeSimulatedArray();
    ZqMorvaneDeviceGen1_1_0 device(array);
    device._SetUpgradeInProgress(true);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }),
              (ZqMorvaneThrown{"MvException", "Firmware upgrade in progress.", -1}));
    EXPECT_TRUE(array->Requests().empty()) << "nothing was sent";
    // The task operations talk to the device through runtime messages, so this log has to stay
    // empty as well.
    EXPECT_TRUE(array->runtime.Messages().empty());

    device._SetUpgradeInProgress(false);
    // A default ZqMorvaneThrown stands for no exception. The same call on the same object now
    // succeeds, so the refusal left nothing behind, and the non-empty log afterwards proves that
    // the call does reach the device and that the empty log above meant something.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), ZqMorvaneThrown{});
    EXPECT_FALSE(array->Requests().empty());
  }
}

TEST(ZqMorvaneDeviceGate, KeepsAnsweringCapabilitiesAndInternalOperationsWhileAnUpgradeRuns) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  // The availability check below answers true only for a fully loaded device, so without this line
  // it would fail for a reason unrelated to the gate.
  device._SetLoadedState(MvLoadedState::FullyLoaded);
  device._SetUpgradeInProgress(true);
  EXPECT_TRUE(device.HasAudioStream());
  EXPECT_TRUE(device.HasVideoStream());
  EXPECT_FALSE(device.HasExtendedDeviceStatus());
  EXPECT_FALSE(device.HasDmaBufferConfig());
  EXPECT_EQ(device.GetCurrentStreamingInterfaceType(), MvStreamingInterfaceType::Bulk);
  EXPECT_EQ(device._GetRuntimeMaxBufferSize(), 2048);
  EXPECT_EQ(device._GetLoadedState(), MvLoadedState::FullyLoaded);
  EXPECT_TRUE(device._ApiAvailabilityCheck("GetDeviceStatusAsJson"));
  EXPECT_EQ(device.GetUsbDevice(), array);
  // Everything above was answered without sending a request, which is why it can go on while the
  // upgrade occupies the device.
  EXPECT_TRUE(array->Requests().empty());

  // Nothing has been cached yet, so even a Cached version query goes to the device. Together with
  // the status read it makes the two requests counted below.
  EXPECT_TRUE(device._GetDeviceVersion(MvVersionRequest::Cached).valid);
  EXPECT_NO_THROW(device._GetDeviceStatus());
  EXPECT_EQ(array->Requests().size(), 2u);
}

TEST(ZqMorvaneDeviceGate, OpensAgainWhenTheUpgradeEnds) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device._SetUpgradeInProgress(true);
  EXPECT_THROW(device.Reset(), ZqMorvaneDevice::MvException);
  device._SetUpgradeInProgress(false);
  EXPECT_NO_THROW(device.Reset());
  EXPECT_TRUE(device.GetDeviceVersion().valid);
  // Reset was called twice but counted once: the refused call did not reach the device.
  EXPECT_EQ(array->resetCount, 1);
}

TEST(ZqMorvaneDeviceGate, TheAvailabilityCheckNeedsAFullyLoadedDevice) {
  const MvLoadedState states[] = {MvLoadedState::Unknown, MvLoadedState::NotFullyLoaded, MvLoadedState::FullyLoaded};
  for (MvLoadedState state : states) {
    auto array = MakeSimulatedArray();
    ZqMorvaneDeviceGen1_1_0 device(array);
    device._SetLoadedState(state);
    // The capture has to exist before the check runs, and a new one per state starts the count at
    // zero.
    ZqLogCapture log;
    const bool full = state == MvLoadedState::FullyLoaded;
    // The check reports through its return value and a log line instead of throwing. The text
    // passed in appears in that line, and Unknown is treated like NotFullyLoaded.
    EXPECT_EQ(device._ApiAvailabilityCheck("CheckArrayHealth"), full);
    EXPECT_EQ(log.Count("Device is not fully loaded. 'CheckArrayHealth' not supported at this time."), full ? 0u : 1u);
  }
}

TEST(ZqMorvaneDeviceReset, SendsTheResetRequest) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device.Reset();
  const auto sent = array->Requests();
  ASSERT_EQ(sent.size(), 1u);
  // The fields are request type, request code, value, index, length and timeout. A reset carries
  // no data, so the length is 0.
  EXPECT_EQ(sent[0].request, (ZqSimulatedArrayController::VendorRequest{0x40, 0xE0, 0, 0, 0, 1000}));
  EXPECT_TRUE(sent[0].data.empty());
}

TEST(ZqMorvaneDeviceReset, RefusesAResetThatMovedBytes) {
  struct Case {
    int reported;
    ZqMorvaneThrown thrown;
  };
  const std::string unexpected = "Device reset control request returned an unexpected number of bytes.";
  // Because a reset moves no data, 0 is the only good result. A positive count becomes an
  // MvException with the count as its code, while a negative libusb code comes through as a USB
  // exception with that code.
  const Case cases[] = {
      {0, {}},
      {1, {"MvException", unexpected, 1}},
      {64, {"MvException", unexpected, 64}},
      {LIBUSB_ERROR_PIPE, {"UsbException", "LIBUSB_ERROR_PIPE", LIBUSB_ERROR_PIPE}},
  };
  for (const Case& c : cases) {
    auto array = MakeSimulatedArray();
    array->resetResult = c.reported;
    ZqMorvaneDeviceGen1_1_0 device(array);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.Reset(); }), c.thrown) << c.reported;
  }
}

TEST(ZqMorvaneDeviceHalts, ClearsTheDataEndpointsInOrder) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device.ClearDataEndpointHalts();
  // The order counts as well as the set. Bit 7 of a USB endpoint address gives the direction, so
  // 0x85 is the IN endpoint and 0x05 the OUT endpoint of the same number, and IN is cleared first.
  EXPECT_EQ(array->ClearedHalts(), (std::vector<uint8_t>{0x85, 0x05}));
}

}  // namespace

}  // namespace zq_morvane_device_gate_test

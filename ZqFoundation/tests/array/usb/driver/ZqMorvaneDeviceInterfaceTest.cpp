#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"

namespace zq_morvane_device_interface_test {

namespace {

// The interface's own answers, on a device that overrides nothing.
class BareDevice : public ZqMorvaneDevice {
 public:
  explicit BareDevice(std::shared_ptr<ZqUsbDevice> usbDevice) : ZqMorvaneDevice(std::move(usbDevice)) {}
};

// Records the long form of the FPGA I2C write.
class I2cRecordingDevice : public ZqMorvaneDevice {
 public:
  explicit I2cRecordingDevice(std::shared_ptr<ZqUsbDevice> usbDevice) : ZqMorvaneDevice(std::move(usbDevice)) {}
  void _WriteToFpgaI2cDeviceUsingControlEndpoint(uint16_t part, uint16_t instance, uint16_t address,
                                                 MvDeviceAddressSize addressSize,
                                                 MvDeviceBytesPerAddress bytesPerAddress,
                                                 std::shared_ptr<const ZqDataBlock> data) override {
    written = {part, instance, address, addressSize, bytesPerAddress, data};
  }
  struct Write {
    uint16_t part, instance, address;
    MvDeviceAddressSize addressSize;
    MvDeviceBytesPerAddress bytesPerAddress;
    std::shared_ptr<const ZqDataBlock> data;
  };
  std::optional<Write> written;
};

struct Call {
  // The name the refusal carries.
  const char* refusedAs;
  std::function<void(ZqMorvaneDevice&)> call;
};

std::shared_ptr<ZqDataBlock> Block() { return std::make_shared<ZqHeapDataBlock>(); }

const Call kNotSupported[] = {
    {"_SetUpgradeInProgress", [](ZqMorvaneDevice& d) { d._SetUpgradeInProgress(true); }},
    {"_ApiAvailabilityCheck", [](ZqMorvaneDevice& d) { d._ApiAvailabilityCheck("x"); }},
    {"_GetHandle", [](ZqMorvaneDevice& d) { d._GetHandle(); }},
    {"_GetLoadedState", [](ZqMorvaneDevice& d) { d._GetLoadedState(); }},
    {"_SetLoadedState", [](ZqMorvaneDevice& d) { d._SetLoadedState(MvLoadedState::FullyLoaded); }},
    {"_GetUsbSpeed", [](ZqMorvaneDevice& d) { d._GetUsbSpeed(); }},
    {"GetEndpoints", [](ZqMorvaneDevice& d) { d.GetEndpoints(); }},
    {"GetAudioChannelCount", [](ZqMorvaneDevice& d) { d.GetAudioChannelCount(); }},
    {"GetDeviceStatusAsJson", [](ZqMorvaneDevice& d) { d.GetDeviceStatusAsJson(); }},
    {"CheckArrayHealth", [](ZqMorvaneDevice& d) { d.CheckArrayHealth(); }},
    {"GetEepromDebugLog", [](ZqMorvaneDevice& d) { d.GetEepromDebugLog(); }},
    {"SwitchToIsoInterface", [](ZqMorvaneDevice& d) { d.SwitchToIsoInterface(); }},
    {"_SwitchToState", [](ZqMorvaneDevice& d) { d._SwitchToState(MvControllerState::Streaming); }},
    {"SetUpgradeProgressCallback", [](ZqMorvaneDevice& d) { d.SetUpgradeProgressCallback({}); }},
    {"ClearUpgradeProgressCallback", [](ZqMorvaneDevice& d) { d.ClearUpgradeProgressCallback(); }},
    {"HasDeviceConfig", [](ZqMorvaneDevice& d) { d.HasDeviceConfig(); }},
    {"GetDeviceConfig", [](ZqMorvaneDevice& d) { d.GetDeviceConfig(); }},
    {"HasRegisterMap", [](ZqMorvaneDevice& d) { d.HasRegisterMap(); }},
    {"GetRegisterMapAsKeyValueList", [](ZqMorvaneDevice& d) { d.GetRegisterMapAsKeyValueList(); }},
    {"HasHostContext", [](ZqMorvaneDevice& d) { d.HasHostContext(); }},
    {"GetHostContext", [](ZqMorvaneDevice& d) { d.GetHostContext(); }},
    {"SetHostContext", [](ZqMorvaneDevice& d) { d.SetHostContext(Block()); }},
    {"GetPartConfig", [](ZqMorvaneDevice& d) { d.GetPartConfig(); }},
    {"ToggleCameraState", [](ZqMorvaneDevice& d) { d.ToggleCameraState(1, 0, MvToggleState::On); }},
    {"GetCameraToggleState", [](ZqMorvaneDevice& d) { d.GetCameraToggleState(1, 0); }},
    {"IsGlobalStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsGlobalStreamingEnabled(1, 0); }},
    {"EnableAudioStreaming", [](ZqMorvaneDevice& d) { d.EnableAudioStreaming(1, 0); }},
    {"DisableVideoStreaming", [](ZqMorvaneDevice& d) { d.DisableVideoStreaming(1, 0); }},
    {"IsSensorStreamingEnabled", [](ZqMorvaneDevice& d) { d.IsSensorStreamingEnabled(1, 0); }},
    {"GetSensorRunloop", [](ZqMorvaneDevice& d) { d.GetSensorRunloop(1, 0); }},
    {"StartStreaming", [](ZqMorvaneDevice& d) { d.StartStreaming(1, 0); }},
    {"StopStreaming", [](ZqMorvaneDevice& d) { d.StopStreaming(1, 0); }},
    {"GetCameraMode", [](ZqMorvaneDevice& d) { d.GetCameraMode(5, 0); }},
    {"SetCameraFrameSize", [](ZqMorvaneDevice& d) { d.SetCameraFrameSize(5, 0, 1024); }},
    {"RunCameraPowerTest", [](ZqMorvaneDevice& d) { d.RunCameraPowerTest(); }},
    {"GetAudioSampleRate", [](ZqMorvaneDevice& d) { d.GetAudioSampleRate(1, 0); }},
    {"SetAudioSampleRate", [](ZqMorvaneDevice& d) { d.SetAudioSampleRate(1, 0, MvAudioSampleRate::Rate44100Hz); }},
    {"_GetCachedSampleRate", [](ZqMorvaneDevice& d) { d._GetCachedSampleRate(); }},
    {"GetAudioFrameSamplesetCount", [](ZqMorvaneDevice& d) { d.GetAudioFrameSamplesetCount(); }},
    {"IsRpmInputEnabled",
     [](ZqMorvaneDevice& d) {
       uint8_t input = 0;
       d.IsRpmInputEnabled(1, 0, &input);
     }},
    {"GetTime", [](ZqMorvaneDevice& d) { d.GetTime(MvTime::SystemTime); }},
    {"SetTime", [](ZqMorvaneDevice& d) { d.SetTime(MvTime::NewTime, Block()); }},
    {"SetRgbLedStatus", [](ZqMorvaneDevice& d) { d.SetRgbLedStatus(true, 1, 2, 3, 4); }},
    {"GetButtonStatus", [](ZqMorvaneDevice& d) { d.GetButtonStatus(); }},
    {"ResetDeviceStatePartial", [](ZqMorvaneDevice& d) { d.ResetDeviceStatePartial(3); }},
    {"TestRead", [](ZqMorvaneDevice& d) { d.TestRead(); }},
    {"ForceEndpointStall", [](ZqMorvaneDevice& d) { d.ForceEndpointStall(0x85); }},
    {"_GetStaticDataMap", [](ZqMorvaneDevice& d) { d._GetStaticDataMap(); }},
    {"_GetRawEepromDataMap", [](ZqMorvaneDevice& d) { d._GetRawEepromDataMap(); }},
    {"_WaitForInternalOperationCompletionWithRetries",
     [](ZqMorvaneDevice& d) { d._WaitForInternalOperationCompletionWithRetries(3); }},
    {"_WriteToEepromWithRetries", [](ZqMorvaneDevice& d) { d._WriteToEepromWithRetries(0, Block(), 3); }},
    {"_GetAllAvailableTasks", [](ZqMorvaneDevice& d) { d._GetAllAvailableTasks(); }},
    {"_ReadTaskData", [](ZqMorvaneDevice& d) { d._ReadTaskData(1, 0, 32, 2); }},
    {"_WriteTaskData", [](ZqMorvaneDevice& d) { d._WriteTaskData(1, 0, 33, nullptr); }},
    {"_GetTaskIdForOperation", [](ZqMorvaneDevice& d) { d._GetTaskIdForOperation(32, 1); }},
    {"_GetTaskStatus", [](ZqMorvaneDevice& d) { d._GetTaskStatus(); }},
    {"_WriteRuntimeData", [](ZqMorvaneDevice& d) { d._WriteRuntimeData(2, Block()); }},
    {"_ReadRuntimeData", [](ZqMorvaneDevice& d) { d._ReadRuntimeData(4, 0, 8); }},
    {"ReadFromFpgaI2cDevice",
     [](ZqMorvaneDevice& d) { d.ReadFromFpgaI2cDevice(1, 2, 3, MvDeviceAddressSize::OneByte, 4); }},
    // The forwarders reach the control-endpoint form, which refuses with its own name.
    {"_GetDeviceStatusUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetDeviceStatus(); }},
    {"_GetEndpointsUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._GetEndpoints(); }},
    {"_GetExtendedDeviceStatusUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetExtendedDeviceStatus(); }},
    {"_GetDeviceMeasurementsUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetDeviceMeasurements(); }},
    {"_GetDeviceUsbBootLogUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetDeviceUsbBootLog(); }},
    {"_GetDebugLogUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetDebugLog(false); }},
    {"_GetCapabilitiesUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._GetCapabilities(); }},
    {"_GetRegisterMap", [](ZqMorvaneDevice& d) { d.GetRegisterMap(); }},
    {"_EnableGlobalStreaming", [](ZqMorvaneDevice& d) { d.EnableGlobalStreaming(1, 0); }},
    {"_DisableGlobalStreaming", [](ZqMorvaneDevice& d) { d.DisableGlobalStreaming(1, 0); }},
    {"_ListAvailableCameraModes", [](ZqMorvaneDevice& d) { d.ListAvailableCameraModes(5); }},
    {"_GetAvailableSampleRatesForIso",
     [](ZqMorvaneDevice& d) { d.GetAvailableSampleRates(MvStreamingInterfaceType::Iso); }},
    {"_GetAvailableSampleRatesForBulk",
     [](ZqMorvaneDevice& d) { d.GetAvailableSampleRates(MvStreamingInterfaceType::Bulk); }},
    {"_GetAvailableSampleRatesForBulk",
     [](ZqMorvaneDevice& d) { d.GetAvailableSampleRates(MvStreamingInterfaceType{7}); }},
    {"_GetDmaBufferConfigUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.GetDmaBufferConfig(); }},
    {"_SetDmaBufferConfigUsingControlEndpoint", [](ZqMorvaneDevice& d) { d.SetDmaBufferConfig({}); }},
    {"_ReadFromFlashUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._ReadFromFlash(0x700000, 44); }},
    {"_ReadFromEepromUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._ReadFromEeprom(0, 98); }},
    {"_WriteToEepromUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._WriteToEeprom(0, Block()); }},
    {"_GetTaskListUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._GetTaskList(); }},
    {"_GetTaskUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._GetTask(7); }},
    {"_ReadTaskDataUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._ReadTaskDataWrapper(Block(), 0, 0, 2); }},
    {"_WriteTaskDataUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._WriteTaskDataWrapper(0, Block()); }},
    {"_GetTaskIdForOperationUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._GetTaskIdForOperationWrapper(32, 1); }},
    {"_TriggerTaskUsingControlEndpoint", [](ZqMorvaneDevice& d) { d._TriggerTask(7, 0); }},
    {"_ReadFromFpgaI2cDeviceUsingControlEndpoint",
     [](ZqMorvaneDevice& d) {
       d._ReadFromFpgaI2cDevice(0, 1, 2, 3, MvDeviceAddressSize::TwoBytes, MvDeviceBytesPerAddress::One, 4);
     }},
    {"_WriteToFpgaI2cDeviceUsingControlEndpoint",
     [](ZqMorvaneDevice& d) {
       d.WriteToFpgaI2cDevice(1, 2, 3, MvDeviceAddressSize::OneByte, MvDeviceBytesPerAddress::Two, Block());
     }},
};

TEST(ZqMorvaneDeviceInterface, RefusesWhatNoGenerationProvidesWithTheOperationsName) {
  auto array = MakeSimulatedArray();
  BareDevice device(array);
  for (const Call& c : kNotSupported) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }),
              (ZqMorvaneThrown{"NotSupported", std::string(c.refusedAs) + " is not supported", 0}))
        << c.refusedAs;
  }
  EXPECT_TRUE(array->Requests().empty()) << "nothing was sent";
}

TEST(ZqMorvaneDeviceInterface, AnswersFalseToEveryCapabilityQuery) {
  auto array = MakeSimulatedArray();
  BareDevice d(array);
  const std::pair<const char*, bool> answers[] = {
      {"HasExtendedDeviceStatus", d.HasExtendedDeviceStatus()},
      {"HasAudioChannelCount", d.HasAudioChannelCount()},
      {"HasDeviceMeasurements", d.HasDeviceMeasurements()},
      {"HasDeviceStatusAndHealth", d.HasDeviceStatusAndHealth()},
      {"SupportsEepromDebugLog", d.SupportsEepromDebugLog()},
      {"_SupportsDebugLogUsingDataEndpoint", d._SupportsDebugLogUsingDataEndpoint()},
      {"HasDedicatedStreamingInterface", d.HasDedicatedStreamingInterface()},
      {"HasDedicatedExtraInterface", d.HasDedicatedExtraInterface()},
      {"HasIsoInterface", d.HasIsoInterface()},
      {"SupportsIsoThroughput", d.SupportsIsoThroughput()},
      {"IsStreamingOverIso", d.IsStreamingOverIso()},
      {"HasPartConfig", d.HasPartConfig()},
      {"HasSupportForMultiCameraToggle", d.HasSupportForMultiCameraToggle()},
      {"HasAudioStream", d.HasAudioStream()},
      {"HasVideoStream", d.HasVideoStream()},
      {"HasSensorStream(true)", d.HasSensorStream(true)},
      {"IsReadyForStreaming", d.IsReadyForStreaming()},
      {"SupportsCameraPowerTest", d.SupportsCameraPowerTest()},
      {"SupportsAudioFrameSamplesetCount", d.SupportsAudioFrameSamplesetCount()},
      {"HasRpmInputSupport", d.HasRpmInputSupport()},
      {"HasWorkAroundLedAndButtonApi", d.HasWorkAroundLedAndButtonApi()},
      {"HasRgbLedSupport", d.HasRgbLedSupport()},
      {"HasDmaBufferConfig", d.HasDmaBufferConfig()},
      {"HasDeviceStateReset", d.HasDeviceStateReset()},
      {"HasTestPointsApi", d.HasTestPointsApi()},
      {"HasForceEndpointStallTestApi", d.HasForceEndpointStallTestApi()},
      {"SupportsFpgaI2cDeviceReadWrite", d.SupportsFpgaI2cDeviceReadWrite()},
  };
  for (const auto& [name, answer] : answers) EXPECT_FALSE(answer) << name;
  EXPECT_EQ(d.GetCurrentStreamingInterfaceType(), MvStreamingInterfaceType::Bulk);
  EXPECT_EQ(d._GetRuntimeMaxBufferSize(), 2048);
  EXPECT_TRUE(array->Requests().empty());
}

TEST(ZqMorvaneDeviceInterface, ItsGatePassesAndItsOwnOperationsWork) {
  auto array = MakeSimulatedArray();
  BareDevice device(array);
  EXPECT_NO_THROW(device._PublicApiGate());
  EXPECT_TRUE(device.GetDeviceVersion().valid);
  EXPECT_NO_THROW(device.Reset());
  EXPECT_NO_THROW(device.ClearDataEndpointHalts());
  EXPECT_EQ(device.GetUsbDevice(), array);
}

TEST(ZqMorvaneDeviceInterface, TheShortI2cWriteUsesOneBytePerAddress) {
  auto array = MakeSimulatedArray();
  I2cRecordingDevice device(array);
  auto data = Block();
  device.WriteToFpgaI2cDevice(7, 8, 0x51, MvDeviceAddressSize::TwoBytes, data);
  ASSERT_TRUE(device.written.has_value());
  EXPECT_EQ(device.written->part, 7);
  EXPECT_EQ(device.written->instance, 8);
  EXPECT_EQ(device.written->address, 0x51);
  EXPECT_EQ(device.written->addressSize, MvDeviceAddressSize::TwoBytes);
  EXPECT_EQ(device.written->bytesPerAddress, MvDeviceBytesPerAddress::One);
  EXPECT_EQ(device.written->data, data);
}

TEST(ZqMorvaneDeviceInterface, AGeneration110DeviceHasNoExtendedStatus) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  EXPECT_FALSE(device.HasExtendedDeviceStatus());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetExtendedDeviceStatus(); }).text,
            "_GetExtendedDeviceStatusUsingControlEndpoint is not supported");
  EXPECT_NO_THROW(device.GetDeviceStatus());
}

TEST(ZqMorvaneDeviceInterface, DecodesFpgaStatusThroughTheProtocolData) {
  EXPECT_EQ(ZqMorvaneThrownBy([] { ZqMorvaneDevice::GetDecodedFpgaDeviceStatusList(Block()); }),
            (ZqMorvaneThrown{"MvException",
                             "FPGA device status data block does not have enough bytes even for a data header.", -38}));
}

}  // namespace

}  // namespace zq_morvane_device_interface_test

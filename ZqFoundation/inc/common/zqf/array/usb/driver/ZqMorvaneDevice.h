#pragma once

#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>
#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>
#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>
#include <zqf/array/usb/protocol/MvLogDecoder.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqKeyValueList;
class ZqUsbDevice;
struct StaticDataMap;
struct DynamicDataMap;
struct EepromDataMap;
struct ZqMorvaneDeviceImpl;

// The protocol driver of one USB microphone array on an opened ZqUsbDevice. The factory
// CreateMorvaneDevice reads the API version the array reports and creates the newest driver
// generation that serves it (ZqMorvaneDeviceGen1_1_0, ZqMorvaneDeviceGen1_1_1, ...).
//
// This class declares every operation any generation can offer. Its own answers: capability
// queries (Has..., Supports..., Is...) are false; an operation with a control-endpoint and a
// data-endpoint form forwards to the control-endpoint form; most others throw
// MvApiNotSupportedException with their own name, sending nothing. Generations override what
// their firmware serves; callers test a capability before they use what it guards.
//
// Operations whose names begin with an underscore are the internal ones that the generations and
// the production side (programming, firmware upgrade) use; they never pass the gate. Every other
// operation that talks to the device calls _PublicApiGate first, which from generation 1.1.0 on
// throws MvException "Firmware upgrade in progress." (code -1) while an upgrade runs.
//
// Errors: MvException (message and firmware error code, or the byte count of a request that moved
// an unexpected number of bytes), MvApiNotSupportedException, and the USB exceptions of the
// transfers. Threads: the interface takes no lock; generations lock what must stay paired. The
// version cache is guarded, so one object may be shared between threads.
class ZqMorvaneDevice {
 public:
  // The driver's failure: a message and a code (see ZqMorvaneDeviceException).
  using MvException = ZqMorvaneDeviceException;
  // The pause between version requests of the factory.
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;

  // Creates the driver generation that matches the API version of `usbDevice`, which must be
  // open: reads the version (up to 4 requests, `sleep` for 1 s between them), chooses and
  // activates a configuration and reads the loaded state from the device status. Throws
  // ZqException "USB device not open", "Could not communicate the version api", "Found no
  // matching API for the given device", "This implementation should only be run with a Morvane
  // USB device", "Found no available configurations", "Found no suitable configuration", and the
  // failures of the status read.
  static std::unique_ptr<ZqMorvaneDevice> CreateMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice);
  static std::unique_ptr<ZqMorvaneDevice> CreateMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice,
                                                              const SleepFunction& sleep);
  // True when the vendor and product id of the device belong to the class MorvaneArray.
  static bool IsSupportedDevice(const std::shared_ptr<ZqUsbDevice>& usbDevice);
  // Splits an FPGA device-status block into its named registers (see MvFpgaDeviceStatus.h).
  static std::vector<MvFpgaStatusEntry> GetDecodedFpgaDeviceStatusList(const std::shared_ptr<const ZqDataBlock>& block);

  virtual ~ZqMorvaneDevice();

  // Not gated.
  std::shared_ptr<ZqUsbDevice> GetUsbDevice() const;
  // Gated; clears a halt on the bulk endpoints 0x85 then 0x05.
  void ClearDataEndpointHalts();

  // Gate, state and version.
  virtual void _PublicApiGate();
  virtual void _SetUpgradeInProgress(bool inProgress);
  virtual bool _ApiAvailabilityCheck(const char* operationName);
  virtual MvUpgradeProgressHandle* _GetHandle();
  virtual MvLoadedState _GetLoadedState();
  virtual void _SetLoadedState(MvLoadedState state);
  virtual MvVersion GetDeviceVersion();
  virtual MvVersion _GetDeviceVersion(MvVersionRequest request);
  virtual void _InvalidateCurrentDeviceVersion();
  virtual MvUsbSpeed _GetUsbSpeed();

  // Status, endpoints, health.
  virtual MvDeviceStatus GetDeviceStatus();
  virtual MvDeviceStatus _GetDeviceStatus();
  virtual MvDeviceStatus _GetDeviceStatusUsingControlEndpoint();
  virtual MvDeviceStatus _GetDeviceStatusUsingDataEndpoint();
  virtual std::vector<MvEndpointInfo> GetEndpoints();
  virtual std::vector<MvEndpointInfo> _GetEndpoints();
  virtual std::vector<MvEndpointInfo> _GetEndpointsUsingControlEndpoint();
  virtual std::vector<MvEndpointInfo> _GetEndpointsUsingDataEndpoint();
  virtual bool HasExtendedDeviceStatus();
  virtual MvExtendedDeviceStatus GetExtendedDeviceStatus();
  virtual bool HasAudioChannelCount();
  virtual uint16_t GetAudioChannelCount();
  virtual MvExtendedDeviceStatus _GetExtendedDeviceStatus();
  virtual MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingControlEndpoint();
  virtual MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingDataEndpoint();
  virtual bool HasDeviceMeasurements();
  virtual MvDeviceMeasurements GetDeviceMeasurements();
  virtual bool HasDeviceStatusAndHealth();
  virtual std::string GetDeviceStatusAsJson();
  virtual void CheckArrayHealth();
  virtual MvDeviceMeasurements _GetDeviceMeasurements();
  virtual MvDeviceMeasurements _GetDeviceMeasurementsUsingControlEndpoint();
  virtual MvDeviceMeasurements _GetDeviceMeasurementsUsingDataEndpoint();

  // Logs.
  virtual std::vector<MvBootLogEntry> GetDeviceUsbBootLog();
  virtual std::vector<MvBootLogEntry> _GetDeviceUsbBootLog();
  virtual std::vector<MvBootLogEntry> _GetDeviceUsbBootLogUsingControlEndpoint();
  virtual std::vector<MvBootLogEntry> _GetDeviceUsbBootLogUsingDataEndpoint();
  virtual std::vector<MvDebugLogEntry> GetDebugLog(bool full);
  virtual bool SupportsEepromDebugLog();
  virtual std::vector<MvDebugLogEntry> GetEepromDebugLog();
  virtual bool _SupportsDebugLogUsingDataEndpoint();
  virtual std::vector<MvDebugLogEntry> _GetDebugLog(bool full);
  virtual std::vector<MvDebugLogEntry> _GetDebugLogUsingControlEndpoint(bool full);
  virtual std::vector<MvDebugLogEntry> _GetDebugLogUsingDataEndpoint(bool full);

  // Capabilities, reset, interfaces.
  virtual MvCapabilities _GetCapabilities();
  virtual MvCapabilities _GetCapabilitiesUsingControlEndpoint();
  virtual MvCapabilities _GetCapabilitiesUsingDataEndpoint();
  virtual void Reset();
  virtual bool HasDedicatedStreamingInterface();
  virtual bool HasDedicatedExtraInterface();
  virtual bool HasIsoInterface();
  virtual void SwitchToIsoInterface();
  virtual bool SupportsIsoThroughput();
  virtual MvStreamingInterfaceType GetCurrentStreamingInterfaceType();
  virtual bool IsStreamingOverIso();
  virtual void _SwitchToState(MvControllerState state);

  // Upgrade progress and stored configuration.
  virtual void SetUpgradeProgressCallback(MvUpgradeProgressCallback callback);
  virtual void ClearUpgradeProgressCallback();
  virtual bool HasDeviceConfig();
  virtual std::shared_ptr<ZqDataBlock> GetDeviceConfig();
  virtual bool HasRegisterMap();
  virtual std::shared_ptr<ZqDataBlock> GetRegisterMap();
  virtual ZqKeyValueList GetRegisterMapAsKeyValueList();
  virtual bool HasHostContext();
  virtual std::shared_ptr<ZqDataBlock> GetHostContext();
  virtual void SetHostContext(std::shared_ptr<const ZqDataBlock> data);
  virtual bool HasPartConfig();
  virtual std::shared_ptr<ZqDataBlock> GetPartConfig();
  virtual std::shared_ptr<ZqDataBlock> _GetRegisterMap();

  // Camera toggle, streaming switches, sensors.
  virtual bool HasSupportForMultiCameraToggle();
  virtual void ToggleCameraState(uint16_t part, uint16_t instance, MvToggleState state);
  virtual MvToggleState GetCameraToggleState(uint16_t part, uint16_t instance);
  virtual bool IsGlobalStreamingEnabled(uint16_t part, uint16_t instance);
  virtual void EnableGlobalStreaming(uint16_t part, uint16_t instance);
  virtual void DisableGlobalStreaming(uint16_t part, uint16_t instance);
  virtual void _EnableGlobalStreaming(uint16_t part, uint16_t instance);
  virtual void _DisableGlobalStreaming(uint16_t part, uint16_t instance);
  virtual bool IsAudioStreamingEnabled(uint16_t part, uint16_t instance);
  virtual void EnableAudioStreaming(uint16_t part, uint16_t instance);
  virtual void DisableAudioStreaming(uint16_t part, uint16_t instance);
  virtual bool IsVideoStreamingEnabled(uint16_t part, uint16_t instance);
  virtual void EnableVideoStreaming(uint16_t part, uint16_t instance);
  virtual void DisableVideoStreaming(uint16_t part, uint16_t instance);
  virtual bool IsSensorStreamingEnabled(uint16_t part, uint16_t instance);
  virtual void EnableSensorStreaming(uint16_t part, uint16_t instance);
  virtual void DisableSensorStreaming(uint16_t part, uint16_t instance);
  virtual bool HasAudioStream();
  virtual bool HasVideoStream();
  virtual bool HasSensorStream(bool fallback);
  virtual MvDeviceSensorRunloop GetSensorRunloop(uint16_t part, uint16_t instance);
  virtual void SetSensorRunloop(uint16_t part, uint16_t instance, MvDeviceSensorRunloop runloop);
  virtual bool IsReadyForStreaming();
  virtual void StartStreaming(uint16_t part, uint16_t instance);
  virtual void StopStreaming(uint16_t part, uint16_t instance);

  // Camera modes.
  virtual std::vector<MvCameraMode> ListAvailableCameraModes(uint16_t part);
  virtual MvCameraMode GetCameraMode(uint16_t part, uint16_t instance);
  virtual void SetCameraMode(uint16_t part, uint16_t instance, const MvCameraMode& mode);
  virtual uint16_t GetCameraFrameSize(uint16_t part, uint16_t instance);
  virtual void SetCameraFrameSize(uint16_t part, uint16_t instance, uint16_t size);
  virtual bool SupportsCameraPowerTest();
  virtual void RunCameraPowerTest();
  virtual std::vector<MvCameraMode> _ListAvailableCameraModes(uint16_t part);

  // Sample rates.
  virtual std::vector<MvAudioSampleRate> GetAvailableSampleRates(MvStreamingInterfaceType type);
  virtual MvAudioSampleRate GetAudioSampleRate(uint16_t part, uint16_t instance);
  virtual void SetAudioSampleRate(uint16_t part, uint16_t instance, MvAudioSampleRate rate);
  virtual std::vector<MvAudioSampleRate> _GetAvailableSampleRatesForIso();
  virtual std::vector<MvAudioSampleRate> _GetAvailableSampleRatesForBulk();
  virtual MvAudioSampleRate _GetCachedSampleRate();
  virtual bool SupportsAudioFrameSamplesetCount();
  virtual void SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount count);
  virtual MvAudioFrameSamplesetCount GetAudioFrameSamplesetCount();

  // RPM inputs, time, LEDs and buttons.
  virtual bool HasRpmInputSupport();
  virtual void EnableRpmInput(uint16_t part, uint16_t instance, uint8_t input);
  virtual void DisableRpmInput(uint16_t part, uint16_t instance);
  virtual bool IsRpmInputEnabled(uint16_t part, uint16_t instance, uint8_t* input);
  virtual int64_t GetTime(MvTime kind);
  virtual void SetTime(MvTime kind, std::shared_ptr<const ZqDataBlock> data);
  virtual bool HasWorkAroundLedAndButtonApi();
  virtual bool HasRgbLedSupport();
  virtual void SetRgbLedStatus(bool on, uint8_t red, uint8_t green, uint8_t blue, uint8_t blinkRate);
  virtual void SetSingleLedStatus(bool on, uint8_t intensity, uint8_t blinkRate);
  virtual MvButtonStatus GetButtonStatus();

  // DMA buffer configuration.
  virtual bool HasDmaBufferConfig();
  virtual MvDmaBufferConfig GetDmaBufferConfig();
  virtual void SetDmaBufferConfig(MvDmaBufferConfig config);
  virtual MvDmaBufferConfig _GetDmaBufferConfigUsingControlEndpoint();
  virtual MvDmaBufferConfig _GetDmaBufferConfigUsingDataEndpoint();
  virtual void _SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig config);
  virtual void _SetDmaBufferConfigUsingDataEndpoint(MvDmaBufferConfig config);

  // Device-state reset and test operations.
  virtual bool HasDeviceStateReset();
  virtual void ResetDeviceState();
  virtual void ResetDeviceStatePartial(uint16_t parts);
  virtual bool HasTestPointsApi();
  virtual void TestTrigger();
  virtual std::shared_ptr<ZqDataBlock> TestRead();
  virtual void TestWrite(std::shared_ptr<const ZqDataBlock> data);
  virtual bool HasForceEndpointStallTestApi();
  virtual void ForceEndpointStall(uint8_t endpoint);
  virtual void ClearEndpointStall(uint8_t endpoint);

  // Data maps, flash and EEPROM.
  virtual std::shared_ptr<const StaticDataMap> _GetStaticDataMap();
  virtual std::shared_ptr<const StaticDataMap> _GetRawStaticDataMap();
  virtual std::shared_ptr<const DynamicDataMap> _GetDynamicDataMap();
  virtual std::shared_ptr<const DynamicDataMap> _GetRawDynamicDataMap();
  virtual std::shared_ptr<const EepromDataMap> _GetEepromDataMap();
  virtual std::shared_ptr<const EepromDataMap> _GetRawEepromDataMap();
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlash(uint32_t address, uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingControlEndpoint(uint32_t address, uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingDataEndpoint(uint32_t address, uint32_t length);
  virtual int32_t _WaitForInternalOperationCompletion();
  virtual int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t attempts);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromEeprom(uint16_t offset, uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromEepromUsingControlEndpoint(uint16_t offset, uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromEepromUsingDataEndpoint(uint16_t offset, uint32_t length);
  virtual void _WriteToEeprom(uint16_t offset, std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t attempts);
  virtual void _WriteToEepromUsingControlEndpoint(uint16_t offset, std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteToEepromUsingDataEndpoint(uint16_t offset, std::shared_ptr<const ZqDataBlock> data);

  // Tasks.
  virtual std::vector<uint16_t> _GetTaskList();
  virtual std::vector<uint16_t> _GetTaskListUsingControlEndpoint();
  virtual std::vector<uint16_t> _GetTaskListUsingDataEndpoint();
  virtual std::shared_ptr<ZqDataBlock> _GetTask(uint16_t taskId);
  virtual std::shared_ptr<ZqDataBlock> _GetTaskUsingControlEndpoint(uint16_t taskId);
  virtual std::shared_ptr<ZqDataBlock> _GetTaskUsingDataEndpoint(uint16_t taskId);
  virtual std::vector<MvTaskInfo> _GetAllAvailableTasks();
  virtual std::shared_ptr<ZqDataBlock> _ReadTaskData(uint16_t part, uint16_t instance, uint16_t operation,
                                                     uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadTaskDataWrapper(std::shared_ptr<const ZqDataBlock> message,
                                                            uint16_t sequence, uint16_t instance, uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadTaskDataUsingControlEndpoint(std::shared_ptr<const ZqDataBlock> message,
                                                                         uint16_t sequence, uint16_t instance,
                                                                         uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadTaskDataUsingDataEndpoint(std::shared_ptr<const ZqDataBlock> message,
                                                                      uint16_t sequence, uint16_t instance,
                                                                      uint16_t length);
  virtual void _WriteTaskData(uint16_t part, uint16_t instance, uint16_t operation,
                              std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteTaskDataWrapper(uint16_t instance, std::shared_ptr<const ZqDataBlock> message);
  virtual void _WriteTaskDataUsingControlEndpoint(uint16_t instance, std::shared_ptr<const ZqDataBlock> message);
  virtual void _WriteTaskDataUsingDataEndpoint(uint16_t instance, std::shared_ptr<const ZqDataBlock> message);
  virtual uint16_t _GetTaskIdForOperation(uint16_t operation, uint16_t part);
  virtual uint16_t _GetTaskIdForOperationWrapper(uint16_t operation, uint16_t part);
  virtual uint16_t _GetTaskIdForOperationUsingControlEndpoint(uint16_t operation, uint16_t part);
  virtual uint16_t _GetTaskIdForOperationUsingDataEndpoint(uint16_t operation, uint16_t part);
  virtual void _TriggerTask(uint16_t taskId, uint16_t instance);
  virtual void _TriggerTaskUsingControlEndpoint(uint16_t taskId, uint16_t instance);
  virtual void _TriggerTaskUsingDataEndpoint(uint16_t taskId, uint16_t instance);
  virtual MvTaskStatus _GetTaskStatus();

  // Runtime data.
  virtual uint16_t _GetRuntimeMaxBufferSize();
  virtual void _WriteRuntimeData(uint16_t id, std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteRuntimeData(uint16_t id, uint32_t address, std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadRuntimeData(uint16_t id, uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadRuntimeData(uint16_t id, uint32_t address, uint16_t length);
  virtual int32_t _ReadRuntimeData(uint16_t id, uint32_t address, uint8_t* bytes, uint16_t length);

  // I2C devices behind the FPGA.
  virtual bool SupportsFpgaI2cDeviceReadWrite();
  virtual std::shared_ptr<ZqDataBlock> ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                                             MvDeviceAddressSize addressSize, uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                                             MvDeviceAddressSize addressSize,
                                                             MvDeviceBytesPerAddress bytesPerAddress, uint16_t length);
  virtual void WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
                                    std::shared_ptr<const ZqDataBlock> data);
  virtual void WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
                                    MvDeviceBytesPerAddress bytesPerAddress, std::shared_ptr<const ZqDataBlock> data);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDevice(uint16_t transaction, uint16_t part, uint16_t instance,
                                                              uint16_t address, MvDeviceAddressSize addressSize,
                                                              MvDeviceBytesPerAddress bytesPerAddress, uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDeviceUsingControlEndpoint(
      uint16_t transaction, uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
      MvDeviceBytesPerAddress bytesPerAddress, uint16_t length);
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDeviceUsingDataEndpoint(uint16_t transaction, uint16_t part,
                                                                               uint16_t instance, uint16_t address,
                                                                               MvDeviceAddressSize addressSize,
                                                                               MvDeviceBytesPerAddress bytesPerAddress,
                                                                               uint16_t length);
  virtual void _WriteToFpgaI2cDeviceUsingControlEndpoint(uint16_t part, uint16_t instance, uint16_t address,
                                                         MvDeviceAddressSize addressSize,
                                                         MvDeviceBytesPerAddress bytesPerAddress,
                                                         std::shared_ptr<const ZqDataBlock> data);
  virtual void _WriteToFpgaI2cDeviceUsingDataEndpoint(uint16_t part, uint16_t instance, uint16_t address,
                                                      MvDeviceAddressSize addressSize,
                                                      MvDeviceBytesPerAddress bytesPerAddress,
                                                      std::shared_ptr<const ZqDataBlock> data);

 protected:
  explicit ZqMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice);

  ZqMorvaneDevice(const ZqMorvaneDevice&) = delete;
  ZqMorvaneDevice& operator=(const ZqMorvaneDevice&) = delete;

  // Whether this process has claimed USB interface 0, the data interface. From generation 1.1.4
  // on, operations with a control-endpoint and a data-endpoint form take the data endpoint while
  // it is claimed; the state is asked on every call. Throws the USB layer's failures of
  // GetInterface ("No active configuration. Please set one.", "Interface not found").
  bool _IsDataInterfaceClaimed() const;

  // How the debug-log reads split an entry.
  const MvDebugLogMasks& _GetDebugLogMasks() const { return debugLogMasks_; }

  // One version request (IN 0xC0/0xAA, 140 bytes, 1000 ms); the record is valid only when all
  // 140 bytes came back. A USB failure is logged and gives an invalid record.
  static MvVersion _RequestDeviceVersion(ZqUsbDevice& usbDevice);

 private:
  std::shared_ptr<ZqMorvaneDeviceImpl> impl_;
  MvDebugLogMasks debugLogMasks_;
};

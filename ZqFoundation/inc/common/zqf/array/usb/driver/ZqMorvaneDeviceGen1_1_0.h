#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>

#include <memory>
#include <string>

struct ZqMorvaneDeviceGen1_1_0_Impl;

// The driver generation for array firmware that reports API 1.0: status, endpoints, logs, flash
// and EEPROM over vendor requests on endpoint 0, runtime data over the bulk endpoints 0x05 and
// 0x85, the controller's tasks and the streaming, camera and sample-rate operations built on
// them, and the stored data (device configuration, register map, host context, data maps).
//
// The gate refuses public operations while the upgrade-in-progress flag is set. Vendor requests
// take no lock, so one object may be used from several threads. The runtime-data exchange holds
// its lock around each read and the once-only drain of the IN endpoint, so that no thread takes
// another's reply. Task-data reads and writes share the task lock: the controller keeps a single
// task status, and a read's set-up must not replace the status of a refused write.
class ZqMorvaneDeviceGen1_1_0 : public ZqMorvaneDevice {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_0(std::shared_ptr<ZqUsbDevice> usbDevice);
  ~ZqMorvaneDeviceGen1_1_0() override;

  // Gate, state and version.
  void _PublicApiGate() override;
  void _SetUpgradeInProgress(bool inProgress) override;
  bool _ApiAvailabilityCheck(const char* operationName) override;
  MvUpgradeProgressHandle* _GetHandle() override;
  MvLoadedState _GetLoadedState() override;
  void _SetLoadedState(MvLoadedState state) override;
  bool HasAudioStream() override;
  bool HasVideoStream() override;

  // Vendor requests and stored data.
  MvUsbSpeed _GetUsbSpeed() override;
  MvDeviceStatus _GetDeviceStatusUsingControlEndpoint() override;
  std::vector<MvEndpointInfo> GetEndpoints() override;
  std::vector<MvEndpointInfo> _GetEndpointsUsingControlEndpoint() override;
  std::vector<MvBootLogEntry> _GetDeviceUsbBootLogUsingControlEndpoint() override;
  std::vector<MvDebugLogEntry> _GetDebugLogUsingControlEndpoint(bool full) override;
  void _SwitchToState(MvControllerState state) override;
  void SetUpgradeProgressCallback(MvUpgradeProgressCallback callback) override;
  void ClearUpgradeProgressCallback() override;
  bool HasDeviceConfig() override;
  std::shared_ptr<ZqDataBlock> GetDeviceConfig() override;
  bool HasRegisterMap() override;
  ZqKeyValueList GetRegisterMapAsKeyValueList() override;
  bool HasHostContext() override;
  std::shared_ptr<ZqDataBlock> GetHostContext() override;
  void SetHostContext(std::shared_ptr<const ZqDataBlock> data) override;
  std::shared_ptr<ZqDataBlock> _GetRegisterMap() override;
  bool IsReadyForStreaming() override;
  std::shared_ptr<const StaticDataMap> _GetStaticDataMap() override;
  std::shared_ptr<const StaticDataMap> _GetRawStaticDataMap() override;
  std::shared_ptr<const DynamicDataMap> _GetDynamicDataMap() override;
  std::shared_ptr<const DynamicDataMap> _GetRawDynamicDataMap() override;
  std::shared_ptr<const EepromDataMap> _GetEepromDataMap() override;
  std::shared_ptr<const EepromDataMap> _GetRawEepromDataMap() override;
  std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingControlEndpoint(uint32_t address, uint32_t length) override;
  int32_t _WaitForInternalOperationCompletion() override;
  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t attempts) override;
  std::shared_ptr<ZqDataBlock> _ReadFromEepromUsingControlEndpoint(uint16_t offset, uint32_t length) override;
  void _WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t attempts) override;
  void _WriteToEepromUsingControlEndpoint(uint16_t offset, std::shared_ptr<const ZqDataBlock> data) override;

  // Runtime data and time.
  int64_t GetTime(MvTime kind) override;
  void SetTime(MvTime kind, std::shared_ptr<const ZqDataBlock> data) override;
  void _WriteRuntimeData(uint16_t id, std::shared_ptr<const ZqDataBlock> data) override;
  void _WriteRuntimeData(uint16_t id, uint32_t address, std::shared_ptr<const ZqDataBlock> data) override;
  void _WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length) override;
  std::shared_ptr<ZqDataBlock> _ReadRuntimeData(uint16_t id, uint16_t length) override;
  std::shared_ptr<ZqDataBlock> _ReadRuntimeData(uint16_t id, uint32_t address, uint16_t length) override;
  int32_t _ReadRuntimeData(uint16_t id, uint32_t address, uint8_t* bytes, uint16_t length) override;

  // Tasks and the operations built on them.
  bool IsGlobalStreamingEnabled(uint16_t part, uint16_t instance) override;
  void _EnableGlobalStreaming(uint16_t part, uint16_t instance) override;
  void _DisableGlobalStreaming(uint16_t part, uint16_t instance) override;
  bool IsAudioStreamingEnabled(uint16_t part, uint16_t instance) override;
  void EnableAudioStreaming(uint16_t part, uint16_t instance) override;
  void DisableAudioStreaming(uint16_t part, uint16_t instance) override;
  bool IsVideoStreamingEnabled(uint16_t part, uint16_t instance) override;
  void EnableVideoStreaming(uint16_t part, uint16_t instance) override;
  void DisableVideoStreaming(uint16_t part, uint16_t instance) override;
  bool IsSensorStreamingEnabled(uint16_t part, uint16_t instance) override;
  void EnableSensorStreaming(uint16_t part, uint16_t instance) override;
  void DisableSensorStreaming(uint16_t part, uint16_t instance) override;
  void StartStreaming(uint16_t part, uint16_t instance) override;
  void StopStreaming(uint16_t part, uint16_t instance) override;
  MvCameraMode GetCameraMode(uint16_t part, uint16_t instance) override;
  void SetCameraMode(uint16_t part, uint16_t instance, const MvCameraMode& mode) override;
  uint16_t GetCameraFrameSize(uint16_t part, uint16_t instance) override;
  void SetCameraFrameSize(uint16_t part, uint16_t instance, uint16_t size) override;
  std::vector<MvCameraMode> _ListAvailableCameraModes(uint16_t part) override;
  MvAudioSampleRate GetAudioSampleRate(uint16_t part, uint16_t instance) override;
  void SetAudioSampleRate(uint16_t part, uint16_t instance, MvAudioSampleRate rate) override;
  std::vector<MvAudioSampleRate> _GetAvailableSampleRatesForIso() override;
  std::vector<MvAudioSampleRate> _GetAvailableSampleRatesForBulk() override;
  MvAudioSampleRate _GetCachedSampleRate() override;
  std::vector<uint16_t> _GetTaskListUsingControlEndpoint() override;
  std::shared_ptr<ZqDataBlock> _GetTaskUsingControlEndpoint(uint16_t taskId) override;
  std::vector<MvTaskInfo> _GetAllAvailableTasks() override;
  std::shared_ptr<ZqDataBlock> _ReadTaskData(uint16_t part, uint16_t instance, uint16_t operation,
                                             uint32_t length) override;
  std::shared_ptr<ZqDataBlock> _ReadTaskDataUsingControlEndpoint(std::shared_ptr<const ZqDataBlock> message,
                                                                 uint16_t sequence, uint16_t instance,
                                                                 uint16_t length) override;
  void _WriteTaskData(uint16_t part, uint16_t instance, uint16_t operation,
                      std::shared_ptr<const ZqDataBlock> data) override;
  void _WriteTaskDataUsingControlEndpoint(uint16_t instance, std::shared_ptr<const ZqDataBlock> message) override;
  uint16_t _GetTaskIdForOperation(uint16_t operation, uint16_t part) override;
  uint16_t _GetTaskIdForOperationUsingControlEndpoint(uint16_t operation, uint16_t part) override;
  void _TriggerTaskUsingControlEndpoint(uint16_t taskId, uint16_t instance) override;
  MvTaskStatus _GetTaskStatus() override;

 protected:
  ZqMorvaneDeviceGen1_1_0_Impl& _Impl() const { return *impl_; }

  // The texts of the controller's logs (MvLogDecoder), for the log reads of the generations.
  static std::string _DecodeFx3BootLogEntry(uint8_t code);
  static std::string _DecodeDebugFileNumber(uint8_t number);
  static std::string _DecodeDebugErrorCode(int32_t code);
  static std::string _DecodeDebugTag(MvDebugLogInfoTag tag);

 private:
  std::unique_ptr<ZqMorvaneDeviceGen1_1_0_Impl> impl_;
};

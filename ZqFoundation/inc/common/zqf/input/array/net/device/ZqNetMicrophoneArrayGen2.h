#pragma once

#include <zqf/input/array/net/discovery/ZqNetMicrophoneArray.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZqNetMicrophoneArrayGen2_Impl;

// The device object of a generation-2 network array. Construction talks to the array (info
// sector, network sector, camera lens, one register write); the caches it fills are kept for
// the object's life, a new reading needs a new object (Reboot marks the array for rediscovery).
// At most one audio, one video and one sensor stream handed out may be alive at a time. Any
// thread; exchanges with the array are serialised by its record.
class ZqNetMicrophoneArrayGen2 : public ZqNetMicrophoneArray {
 public:
  explicit ZqNetMicrophoneArrayGen2(NetworkArrayInformation information);
  ~ZqNetMicrophoneArrayGen2() override;

  // ---- device (ZqNetMicrophoneArrayGen2.cpp) ----
  std::string GetArrayIdentifier() const override;
  ArrayInformation GetArrayInformation() const override;
  ArrayRuntimeInformation GetArrayRuntimeInformation() const override;
  const ArrayDescription& GetArrayDescription() const override;
  std::pair<bool, std::string> MissingStaticFields() const override;
  bool FullRebootSupported() const override;
  void Reboot() override;
  bool HasLEDControl() const override;
  void SetLEDColor(ZqColor color, bool flag) override;
  bool WaitForDeviceReady(int64_t timeoutMilliseconds) override;
  void StartStreaming() override;
  void StopStreaming() override;
  bool HasArrayAudioStream() const override;
  std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream() override;
  bool HasVideoCameraStream() const override;
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const override;
  std::shared_ptr<ZqVideoStream> CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) override;
  bool HasArraySensorStream() const override;
  std::shared_ptr<ZqArraySensorStream> CreateSensorStream() override;
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override;
  std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray() override;
  // The generation-2 array types and firmware versions of the array-processing folder.
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();
  // 2 with "disableControl" in the register map, else 1 with "SensorPacketInfo", else 0.
  int SensorStreamKind() const;

  // ---- sample rate and clock regulation (ZqNetMicrophoneArrayGen2Timing.cpp) ----
  bool TimingSupported() const override;
  void SetTime(ZqTimestamp time) override;
  void SetRegulationEnabled(bool enabled) override;
  bool RegulationEnabled() const override;
  RegulationParameters GetRegulationParameters() const override;
  void RegulateTime() override;
  double GetSamplerate() const override;
  bool DynamicSamplerateSupported() const override;
  void AddTransitTime(ZqTimeInterval roundTrip) override;

  // ---- firmware upgrade and vitalizing (ZqNetMicrophoneArrayGen2Firmware.cpp) ----
  bool SupportsFirmwareUpgrade() const override;
  bool FirmwareUpgradeInProgress() const override;
  bool RequiresSingleArrayFirmwareUpgrade() const override;
  ZqMicrophoneArrayFirmware::Set ListAvailableFirmwares() const override;
  std::pair<bool, ZqMicrophoneArrayFirmware> RequiresFirmwareUpgrade() const override;
  void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> image,
                              ZqVersion requestedVersion) override;
  static void ZombieVitalize(ProgressFunction progress, bool legacy);

  // The record shared with the views and the camera.
  const std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl>& Impl() const { return mImpl; }

 private:
  std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> mImpl;
};

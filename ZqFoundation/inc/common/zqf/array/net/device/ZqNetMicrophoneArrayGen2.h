#pragma once

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>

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
  // True while PerformFirmwareUpgrade runs, from choosing the image until it returns or throws.
  bool FirmwareUpgradeInProgress() const override;
  bool RequiresSingleArrayFirmwareUpgrade() const override;
  // The releases of the array's type (of its fallback type for a fallback array; the newest of
  // every type when neither is known). Throws when the network sector cannot be read.
  ZqMicrophoneArrayFirmware::Set ListAvailableFirmwares() const override;
  // Whether the newest release of the array's type is above its firmware, and that release.
  std::pair<bool, ZqMicrophoneArrayFirmware> RequiresFirmwareUpgrade() const override;
  // Writes a firmware image into sectors 0 to 31 of the array's flash while the array is in
  // update mode, and leaves it there (rebooting is the caller's business). The image is `image`
  // when given (then `requestedVersion` must name a release of ListAvailableFirmwares, numbers
  // and, when it has one, description), else the listed release of `requestedVersion`, else the
  // newest release. Everything that can be checked is checked before the array is touched: the
  // version ("Firmware version not found"), the whole image and that it fits sectors 0 to 31 of
  // 256-byte blocks. Flash errors then throw at once and leave a partly written image. Blocks the
  // caller; `progress` may be empty. A second upgrade of the same array while one runs throws.
  void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> image,
                              ZqVersion requestedVersion) override;
  // Brings back an array that lost its product set-up and network settings: by broadcast on the
  // array network it rewrites the info sector ("NO-VIDURIVEV"), the network sector (10.0.0.201,
  // multicast 225.0.0.201) and makes the array start its fallback firmware ("P1" register map of
  // firmware 11.1.82, or 10.9.4 with `legacy`). Refuses, before anything is erased, unless
  // exactly one array answers on the array network, and throws when the register map lacks a
  // name it needs; the exchanges then count only that array's replies. The first failing erase,
  // write or register write is logged and thrown, and nothing after it is done. Blocks the caller
  // for at least 8 s; an empty `progress` throws std::bad_function_call.
  static void ZombieVitalize(ProgressFunction progress, bool legacy);
  // The releases for an array of `type` with `fallbackType` and `firmware`: those of the
  // fallback type for a fallback array ("NN", or "P1" with firmware 10.9), the newest of every
  // type (with allNewest) or none when the fallback type is empty or "NN".
  static ZqMicrophoneArrayFirmware::Set ListFirmwaresForArray(const std::string& type, const std::string& fallbackType,
                                                              const ZqVersion& firmware, bool allNewest);
  // The highest release of ListFirmwaresForArray without allNewest; the empty record without one.
  static ZqMicrophoneArrayFirmware GetNewestFirmware(const std::string& type, const std::string& fallbackType,
                                                     const ZqVersion& firmware);

  // The record shared with the views and the camera.
  const std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl>& Impl() const { return mImpl; }

 private:
  std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> mImpl;
};

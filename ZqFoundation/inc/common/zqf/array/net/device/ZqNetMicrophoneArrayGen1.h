#pragma once

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqNetMicrophoneArrayGen1_Impl;

// The device object of a generation-1 network array: its flash identity, description, Axis
// camera (host "10.0.0.10", port 2053) and audio stream. Construction reads the identity block
// and the camera calibration from flash (slow against a silent array: every attempt times out)
// and throws the description's errors; a lens that cannot be found leaves the camera without
// one (logged). The caches it fills are kept for the object's life; Reboot only marks the array
// for rediscovery, whose new object reads the flash again. At most one audio and one video
// stream handed out may be alive at a time: a second throws std::runtime_error "Array audio
// handle already created" or "Already created video stream". Any thread.
class ZqNetMicrophoneArrayGen1 : public ZqNetMicrophoneArray {
 public:
  explicit ZqNetMicrophoneArrayGen1(NetworkArrayInformation information);
  ~ZqNetMicrophoneArrayGen1() override;

  std::string GetArrayIdentifier() const override;
  ArrayInformation GetArrayInformation() const override;
  ArrayRuntimeInformation GetArrayRuntimeInformation() const override;
  const ArrayDescription& GetArrayDescription() const override;
  std::pair<bool, std::string> MissingStaticFields() const override;
  void Reboot() override;
  double GetSamplerate() const override;
  bool DynamicSamplerateSupported() const override;
  bool WaitForDeviceReady(int64_t timeoutMilliseconds) override;
  void StartStreaming() override;
  void StopStreaming() override;
  bool HasArrayAudioStream() const override;
  std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream() override;
  bool HasVideoCameraStream() const override;
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const override;
  std::shared_ptr<ZqVideoStream> CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) override;
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override;
  std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray() override;

  // The supported types and firmware versions (ZqMicrophoneArrayFirmware::
  // ListNetworkGen1SupportedVersions) by ascending type, article "unknown".
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();

  const std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl>& Impl() const { return mImpl; }

 private:
  std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> mImpl;
};

#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArrayFirmware.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ZqArrayAudioStream;
class ZqArraySensorStream;
class ZqColor;
class ZqDebugMicrophoneArray;
class ZqInputStream;
class ZqPositionStream;
class ZqProductionMicrophoneArray;
class ZqVideoCamera;
class ZqVideoStream;

// The one device interface of a microphone array, whatever its kind; held through shared
// pointers handed out by ZqMicrophoneArrayDiscovery. Every operation has a default here, so a
// driver overrides only what its hardware offers: capability questions answer false, list
// questions an empty list, the production and debug views an empty pointer, and every other
// operation raises APINotSupportedException "'<operation>' is not supported". Callers probe a
// capability before using the operations behind it. The base holds no state and may be called
// from any thread; whether overrides may be called concurrently is the driver's concern.
class ZqMicrophoneArray {
 public:
  class APINotSupportedException : public std::exception {
   public:
    explicit APINotSupportedException(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

   private:
    std::string mMessage;
  };

  // The static identity of an array.
  struct ArrayInformation {
    std::string identifier;  // the text GetArrayIdentifier returns
    std::string family;      // the driver family, e.g. "usb-gen1"
    std::string serialNumber;
    std::string articleNumber;
    std::string revisionNumber;
    ZqVersion firmwareVersion;
    ZqVersion staticConfigurationVersion;

    // Seven strings: "arrayIdentifier", "arrayFamily", "arraySerialNumber", "arrayArticleNumber",
    // "arrayRevisionNumber", "arrayFirmwareVersion", "arrayStaticConfigVersion"; the versions in
    // their full text form.
    ZqKeyValueList AsList() const;
  };

  struct ArrayRuntimeInformation {
    std::string identifier;

    // The single key "arrayIdentifier".
    ZqKeyValueList AsList() const;
  };

  // Clock difference in seconds, current transit time in seconds, normalised regulator adjustment.
  using RegulationParameters = std::tuple<double, double, double>;
  // A progress value and a status text.
  using ProgressFunction = std::function<void(double, const std::string&)>;

  virtual ~ZqMicrophoneArray() = default;

  virtual std::string GetArrayIdentifier() const;
  virtual ArrayInformation GetArrayInformation() const;
  virtual ArrayRuntimeInformation GetArrayRuntimeInformation() const;
  // Valid as long as the array.
  virtual const ArrayDescription& GetArrayDescription() const;
  // True and what is missing when fields of the stored static configuration are missing or
  // unusable. Default: false and an empty text.
  virtual std::pair<bool, std::string> MissingStaticFields() const;
  virtual bool FullRebootSupported() const;
  virtual void Reboot();
  virtual bool SupportsFirmwareUpgrade() const;
  virtual bool FirmwareUpgradeInProgress() const;
  virtual bool RequiresSingleArrayFirmwareUpgrade() const;
  virtual ZqMicrophoneArrayFirmware::Set ListAvailableFirmwares() const;
  // True when a firmware newer than the running one is available, and the newest one.
  virtual std::pair<bool, ZqMicrophoneArrayFirmware> RequiresFirmwareUpgrade() const;
  virtual void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> image,
                                      ZqVersion version);
  // The array takes part in time regulation.
  virtual bool TimingSupported() const;
  // The array serves one consumer at a time.
  virtual bool IsSingleConsumerArray() const;
  virtual void SetTime(ZqTimestamp time);
  virtual void SetRegulationEnabled(bool enabled);
  virtual bool RegulationEnabled() const;
  virtual RegulationParameters GetRegulationParameters() const;
  // One step of the array's clock regulation.
  virtual void RegulateTime();
  // Hertz.
  virtual double GetSamplerate() const;
  virtual bool DynamicSamplerateSupported() const;
  virtual std::vector<double> ListAvailableSamplerates() const;
  virtual void SetSamplerate(double samplerateHz);
  virtual bool HasLEDControl() const;
  // The flag's meaning is the driver's.
  virtual void SetLEDColor(ZqColor color, bool flag);
  // True when the device became ready within timeoutMilliseconds.
  virtual bool WaitForDeviceReady(int64_t timeoutMilliseconds);
  virtual void StartStreaming();
  virtual void StopStreaming();
  virtual bool HasArrayAudioStream() const;
  virtual std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream();
  virtual bool HasVideoCameraStream() const;
  virtual std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const;
  virtual std::shared_ptr<ZqVideoStream> CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera);
  virtual bool HasArraySensorStream() const;
  virtual std::shared_ptr<ZqArraySensorStream> CreateSensorStream();
  virtual bool HasPositionStream() const;
  virtual std::shared_ptr<ZqPositionStream> CreatePositionStream();
  // The production view (ZqProductionMicrophoneArray.h) and the debug view
  // (ZqDebugMicrophoneArray.h) of this array, made on request; they refer to the array and must
  // not outlive it. Default: an empty pointer, the array offers none.
  virtual std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray();
  virtual std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray();
  virtual bool HasDeviceStatusAndHealth() const;
  // JSON text.
  virtual std::string GetDeviceStatusAsJson() const;
  virtual void CheckArrayHealth() const;

  // The array types of every installed driver (ZqMicrophoneArrayDrivers): network arrays first,
  // then USB arrays, each in its own order, nothing removed or sorted.
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();
};

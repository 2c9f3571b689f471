#pragma once

#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqMipiVideoCameraDiscovery;
struct ZqUsbMicrophoneArrayGen1_Impl;

// The generation-1 microphone array reached over USB: the one concrete USB array, built over the
// array's protocol driver for every arrived device of the Morvane family.
//
// Everything the array knows lives in one shared state that its streams' error callbacks and its
// production and debug views reach as well; the array object itself holds nothing else. The
// array claims USB interface 0 (the data interface) while it lives.
//
// Errors: the driver's MvException and MvApiNotSupportedException and the USB layer's exceptions
// pass through unless an operation says otherwise; the array's own failures are std::runtime_error
// or ZqException with the texts given below.
//
// Threads: any operation may be called from any thread. The clock operations are made for the
// discovery's timing thread running RegulateTime while others stream; streams of one array are
// created from one thread at a time.
class ZqUsbMicrophoneArrayGen1 : public ZqUsbMicrophoneArray {
 public:
  // Claims the data interface, reads the device configuration (from the device, or from
  // OverriddenDeviceConfigPath when that is set) into the description, falling back to the
  // description "NN" of the device's firmware, serial and article number; makes the cameras and
  // repairs stored camera lenses of flagged units once (which reboots the array). Throws
  // std::runtime_error "Unsupported Vendor ID. Not a morvane device" for a device of another
  // class, and the failures of claiming the interface and of reading the timing override file;
  // a configuration that cannot be read is logged ("Failed to load device config: <error>").
  ZqUsbMicrophoneArrayGen1(std::shared_ptr<ZqMorvaneDevice> device, ZqMipiVideoCameraDiscovery& cameras);
  // Releases the data interface unless the device has left the bus; a failure is logged.
  ~ZqUsbMicrophoneArrayGen1() override;

  // One set of construction parameters per static configuration (ZqUsbStaticConfigurations.h),
  // named by the configuration: the internal ones, then the uploaded ones. Reads and deciphers
  // every file anew. Throws std::out_of_range when the program has no internal configuration,
  // and the file, cipher and archive errors of an internal one; an uploaded one that cannot be
  // read, is no zip archive or lacks "host-config.zip" is skipped with a warning.
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();

  // The device's USB label (MakeUsbDeviceLabel), made anew on every call.
  std::string GetArrayIdentifier() const override;
  // Family "usb-gen1" and the identity of the device version; firmware 0.0.0 while the device
  // reports that it upgrades. Read once, then kept until ResetArrayInformation.
  ArrayInformation GetArrayInformation() const override;
  ArrayRuntimeInformation GetArrayRuntimeInformation() const override;
  const ArrayDescription& GetArrayDescription() const override;
  // True and the reason when the array lacks static data it needs to be used; false with a text
  // when it only lacks calibrations; false and an empty text otherwise.
  std::pair<bool, std::string> MissingStaticFields() const override;
  bool FullRebootSupported() const override;
  // The device's reset: the device restarts and leaves the bus.
  void Reboot() override;
  bool SupportsFirmwareUpgrade() const override;
  bool FirmwareUpgradeInProgress() const override;
  bool RequiresSingleArrayFirmwareUpgrade() const override;

  // Firmware. Packages are the generation-1 USB packages of the protected resources
  // (ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares). A package suits this array when it is not
  // older than the device's minimum firmware version (known once GetArrayInformation ran), holds
  // an image for the array's FPGA part or USB product id, and FirmwareCompatible accepts it.
  // The packages that suit the array, ascending; empty unless the description has exactly one
  // FPGA component. Failures of reading a package reach the caller.
  ZqMicrophoneArrayFirmware::Set ListAvailableFirmwares() const override;
  // Whether the newest suitable package is newer than the running firmware, and that package
  // (version -1.-1.-1 and empty texts when none suits).
  std::pair<bool, ZqMicrophoneArrayFirmware> RequiresFirmwareUpgrade() const override;
  // Writes the firmware of `package` when given, else of the suitable package of `version`, or
  // of the newest suitable package for the default version -1.-1.-1. A given package must come
  // with its version and suit the array as a listed one does. `progress` (may be empty, then the
  // driver's callback is left alone) receives the driver's progress. The upgrade is bracketed by
  // two production-log entries ("Starting ..." and, once it succeeded, "Ended ...");
  // FirmwareUpgradeInProgress is true while it runs and false again once it ended, also after a
  // failure. Throws std::runtime_error "No FPGA part name in static config to identify which image
  // file in the firmware package to use." without exactly one FPGA component, "Firmware version
  // not found" when no suitable package has the version (or none suits), "Firmware version of the
  // package not given" and "Firmware package does not suit this array" for a given package,
  // "Firmware upgrade in progress." while another upgrade of the array runs, and the failures of
  // reading the package and of the upgrade. Blocks the caller for the whole upgrade.
  void PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> package,
                              ZqVersion version) override;
  // The rule table that pins some board revisions of some models to some firmware versions: false
  // when `articleNumber` begins with a row's prefix, `revisionNumber` contains one of its texts
  // and `version` fails its test; true for every other array.
  static bool FirmwareCompatible(const std::string& articleNumber, const std::string& revisionNumber,
                                 const ZqVersion& version);

  // Brings an array whose firmware no longer starts back to its factory-blank state: waits up to
  // 5 s for the array device on USB (with `targetLabel` only the device of that label, or the one
  // that took its place on the bus; see ZqUsbArrayRecovery), has the array discovery let go of it,
  // erases its flash, EEPROM and identification page and resets it. `progress` gets each step's fraction (0 to 1) and
  // text on the calling thread. Throws ZqException (kind NotFound) "No usb array was found" after the report "ERROR: no
  // usb array was found" when no matching array device shows up, and the USB, driver and production failures of the
  // steps; the steps after a failure are not done. Blocks the caller for at least 1 s.
  static void ZombieVitalize(std::function<void(double, std::string)> progress,
                             const std::string& targetLabel = std::string());

  // Clock. The device clock is reached only between StartStreaming() and StopStreaming().
  bool TimingSupported() const override;
  // Writes the device clock: `time` less the measured link delay, rounded to the nearest sample
  // of the current sample rate. Never throws a failure of the device write (logged instead);
  // throws the failures of reading the sample rate.
  void SetTime(ZqTimestamp time) override;
  void SetRegulationEnabled(bool enabled) override;
  // The regulation switch and streaming both on.
  bool RegulationEnabled() const override;
  // Mean clock error (seconds), link delay (seconds) and the trim normalised to 0..1.
  RegulationParameters GetRegulationParameters() const override;
  // One step of the clock regulator (about every 10 ms on the discovery's timing thread). Resets
  // the regulator when the trim leaves its range and reboots the array after ten resets in a
  // row. Throws the failures of the device clock read and trim write.
  void RegulateTime() override;

  // Sample rates in Hz: 44100, 22050 or 16537.5.
  // The rate the device streams at, read once after each change. Throws std::runtime_error
  // "Unknown samplerate" for a rate the array does not know.
  double GetSamplerate() const override;
  bool DynamicSamplerateSupported() const override;
  std::vector<double> ListAvailableSamplerates() const override;
  // Throws std::runtime_error "cannot change samplerate when there are consumers connected"
  // while an audio stream of this array lives, and "Unknown samplerate" for another rate.
  void SetSamplerate(double samplerateHz) override;

  bool HasLEDControl() const override;
  // `dark` switches the LED off; otherwise the colour, scaled by its alpha. Failures are logged
  // ("Failed to set led color"), never thrown.
  void SetLEDColor(ZqColor color, bool dark) override;

  // Asks the device every 10 ms until it is ready or `timeoutMilliseconds` have passed; at least
  // once. A failing query is logged and asked again.
  bool WaitForDeviceReady(int64_t timeoutMilliseconds) override;
  // StartStreaming(true), then the device-state reset where the device offers it, then the
  // device clock becomes reachable.
  void StartStreaming() override;
  // Prepares the USB interfaces (the streaming interface, isochronous transfers where the device
  // carries the current rate over them, otherwise the DMA buffers of bulk transfers) and, when
  // `start` is true, starts the device's streams.
  void StartStreaming(bool start);
  // Makes the device clock unreachable first, then stops the device's streams and releases the
  // streaming interface. Failures are logged, never thrown; nothing is sent to a device that has
  // left the bus.
  void StopStreaming() override;

  // Streams. The array keeps only weak references: the caller owns what it is given.
  bool HasArrayAudioStream() const override;
  // Switches the device's audio stream on and makes the stream over the audio endpoint. Throws
  // ZqException "Handle already created" while an audio stream of this array lives, the endpoint
  // texts ("Interface not claimed", "Zero endpoints available", "Could not find endpoint address
  // for audio endpoint", "No endpoint found for Audio API") and std::out_of_range without FPGA.
  std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream() override;
  bool HasVideoCameraStream() const override;
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const override;
  // The camera's own stream for a camera that is not internal; for an internal camera sets the
  // camera mode, switches the camera on and makes the primary stream, or a secondary stream of
  // the primary while that lives. Throws the endpoint texts (with "video endpoint" and "Video
  // API"), std::runtime_error "Missing value for stream format from morvane api" for a camera
  // mode of unknown format and std::out_of_range without FPGA.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) override;
  // An accelerometer, the device's sensor stream and no "disableSensorStream" in the platform's
  // settings folder.
  bool HasArraySensorStream() const override;
  // Throws ZqException "Sensor stream handle already created" while a sensor stream of this
  // array lives, the endpoint texts (with "sensor endpoint" and "sensor API") and
  // std::out_of_range without FPGA.
  std::shared_ptr<ZqArraySensorStream> CreateSensorStream() override;
  // A GPS receiver in the description, or the platform's position stream capability.
  bool HasPositionStream() const override;
  // Over the platform's GNSS receiver. Throws std::runtime_error when there is no position
  // stream or the platform makes no receiver.
  std::shared_ptr<ZqPositionStream> CreatePositionStream() override;
  // New views on every call; each refers to this array and must not outlive it.
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override;
  std::shared_ptr<ZqDebugMicrophoneArray> GetDebugMicrophoneArray() override;
  bool HasDeviceStatusAndHealth() const override;
  std::string GetDeviceStatusAsJson() const override;
  void CheckArrayHealth() const override;

  // The valid flag of the device version; a driver failure reading it gives false.
  bool VerifyUSBControllerBoot() const override;

  // Prepares the array for raw capture: waits up to 100 ms for the device (std::runtime_error
  // "device not ready for streaming"), StartStreaming(createStreams) and, when asked, creates and
  // at once releases every stream the array offers, which switches the device's streams on.
  void SetupForDebugging(bool createStreams);
  // Forgets the cached array information; the next GetArrayInformation reads the device.
  void ResetArrayInformation();

 private:
  std::shared_ptr<ZqUsbMicrophoneArrayGen1_Impl> mImpl;

  friend class ZqUsbProductionMicArrayGen1;
};

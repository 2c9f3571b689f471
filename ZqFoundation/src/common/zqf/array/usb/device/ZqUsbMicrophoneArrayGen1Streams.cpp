// The streams of a generation-1 USB array, its LED, its debugging set-up and the error handler
// of its streams.
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/usb/device/ZqUsbArrayAudioStreamGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoSecondaryStream.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/array/usb/device/ZqUsbSensorStreamGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace {

using Component = ArrayDescription::Component;

// The endpoint type codes the device reports for a stream, and the texts of its endpoint errors.
struct StreamKind {
  // The device numbers the same stream differently for each transfer type. Audio, for example, is
  // kind 2 over bulk and kind 8 over isochronous transfer.
  int32_t bulkCode;
  int32_t isoCode;
  const char* addressText;
  const char* endpointText;
};
constexpr StreamKind kAudio{2, 8, "Could not find endpoint address for audio endpoint",
                            "No endpoint found for Audio API"};
constexpr StreamKind kVideo{3, 9, "Could not find endpoint address for video endpoint",
                            "No endpoint found for Video API"};
constexpr StreamKind kSensor{4, 10, "Could not find endpoint address for sensor endpoint",
                             "No endpoint found for sensor API"};

// The endpoint of the streaming interface (1 where the device has one, else 0) whose address the
// device reports first for the stream's type code.
ZqUsbEndpoint ChooseEndpoint(ZqMorvaneDevice& device, const StreamKind& kind) {
  // Needs the interface set up by StartStreaming and reads its current alternate setting, so a
  // switch to isochronous transfer has to come first. The device names an address for the stream's
  // kind, and that address is then looked up among the USB endpoints. Each failure has its own
  // exception text.
  ZqUsbDevice& usb = *device.GetUsbDevice();
  const std::shared_ptr<ZqUsbInterface> interface = usb.GetInterface(device.HasDedicatedStreamingInterface() ? 1 : 0);
  if (!interface->claimed) throw ZqException("Interface not claimed");
  const std::vector<ZqUsbEndpoint>& endpoints = interface->endpoints.at(interface->alternateSetting);
  if (endpoints.empty()) throw ZqException("Zero endpoints available");
  // For video this is 9 when the device streams over isochronous transfer and 3 when it streams
  // over bulk.
  const int32_t code = device.IsStreamingOverIso() ? kind.isoCode : kind.bulkCode;
  std::optional<uint8_t> address;
  for (const MvEndpointInfo& info : device.GetEndpoints()) {
    if (info.kind == code) {
      address = info.address;
      break;
    }
  }
  if (!address) throw ZqException(kind.addressText);
  for (const ZqUsbEndpoint& endpoint : endpoints) {
    // The address must also exist in the active alternate setting. An address that the device
    // reports but the setting lacks ends in the exception below.
    if (endpoint.address == *address) return endpoint;
  }
  throw ZqException(kind.endpointText);
}

// Bulk endpoints get a default-constructed configuration. Only isochronous ones ask the platform
// for its settings.
ZqUsbIsoEndpointConfig IsoConfigFor(ZqMorvaneDevice& device, bool isochronous, const ZqUsbEndpoint& endpoint) {
  if (!isochronous) return ZqUsbIsoEndpointConfig{};
  return ZqPlatform::GetInstance()->GetMorvaneUsbIsoConfigurationForEndpoint(device.GetUsbDevice(), endpoint);
}

// Fills one entry of the sensor description. The part and instance ids, the type and the index go
// in through the initializer, and the remaining fields are assigned one by one.
ZqSensorStreamIndex LiveIndex(const Component& component, ZqSensorType type, uint8_t index, uint8_t contentId,
                              bool bigEndian, uint64_t dataSize, double aValue, double bValue, double defaultValue,
                              int64_t callbackByteA, int64_t callbackByteB) {
  ZqSensorStreamIndex entry{static_cast<uint16_t>(component.typeId), static_cast<uint16_t>(component.instanceId), type,
                            index};
  entry.live = true;
  entry.contentId = contentId;
  entry.bigEndian = bigEndian;
  entry.dataSize = dataSize;
  entry.aValue = aValue;
  entry.bValue = bValue;
  entry.defaultValue = defaultValue;
  entry.callbackByteA = callbackByteA;
  entry.callbackByteB = callbackByteB;
  return entry;
}

// The values the array's sensor packets carry, by component: scales of the sensors' raw
// readings and the content ids of their records.
std::set<ZqSensorStreamIndex> SensorIndexes(const ArrayDescription& description, ZqMorvaneDevice& device) {
  // The content ids do not overlap between sensor types: accelerometer axes use 1 to 3, gyro axes
  // 4 to 6, magnetometer axes 7 to 9, temperature 10 and the external inputs 11 and 12. A new
  // record needs an id outside these.
  std::set<ZqSensorStreamIndex> indexes;
  for (const Component& c : description.GetComponents(Component::Temperature)) {
    indexes.insert(
        LiveIndex(c, ZqSensorType::Temperature, 0, 10, true, 2, 0.0625, 25.0, -400.0, c.busAddress, c.deviceAddress));
  }
  for (const Component& c : description.GetComponents(Component::Gyro)) {
    for (uint8_t i = 0; i < 3; ++i) {
      // Axis i has content id 4 + i, so the third axis is 6. The scale is about 0.00748 per count,
      // which makes a raw reading of 16384 equal to 122.5.
      indexes.insert(LiveIndex(c, ZqSensorType::Gyro, i, static_cast<uint8_t>(4 + i), true, 2, 245.0 / 32768.0, 0.0,
                               0.0, c.busAddress, c.deviceAddress));
    }
  }
  for (const Component& c : description.GetComponents(Component::Accelerometer)) {
    for (uint8_t i = 0; i < 3; ++i) {
      // Content ids 1 to 3. A raw reading of 16384 scales to 1.0.
      indexes.insert(LiveIndex(c, ZqSensorType::Accelerometer, i, static_cast<uint8_t>(1 + i), true, 2, 1.0 / 16384.0,
                               0.0, 0.0, c.busAddress, c.deviceAddress));
    }
  }
  for (const Component& c : description.GetComponents(Component::Magnetometer)) {
    for (uint8_t i = 0; i < 3; ++i) {
      // The magnetometer's x axis points the other way.
      const double scale = (i == 0 ? -1.0 : 1.0) / 8192.0;
      // Content ids 7 to 9. A raw reading of 8192 scales to -1.0 on the first axis and to 1.0 on
      // the other two.
      indexes.insert(LiveIndex(c, ZqSensorType::Magnetometer, i, static_cast<uint8_t>(7 + i), true, 2, scale, 0.0, 0.0,
                               c.busAddress, c.deviceAddress));
    }
  }
  // This part also changes the device: each accepted input is switched on as its entry is added.
  // Calling SensorIndexes is therefore more than a lookup.
  if (device.HasRpmInputSupport()) {
    for (const Component& c : description.GetComponents(Component::GpioInput)) {
      const auto part = static_cast<uint16_t>(c.typeId);
      if (c.instanceId == 0) {
        device.EnableRpmInput(part, 0, 12);
        // External inputs differ from the sensors above: their values are 6 bytes long, not
        // big-endian and unscaled, and both callback bytes are 0. Both inputs use index 0 and are
        // told apart by instance and content id.
        indexes.insert(LiveIndex(c, ZqSensorType::ExternalInput, 0, 11, false, 6, 1.0, 0.0, 0.0, 0, 0));
      } else if (c.instanceId == 1) {
        device.EnableRpmInput(part, 1, 11);
        indexes.insert(LiveIndex(c, ZqSensorType::ExternalInput, 0, 12, false, 6, 1.0, 0.0, 0.0, 0, 0));
      } else {
        ZqPrintWarning("Ignoring external sensor with part/instance: %d/%d", static_cast<int>(c.typeId),
                       static_cast<int>(c.instanceId));
      }
    }
  }
  return indexes;
}

}  // namespace

// Takes a weak pointer because the error may arrive after the driver is gone. In that case it logs
// and returns without calling markForRemoval. The marker runs only when an attempted reset throws.
void HandleRingBufferError(const std::weak_ptr<ZqMorvaneDevice>& device, const std::function<void()>& markForRemoval,
                           const std::string& message) {
  ZqPrintWarning("Resetting array due to ring buffer error: %s", message.c_str());
  const std::shared_ptr<ZqMorvaneDevice> driver = device.lock();
  if (!driver) {
    ZqPrintError("Failed to reset array: morvane device is nullptr");
    return;
  }
  // A reset that fails leaves an array that cannot stream: it goes from the list of present
  // arrays, and comes back when the device does.
  try {
    // Reading the version is inside the try block too, so a device that cannot answer this is
    // treated like one whose reset failed.
    const MvVersion version = driver->GetDeviceVersion();
    ZqPrintWarning("Trigger reset on morvane device: %s", version.ToString().c_str());
    driver->Reset();
    return;
  } catch (const std::exception& e) {
    ZqPrintError("Failed to reset array: %s", e.what());
  } catch (...) {
    ZqPrintError("Failed to reset array: unknown failure");
  }
  // The callback may be empty, and an empty std::function throws when called.
  if (markForRemoval) markForRemoval();
}

bool ZqUsbMicrophoneArrayGen1::HasLEDControl() const { return GetMorvaneDevice()->HasRgbLedSupport(); }

// Failures are logged and swallowed, so a caller cannot tell from this method whether the colour
// was applied.
void ZqUsbMicrophoneArrayGen1::SetLEDColor(ZqColor color, bool dark) {
  try {
    if (dark) {
      // Dark sends zero for all channels and ignores the colour, while the first argument stays
      // true as in the normal case.
      GetMorvaneDevice()->SetRgbLedStatus(true, 0, 0, 0, 0);
      return;
    }
    // Alpha acts as brightness: it scales all three channels. Red 1.0 with alpha 0.5 gives 127.5,
    // which is cut to 127.
    const float scale = color.Alpha() * 255.0f;
    // Going through int64_t keeps the conversion from float defined for values beyond a byte. The
    // mask then keeps the low eight bits, so 255 stays 255 and 256 becomes 0.
    auto channel = [scale](float value) { return static_cast<uint8_t>(static_cast<int64_t>(value * scale) & 0xFF); };
    GetMorvaneDevice()->SetRgbLedStatus(true, channel(color.Red()), channel(color.Green()), channel(color.Blue()), 0);
  } catch (const std::exception&) {
    ZqPrintWarning("Failed to set led color");
  }
}

bool ZqUsbMicrophoneArrayGen1::HasArrayAudioStream() const { return true; }

// Allows one live audio stream per array. The impl keeps only a weak pointer, so the caller owns
// the stream, and a new one can be made once the old one is released.
std::shared_ptr<ZqArrayAudioStream> ZqUsbMicrophoneArrayGen1::CreateArrayAudioStream() {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  if (!impl.audioStream.expired()) throw ZqException("Handle already created");
  ZqMorvaneDevice& device = *impl.device;
  // Chosen before the device is told to stream audio, so a missing endpoint or an unclaimed
  // interface throws without having enabled anything.
  const ZqUsbEndpoint endpoint = ChooseEndpoint(device, kAudio);
  const Component fpga = impl.GetFpga();
  device.EnableAudioStreaming(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId));
  const bool isochronous = device.IsStreamingOverIso();
  // Collected in one structure so that the recorder sees exactly the values the stream is built
  // from.
  const ZqUsbGen1AudioStreamArguments arguments{device.GetUsbDevice(),
                                                endpoint,
                                                GetSamplerate(),
                                                isochronous,
                                                IsoConfigFor(device, isochronous, endpoint),
                                                impl.MakeRingBufferErrorCallback()};
  ZqScopedUsbGen1StreamRecorder::Record(arguments);
  auto stream =
      std::make_shared<ZqUsbArrayAudioStreamGen1>(arguments.device, arguments.endpoint, arguments.sampleRateHz,
                                                  arguments.isochronous, arguments.isoConfig, arguments.errorCallback);
  // From here until the stream is released, SetSamplerate and a second call of this method throw.
  impl.audioStream = stream;
  return stream;
}

bool ZqUsbMicrophoneArrayGen1::HasVideoCameraStream() const { return !GetVideoCameras().empty(); }

std::vector<std::shared_ptr<ZqVideoCamera>> ZqUsbMicrophoneArrayGen1::GetVideoCameras() const { return mImpl->cameras; }

std::shared_ptr<ZqVideoStream> ZqUsbMicrophoneArrayGen1::CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) {
  const auto internal = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(camera);
  // A camera that is not one of the array's internal type makes its own stream, and nothing on
  // this device is configured for it.
  if (!internal) return camera->CreateVideoStream(ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::H264, 0, 0});

  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  ZqMorvaneDevice& device = *impl.device;
  const Component fpga = impl.GetFpga();
  const Component component = internal->GetCameraComponent();
  const auto part = static_cast<uint16_t>(component.typeId);
  const auto instance = static_cast<uint16_t>(component.instanceId);

  // JPEG stays in force when the loop selects no mode: when the list is empty, or when it has
  // several modes and none is marked as default.
  BlockSourceFormat::FormatType inputFormat = BlockSourceFormat::Video::JPEG;
  const std::vector<MvCameraMode> modes = device.ListAvailableCameraModes(part);
  for (const MvCameraMode& mode : modes) {
    // A single mode is used even if it is not marked as default. With several, only default ones
    // pass, and if more than one is marked the last one set wins.
    if (!mode.isDefault && modes.size() != 1) continue;
    device.SetCameraMode(part, instance, mode);
    if (mode.format == 1) {
      inputFormat = BlockSourceFormat::Video::JPEG;
    } else if (mode.format == 2) {
      inputFormat = BlockSourceFormat::Video::RAW10;
    } else {
      // The mode has already been set on the device at this point, but no stream has been enabled
      // yet.
      throw std::runtime_error("Missing value for stream format from morvane api");
    }
  }
  // Devices with the toggle switch on this one camera by its own part and instance. Others enable
  // video as a whole through the FPGA component.
  if (device.HasSupportForMultiCameraToggle()) {
    device.ToggleCameraState(part, instance, MvToggleState::On);
  } else {
    device.EnableVideoStreaming(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId));
  }

  const ZqUsbEndpoint endpoint = ChooseEndpoint(device, kVideo);
  // The endpoint, the isochronous settings and the input format are handed to the camera before
  // CreateVideoStreamSpecific is called on it.
  internal->SetUsbEndpoint(endpoint);
  if (device.IsStreamingOverIso()) {
    internal->SetIsoEnabled(true);
    internal->SetUsbIsoEndpointConfig(IsoConfigFor(device, true, endpoint));
  }
  internal->SetCameraInputFormat(inputFormat);

  // One primary stream per array: while it lives, every camera's further stream reads from it.
  std::shared_ptr<ZqVideoStream> stream;
  // Locking gives a strong pointer, so the primary stream cannot disappear while the secondary one
  // is being made from it.
  if (const std::shared_ptr<ZqUsbInternalVideoStreamGen1> primary = impl.primaryVideoStream.lock()) {
    ++impl.secondaryStreamCounter;
    // The counter is raised first, so each secondary stream of this array gets a new number. It is
    // not lowered when a stream ends.
    stream = std::make_shared<ZqUsbInternalVideoSecondaryStream>(primary, impl.secondaryStreamCounter);
  } else {
    std::shared_ptr<ZqUsbInternalVideoStreamGen1> created =
        internal->CreateVideoStreamSpecific(BlockSourceFormat::Video::JPEG);
    // Only a weak reference is kept, so the primary stream lives as long as its users hold it.
    // After that the next call makes a new primary.
    impl.primaryVideoStream = created;
    stream = std::move(created);
  }
  // Matches the name anywhere in partName. It applies to primary and secondary streams alike.
  if (component.partName.find("OV9724") != std::string::npos) internal->SetupCameraImageCalculation(stream);
  return stream;
}

// Needs an accelerometer in the description, even if other sensors are present, and the device's
// support. A file named disableSensorStream in the settings directory turns the stream off.
bool ZqUsbMicrophoneArrayGen1::HasArraySensorStream() const {
  if (mImpl->description.GetComponents(Component::Accelerometer).empty()) return false;
  if (!GetMorvaneDevice()->HasSensorStream(false)) return false;
  std::error_code error;
  const std::filesystem::path marker =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "disableSensorStream";
  // The error_code overload does not throw on a file system error. It returns false then, so an
  // unreadable marker leaves the stream available.
  return !std::filesystem::exists(marker, error);
}

std::shared_ptr<ZqArraySensorStream> ZqUsbMicrophoneArrayGen1::CreateSensorStream() {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  if (!impl.sensorStream.expired()) throw ZqException("Sensor stream handle already created");
  ZqMorvaneDevice& device = *impl.device;
  // Must come before SensorIndexes, which switches on external inputs: if there is no usable
  // endpoint, the exception leaves them untouched.
  const ZqUsbEndpoint endpoint = ChooseEndpoint(device, kSensor);
  std::set<ZqSensorStreamIndex> indexes = SensorIndexes(impl.description, device);
  // Without a host context this is an empty calibration, so the stream is still made.
  const SensorCalibrationData calibration = impl.LookUpSensorCalibration();
  auto description = std::make_shared<SensorDescription>(std::move(indexes), calibration.GetList(), impl.description);
  const Component fpga = impl.GetFpga();
  device.EnableSensorStreaming(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId));
  const bool isochronous = device.IsStreamingOverIso();
  const ZqUsbGen1SensorStreamArguments arguments{device.GetUsbDevice(), endpoint,
                                                 IsoConfigFor(device, isochronous, endpoint), isochronous,
                                                 impl.MakeRingBufferErrorCallback()};
  ZqScopedUsbGen1StreamRecorder::Record(arguments);
  auto stream =
      std::make_shared<ZqUsbSensorStreamGen1>(arguments.device, arguments.endpoint, std::move(description),
                                              arguments.isoConfig, arguments.isochronous, arguments.errorCallback);
  // Weak like audioStream: it blocks a second sensor stream only while the first one is alive.
  impl.sensorStream = stream;
  return stream;
}

bool ZqUsbMicrophoneArrayGen1::HasPositionStream() const {
  // Either source is enough: a GPS component in the array or position support in the platform.
  if (!mImpl->description.GetComponents(Component::Gps).empty()) return true;
  return ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::PositionStream);
}

std::shared_ptr<ZqPositionStream> ZqUsbMicrophoneArrayGen1::CreatePositionStream() {
  if (!HasPositionStream()) {
    throw std::runtime_error(
        "ZqUsbMicrophoneArrayGen1::CreatePositionStream() No Position stream avaiable. Probe with HasPositionStream() "
        "before calling.");
  }
  // The receiver comes from the platform even when the array lists a GPS component.
  // HasPositionStream can therefore be true and the receiver still be null, which is why it is
  // checked separately.
  std::unique_ptr<ZqGnssDevice> receiver = ZqPlatform::GetInstance()->CreateGnssDevice();
  if (!receiver) {
    throw std::runtime_error(
        "ZqUsbMicrophoneArrayGen1::CreatePositionStream() ZqPlatform::GetGnssDevice() returned a nullptr.");
  }
  return std::make_shared<ZqPositionStream>(std::move(receiver));
}

// Waits up to about 100 ms for the device. With createStreams false, the interfaces are prepared
// but the device is not told to start. The overload used here does not set timingActive.
void ZqUsbMicrophoneArrayGen1::SetupForDebugging(bool createStreams) {
  if (!WaitForDeviceReady(100)) throw std::runtime_error("device not ready for streaming");
  StartStreaming(createStreams);
  if (!createStreams) return;
  // Each stream goes at once: making it has configured the device and switched its stream on.
  if (HasArrayAudioStream()) CreateArrayAudioStream();
  if (HasVideoCameraStream()) {
    // The returned stream is dropped on each pass, so unless someone else holds a primary stream,
    // each internal camera gets one of its own instead of a secondary.
    for (const std::shared_ptr<ZqVideoCamera>& camera : GetVideoCameras()) CreateVideoStream(camera);
  }
  if (HasArraySensorStream()) CreateSensorStream();
}

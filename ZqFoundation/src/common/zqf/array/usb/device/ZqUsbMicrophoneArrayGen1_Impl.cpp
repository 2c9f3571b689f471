// The shared state of a generation-1 USB array: its host-context cache with the calibration
// lookups, and the recorder of the streams it makes.
#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <utility>

namespace {

// Process-wide and null while nothing records. The pointer is not owning: a recorder has to
// outlive the stream creation it observes.
std::atomic<ZqScopedUsbGen1StreamRecorder*> gRecorder{nullptr};

}  // namespace

ZqUsbMicrophoneArrayGen1_Impl::ZqUsbMicrophoneArrayGen1_Impl(std::shared_ptr<ZqMorvaneDevice> driver,
                                                             ZqMipiVideoCameraDiscovery& discovery,
                                                             std::function<void()> removalMarker)
    : device(std::move(driver)), mipiCameras(discovery), markForRemoval(std::move(removalMarker)) {
  regulator.Reset();
}

std::function<void(std::string)> ZqUsbMicrophoneArrayGen1_Impl::MakeRingBufferErrorCallback() const {
  // Captures a weak driver pointer and a copy of the marker, but not this object. A stream holding
  // the callback thus neither keeps the driver alive nor depends on the impl still existing.
  return [driver = std::weak_ptr<ZqMorvaneDevice>(device), marker = markForRemoval](std::string message) {
    HandleRingBufferError(driver, marker, message);
  };
}

// Does not lock: the caller must hold hostContextMutex, as the three lookups do. Only a block that
// was found is kept, so a device without a host context is asked again on the next call.
std::shared_ptr<ZqDataBlock> ZqUsbMicrophoneArrayGen1_Impl::GetCachedHostContext() {
  if (hostContextCache) return hostContextCache;
  if (device->HasHostContext()) {
    hostContextCache = device->GetHostContext();
    return hostContextCache;
  }
  hostContextCache.reset();
  return nullptr;
}

std::shared_ptr<const ZqAudioCalibration> ZqUsbMicrophoneArrayGen1_Impl::LookUpAudioCalibration() {
  std::lock_guard<std::mutex> lock(hostContextMutex);
  const std::shared_ptr<ZqDataBlock> block = GetCachedHostContext();
  if (!block) return nullptr;
  // The raw block is cached but the parsed result is not, so each call parses it again.
  return ZqMorvaneHostContext(block).GetAudioCalibration();
}

// The first successful call parses the lenses of all cameras, and later calls pick from that list.
// The serial matters only to the call that fills it.
std::shared_ptr<const CameraLens> ZqUsbMicrophoneArrayGen1_Impl::LookUpCameraCalibration(std::size_t index,
                                                                                         const std::string& serial) {
  std::lock_guard<std::mutex> lock(hostContextMutex);
  if (!cameraCalibrationCache.empty()) {
    // With two cached lenses, index 1 gives the second and index 2 gives null. The warning below
    // appears only on the call that parsed the list.
    return index < cameraCalibrationCache.size() ? cameraCalibrationCache[index] : nullptr;
  }
  const std::shared_ptr<ZqDataBlock> block = GetCachedHostContext();
  if (!block) return nullptr;
  // An empty result looks the same as an unfilled cache, so the next call parses again.
  cameraCalibrationCache = ZqMorvaneHostContext(block).GetCameraCalibration(serial);
  if (index < cameraCalibrationCache.size()) return cameraCalibrationCache[index];
  ZqPrintWarning("No calibration data for camera with index %d", static_cast<int>(index));
  return nullptr;
}

SensorCalibrationData ZqUsbMicrophoneArrayGen1_Impl::LookUpSensorCalibration() {
  std::lock_guard<std::mutex> lock(hostContextMutex);
  const std::shared_ptr<ZqDataBlock> block = GetCachedHostContext();
  // The result is returned by value, so a missing host context shows as an empty list and not as
  // null.
  if (!block) return SensorCalibrationData(ZqKeyValueList());
  return ZqMorvaneHostContext(block).GetSensorCalibration();
}

// Returns a copy and does not load anything: the list is empty until LookUpCameraCalibration has
// filled it.
std::vector<std::shared_ptr<const CameraLens>> ZqUsbMicrophoneArrayGen1_Impl::GetCameraCalibrationCache() {
  std::lock_guard<std::mutex> lock(hostContextMutex);
  return cameraCalibrationCache;
}

ArrayDescription::Component ZqUsbMicrophoneArrayGen1_Impl::GetFpga() const {
  // Takes the first FPGA component. A description without one makes at() throw, and this reaches
  // the start, rate and stream methods that need its ids.
  return description.GetComponents(ArrayDescription::Component::Fpga).at(0);
}

std::string ZqUsbMicrophoneArrayGen1_Impl::GetLabel() const { return MakeUsbDeviceLabel(*device->GetUsbDevice()); }

ZqScopedUsbGen1StreamRecorder::ZqScopedUsbGen1StreamRecorder() {
  ZqScopedUsbGen1StreamRecorder* expected = nullptr;
  // The exchange succeeds only if no recorder is installed, so of two threads constructing one at
  // once, exactly one wins.
  if (!gRecorder.compare_exchange_strong(expected, this)) {
    throw std::logic_error("ZqScopedUsbGen1StreamRecorder: another recorder is in place");
  }
}

// Can clear the pointer without comparing it: a constructor that threw never gets its destructor
// run, so only the installed recorder arrives here.
ZqScopedUsbGen1StreamRecorder::~ZqScopedUsbGen1StreamRecorder() { gRecorder = nullptr; }

std::vector<ZqUsbGen1AudioStreamArguments> ZqScopedUsbGen1StreamRecorder::AudioStreams() const {
  // Copies under the lock, so the caller's list does not change while further streams are
  // recorded.
  std::lock_guard<std::mutex> lock(mMutex);
  return mAudio;
}

std::vector<ZqUsbGen1SensorStreamArguments> ZqScopedUsbGen1StreamRecorder::SensorStreams() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSensor;
}

void ZqScopedUsbGen1StreamRecorder::Record(const ZqUsbGen1AudioStreamArguments& arguments) {
  // Does nothing when no recorder is installed, which lets the stream factories call it
  // unconditionally.
  if (ZqScopedUsbGen1StreamRecorder* recorder = gRecorder.load()) {
    std::lock_guard<std::mutex> lock(recorder->mMutex);
    recorder->mAudio.push_back(arguments);
  }
}

void ZqScopedUsbGen1StreamRecorder::Record(const ZqUsbGen1SensorStreamArguments& arguments) {
  if (ZqScopedUsbGen1StreamRecorder* recorder = gRecorder.load()) {
    std::lock_guard<std::mutex> lock(recorder->mMutex);
    // Stored in the order of the calls, and before the stream is constructed, so an entry remains
    // even if that construction throws.
    recorder->mSensor.push_back(arguments);
  }
}

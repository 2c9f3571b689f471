// Sample rates, readiness and the start and stop of streaming of a generation-1 USB array.
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using Buffer = MvDmaBufferConfig::MvEndpointDmaBuffer;

// Also the granularity of the timeout in WaitForDeviceReady, which tests the elapsed time only
// after a full pause.
constexpr std::chrono::milliseconds kReadyPollInterval{10};
constexpr uint8_t kUsb3BurstLength = 8;

// The sample rates of the device's codes.
std::optional<double> RateOfCode(MvAudioSampleRate code) {
  // A code outside the three cases falls through to the empty result. GetSamplerate turns that
  // into an exception, while ListAvailableSamplerates leaves the code out of its list.
  switch (code) {
    case MvAudioSampleRate::Rate44100Hz:
      return 44100.0;
    case MvAudioSampleRate::Rate22050Hz:
      return 22050.0;
    case MvAudioSampleRate::Rate16537Hz:
      return 16537.5;
  }
  return std::nullopt;
}

// Arrays with an isochronous interface whose rates are those of bulk transfer.
bool HasBulkSampleRates(const std::string& serial) {
  // Matches the fifteen serials from QRD-910IP-00000 to QRD-910IP-00014. The comparison covers the
  // whole text, so QRD-910IP-00015 or a serial without the zero padding does not match.
  for (int number = 0; number <= 14; ++number) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "QRD-910IP-%05d", number);
    if (serial == expected) return true;
  }
  return false;
}

// Skips an interface that is not claimed, so callers may pass interface 0 without knowing whether
// this process holds it.
void ClearHaltsIfClaimed(ZqUsbDevice& usb, uint8_t number) {
  const std::shared_ptr<ZqUsbInterface> interface = usb.GetInterface(number);
  if (interface->claimed) usb.ClearInterfaceHalts(interface->number);
}

}  // namespace

// Answers from impl.sampleRateHz when it is positive and otherwise asks the device and stores the
// answer. Zero stands for "not known", which is how SetSamplerate forces a new query. An unknown
// code throws and leaves the cache as it was.
double ZqUsbMicrophoneArrayGen1::GetSamplerate() const {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  {
    // The lock ends with this block, so cacheMutex is not held during the device query below.
    std::lock_guard<std::mutex> lock(impl.cacheMutex);
    if (impl.sampleRateHz > 0) return impl.sampleRateHz;
  }
  const ArrayDescription::Component fpga = impl.GetFpga();
  const std::optional<double> rate = RateOfCode(
      impl.device->GetAudioSampleRate(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId)));
  if (!rate) throw std::runtime_error("Unknown samplerate");
  std::lock_guard<std::mutex> lock(impl.cacheMutex);
  impl.sampleRateHz = *rate;
  return *rate;
}

bool ZqUsbMicrophoneArrayGen1::DynamicSamplerateSupported() const { return true; }

std::vector<double> ZqUsbMicrophoneArrayGen1::ListAvailableSamplerates() const {
  // The list depends on the serial number and not on the interface in use: the listed serials ask
  // for the bulk rates, other arrays for the isochronous ones.
  const MvStreamingInterfaceType type = HasBulkSampleRates(GetArrayInformation().serialNumber)
                                            ? MvStreamingInterfaceType::Bulk
                                            : MvStreamingInterfaceType::Iso;
  std::vector<double> rates;
  for (const MvAudioSampleRate code : mImpl->device->GetAvailableSampleRates(type)) {
    if (const std::optional<double> rate = RateOfCode(code)) rates.push_back(*rate);
  }
  return rates;
}

void ZqUsbMicrophoneArrayGen1::SetSamplerate(double samplerateHz) {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  // audioStream is a weak pointer, so this holds as soon as the last owner of the audio stream
  // lets go. A stream is given its rate when it is made, and a change under it would leave it with
  // the old one.
  if (!impl.audioStream.expired()) {
    throw std::runtime_error("cannot change samplerate when there are consumers connected");
  }
  MvAudioSampleRate code;
  // Exact comparison works because all three rates are exactly representable as doubles. A rounded
  // value such as 16537.0 is rejected.
  if (samplerateHz == 44100.0) {
    code = MvAudioSampleRate::Rate44100Hz;
  } else if (samplerateHz == 22050.0) {
    code = MvAudioSampleRate::Rate22050Hz;
  } else if (samplerateHz == 16537.5) {
    code = MvAudioSampleRate::Rate16537Hz;
  } else {
    throw std::runtime_error("Unknown samplerate");
  }
  const ArrayDescription::Component fpga = impl.GetFpga();
  impl.device->SetAudioSampleRate(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId), code);
  std::lock_guard<std::mutex> lock(impl.cacheMutex);
  // Clears the cache instead of storing samplerateHz, so the next GetSamplerate reports what the
  // device says it runs at.
  impl.sampleRateHz = 0.0;
}

// Polls at least once, even with a timeout of zero. A driver exception counts as "not ready yet":
// it is logged and polling goes on until the time is up.
bool ZqUsbMicrophoneArrayGen1::WaitForDeviceReady(int64_t timeoutMilliseconds) {
  const int64_t start = ZqMonotonicClock::NowNanoseconds();
  for (;;) {
    try {
      if (mImpl->device->IsReadyForStreaming()) return true;
    } catch (const ZqMorvaneDevice::MvException& e) {
      ZqPrintError("%s: Waiting for device to be ready failed because: %s",
                   "virtual bool ZqUsbMicrophoneArrayGen1::WaitForDeviceReady(int64_t)", e.what());
    }
    ZqMonotonicClock::SleepFor(kReadyPollInterval);
    // The clock counts nanoseconds, so a timeout of 100 ms is compared as 100000000.
    if (ZqMonotonicClock::NowNanoseconds() - start >= timeoutMilliseconds * 1000000) return false;
  }
}

// Timing access is enabled last, after the stream has started and the device state has been reset.
// If either step throws, timingActive keeps its earlier value.
void ZqUsbMicrophoneArrayGen1::StartStreaming() {
  StartStreaming(true);
  if (mImpl->device->HasDeviceStateReset()) mImpl->device->ResetDeviceState();
  std::lock_guard<std::mutex> lock(mImpl->deviceMutex);
  mImpl->timingActive = true;
}

// Prepares the USB side and, if start is true, starts the device. The stream factories depend on
// the preparation, because ChooseEndpoint refuses an interface that is not claimed.
void ZqUsbMicrophoneArrayGen1::StartStreaming(bool start) {
  ZqMorvaneDevice& device = *mImpl->device;
  ZqUsbDevice& usb = *device.GetUsbDevice();
  if (device.HasDedicatedStreamingInterface()) {
    ClearHaltsIfClaimed(usb, 0);
    // Interface 1 is the one ChooseEndpoint picks for such devices. It is claimed before its halts
    // are cleared.
    const std::shared_ptr<ZqUsbInterface> streaming = usb.GetInterface(1);
    usb.ClaimInterface(streaming);
    usb.ClearInterfaceHalts(streaming->number);
  }
  if (device.HasIsoInterface()) {
    if (device.SupportsIsoThroughput()) {
      ZqPrintMessage("Switching to iso USB interface.");
      device.SwitchToIsoInterface();
      // Halts are cleared again here because the switch comes after the first clearing, which runs
      // only for devices with a dedicated streaming interface.
      ClearHaltsIfClaimed(usb, 0);
    } else {
      ZqPrintMessage(
          "Array has iso USB interface, but it's not supported on this array. Sticking with bulk USB interface.");
    }
  } else {
    ZqPrintMessage("Sticking with bulk USB interface.");
    if (device.HasDmaBufferConfig()) {
      // Sent only on the bulk path and before the device is started below. There is one buffer
      // list for each USB speed, with four entries in each.
      MvDmaBufferConfig config;
      config.SetUsb3Buffers({Buffer(16, 10, MvUsbSpeedSuper), Buffer(7, 4, MvUsbSpeedSuper),
                             Buffer(1, 2, MvUsbSpeedSuper), Buffer(1, 2, MvUsbSpeedSuper)});
      config.SetUsb3BurstLength(kUsb3BurstLength);
      config.SetUsb2Buffers({Buffer(64, 4, MvUsbSpeedHigh), Buffer(31, 4, MvUsbSpeedHigh), Buffer(2, 1, MvUsbSpeedHigh),
                             Buffer(2, 1, MvUsbSpeedHigh)});
      device.SetDmaBufferConfig(config);
    }
  }
  if (start) {
    const ArrayDescription::Component fpga = mImpl->GetFpga();
    device.StartStreaming(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId));
  }
}

void ZqUsbMicrophoneArrayGen1::StopStreaming() {
  static constexpr const char* kSignature = "virtual void ZqUsbMicrophoneArrayGen1::StopStreaming()";
  {
    // From here on no clock access reaches the device.
    std::lock_guard<std::mutex> lock(mImpl->deviceMutex);
    // Cleared before the device is touched, and also when it is already disconnected, since the
    // early return comes later.
    mImpl->timingActive = false;
  }
  ZqMorvaneDevice& device = *mImpl->device;
  const std::shared_ptr<ZqUsbDevice> usb = device.GetUsbDevice();
  if (usb->IsDisconnected()) return;
  // Stopping and releasing have separate try blocks, so a failed stop command still lets interface
  // 1 be released. Failures are logged and not passed on to the caller.
  try {
    const ArrayDescription::Component fpga = mImpl->GetFpga();
    device.StopStreaming(static_cast<uint16_t>(fpga.typeId), static_cast<uint16_t>(fpga.instanceId));
  } catch (const std::exception& e) {
    ZqPrintWarning("%s: Take down of stream gave exception: %s", kSignature, e.what());
  }
  try {
    if (device.HasDedicatedStreamingInterface()) {
      const std::shared_ptr<ZqUsbInterface> streaming = usb->GetInterface(1);
      // Testing the claim makes a repeated stop, or a stop without a start, skip the release.
      if (streaming->claimed) usb->ReleaseInterface(streaming);
    }
  } catch (const std::exception& e) {
    ZqPrintWarning("%s: Take down of stream gave exception: %s", kSignature, e.what());
  }
}

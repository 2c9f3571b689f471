#include <zqf/input/array/usb/ZqUsbArrayAudioStreamGen1.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>

struct ZqUsbArrayAudioStreamGen1_Impl {
  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  double sampleRateHz = 0;
  bool isochronous = false;
  ZqUsbIsoEndpointConfig isoConfig;
  ZqUsbArrayAudioStreamGen1::ErrorCallback errorCallback;
};

ZqUsbArrayAudioStreamGen1::ZqUsbArrayAudioStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                                                     double sampleRateHz, bool isochronous,
                                                     ZqUsbIsoEndpointConfig isoConfig, ErrorCallback errorCallback)
    : mImpl(std::make_shared<ZqUsbArrayAudioStreamGen1_Impl>()) {
  mImpl->device = std::move(device);
  mImpl->endpoint = endpoint;
  mImpl->sampleRateHz = sampleRateHz;
  mImpl->isochronous = isochronous;
  mImpl->isoConfig = isoConfig;
  mImpl->errorCallback = std::move(errorCallback);
}

ZqUsbArrayAudioStreamGen1::~ZqUsbArrayAudioStreamGen1() = default;

BlockSourceFormat::FormatType ZqUsbArrayAudioStreamGen1::GetAudioFormat() const {
  return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
}

double ZqUsbArrayAudioStreamGen1::GetSampleRate() const { return mImpl->sampleRateHz; }

void ZqUsbArrayAudioStreamGen1::SetupStream(AudioBlockParameters) { throw ZqException("SetupStream"); }

void ZqUsbArrayAudioStreamGen1::TeardownStream() {}

bool ZqUsbArrayAudioStreamGen1::ReadNextAudioBlock() { throw ZqException("Streams are not configured, aborting"); }

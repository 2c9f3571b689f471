#pragma once

#include <zqf/input/array/ZqArrayAudioStream.h>
#include <zqf/input/usb/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <string>

class ZqUsbDevice;
struct ZqUsbArrayAudioStreamGen1_Impl;

// The audio stream of a generation-1 USB array: reads the audio endpoint (bulk transfers on a
// poll thread, or isochronous transfers driven by the USB layer) into a ring buffer of one
// second, cuts it into checked packets and timestamped blocks of interleaved signed 16-bit
// samples on its read thread, and publishes the finished blocks one at a time from
// ReadNextAudioBlock.
class ZqUsbArrayAudioStreamGen1 : public ZqArrayAudioStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  // Starts nothing. `errorCallback` is told when ring reads keep timing out.
  ZqUsbArrayAudioStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint, double sampleRateHz,
                            bool isochronous, ZqUsbIsoEndpointConfig isoConfig, ErrorCallback errorCallback);
  ~ZqUsbArrayAudioStreamGen1() override;

  BlockSourceFormat::FormatType GetAudioFormat() const override;
  double GetSampleRate() const override;
  void SetupStream(AudioBlockParameters parameters) override;
  void TeardownStream() override;
  bool ReadNextAudioBlock() override;

 private:
  std::shared_ptr<ZqUsbArrayAudioStreamGen1_Impl> mImpl;
};

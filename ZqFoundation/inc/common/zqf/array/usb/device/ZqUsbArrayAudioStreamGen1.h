#pragma once

#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <string>

class ZqUsbDevice;
struct ZqUsbArrayAudioStreamGen1_Impl;

// The audio stream of a generation-1 USB array: reads the audio endpoint (bulk transfers on a
// poll thread "USBAudioPoll", or isochronous transfers driven by the USB layer) into a ring
// buffer of one second, cuts it into checked packets and timestamped blocks of interleaved
// signed 16-bit samples on its read thread "InternalUSBThread" (ZqUsbAudioBlockAssembler), and
// publishes the finished blocks one at a time from ReadNextAudioBlock. At most 100 finished
// blocks wait; beyond that the 10 oldest are dropped. Trouble is logged with the device's USB
// label: packet loss as "AUDIO Packet loss: <label>->EP:<n> : <reason>" (not the first one of the
// stream's life), failed transfers by the poll thread, which goes on until teardown.
//
// Calling order for the owner, from one thread: SetupStream, ReadNextAudioBlock repeatedly,
// TeardownStream; set-up may follow teardown again.
class ZqUsbArrayAudioStreamGen1 : public ZqArrayAudioStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  // Starts nothing. `errorCallback` is called on the read thread with "Too many AUDIO read ring
  // buffer errors, <label>" from the fourth ring read in a row that timed out (2 s each) within
  // 5 s of the previous one, and again for every further one.
  ZqUsbArrayAudioStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint, double sampleRateHz,
                            bool isochronous, ZqUsbIsoEndpointConfig isoConfig, ErrorCallback errorCallback);
  // Tears the stream down first when the owner has not.
  ~ZqUsbArrayAudioStreamGen1() override;

  // "ArrayAudioPcmSignedInt16".
  BlockSourceFormat::FormatType GetAudioFormat() const override;
  // The constructor's rate, Hz.
  double GetSampleRate() const override;
  // Allocates the ring and starts the threads (or the isochronous transfers) for blocks of
  // `parameters.samplesPerChannel` sample sets (a multiple of 4) of `parameters.channelCount`
  // channels; does nothing while the stream runs. Throws ZqException "Invalid stream
  // parameters" for other shapes, and the USB layer's errors of the isochronous set-up.
  void SetupStream(AudioBlockParameters parameters) override;
  // Stops and joins the threads or tears down the isochronous transfers; blocks not yet read
  // stay queued. Does nothing when not set up.
  void TeardownStream() override;
  // Publishes the oldest finished block on the calling thread and returns true, or returns false
  // when none came within 10 ms. Throws ZqException "Streams are not configured, aborting" when
  // the stream does not run.
  bool ReadNextAudioBlock() override;

  // The sample sets that the drift correction repeated and skipped since the last set-up
  // (statistics and tests); any thread.
  ZqUsbAudioSampleSetCorrections GetSampleSetCorrections() const;

 private:
  void InternalUsbReadThread();

  std::shared_ptr<ZqUsbArrayAudioStreamGen1_Impl> mImpl;
};

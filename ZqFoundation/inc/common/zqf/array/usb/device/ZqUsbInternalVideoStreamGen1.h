#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqUsbDevice;
class ZqVideoCamera;
struct ZqUsbInternalVideoStreamGen1_Impl;

// The waits and the clock of an internal camera's stream; tests shorten them.
struct ZqUsbInternalVideoStreamTiming {
  // How long a ring read waits for its bytes, and how long the poll thread pauses after an error.
  std::chrono::microseconds ringWait = std::chrono::seconds(2);
  std::chrono::microseconds pollErrorWait = std::chrono::seconds(2);
  // Times the ring time-out window; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
};

// The primary video stream of the cameras built into a generation-1 USB array: the bytes of the
// array's video endpoint, received by 16384-byte bulk reads on the "USBVideoPoll" thread or by
// isochronous transfers into a 10 MiB receive ring, and the pictures that ReadNextVideoFrame
// assembles from them (ZqUsbInternalVideoFrameAssembler), always JPEG files. Camera index 0 is
// published on the stream itself, indices 1 and 2 on its substreams, which secondary streams
// (ZqUsbInternalVideoSecondaryStream) offer.
//
// Reception never throws to the consumer: the poll thread logs and retries (a disconnected
// device every 2 s, other errors with a 2 s back-off and "Too many video errors : %d" at the
// eleventh within 60 s). A read that waits longer than 2 s logs a time-out; every third in a row
// sets the camera's mode again, and from the fourth within 5 s of each other on the status
// callback is called (on the reading thread).
//
// Threads: SetupStream, TeardownStream and ReadNextVideoFrame come from the consumer's thread;
// TeardownStream ends a read that waits. Frame consumers run on the reading thread. The camera
// must outlive the stream; the stream is torn down when it goes while streaming.
class ZqUsbInternalVideoStreamGen1 : public ZqVideoStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;
  using FrameReadyFunction = ZqVideoStream::FrameReadyFunction;

  // Starts nothing. `camera` (whose mode is set again after time-outs) may be null. Throws
  // std::runtime_error "Unknown input format type" unless `inputFormat` is JPEG or RAW10.
  ZqUsbInternalVideoStreamGen1(ZqVideoCamera* camera, std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                               ZqUsbIsoEndpointConfig isoConfig, BlockSourceFormat::FormatType inputFormat,
                               bool isoEnabled, ErrorCallback errorCallback,
                               ZqUsbInternalVideoStreamTiming timing = {});
  ~ZqUsbInternalVideoStreamGen1() override;

  // A new ring and the transfers; ZqException "Stream already setup" while streaming. Failures
  // of the isochronous set-up pass through and leave the stream streaming (tear it down).
  void SetupStream() override;
  // Stops the transfers (joins the poll thread); ZqException "Stream not configured" when not
  // streaming.
  void TeardownStream() override;

  // Blocks until a picture is published, then true (see ZqUsbInternalVideoFrameAssembler).
  bool ReadNextVideoFrame() override;
  bool HasPreciseTimeInformation() const override { return true; }

  // Index 0 the stream itself, 1 and 2 the substreams; std::out_of_range "array::at" otherwise.
  ZqConnection ConnectToSubstreamVideoFrameReady(unsigned int index, FrameReadyFunction consumer);
  void PublishSubstreamVideoFrame(int index, ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame);

  // The stream's frames: JPEG, whatever the camera delivers.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  // What the camera delivers.
  BlockSourceFormat::FormatType GetInputFormat() const { return mInputFormat; }
  ZqUsbEndpoint GetEndpoint() const;
  bool IsIsochronous() const;
  // Used only with isochronous transfers.
  ZqUsbIsoEndpointConfig GetIsoConfig() const;
  const ErrorCallback& GetErrorCallback() const;
  // The USB label of the array's device.
  std::string GetDeviceIdentifier() const;
  // "Internal camera chip".
  std::string GetDeviceName() const;

 private:
  const BlockSourceFormat::FormatType mInputFormat;
  std::shared_ptr<ZqUsbInternalVideoStreamGen1_Impl> mImpl;
};

#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ZqV4l2DeviceAccess;
struct ZqUsbVideoStreamImpl;

// The JPEG pictures of a USB camera's V4L2 capture node. A capture thread of the stream takes
// the device's pictures as they come into a queue that never holds more than half a second of
// them; each read hands the oldest one on. A motion-JPEG capture keeps its pictures as they are;
// a YUYV capture has each picture encoded as a JPEG (4:2:2, quality 0.8, video-range samples
// stretched to the full range JPEG uses). Before capturing, the camera's backlight compensation
// is switched off where it has the control. Every hundredth picture lost (damaged, incomplete or
// skipped by the driver) is logged with the rate of losses.
//
// Threads: set-up and reads on the owner's read thread, which also runs the frame consumers;
// TeardownStream may come from another thread and end a waiting read.
class ZqUsbVideoStream : public ZqVideoStream {
 public:
  static constexpr std::chrono::milliseconds kFrameTimeout{500};

  // Opens nothing. `pixelFormat` is a V4L2 code: motion JPEG, JPEG or YUYV.
  ZqUsbVideoStream(std::shared_ptr<ZqV4l2DeviceAccess> access, std::string node, uint32_t pixelFormat,
                   uint32_t width = 0, uint32_t height = 0);
  // Ends the capture.
  ~ZqUsbVideoStream() override;

  // BlockSourceFormat::Video::JPEG.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  // Switches the backlight compensation off (a refusal is logged), opens the node and starts
  // capturing; the device's failures to open pass (ZqException). Throws std::runtime_error
  // "Already started" while set up.
  void SetupStream() override;
  // Ends the capture; a waiting read returns false. Pictures already queued stay for later
  // reads; until the next SetupStream, reads do not wait and open nothing. Throws
  // std::runtime_error "Not started" when not set up.
  void TeardownStream() override;
  // Sets the stream up first when it was neither set up nor torn down. Publishes the oldest
  // queued picture with the time it arrived (true); waits up to the frame time-out for one when
  // none is queued. False when none came (logged once per stall, "ZqUsbVideoStream: no picture
  // from <node> within <ms> ms"). A device that failed or went away ends the capture: once the
  // queue is empty the read throws ZqException "ZqUsbVideoStream: <node> stopped: <reason>"
  // (kind NotFound when removed), and the next read opens the node again.
  bool ReadNextVideoFrame() override;

  bool IsSetUp() const;
  // The longest wait of a read for a picture (kFrameTimeout unless changed).
  void SetFrameTimeout(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<ZqUsbVideoStreamImpl> mImpl;
};

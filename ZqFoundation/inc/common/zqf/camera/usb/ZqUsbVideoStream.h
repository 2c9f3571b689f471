#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ZqV4l2DeviceAccess;
struct ZqUsbVideoStreamImpl;

// The JPEG pictures of a USB camera's V4L2 capture node. A motion-JPEG capture hands its
// pictures on as they come; a YUYV capture has each picture encoded as a JPEG (4:2:2, quality
// 0.8, video-range samples stretched to the full range JPEG uses).
//
// Threads: set-up and reads on the owner's read thread, which also runs the frame consumers;
// TeardownStream may come from another thread and end a waiting read.
class ZqUsbVideoStream : public ZqVideoStream {
 public:
  static constexpr std::chrono::milliseconds kFrameTimeout{2000};

  // Opens nothing. `pixelFormat` is a V4L2 code: motion JPEG, JPEG or YUYV.
  ZqUsbVideoStream(std::shared_ptr<ZqV4l2DeviceAccess> access, std::string node, uint32_t pixelFormat,
                   uint32_t width = 0, uint32_t height = 0);
  // Ends the capture.
  ~ZqUsbVideoStream() override;

  // BlockSourceFormat::Video::JPEG.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  // Opens the node and starts capturing; the device's failures pass (ZqException). Throws
  // std::runtime_error "Stream already initiated" while set up. A tear-down meanwhile wins: the
  // capture just opened is closed again.
  void SetupStream() override;
  // Ends the capture; a waiting read returns false. Until the next SetupStream, reads return
  // false without opening the node. Never throws.
  void TeardownStream() override;
  // Sets the stream up first when it was neither set up nor torn down. Waits for the next
  // picture and publishes it with the time it was taken from the device (true). False when
  // torn down, when no picture came within the frame time-out (logged "ZqUsbVideoStream: no
  // picture from <node> within <ms> ms") and when the picture was damaged or is no JPEG
  // (logged, dropped). A device that fails or goes away mid-stream ends the capture and throws
  // ZqException "ZqUsbVideoStream: <node> stopped: <reason>" (kind NotFound when removed); the
  // next read opens the node again.
  bool ReadNextVideoFrame() override;

  bool IsSetUp() const;
  // The longest wait of a read for a picture (kFrameTimeout unless changed).
  void SetFrameTimeout(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<ZqUsbVideoStreamImpl> mImpl;
};

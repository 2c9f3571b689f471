#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <memory>
#include <string>

struct ZqMJpegVideoStreamCore;

// The motion-JPEG video of a Axis network camera over HTTP/1.0 at a numeric IPv4 address and
// port: one request, then one JPEG picture per part of the endless reply (ZqMJpegPartReader,
// length header "Content-Length: ").
//
// Threads: set-up and reads on the owner's read thread, which also runs the frame consumers;
// TeardownStream may come from another thread and end a waiting read.
class AxisMJpegVideoStream : public ZqVideoStream {
 public:
  // The request line of the stream.
  static constexpr const char* kRequest = "GET /mjpg/video.mjpg?req_fps=15&compression=10 HTTP/1.0\r\n\r\n";

  // Connects nothing.
  AxisMJpegVideoStream(std::string host, int port);
  // Does not tear down; the connection is cancelled and closed with the object.
  ~AxisMJpegVideoStream() override;

  // BlockSourceFormat::Video::JPEG.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  // Connects (2 s to connect and to the first picture's header, 10 s between pictures after it)
  // and sends the request. A failure to connect or to send is logged as the warning "Cannot
  // connect axis ip camera %s" and leaves the stream not set up. Throws std::runtime_error
  // "Stream already initiated" while set up.
  void SetupStream() override;
  // Ends the connection; a blocked read returns false. Also cancels a connection still being
  // made. Not set up: the warning "virtual void AxisMJpegVideoStream::TeardownStream() Stream
  // not initiated". Never throws.
  void TeardownStream() override;
  // Sets the stream up first when it is not. Reads the next picture and publishes it with the
  // time its length header arrived (true); false when none came within the receive time-out
  // (the connection stays for the next read), when the stream was torn down, and when the
  // connection was lost: that is logged, and the next read connects again after a pause of 2 s
  // (throwing the connection's error when that fails; the read after it tries again). A 4xx
  // status throws std::runtime_error "ReadNextVideoFrame ERROR: <status line>"; reading from a
  // stream whose set-up failed throws the socket's error for a socket not connected.
  bool ReadNextVideoFrame() override;

  bool IsSetUp() const;

 private:
  std::shared_ptr<ZqMJpegVideoStreamCore> mCore;
};

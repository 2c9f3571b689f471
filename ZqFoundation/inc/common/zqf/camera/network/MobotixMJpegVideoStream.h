#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <memory>
#include <string>

struct ZqMJpegVideoStreamCore;

// The motion-JPEG video of a Mobotix network camera over HTTP/1.0 at a numeric IPv4 address and
// port: one request, then one JPEG picture per part of the endless reply (ZqMJpegPartReader,
// length header "Content-length: ").
//
// Threads: set-up and reads on the owner's read thread, which also runs the frame consumers;
// TeardownStream may come from another thread and end a waiting read.
class MobotixMJpegVideoStream : public ZqVideoStream {
 public:
  // The request line of the stream.
  static constexpr const char* kRequest = "GET /cgi-bin/faststream.jpg?stream=full&needlength&fps=15 HTTP/1.0\r\n\r\n";

  // Connects nothing.
  MobotixMJpegVideoStream(std::string host, int port);
  // Does not tear down; the connection is cancelled and closed with the object.
  ~MobotixMJpegVideoStream() override;

  // BlockSourceFormat::Video::JPEG.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  // Connects (2 s to connect and to the first picture's header, 10 s between pictures after it)
  // and sends the request; failures reach the caller. Throws std::runtime_error "Stream already
  // initiated" while set up.
  void SetupStream() override;
  // Ends the connection; a blocked read returns false. Also cancels a connection still being
  // made. Then throws std::runtime_error "Stream not initiated" when it was not set up.
  void TeardownStream() override;
  // Reads the next picture and publishes it with the time its length header arrived (true);
  // false when none came within the receive time-out (the connection stays for the next read),
  // when the stream was torn down, and when the connection was lost: that is logged, and the
  // next read connects again after a pause of 2 s (throwing the connection's error when that
  // fails; the read after it tries again). Does not set the stream up: before SetupStream it
  // throws the socket's error for a socket not connected. A 4xx status throws
  // std::runtime_error "ReadNextVideoFrame ERROR: <status line>".
  bool ReadNextVideoFrame() override;

  bool IsSetUp() const;

 private:
  std::shared_ptr<ZqMJpegVideoStreamCore> mCore;
};

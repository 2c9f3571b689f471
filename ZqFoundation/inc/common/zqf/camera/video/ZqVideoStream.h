#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class ZqDataBlock;

// An operation that a video stream does not offer: "'<operation>' not implemented".
class VideoStreamAPINotSupportedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The video of one camera in one format, as a camera opens it. Made unconnected; the owner
// connects it, then starts receiving, and stops receiving before it lets go of it.
//
// Frames reach the consumers connected with ConnectToVideoFrameReady, on the thread that
// publishes them: either the stream's own receiver, or the owner's read thread calling
// ReadNextVideoFrame for streams that deliver a frame per read.
class ZqVideoStream {
 public:
  using FrameReadyFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  ZqVideoStream();
  // Disconnects every consumer.
  virtual ~ZqVideoStream();
  ZqVideoStream(const ZqVideoStream&) = delete;
  ZqVideoStream& operator=(const ZqVideoStream&) = delete;

  // Reaches the camera; throws std::runtime_error when it cannot.
  virtual void Connect() = 0;
  // Starts the delivery of frames; throws std::runtime_error when the stream is not connected.
  virtual void StartReceiving() = 0;
  // Ends the delivery of frames; harmless when not receiving. Does not throw.
  virtual void StopReceiving() = 0;

  // Whether the frames' timestamps are the capture times. False here.
  virtual bool HasPreciseTimeInformation() const;
  // Waits for the next frame and publishes it: true when one was published, false when none
  // came (stopped, or a receive failed). Here: VideoStreamAPINotSupportedException
  // "'ReadNextVideoFrame' not implemented", for streams whose frames come without reads.
  virtual bool ReadNextVideoFrame();
  // Connects a consumer behind those already connected.
  virtual ZqConnection ConnectToVideoFrameReady(FrameReadyFunction consumer);

 protected:
  // Calls every connected consumer with the frame on the calling thread, then lets go of it.
  void PublishVideoFrame(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame);

 private:
  struct Signal;
  std::unique_ptr<Signal> mFrameReady;
};

#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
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

// The video of one camera in one format, as a camera creates it: idle after creation, running
// after SetupStream, idle again after TeardownStream. Every operation has a default, so a
// stream overrides what it supports; the defaults of operations a stream must provide throw
// VideoStreamAPINotSupportedException "'<operation>' not implemented".
//
// Frames reach the consumers connected with ConnectToVideoFrameReady, on the thread that
// publishes them: either the stream's own receiver, or the owner's read thread calling
// ReadNextVideoFrame for streams that deliver a frame per read.
class ZqVideoStream {
 public:
  using VideoStreamAPINotSupportedException = ::VideoStreamAPINotSupportedException;
  using FrameReadyFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  ZqVideoStream();
  // Disconnects every consumer.
  virtual ~ZqVideoStream();
  ZqVideoStream(const ZqVideoStream&) = delete;
  ZqVideoStream& operator=(const ZqVideoStream&) = delete;

  // Whether the stream is a further reader of another stream of its camera. False here.
  virtual bool IsSecondaryStream() const;
  // The format of the frames (for example BlockSourceFormat::Video::JPEG). Here: throws
  // "'GetVideoFormat' not implemented".
  virtual BlockSourceFormat::FormatType GetVideoFormat() const;
  // Whether the frames' timestamps are the capture times. False here.
  virtual bool HasPreciseTimeInformation() const;
  // Reaches the camera and starts the delivery of frames; throws std::runtime_error when it
  // cannot. Here: throws "'SetupStream' not implemented".
  virtual void SetupStream();
  // Ends the device side and the delivery of frames; a read waiting for a frame returns.
  // Here: throws "'TeardownStream' not implemented".
  virtual void TeardownStream();
  // Waits for the next frame and publishes it: true when one was published, false when none
  // came (torn down, or a receive failed). Here: throws "'ReadNextVideoFrame' not implemented",
  // for streams whose frames come without reads.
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

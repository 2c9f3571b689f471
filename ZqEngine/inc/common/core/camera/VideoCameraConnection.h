#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>

class CameraLens;
class ZqDataBlock;
class ZqKeyValueList;
class ZqVideoStream;

// The video of one camera built into an array, as a block input stream of "Type" "VideoStream":
// every frame the camera's stream delivers is published as a JPEG video block carrying the
// connection's current lens. Frames come on the stream's own receiver, or, for a stream that
// delivers a frame per read, on the read thread "VideoReadThread" (internal pool) that the
// connection runs; a read without a frame is retried after 20 ms, a failing one is logged and
// retried after a second.
//
// Start, Stop and destruction belong to the owner's thread; the lens, the timestamp source and
// the getters may be used from any thread. Destroying a started connection stops it.
class VideoCameraConnection : public BlockInputStream {
 public:
  using TimestampSource = std::function<ZqTimestamp()>;

  // `lens` may be empty. Throws std::invalid_argument without a stream.
  VideoCameraConnection(StreamIdentifier identifier, std::shared_ptr<ZqVideoStream> stream,
                        std::shared_ptr<const CameraLens> lens);
  ~VideoCameraConnection() override;

  // "Type" "VideoStream", then "CameraCalibration" (the lens as a list) while there is a lens.
  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  // The lens handed out with the blocks.
  std::shared_ptr<const CameraLens> GetCameraLens() const override;

  // Connects to the stream's frames, sets the stream up and starts the read thread. Throws
  // std::runtime_error "Start already called once" on every later call; the stream's failures
  // pass, leaving the connection disconnected (and not startable again).
  void StartVideoReceiving();
  // Tears the stream down (a refusal is logged), ends the read thread and disconnects; nothing
  // when not started or stopped before.
  void StopVideoReceiving();

  // Replaces the lens of the blocks published from now on (the camera's lens changed).
  void SetTemporarilyCameraLens(std::shared_ptr<const CameraLens> lens);

  // When set before the start, every frame is stamped with its result instead of the frame's own
  // timestamp. Called on the thread that delivers the frames.
  TimestampSource frameTimestampSource;

 private:
  struct State;

  void VideoReadThread();
  void FrameReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame);

  std::unique_ptr<State> mState;
};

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

// The video of one camera as a block input stream of "Type" "VideoStream": every frame the
// camera's stream delivers is published, as the stream delivered it (JPEG or H.264), in a video
// block that carries the connection's current lens and the decoder of the stream's format, which
// all its blocks share. A primary stream is read on the thread "VideoReadThread" (internal pool)
// that the connection runs between start and stop; a failing read is logged and retried after
// 2 s. A secondary stream gets no thread: its frames come from whoever drives it.
//
// Attributes, fixed at construction: "Type" "VideoStream", "CameraCalibration" (the lens as a
// list, when one was given), "TransferDelayInSeconds" 0.0 and "VideoFormat" ("MotionJpeg" for
// JPEG, else "H264").
//
// Must be owned by a shared pointer before it is started. Start, stop and destruction belong to
// the owner's thread; the lens and the getters may be used from any thread. Owners stop a
// connection before they release it; destroying one that still receives logs that and stops it.
class VideoCameraConnection : public BlockInputStream, public std::enable_shared_from_this<VideoCameraConnection> {
 public:
  using TimestampSource = std::function<ZqTimestamp()>;

  // `lens` may be empty. Throws std::invalid_argument without a stream, and the decoder's error
  // for a format that has no video decoder.
  VideoCameraConnection(StreamIdentifier identifier, std::shared_ptr<ZqVideoStream> stream,
                        std::shared_ptr<const CameraLens> lens);
  ~VideoCameraConnection() override;

  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  // The lens handed out with the blocks from now on (empty when there is none).
  std::shared_ptr<const CameraLens> GetCameraLens() const override;

  // Connects to the stream's frames, sets the stream up and, for a primary stream, starts the
  // read thread. Throws std::runtime_error "Start already called once" while receiving,
  // std::bad_weak_ptr when not owned by a shared pointer, and the stream's set-up error (which
  // leaves nothing connected). Start, stop, start receives again.
  void StartVideoReceiving();
  // Disconnects from the frames, tears the stream down and ends the read thread. Throws
  // std::runtime_error "The thread is not started" when not receiving; the stream's teardown
  // error leaves the call after the read thread has ended.
  void StopVideoReceiving();

  // Replaces the lens of the blocks created from now on; the attributes stay. Any thread.
  void SetTemporarilyCameraLens(std::shared_ptr<const CameraLens> lens);

  // When set (before the start), every frame is stamped with its result instead of the frame's
  // own timestamp. Called on the thread that delivers the frames.
  TimestampSource timestampSource;

 private:
  struct State;

  void ReadDataFunction();
  void DataReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data);

  std::unique_ptr<State> mState;
};

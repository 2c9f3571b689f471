#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/image/RawRgbImage.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BlockInputStream;
class SourceDiscoveryModule;
class SourceQueryResult;
class StreamDataBlock;

// One still picture per camera of an array: the frame of the camera with index i is that of the
// video stream (0, i + 1). A plain value.
class GrabbedFrames {
 public:
  using FrameMap = std::map<StreamIdentifier, RawRgbImage>;

  explicit GrabbedFrames(FrameMap frames);

  uint64_t Count() const { return mFrames.size(); }
  bool IsEmpty() const { return mFrames.empty(); }
  // A copy of the camera's frame. Throws std::runtime_error "No frame available from camera with
  // index <index>" when it delivered none.
  RawRgbImage FrameFromCameraIndex(uint64_t index) const;
  const FrameMap& GetFrames() const { return mFrames; }

 private:
  FrameMap mFrames;
};

// Grabs the first RGB frame of every video stream of a live array's main video stream group, for
// the camera tests of the diagnostics. Construction finds the array's live source by its
// "ArrayIdentifier" through the source discovery (arrays, network and USB cameras and simulated
// arrays) and subscribes to every video stream under the key "ArrayVideoFrameGrabber_unique_id
// (<group>, <stream>)" on the stream's delivery thread; each stream is unsubscribed after its first
// frame, and once every stream has delivered one, all frames are handed over at once.
//
// Construction throws std::runtime_error "Could not find input stream for array <identifier>",
// "ArrayVideoframeGrabber: No VideoInputStreamGroup found!", "ArrayVideoframeGrabber: No
// videoInputStream found!", or the stream's "already connected <key>" while another grabber holds
// a stream of the array; the subscriptions made before a failure are removed again. Destruction
// removes every subscription and waits for a delivery that is still running. Not copyable.
class ArrayVideoframeGrabber {
 public:
  static constexpr const char* kKeyPrefix = "ArrayVideoFrameGrabber_unique_id (";
  static constexpr const char* kNoArray = "Could not find input stream for array ";
  static constexpr const char* kNoVideoGroup = "ArrayVideoframeGrabber: No VideoInputStreamGroup found!";
  static constexpr const char* kNoVideoStream = "ArrayVideoframeGrabber: No videoInputStream found!";
  static constexpr const char* kNoImage = "ArrayVideoframeGrabber: No rgbImage recieved!";

  ArrayVideoframeGrabber(SourceDiscoveryModule* module, const std::string& arrayIdentifier);
  ~ArrayVideoframeGrabber();

  ArrayVideoframeGrabber(const ArrayVideoframeGrabber&) = delete;
  ArrayVideoframeGrabber& operator=(const ArrayVideoframeGrabber&) = delete;

  // The frames of all streams, or nothing when they did not all arrive within 5 seconds of the
  // call. Once per grabber: a second call throws std::future_error (future already retrieved).
  std::optional<GrabbedFrames> GetFrames();

  // The subscription's callback, on a stream's delivery thread. Throws kNoImage for a block
  // without a decoded frame (the frames collected stay as they are).
  void OnBlockReady(std::shared_ptr<StreamDataBlock> block);

  // The subscription key of a stream.
  static std::string KeyFor(const StreamIdentifier& stream);

 private:
  struct State;

  // Removes the first `subscribed` subscriptions and waits for the deliveries still running.
  void Close(size_t subscribed);

  std::unique_ptr<State> mState;
  std::shared_ptr<SourceQueryResult> mQuery;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

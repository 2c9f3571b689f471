#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <string>

class RawRgbImage;
class YUVImage;
class ZqDataBlock;

// Writes one MPEG-4 movie: an H.264 video track made from RGB frames (or pictures already in the
// movie's colours) and, optionally, an AAC sound track (mono or stereo, 44100 Hz unless told
// otherwise) made from blocks of float samples. Every frame and block carries a ZqTimestamp;
// the first accepted frame is movie time 0, and sound that comes before it is dropped. The movie
// is written to the target path followed by ".tmp" and takes the target path when Close
// completes it.
//
// Use: construct, Initialize once, add frames and blocks from one producing thread, Close once.
// Cancel may come from any thread. The add operations queue their data (the caller's image and
// samples are copied or held): encoding and writing run on the encoder's own serial work queue,
// so a real-time producer is never held up by the codec (an offline one only by the throttle).
// An offline movie's queue has a thread of its own as a batch thread
// (ZqThisThread::SetBackgroundPriority): it keeps its share of a busy machine without preempting
// the producer. A failure on the queue is kept and thrown by the next add operation or by Close.
class VideoEncoder {
 public:
  // The number of sound channels.
  enum AudioMode : int32_t { NoSound = 0, Mono = 1, Stereo = 2 };
  // Row order of the frames handed in: 1 is bottom row first (an OpenGL read-back), which the
  // encoder reads as such on its work queue; it never changes a frame it is given.
  enum YAxisDirection : int32_t { TopRowFirst = 0, BottomRowFirst = 1 };

  // The most sample frames of one sound block.
  static constexpr unsigned long kAudioFrameSize = 256;
  static constexpr double kSoundSampleRateHz = 44100.0;

  // The platform's encoder for the path, with sound at soundSampleRateHz (a rate AAC takes, such
  // as 44100 or 48000 Hz; Initialize refuses others). Throws std::runtime_error
  // "LinuxH264Encoder: unknown audio mode enumeration" for a mode above 2.
  static std::unique_ptr<VideoEncoder> CreateVideoEncoder(const std::string& path, AudioMode mode,
                                                          double soundSampleRateHz = kSoundSampleRateHz);

  // Without Close, logs "LinuxH264Encoder::~LinuxH264Encoder deleted without calling Close()"
  // and drops what was written.
  virtual ~VideoEncoder() = default;

  // Removes whatever lies at the target and temporary paths (failures: the file system's
  // error) and opens the movie for frames of width x height (both even). With realTime false the
  // producer is held back: after queueing a frame or a block it waits while more than 344 sound
  // blocks and more than 50 frames are queued (MovieQueueThrottle); a real-time producer never
  // waits. Throws std::runtime_error when the codecs refuse the size, and "FFmpeg's libraries
  // could not be loaded: <reason>" when FFmpeg's libraries or one of their functions are missing.
  virtual void Initialize(int width, int height, YAxisDirection direction, bool realTime) = 0;
  // Queues one frame of the initialised size, pixel size 3 or 4. A frame not later than the
  // previous one is dropped with a log line. Throws std::runtime_error "LinuxH264Encoder::
  // AddVideoFrame() ERROR: Inititalize(...) has not been called" before Initialize, and for a
  // frame of another size.
  virtual void AddVideoFrame(ZqTimestamp timestamp, std::shared_ptr<RawRgbImage> image) = 0;
  // Converts an RGB (pixel size 3) or RGBA frame of even width and height into 4:2:0 planes of
  // its size in the movie's colours (full-range BT.601), the top row first. A producer that
  // converts its frames so and hands in the pictures (AddVideoPicture) keeps half the bytes of
  // an RGB frame in the queue, and the encoder's thread only encodes them. Throws ZqException
  // (InvalidInput) for another frame or planes too small.
  static void ConvertFrame(const RawRgbImage& frame, YAxisDirection direction, ZqDataBlock& y, ZqDataBlock& u,
                           ZqDataBlock& v);
  // Queues one such picture of the initialised size, 4:2:0; otherwise as AddVideoFrame (throws
  // for another size or subsampling).
  virtual void AddVideoPicture(ZqTimestamp timestamp, std::shared_ptr<const YUVImage> picture) = 0;
  // Queues one mono block of at most kAudioFrameSize samples (more: std::runtime_error
  // "LinuxH264Encoder::AddSoundData buffer size is longer than the hardcoded kAudioFrameSize.
  // This is not supported."); a stereo encoder refuses it.
  virtual void AddSoundData(ZqTimestamp timestamp, const float* samples, unsigned long count) = 0;
  // Queues one stereo block of at most kAudioFrameSize sample frames; a block not later than
  // the previous one is dropped with an error line; a mono or silent encoder refuses it.
  virtual void AddStereoSoundData(ZqTimestamp timestamp, const float* left, const float* right,
                                  unsigned long count) = 0;
  // Stops accepting data; what is queued is still written by Close.
  virtual void Cancel() = 0;
  // Writes what is queued, completes the movie and renames it to the target path; without any
  // accepted frame nothing is left on disk. Throws a kept failure, the file system's error of
  // the rename, or std::runtime_error when the movie cannot be completed.
  virtual void Close() = 0;
};

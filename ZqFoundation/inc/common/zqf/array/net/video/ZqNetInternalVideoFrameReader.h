#pragma once

#include <zqf/array/net/video/ZqNetInternalVideoPacket.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZqDataBlock;

// Rebuilds the pictures of a generation-2 array's internal camera from its datagrams
// (ZqNetInternalVideoPacket). Each datagram is received straight into the frame buffer behind
// the payload before it, so no payload byte is copied while a picture is assembled. The reader
// synchronises on the end of a picture, follows packetIndex, updateCounter and frameId, and
// completes a picture of packet version 1 into one JPEG file (the header of the picture's
// quantisation table, the scan, FF D9) or, in version 2, into the raw frame payload.
//
// A picture never grows past the frame buffer: one whose next datagram would not fit is dropped
// with a warning. The buffer is doubled at the start of a read when a picture left under way
// needs it, up to kMaximumGrowth times its first size; beyond that the picture is dropped.
// Not thread-safe: one reading thread.
class ZqNetInternalVideoFrameReader {
 public:
  static constexpr std::size_t kDefaultFrameBufferBytes = 1024000;
  static constexpr std::size_t kMaximumGrowth = 8;

  // Receives one datagram into the destination, at most `capacity` bytes, and returns its
  // length. Any exception is a receive failure.
  using ReceiveFunction = std::function<std::size_t(uint8_t* destination, std::size_t capacity)>;

  struct Picture {
    ZqTimestamp timestamp;
    std::shared_ptr<ZqDataBlock> frame;
  };

  // A zeroed frame buffer of that many bytes (at least one datagram).
  explicit ZqNetInternalVideoFrameReader(std::size_t frameBufferBytes = kDefaultFrameBufferBytes);

  // Builds the JPEG headers of the quantisation table indices 0, 1 and 2 (scales 6, 9, 12).
  void BuildJpegHeaders();

  // Receives datagrams until a picture is complete and returns it; the reader then waits for the
  // next picture. After a receive failure the reader is out of sync and empty and the result is
  // empty; the failure is logged "ReadNextVideoFrame Got error: %s" when `running` says so. After
  // every datagram, a `running` that returns false ends the read with an empty result.
  // Throws std::runtime_error with the stream's texts for a payloadLength above 1024 and for
  // pictures that cannot be completed ("ReadNextVideoFrame: Read invalid frame, with error code:
  // <code>", "Invalid quantization table index", "ReadNextVideoFrame something wrong with the
  // frame size" also when validBytes exceeds the scan room of the frame payload, "Invalid packet
  // version"); the reader's state then stays as it was.
  std::optional<Picture> ReadPicture(const ReceiveFunction& receive, const std::function<bool()>& running);

  bool InSync() const { return mInSync; }
  // Frame-buffer bytes in use; 0 while no picture is being assembled.
  std::size_t Fill() const { return mFill; }
  std::size_t FrameBufferBytes() const { return mFrameBuffer.size(); }

 private:
  enum class Action { Ignore, Drop, Append, Complete };

  Action Judge(const ZqNetInternalVideoPacket& packet);
  void DropPicture();
  Picture CompletePicture(const ZqNetInternalVideoPacket& last);

  std::vector<uint8_t> mFrameBuffer;
  std::size_t mMaximumFrameBufferBytes;
  std::size_t mFill = 0;
  bool mInSync = false;
  ZqNetInternalVideoPacket mLastAccepted;
  std::vector<std::shared_ptr<ZqDataBlock>> mJpegHeaders;
};

#pragma once

#include <cstddef>
#include <cstdint>

// What a ZqFlacDecoder tells its stream about one decoded frame.
struct ZqFlacFrameInfo {
  uint32_t samplesPerChannel = 0;
  uint32_t channels = 0;
  uint32_t sampleRateHz = 0;
  uint32_t bitsPerSample = 0;
};

// The source of a ZqFlacDecoder's input and the receiver of its frames. Called on the thread
// that calls the decoder's process operations.
class ZqFlacDecoderStream {
 public:
  enum ReadStatus : int { Continue = 0, EndOfStream = 1, Abort = 2 };
  enum WriteStatus : int { WriteContinue = 0, WriteAbort = 1 };
  // 0 lost sync, 1 bad header, 2 frame checksum mismatch, 3 unparseable stream.
  enum ErrorStatus : int { LostSync = 0, BadHeader = 1, FrameCrcMismatch = 2, UnparseableStream = 3 };

  virtual ~ZqFlacDecoderStream() = default;
  // On entry `*byteCount` is the room in `buffer`; on return the number of bytes delivered.
  virtual int ReadCallback(unsigned char* buffer, size_t* byteCount) = 0;
  // One decoded frame: `channels[c]` holds frame.samplesPerChannel samples of channel c.
  virtual int WriteCallback(const ZqFlacFrameInfo& frame, const int32_t* const* channels) = 0;
  virtual void ErrorCallback(int status) = 0;
};

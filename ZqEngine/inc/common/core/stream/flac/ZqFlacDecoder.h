#pragma once

#include <core/stream/flac/ZqFlacDecoderStream.h>

#include <memory>
#include <string>

// One libFLAC stream decoder reading from a ZqFlacDecoderStream. The decoder only refers to its
// stream: the caller keeps the stream alive while the decoder is used. It needs no stream
// marker or metadata: bare frames decode. Not thread-safe; the stream's callbacks run inside
// the process operations.
//
// A stream that answers with an undefined status, libFLAC reporting an unknown error status,
// and any exception thrown by a callback end the process call (libFLAC is aborted) and are
// raised once libFLAC has returned: undefined statuses as std::runtime_error with the callback's
// signature followed by " Invalid state", exceptions as they were thrown. Flush afterwards to
// decode again.
class ZqFlacDecoder {
 public:
  // libFLAC's stream decoder state.
  enum DecoderState : int {
    SearchForMetadata = 0,
    ReadMetadata = 1,
    SearchForFrameSync = 2,
    ReadFrame = 3,
    EndOfStream = 4,
    OggError = 5,
    SeekError = 6,
    Aborted = 7,
    MemoryAllocationError = 8,
    Uninitialized = 9,
  };

  // Throws std::bad_alloc when libFLAC cannot create its decoder.
  ZqFlacDecoder();
  ~ZqFlacDecoder();
  ZqFlacDecoder(const ZqFlacDecoder&) = delete;
  ZqFlacDecoder& operator=(const ZqFlacDecoder&) = delete;

  static std::shared_ptr<ZqFlacDecoder> Create();

  // True when libFLAC accepts. The stream must outlive the decoder's use.
  bool Initialize(const std::shared_ptr<ZqFlacDecoderStream>& stream);

  // Throws std::runtime_error "ZqFlacDecoder::DecoderState ZqFlacDecoder::GetState() const Invalid
  // state" for a state libFLAC does not define.
  DecoderState GetState() const;
  std::string GetStateAsString() const;

  // Of the last decoded frame.
  int GetChannels() const;
  int GetSampleRate() const;
  int GetBitsPerSample() const;
  int GetBlockSize() const;

  bool ProcessSingle();
  bool ProcessUntilEndOfStream();
  bool FinishDecoding();
  // Drops buffered input; the next process call searches for a frame.
  void Flush();
  bool AtEnd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

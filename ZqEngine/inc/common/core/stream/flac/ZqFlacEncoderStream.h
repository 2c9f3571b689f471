#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Where a ZqFlacEncoder puts its output. Called on the thread that drives the encoder.
class ZqFlacEncoderStream {
 public:
  virtual ~ZqFlacEncoderStream() = default;
  // One piece of the FLAC stream: the stream marker and metadata (with `samples` 0) or one
  // encoded frame of `samples` samples per channel. Returns 0 for success; anything else makes
  // the encoder fail with a client error.
  virtual int WriteCallback(const unsigned char* bytes, size_t byteCount, uint32_t samples, uint32_t frameNumber) = 0;
};

// An encoder stream that hands every piece, marker and metadata included, to one function.
// A standard exception thrown by the function fails the write; it does not propagate.
class EncodeCompleteFnWrapper : public ZqFlacEncoderStream {
 public:
  using Function = std::function<void(unsigned char*, unsigned long)>;
  explicit EncodeCompleteFnWrapper(Function function) : mFunction(std::move(function)) {}

  int WriteCallback(const unsigned char* bytes, size_t byteCount, uint32_t samples, uint32_t frameNumber) override;

 private:
  Function mFunction;
};

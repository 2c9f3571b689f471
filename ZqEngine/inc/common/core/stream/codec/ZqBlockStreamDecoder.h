#pragma once

// The base of the decoders of encoded block streams.
class ZqBlockStreamDecoder {
 public:
  virtual ~ZqBlockStreamDecoder() = default;
};

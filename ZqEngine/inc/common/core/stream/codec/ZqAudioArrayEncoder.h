#pragma once

#include <core/stream/codec/ZqArrayAudioLayout.h>
#include <core/stream/codec/ZqBlockStreamEncoder.h>

// An encoder of the interleaved audio blocks of one array.
class ZqAudioArrayEncoder : public ZqBlockStreamEncoder {
 public:
  // Prepares for blocks of this layout; false when the encoder cannot encode them.
  virtual bool Initialize(const ZqArrayAudioLayout& layout) = 0;
};

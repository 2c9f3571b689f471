#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <memory>

class ZqDataBlock;

// The raw block of one stream as received or read: its identity and its payload in the
// encoding the stream's block format names. Immutable; held through shared pointers to const.
struct MultiplexedStreamBlock {
  BlockIdentifier blockIdentifier;
  std::shared_ptr<const ZqDataBlock> data;
};

#pragma once

#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <memory>

// Receives the stored blocks of one stream as a reader hands them out, undecoded, each with the
// event of its delivery. Called on the thread that delivers (for a storage synchroniser, the
// thread that triggers it).
class MultiplexedStreamBlockConsumer {
 public:
  virtual ~MultiplexedStreamBlockConsumer() = default;
  virtual void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent event) = 0;
};

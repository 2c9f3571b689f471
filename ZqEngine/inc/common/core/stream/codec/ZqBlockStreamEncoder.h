#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <optional>

// Turns the blocks of one stream, in stream order, into encoded blocks. An encoder may hold
// blocks back: a call returns at most one encoded block, not necessarily of the block given.
class ZqBlockStreamEncoder {
 public:
  struct EncodedBlock {
    ZqTimestamp timestamp;  // of the input block it encodes
    std::shared_ptr<const ZqDataBlock> bytes;
  };

  virtual ~ZqBlockStreamEncoder() = default;
  virtual std::optional<EncodedBlock> EncodeBlock(const ZqTimestamp& timestamp,
                                                  std::shared_ptr<const ZqDataBlock> block) = 0;
  // Ends the stream and returns what was held back, if anything.
  virtual std::optional<EncodedBlock> Close() = 0;
};

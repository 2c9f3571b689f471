#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

class ArrayDataBlock;

using ArrayDataBlockPtr = std::shared_ptr<ArrayDataBlock>;

// Gathers the array audio blocks of a fixed set of streams (one per array of a source) and tells
// when the latest block of every stream has arrived with sample timestamps that agree, so that
// the blocks can be written side by side. It keeps no queue: each stream's latest block replaces
// the one before, so the blocks of streams that run ahead are lost while a lagging stream
// catches up.
//
// Timestamps agree when each lies less than the tolerance from that of the first stream (the
// smallest identifier): 2.1 sample periods at 16537.5 Hz (126984 ns) when the aligner's rate is
// exactly that, else 2.1 sample periods at 44100 Hz (47619 ns). The rate is that of the first
// block carrying an array configuration and never changes. A single expected stream is never held
// back.
//
// Failures are logged, never thrown: a block of a stream that is not expected is refused with a
// warning, a block whose array rate differs from the aligner's is logged and kept.
//
// No lock of its own: its owner serialises the calls.
class ZqBlockAligner {
 public:
  explicit ZqBlockAligner(std::set<StreamIdentifier> expectedIdentifiers);

  // Stores the block as its stream's latest and returns a copy of the aligned set when this
  // block completed one (the blocks are shared), else nothing.
  std::optional<std::map<StreamIdentifier, ArrayDataBlockPtr>> AddBlock(const ArrayDataBlockPtr& block);
  // True when the block's stream is one of the expected streams.
  bool DataBlockValidForIdentifiers(const ArrayDataBlockPtr& block) const;
  // True when the latest blocks form an aligned set; rebuilds the aligned set.
  bool HasDataBlocksAligned();

  // The tolerances, in nanoseconds.
  static int64_t ToleranceAt16537Hz();
  static int64_t ToleranceOtherwise();

 private:
  std::set<StreamIdentifier> mExpectedIdentifiers;
  std::map<StreamIdentifier, ArrayDataBlockPtr> mLatestBlocks;
  std::map<StreamIdentifier, ArrayDataBlockPtr> mAlignedSet;
  double mSampleRate = 0.0;
};

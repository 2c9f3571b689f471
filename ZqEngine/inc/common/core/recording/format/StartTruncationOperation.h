#pragma once

#include <core/recording/format/ZqSourceFile.h>

#include <zqf/time/ZqTimestamp.h>

#include <vector>

// The cut of a recording's start that a reader prepared (MultiplexedInputStreams::
// CreateStartTruncationOperation): what goes and what is kept, known before anything changes,
// so that the owner of the files (the archive) can tell its listeners first. Execute carries it
// out on the reader; deleting the files that fell out wholly is left to their owner.
class StartTruncationOperation {
 public:
  virtual ~StartTruncationOperation() = default;

  // The first instant kept.
  virtual ZqTimestamp GetNewStart() const = 0;
  // The recordings that lie wholly before the new start and leave the reader.
  virtual std::vector<ZqSourceFile> GetRemovedSourceFiles() const = 0;
  // Cuts the reader: the removed recordings leave it and it begins at the new start
  // (ApplyStartTimeRangeRestriction). Throws std::runtime_error when the reader is gone.
  virtual void Execute() = 0;
};

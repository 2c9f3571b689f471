#pragma once

#include <core/recording/format/ZqSourceAttributes.h>

class ZqSourceFile;

// The archive of the recordings on this machine's storage locations. Only what the stream
// pipeline needs so far; the archive itself (its index cache, queries and signals) comes with
// the recording archive. Its operations may be called from any thread.
class ZqLocalSourceArchive {
 public:
  virtual ~ZqLocalSourceArchive() = default;

  // The attribute lists of that recording, taken under the archive's lock from the index cache
  // of the storage location that holds its file path. Failures (no such location or entry)
  // are thrown.
  virtual ZqSourceAttributes GetSourceAttributes(const ZqSourceFile& sourceFile) const = 0;
};

#pragma once

#include <core/recording/archive/ZqSourceRange.h>
#include <core/recording/format/ZqSourceAttributes.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <vector>

class ZqSourceFile;

// The synchronous interface of the archive of the recordings on this machine's storage
// locations (RecordingArchive). Its operations may be called from any thread.
class ZqLocalSourceArchive {
 public:
  virtual ~ZqLocalSourceArchive() = default;

  // The attribute lists of that recording, taken under the archive's lock from the index cache
  // of the storage location that holds its file path. Failures (no such location or entry)
  // are thrown.
  virtual ZqSourceAttributes GetSourceAttributes(const ZqSourceFile& sourceFile) const = 0;

  // Every indexed recording, storage location after storage location, oldest first in each.
  virtual std::vector<ZqSourceFile> ListSourceFiles() const = 0;
  // Under the archive's lock, the recording files that the index of each storage location holds
  // for start to end, storage location after storage location.
  virtual std::vector<ZqSourceFile> ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const = 0;
  // The recordings starting in [start, end) grouped into contiguous spans, ordered by start.
  virtual std::vector<ZqSourceRange> ListSourceRanges(ZqTimestamp start, ZqTimestamp end) const = 0;

  // The update slot runs after the archive's index changed; the other two run with a file's
  // descriptor before the file is deleted or truncated. Slots run on the thread that made the
  // change, never with the archive's lock held (they may list the archive). When the archive
  // deletes a file it logs and swallows what a will-be-deleted slot throws.
  virtual ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) = 0;
  virtual ZqConnection ConnectToSourceFileWillBeDeletedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) = 0;
  virtual ZqConnection ConnectToSourceFileWillBeTruncatedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) = 0;
};

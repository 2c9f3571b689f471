#pragma once

#include <memory>

class StreamDataSynchronizer;

// A session resource that can be the selected source of the signal path (the file playback,
// the live source): it offers the synchroniser that loads its streams.
class SourceSelection {
 public:
  virtual ~SourceSelection() = default;
  // The synchroniser of the source's streams; empty when the source has none.
  virtual std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const = 0;
};

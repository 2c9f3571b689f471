#pragma once

// While one lives on a thread, the recordings opened on that thread are only read: a reader
// whose open would write into its recording (a simulation folder's default description, the
// start time it chose or the report of a failed open) leaves the recording as it is. For those
// that only look at recordings, as the archive's index does, which may meet a recording that
// another program is still copying in. Scopes nest; each is ended on the thread that made it.
class ZqReadOnlyOpening {
 public:
  ZqReadOnlyOpening();
  ~ZqReadOnlyOpening();
  ZqReadOnlyOpening(const ZqReadOnlyOpening&) = delete;
  ZqReadOnlyOpening& operator=(const ZqReadOnlyOpening&) = delete;

  // Whether one lives on the calling thread.
  static bool Active();

 private:
  bool mWasActive;
};

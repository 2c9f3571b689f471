#pragma once

#include <functional>
#include <mutex>

// Holds back the partition changes announced while a reader takes its first reading of the
// partitions. The reader connects to the change signal first, its slot asking Pass; then it
// reads, then it opens the gate, which follows the changes that came meanwhile (one run for any
// number of them, on the opening thread) before later ones pass as they come. Any thread; no
// lock is held while following.
class PartitionChangeGate {
 public:
  // True when the announced change is to be followed now; false while the gate is closed (the
  // change is kept for Open).
  bool Pass();
  // Runs follow while changes were kept, each run taking in all kept until it began, then lets
  // every later change pass. An error of follow passes out with the gate still closed.
  void Open(const std::function<void()>& follow);

 private:
  std::mutex mMutex;
  bool mOpen = false;
  bool mKept = false;
};

#pragma once

#include <string>

// Operations on the calling thread. None of them throws.
class ZqThisThread {
 public:
  // Names the calling thread. The name is cut to 63 characters; the kernel, which takes at
  // most 15, gets its first 15. GetName and ZqThread::GetName report the 63-character name.
  static void SetName(const char* name);
  // The calling thread's name as set by SetName, else the kernel's name for it.
  static std::string GetName();

  // SCHED_OTHER at the middle of its priority range.
  static void SetNormalPriority();
  // SCHED_FIFO at its highest priority. Does nothing when ZQ_REALTIME_SCHEDULING=0; a refusal
  // for lack of rights is logged once per process and the thread keeps its priority.
  static void SetHighPriority();
  // SCHED_OTHER, priority 0.
  static void SetLowPriority();
  // The calling thread alone as a batch thread (SCHED_BATCH) at its nice value: it keeps its fair
  // share of the processors beside threads at normal priority, however busy they keep them, but
  // never preempts one when it wakes. For threads of one's own that work beside a producer, never
  // a pool's. A refusal is logged once per process and the thread keeps its scheduling.
  static void SetBackgroundPriority();

  // False when the environment sets ZQ_REALTIME_SCHEDULING=0 (read once).
  static bool IsRealtimeSchedulingAllowed();

  // The processors the calling thread may run on (its CPU affinity), at least 1: a program
  // pinned to 4 cores sizes its workers for 4, whatever the machine has.
  static int UsableProcessorCount();
};

#pragma once

// Marks the tail of a job on the calling thread: while it lives, what the job does is only the
// last of its work (an answer handed on, say), after which the job returns without waiting for
// it. Code the tail calls may let what it starts finish on this thread after the job, instead of
// waking another thread for it, where the job's owner allows that too. Scopes nest; each thread
// has its own.
class ZqJobTail {
 public:
  ZqJobTail();
  ~ZqJobTail();
  ZqJobTail(const ZqJobTail&) = delete;
  ZqJobTail& operator=(const ZqJobTail&) = delete;

  // Whether the calling thread is inside a tail.
  static bool Active();

 private:
  bool mOuter;
};

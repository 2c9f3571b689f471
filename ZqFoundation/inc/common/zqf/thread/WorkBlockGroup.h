#pragma once

#include <functional>
#include <string>
#include <vector>

class ZqSharedThreadPool;

// A one-shot fork-join over a pool: queue functions, then run them all in parallel and wait
// until every one has finished. Used by one thread; committed once.
class WorkBlockGroup {
 public:
  explicit WorkBlockGroup(ZqSharedThreadPool& pool);

  // Throws std::runtime_error "WorkBlockGroup::QueueFunction() Cannot be called after
  // WorkBlockGroup::CommitAndWait()" once committed.
  void QueueFunction(std::function<void()> function);

  // Runs the queued functions (a single one on the calling thread, several on pool threads
  // named after name meanwhile) and ownWork (when not empty) on the calling thread, and
  // returns when all have finished. Once ownWork is done, the calling thread runs the queued
  // functions no pool thread has started, so groups inside groups finish on a busy pool. An
  // exception of ownWork leaves after the queued functions have finished; those of queued
  // functions are logged by the pool, wherever they ran.
  void CommitAndWait(std::function<void()> ownWork, std::string name);

 private:
  ZqSharedThreadPool& pool_;
  std::vector<std::function<void()>> functions_;
  bool committed_ = false;
};

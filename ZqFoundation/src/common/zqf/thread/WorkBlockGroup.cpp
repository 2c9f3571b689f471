#include <zqf/thread/WorkBlockGroup.h>

#include <zqf/thread/ZqSharedThreadPool.h>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

WorkBlockGroup::WorkBlockGroup(ZqSharedThreadPool& pool) : pool_(pool) {}

void WorkBlockGroup::QueueFunction(std::function<void()> function) {
  if (committed_) {
    throw std::runtime_error("WorkBlockGroup::QueueFunction() Cannot be called after WorkBlockGroup::CommitAndWait()");
  }
  functions_.push_back(std::move(function));
}

namespace {

// The queued functions, shared by the pool's jobs and the committing thread: each takes the next
// function nobody has started, so a function runs once, and the committing thread never waits
// for one that no thread has begun (nested groups cannot block a full pool).
struct GroupWork {
  std::vector<std::function<void()>> functions;
  std::atomic<long> next{0};
  std::atomic<long> outstanding{0};

  // Runs one function nobody has started; false when none is left.
  bool RunNext() {
    const long index = next.fetch_add(1);
    if (index >= static_cast<long>(functions.size())) return false;
    // Counts the function as finished also when it throws.
    struct Done {
      std::atomic<long>& outstanding;
      ~Done() {
        if (outstanding.fetch_sub(1) == 1) {
          outstanding.notify_all();
        }
      }
    } done{outstanding};
    functions[static_cast<size_t>(index)]();
    return true;
  }
};

}  // namespace

void WorkBlockGroup::CommitAndWait(std::function<void()> ownWork, std::string name) {
  committed_ = true;
  const long count = static_cast<long>(functions_.size());
  // Owned jointly with the jobs: the last one may notify after this call has returned.
  auto work = std::make_shared<GroupWork>();
  work->functions = std::move(functions_);
  functions_.clear();
  work->outstanding.store(count);
  std::exception_ptr error;
  try {
    if (count == 1) {
      work->RunNext();
    } else if (count > 1) {
      // One job per function; a job that finds every function taken ends at once.
      for (long job = 0; job < count; ++job) {
        pool_.RunFunction([work] { work->RunNext(); }, name);
      }
    }
    if (ownWork) {
      ownWork();
    }
  } catch (...) {
    error = std::current_exception();
  }
  // What the pool has not started yet runs here. A failure of a queued function is the pool's to
  // log wherever it ran: it is handed to the pool, not thrown from here.
  while (true) {
    try {
      if (!work->RunNext()) break;
    } catch (...) {
      const std::exception_ptr failed = std::current_exception();
      try {
        pool_.RunFunction([failed] { std::rethrow_exception(failed); }, name);
      } catch (...) {
      }
    }
  }
  for (long value = work->outstanding.load(); value != 0; value = work->outstanding.load()) {
    work->outstanding.wait(value);
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

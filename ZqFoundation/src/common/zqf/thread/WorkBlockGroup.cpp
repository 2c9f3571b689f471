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

void WorkBlockGroup::CommitAndWait(std::function<void()> ownWork, std::string name) {
  committed_ = true;
  const long count = static_cast<long>(functions_.size());
  // Owned jointly with the jobs: the last one may notify after this call has returned.
  auto outstanding = std::make_shared<std::atomic<long>>(count);
  long handedOut = 0;
  std::exception_ptr error;
  try {
    if (count == 1) {
      outstanding->store(0);
      functions_.front()();
    } else if (count > 1) {
      for (auto& function : functions_) {
        pool_.RunFunction(
            [function = std::move(function), outstanding] {
              // Counts the function as finished also when it throws (the pool logs it).
              struct Done {
                std::atomic<long>& outstanding;
                ~Done() {
                  if (outstanding.fetch_sub(1) == 1) {
                    outstanding.notify_all();
                  }
                }
              } done{*outstanding};
              function();
            },
            name);
        ++handedOut;
      }
    }
    if (ownWork) {
      ownWork();
    }
  } catch (...) {
    error = std::current_exception();
    if (count > 1 && handedOut < count) {
      // The pool could not take them all: wait only for those it took.
      outstanding->fetch_sub(count - handedOut);
    }
  }
  for (long value = outstanding->load(); value != 0; value = outstanding->load()) {
    outstanding->wait(value);
  }
  functions_.clear();
  if (error) {
    std::rethrow_exception(error);
  }
}

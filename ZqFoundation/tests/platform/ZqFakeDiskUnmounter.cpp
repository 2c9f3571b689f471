/*
 * Counts each run and hands the outcome fixed at construction to the callback on a fresh thread,
 * with at most one such thread joinable at a time.
 */
#include "ZqFakeDiskUnmounter.h"

ZqFakeDiskUnmounter::ZqFakeDiskUnmounter(std::filesystem::path volume, bool outcome)
    : volume_(std::move(volume)), outcome_(outcome) {}

ZqFakeDiskUnmounter::~ZqFakeDiskUnmounter() {
  if (!reporter_.joinable()) {
    return;
  }
  // When the callback itself destroys this object, joining would be a thread joining itself, which
  // throws. The thread uses only captured copies, so it can outlive the object.
  if (reporter_.get_id() == std::this_thread::get_id()) {
    reporter_.detach();
  } else {
    reporter_.join();
  }
}

void ZqFakeDiskUnmounter::Run(Callback callback) {
  if (reporter_.joinable()) {
    reporter_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runCount_;
  }
  reporter_ = std::thread([callback = std::move(callback), outcome = outcome_] {
    if (callback) {
      callback(outcome);
    }
  });
}

int ZqFakeDiskUnmounter::GetRunCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runCount_;
}

/*
 * Runs the jobs of large messages one after another on a pool thread and limits the bytes that may
 * wait. Run queues a job and starts a worker if none is active; RunWaiting drains the queue and
 * ends. One mutex guards the queue, the byte count and the running flag, and it is released while
 * a job runs.
 */
#include <modules/api/LargeMessageBudget.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqMemoryReturn.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <exception>
#include <utility>

namespace Api {

namespace {

// A refusal is logged at most this often, with the count since the last line.
constexpr std::chrono::seconds kRefusalLogInterval{10};

}  // namespace

LargeMessageBudget::LargeMessageBudget(std::size_t waitingBytes) : mWaitingLimit(waitingBytes) {}

// The worker uses this object until it clears mRunning, and it does so only on an empty queue, so
// jobs still waiting are run before the destructor returns.
LargeMessageBudget::~LargeMessageBudget() {
  std::unique_lock<std::mutex> lock(mMutex);
  mIdle.wait(lock, [this] { return !mRunning; });
}

LargeMessageBudget& LargeMessageBudget::Host() {
  // Never deleted, so no static destructor has to wait for a worker at exit.
  static LargeMessageBudget* const budget = new LargeMessageBudget();
  return *budget;
}

std::string LargeMessageBudget::RefusalText(std::size_t bytes) const {
  return "Too many large messages at once: a message of " + std::to_string(bytes) + " bytes finds no room among the " +
         std::to_string(mWaitingLimit >> 20) + " MiB of messages that wait already; send it again later";
}

bool LargeMessageBudget::Run(std::size_t bytes, std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mMutex);
  // An empty queue accepts a message of any size, else one above the limit could never run. With a
  // limit of 100 and 80 waiting, 30 more are refused, while 20 just fit.
  if (mWaitingBytes + bytes > mWaitingLimit && !mWaiting.empty()) {
    ++mRefusalsUnlogged;
    const auto now = std::chrono::steady_clock::now();
    if (!mRefusalLogged || now - *mRefusalLogged >= kRefusalLogInterval) {
      mRefusalLogged = now;
      ZqPrintWarning("Refused %llu large API message(s) for want of room, the last of %llu bytes",
                     std::exchange(mRefusalsUnlogged, 0ull), static_cast<unsigned long long>(bytes));
    }
    return false;
  }
  mWaitingBytes += bytes;
  mWaiting.push_back({bytes, std::move(job)});
  if (!mRunning) {
    mRunning = true;
    try {
      ZqThreadPoolSingleton::GetInstance()
          .GetThreadPool(ZqThreadPoolType::Internal)
          .RunFunction([this] { RunWaiting(); }, "LargeMessages");
    } catch (const std::exception& e) {
      // No thread for it: the message is refused as one without room.
      ZqPrintError("No thread for the large API messages: %s", e.what());
      mRunning = false;
      mWaitingBytes -= bytes;
      mWaiting.pop_back();
      return false;
    }
  }
  return true;
}

void LargeMessageBudget::RunWaiting() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mWaiting.empty()) {
    Waiting next = std::move(mWaiting.front());
    mWaiting.pop_front();
    // Only waiting messages count, so the one about to run makes room for another.
    mWaitingBytes -= next.bytes;
    lock.unlock();
    try {
      next.job();
    } catch (const std::exception& e) {
      ZqPrintError("A large API message failed: %s", e.what());
    }
    // Frees the job and what it captured before the lock is taken again.
    next.job = nullptr;
    lock.lock();
  }
  mRunning = false;
  // Whatever lists the messages' trees held: the pages they left free go back.
  ZqMemoryReturn::AfterLargeWork();
  // Notified with the lock held, so the destructor cannot destroy mIdle during the call.
  mIdle.notify_all();
}

}  // namespace Api

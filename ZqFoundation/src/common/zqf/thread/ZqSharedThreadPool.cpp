/*
 * Runs jobs on threads that all serve one asio event loop. Post counts the job, may add a thread,
 * and queues a handler that names the thread, runs the job and then resets the thread for the next
 * one. Every pool thread shares ownership of the State, so the loop outlives the pool object while
 * a thread hangs. Shutdown stops the loop, joins each thread for a limited time and detaches the
 * rest; after that SpawnThread adds no more.
 */
#include <zqf/thread/ZqSharedThreadPool.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

template class BasicWorkQueue<ZqSharedThreadPool>;

// Members are initialised in the order they are declared, so name must stay before nameSuffix, and
// ioContext before guard.
struct ZqSharedThreadPool::State {
  State(const std::string& poolName, bool highPriorityThreads, int maximumThreads)
      : highPriority(highPriorityThreads),
        name(poolName),
        guard(boost::asio::make_work_guard(ioContext)),
        maximum(maximumThreads),
        slots(static_cast<std::size_t>(maximumThreads)) {}

  // Runs around every named job: the usual name is put together on the stack.
  void SetThreadName(const std::string& label) const {
    const std::string_view text = label.empty() ? std::string_view("Idle") : std::string_view(label);
    char threadName[128];
    // Strictly less, to leave a byte for the terminator: with the 11-byte suffix " (Internal)" a
    // label of up to 116 bytes fits, and a longer one takes the heap path.
    if (text.size() + nameSuffix.size() < sizeof threadName) {
      std::memcpy(threadName, text.data(), text.size());
      std::memcpy(threadName + text.size(), nameSuffix.data(), nameSuffix.size());
      threadName[text.size() + nameSuffix.size()] = '\0';
      ZqThisThread::SetName(threadName);
    } else {
      ZqThisThread::SetName((std::string(text) + nameSuffix).c_str());
    }
  }

  const bool highPriority;
  const std::string name;
  const std::string nameSuffix = " (" + name + ")";
  // Jobs posted and not yet finished, so queued ones count as well as running ones.
  std::atomic<int> occupied{0};
  std::atomic<int> threadCount{0};
  boost::asio::io_context ioContext;
  // Keeps run() from returning while no handler is queued; without it idle threads would end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  const int maximum;
  // Sized to maximum once and never grown; a thread's number is its index here.
  std::vector<std::optional<boost::thread>> slots;
  bool stopping = false;
  std::mutex mutex;
};

ZqSharedThreadPool::ZqSharedThreadPool(const std::string& name, std::optional<int> threadCount, bool highPriority,
                                       std::optional<int> maximum) {
  // A machine that reports no hardware threads still gets a working pool.
  const int hardwareThreads = ZqThisThread::UsableProcessorCount();
  // With 8 usable processors and no threadCount this gives 24; a negative threadCount becomes 0.
  // The maximum on the next line is never below this count.
  const int count = std::max(0, threadCount.value_or(3 * hardwareThreads));
  state_ = std::make_shared<State>(name, highPriority, std::max(count, maximum.value_or(count)));
  for (int index = 0; index < count; ++index) {
    SpawnThread(index);
  }
  state_->threadCount = count;
}

ZqSharedThreadPool::~ZqSharedThreadPool() {
  Shutdown();
  state_->guard.reset();
  // A hanging thread keeps the state (and the stopped event loop) alive until it ends.
  state_.reset();
}

void ZqSharedThreadPool::Shutdown() {
  std::vector<std::string> hanging;
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Makes a second call harmless: the destructor calls Shutdown even when it has been called
  // before.
  if (state_->stopping) {
    return;
  }
  state_->stopping = true;
  // Handlers that are running go on to their end, but those still queued are not started.
  state_->ioContext.stop();
  for (auto& slot : state_->slots) {
    if (!slot) {
      continue;
    }
    // Read before the join, while the handle still refers to the thread.
    std::string threadName = ZqThread::GetName(*slot);
    // The limit applies to each thread in turn, so ten hanging threads take about five seconds.
    if (!slot->try_join_for(boost::chrono::milliseconds(500))) {
      hanging.push_back(std::move(threadName));
    }
  }
  for (const std::string& threadName : hanging) {
    ZqPrintError("%s Thread '%s' is hanging.", "ZqSharedThreadPool::~ZqSharedThreadPool()", threadName.c_str());
  }
  for (auto& slot : state_->slots) {
    // Threads that were joined in time are no longer joinable and are passed over.
    if (slot && slot->joinable()) {
      slot->detach();
    }
  }
}

void ZqSharedThreadPool::SpawnThread(int index) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stopping) {
    return;
  }
  // The lambda owns a copy of the shared pointer, which keeps the State alive for as long as the
  // thread runs.
  boost::thread thread([state = state_] { RunThread(state); });
  auto& slot = state_->slots.at(static_cast<std::size_t>(index));
  if (slot && slot->joinable()) {
    slot->detach();
  }
  slot.emplace(std::move(thread));
}

void ZqSharedThreadPool::SetThreadName(const std::string& label) { state_->SetThreadName(label); }

void ZqSharedThreadPool::SetNormalPriority() { ZqThisThread::SetNormalPriority(); }

boost::asio::io_context& ZqSharedThreadPool::GetAsioIoService() { return state_->ioContext; }

std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> ZqSharedThreadPool::CreateQueue(const std::string& name,
                                                                                    int maxConcurrency) {
  return std::make_unique<BasicWorkQueue<ZqSharedThreadPool>>(*this, name, maxConcurrency);
}

std::unique_ptr<WorkBlockGroup> ZqSharedThreadPool::CreateGroup() { return std::make_unique<WorkBlockGroup>(*this); }

ZqKeyValueList ZqSharedThreadPool::GetStats() const {
  const int count = state_->threadCount.load();
  ZqValueList threads;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int index = 0; index < count; ++index) {
      auto& slot = state_->slots[static_cast<std::size_t>(index)];
      // Post raises threadCount before SpawnThread fills the slot, so the list can be shorter than
      // numberOfThreads.
      if (slot) {
        threads.push_back(ZqKeyValueList("name", ZqThread::GetName(*slot)));
      }
    }
  }
  ZqKeyValueList stats;
  stats.Add({"name", state_->name});
  stats.Add({"numberOfOccupiedThreads", state_->occupied.load()});
  stats.Add({"numberOfThreads", count});
  stats.Add({"threads", std::move(threads)});
  return stats;
}

void ZqSharedThreadPool::Post(std::unique_ptr<Job> job, std::string name) {
  State& state = *state_;
  const int old = state.occupied.fetch_add(1);
  int count = state.threadCount.load();
  // Grows ahead of need: with 10 threads, a job that finds 7 others already counted adds a thread
  // (7 + 3 >= 10). A pool whose maximum equals its count never grows.
  if (old + 3 >= count && count + 1 < state.maximum) {
    // Only the caller that wins the exchange adds the thread.
    if (state.threadCount.compare_exchange_strong(count, count + 1)) {
      // A successful exchange leaves count at its old value, which is the index of the new slot:
      // going from 10 to 11 threads fills slot 10.
      SpawnThread(count);
    }
  }
  // The handler runs only inside RunThread, whose thread holds the state.
  boost::asio::post(state.ioContext, [statePtr = &state, job = std::move(job), name = std::move(name)] {
    State& s = *statePtr;
    // An unnamed job leaves the thread's name alone, both here and at the end.
    if (!name.empty()) {
      s.SetThreadName(name);
    }
    // Exceptions are caught here so that the steps below still run; otherwise the job would stay
    // counted in occupied.
    try {
      job->Run();
    } catch (const std::exception& e) {
      ZqPrintError("Job '%s' on pool '%s' failed: %s", name.c_str(), s.name.c_str(), e.what());
    } catch (...) {
      ZqPrintError("Job '%s' on pool '%s' failed: unknown exception", name.c_str(), s.name.c_str());
    }
    // The job may have changed the priority of its thread, which the next job would inherit.
    if (!s.highPriority) {
      ZqThisThread::SetNormalPriority();
    }
    s.occupied.fetch_sub(1);
    if (!name.empty()) {
      s.SetThreadName("Idle");
    }
  });
}

void ZqSharedThreadPool::RunThread(const std::shared_ptr<State>& state) {
  state->SetThreadName("Idle");
  if (state->highPriority) {
    ZqThisThread::SetHighPriority();
  }
  for (;;) {
    // A handler posted directly to the event loop that throws must not end the thread.
    try {
      state->ioContext.run();
      // A normal return means that the loop was stopped. After an exception the loop is still
      // usable, so run() is simply called again.
      return;
    } catch (const std::exception& e) {
      ZqPrintError("Handler on pool '%s' failed: %s", state->name.c_str(), e.what());
    } catch (...) {
      ZqPrintError("Handler on pool '%s' failed: unknown exception", state->name.c_str());
    }
  }
}

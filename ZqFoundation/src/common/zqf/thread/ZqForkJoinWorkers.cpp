#include <zqf/thread/ZqForkJoinWorkers.h>

#include <zqf/thread/ZqThisThread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long a worker looks for the next run before it sleeps: about the gap between the pulls of
// one audio period, far below the period itself.
constexpr std::chrono::nanoseconds kSpinTime = std::chrono::microseconds(50);
// The shortest look: a worker whose looks keep ending without a run shortens them down to this.
constexpr std::chrono::nanoseconds kShortestSpinTime = kSpinTime / 16;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

struct ZqForkJoinWorkers::State {
  // What wakes one sleeping worker, on a cache line of its own.
  struct alignas(64) Wakeup {
    std::atomic<uint32_t> value{0};
  };

  State(int workers, int processors) : wakeups(static_cast<size_t>(workers)), spinnersAllowed(processors - 1) {}

  // Whether this worker may look for the next run: at most one looking worker per usable
  // processor besides the caller's, none on one processor, where looking only delays the caller.
  bool StartSpinning() {
    if (spinners.fetch_add(1, std::memory_order_relaxed) < spinnersAllowed) {
      return true;
    }
    spinners.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }

  // Takes and runs pieces of the run until none is left. The generation in the upper half of
  // next keeps a worker that holds an older run's description from taking a newer run's piece.
  void RunPieces(uint32_t generation, PieceFunction function, void* context, size_t count) {
    uint64_t word = next.load(std::memory_order_relaxed);
    for (;;) {
      if (static_cast<uint32_t>(word >> 32) != generation || (word & 0xffffffffu) >= count) {
        return;
      }
      if (next.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        function(context, static_cast<size_t>(word & 0xffffffffu));
        if (completed.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
          completed.notify_all();
        }
        word = next.load(std::memory_order_relaxed);
      }
    }
  }

  void Work(size_t slot) {
    std::atomic<uint32_t>& wakeup = wakeups[slot].value;
    uint32_t seen = 0;
    std::chrono::nanoseconds spinTime = kSpinTime;
    for (;;) {
      uint32_t run = published.load(std::memory_order_acquire);
      if (run == seen && StartSpinning()) {
        const auto spinEnd = std::chrono::steady_clock::now() + spinTime;
        for (int i = 1; run == seen; ++i) {
          if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= spinEnd) {
              break;
            }
            // A thread that shares the processor (the caller, on a busy machine) goes first.
            std::this_thread::yield();
          }
          Pause();
          run = published.load(std::memory_order_acquire);
        }
        spinners.fetch_sub(1, std::memory_order_relaxed);
        // A look that ended without a run only burnt processor time: the next one is half as
        // long. One that found a run makes the next as long as ever.
        spinTime = run != seen ? kSpinTime : std::max(kShortestSpinTime, spinTime / 2);
      }
      while (run == seen) {
        // A run published after this load changes the value of a worker it wakes.
        const uint32_t value = wakeup.load(std::memory_order_acquire);
        run = published.load(std::memory_order_acquire);
        if (run != seen) {
          break;
        }
        wakeup.wait(value, std::memory_order_acquire);
        run = published.load(std::memory_order_acquire);
      }
      if (stopping.load(std::memory_order_acquire)) {
        return;
      }
      PieceFunction function;
      void* context;
      size_t count;
      {
        std::lock_guard lock(descriptionMutex);
        seen = generation;
        function = runFunction;
        context = runContext;
        count = runCount;
      }
      if (function != nullptr) {
        RunPieces(seen, function, context, count);
      }
    }
  }

  std::vector<Wakeup> wakeups;
  std::vector<std::thread> threads;
  // The workers looking for the next run, and how many may.
  std::atomic<int> spinners{0};
  const int spinnersAllowed;
  std::atomic<bool> busy{false};
  std::atomic<bool> stopping{false};
  // The generation of the latest run, for workers that look for one.
  std::atomic<uint32_t> published{0};
  std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> completed{0};
  // The description of the latest run.
  std::mutex descriptionMutex;
  uint32_t generation = 0;
  PieceFunction runFunction = nullptr;
  void* runContext = nullptr;
  size_t runCount = 0;
};

ZqForkJoinWorkers::ZqForkJoinWorkers(const std::string& name, int workers, bool highPriority)
    : state_(std::make_unique<State>(std::max(1, workers), ZqThisThread::UsableProcessorCount())) {
  State& state = *state_;
  try {
    for (size_t slot = 0; slot < state.wakeups.size(); ++slot) {
      state.threads.emplace_back([&state, slot, name, highPriority] {
        ZqThisThread::SetName(name.c_str());
        if (highPriority) {
          ZqThisThread::SetHighPriority();
        }
        state.Work(slot);
      });
    }
  } catch (...) {
    state.stopping.store(true, std::memory_order_release);
    state.published.fetch_add(1, std::memory_order_release);
    for (auto& wakeup : state.wakeups) {
      wakeup.value.fetch_add(1, std::memory_order_release);
      wakeup.value.notify_all();
    }
    for (auto& thread : state.threads) {
      thread.join();
    }
    throw;
  }
}

ZqForkJoinWorkers::~ZqForkJoinWorkers() {
  State& state = *state_;
  state.stopping.store(true, std::memory_order_release);
  state.published.fetch_add(1, std::memory_order_release);
  for (auto& wakeup : state.wakeups) {
    wakeup.value.fetch_add(1, std::memory_order_release);
    wakeup.value.notify_all();
  }
  for (auto& thread : state.threads) {
    thread.join();
  }
}

int ZqForkJoinWorkers::GetWorkerCount() const { return static_cast<int>(state_->wakeups.size()); }

bool ZqForkJoinWorkers::TryRunPieces(size_t count, PieceFunction function, void* context) {
  State& state = *state_;
  if (count > 0xffffffffu || state.busy.exchange(true, std::memory_order_acquire)) {
    return false;
  }
  if (count == 0) {
    state.busy.store(false, std::memory_order_release);
    return true;
  }
  uint32_t generation;
  {
    std::lock_guard lock(state.descriptionMutex);
    generation = ++state.generation;
    state.runFunction = function;
    state.runContext = context;
    state.runCount = count;
    state.completed.store(0, std::memory_order_relaxed);
    state.next.store(static_cast<uint64_t>(generation) << 32, std::memory_order_relaxed);
  }
  state.published.store(generation, std::memory_order_release);
  // Only as many workers as there are pieces besides the caller's; spinning ones need no call.
  const size_t woken = std::min(count - 1, state.wakeups.size());
  for (size_t slot = 0; slot < woken; ++slot) {
    state.wakeups[slot].value.fetch_add(1, std::memory_order_release);
    state.wakeups[slot].value.notify_one();
  }
  state.RunPieces(generation, function, context, count);
  for (uint32_t done = state.completed.load(std::memory_order_acquire); done != count;
       done = state.completed.load(std::memory_order_acquire)) {
    state.completed.wait(done, std::memory_order_acquire);
  }
  state.busy.store(false, std::memory_order_release);
  return true;
}

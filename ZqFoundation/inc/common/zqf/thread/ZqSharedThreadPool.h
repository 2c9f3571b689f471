#pragma once

#include <zqf/thread/BasicWorkQueue.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

class WorkBlockGroup;
class ZqKeyValueList;

// A set of threads that all run one event loop. Jobs handed over by RunFunction count as
// occupying a thread; the pool adds a thread whenever at most three would stay free, up to
// its maximum, and never shrinks. Every thread is named "<label> (<pool name>)", with the
// label "Idle" while it waits for work.
class ZqSharedThreadPool {
 public:
  // threadCount defaults to 3 x the processors the creating thread may run on
  // (ZqThisThread::UsableProcessorCount), maximum to threadCount.
  explicit ZqSharedThreadPool(const std::string& name, std::optional<int> threadCount = std::nullopt,
                              bool highPriority = false, std::optional<int> maximum = std::nullopt);
  // Shuts down (below), then those threads are left to end by themselves without touching
  // this object.
  ~ZqSharedThreadPool();

  // Stops the event loop (queued work never runs), gives each thread 500 ms to end and logs
  // the ones that do not. Once only; afterwards the pool stays usable as an object: posted work
  // is queued and never runs.
  void Shutdown();

  ZqSharedThreadPool(const ZqSharedThreadPool&) = delete;
  ZqSharedThreadPool& operator=(const ZqSharedThreadPool&) = delete;

  // Starts the thread of slot index (unless the pool is stopping). Throws
  // boost::thread_resource_error when no thread can be started.
  void SpawnThread(int index);

  // Names the calling thread "<label> (<pool name>)", "Idle" for an empty label.
  void SetThreadName(const std::string& label);
  // Normal priority for the calling thread.
  void SetNormalPriority();

  // Posts function to the pool (never runs it on the calling thread). While it runs, its
  // thread is named after name when name is not empty. An exception leaving function is logged
  // with the job's name; the thread goes on. Throws boost::thread_resource_error when the pool
  // had to grow and could not (the function is then not posted).
  template <typename F>
  void RunFunction(F&& function, std::string name) {
    Post(std::make_unique<JobModel<std::decay_t<F>>>(std::forward<F>(function)), std::move(name));
  }

  // The event loop, for timers, sockets and handlers posted directly (neither counted nor
  // named).
  boost::asio::io_context& GetAsioIoService();

  // A strand on the event loop; the caller includes <boost/asio/io_context_strand.hpp>.
  template <typename IoContext = boost::asio::io_context>
  typename IoContext::strand CreateAsioStrand() {
    return typename IoContext::strand(GetAsioIoService());
  }

  // A work queue on this pool. Throws std::invalid_argument "Max concurrency cannot exceed 16"
  // for a concurrency above 16 or below 0.
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> CreateQueue(const std::string& name, int maxConcurrency);

  // A work-block group on this pool.
  std::unique_ptr<WorkBlockGroup> CreateGroup();

  // "name", "numberOfOccupiedThreads" (jobs posted and not finished), "numberOfThreads" and
  // "threads": one {"name": <thread name>} per thread started.
  ZqKeyValueList GetStats() const;

 private:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void Run() = 0;
  };

  template <typename F>
  class JobModel final : public Job {
   public:
    template <typename G>
    explicit JobModel(G&& function) : function_(std::forward<G>(function)) {}
    void Run() override { function_(); }

   private:
    F function_;
  };

  struct State;

  void Post(std::unique_ptr<Job> job, std::string name);
  // What every pool thread runs. It holds the pool's state, never the pool object.
  static void RunThread(const std::shared_ptr<State>& state);

  // Shared with the pool's threads, so that a thread that outlives the pool touches only this.
  std::shared_ptr<State> state_;
};

extern template class BasicWorkQueue<ZqSharedThreadPool>;

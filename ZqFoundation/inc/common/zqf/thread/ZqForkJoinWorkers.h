#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Long-lived threads that run the pieces of one fork-join at a time together with the calling
// thread: pieces 0 to count - 1 are taken one after the other by whichever thread is free, so a
// run ends when its work ends. The threads are named once, when they start. A run allocates
// nothing and wakes at most count - 1 workers; a worker waits about 50 microseconds for the next
// run before it sleeps, so runs in quick succession wake nobody. Waits that end without a run
// make the next ones shorter (down to a few microseconds) until one finds a run again, and at
// most one waiting worker per usable processor besides the caller's waits so (none on a single
// processor, where waiting only delays the caller).
//
// Threads: TryRun may be called from any thread. One run at a time: a call while another run is
// in progress (from another thread, or from inside a piece) runs nothing and returns false, and
// the caller does the work another way. A piece must not throw (that ends the program).
class ZqForkJoinWorkers {
 public:
  // Starts workers threads (at least one) named name, at real-time priority with highPriority
  // (see ZqThisThread::SetHighPriority). Throws std::system_error when a thread cannot start.
  ZqForkJoinWorkers(const std::string& name, int workers, bool highPriority);
  // Ends and joins the threads; no run may be in progress.
  ~ZqForkJoinWorkers();
  ZqForkJoinWorkers(const ZqForkJoinWorkers&) = delete;
  ZqForkJoinWorkers& operator=(const ZqForkJoinWorkers&) = delete;

  // Calls piece(i) once for every i below count, on the calling thread and the workers, and
  // returns true when all calls have returned; false (nothing called) while another run is in
  // progress. count must stay below 2^32.
  template <typename Piece>
  bool TryRun(std::size_t count, Piece& piece) {
    return TryRunPieces(
        count, [](void* context, std::size_t index) noexcept { (*static_cast<Piece*>(context))(index); }, &piece);
  }

  int GetWorkerCount() const;

 private:
  using PieceFunction = void (*)(void*, std::size_t) noexcept;
  bool TryRunPieces(std::size_t count, PieceFunction function, void* context);

  struct State;
  std::unique_ptr<State> state_;
};

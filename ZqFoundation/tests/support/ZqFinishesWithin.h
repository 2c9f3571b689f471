#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <utility>

// Runs body on a thread of its own and says whether it returned within the guard; rethrows what
// body threw. A body that does not return (a deadlock) is left on its detached thread, so that
// the test fails with a message instead of hanging the run: body must then own all it uses
// (capture shared_ptrs, not references to the test's locals).
template <typename Body>
bool ZqFinishesWithin(Body body, std::chrono::seconds guard = std::chrono::seconds(20)) {
  std::packaged_task<void()> task(std::move(body));
  auto finished = task.get_future();
  std::thread thread(std::move(task));
  if (finished.wait_for(guard) != std::future_status::ready) {
    thread.detach();
    return false;
  }
  thread.join();
  finished.get();
  return true;
}

#pragma once

#include <functional>

// Carries process signals out of signal-handler context: the handler only writes the signal
// number to a pipe, and one ordinary thread, started on first use and kept for the process,
// reads it and hands it on. So a signal that interrupts a thread holding a lock (the logger's,
// the allocator's) cannot deadlock.
namespace ZqSignalThread {

// Starts the thread (once) with the function that receives every signal number, in order.
void Start(std::function<void(int)> receiver);
// Async-signal-safe: queues the signal number; dropped when the pipe is full or not yet made.
void Post(int signal);

}  // namespace ZqSignalThread

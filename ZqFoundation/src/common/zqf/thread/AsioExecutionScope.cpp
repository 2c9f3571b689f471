/*
 * Runs an event loop on threads of its own, from construction to destruction. A handler that
 * throws is logged and ends its thread, while the others go on.
 */
#include "AsioExecutionScope.h"

#include <zqf/log/ZqLog.h>

#include <exception>

AsioExecutionScope::AsioExecutionScope(int threadCount, const std::function<void(boost::asio::io_context&)>& startUp) {
  // Work must be queued before the threads start, since run() returns at once when there is none.
  startUp(ioContext_);
  for (int index = 0; index < threadCount; ++index) {
    threads_.emplace_back([this] {
      try {
        ioContext_.run();
      } catch (const std::exception& e) {
        ZqPrintError("Handler of an execution scope failed: %s", e.what());
      } catch (...) {
        ZqPrintError("Handler of an execution scope failed: unknown exception");
      }
    });
  }
}

AsioExecutionScope::~AsioExecutionScope() {
  try {
    ioContext_.stop();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error in dtor: %s", "AsioExecutionScope::~AsioExecutionScope()", e.what());
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.detach();
    }
  }
}

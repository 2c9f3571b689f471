#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <thread>
#include <vector>

// An event loop run by threads of its own (not part of any pool) until it has no more work
// or is stopped.
class AsioExecutionScope {
 public:
  // Calls startUp on the constructing thread, then starts threadCount threads.
  AsioExecutionScope(int threadCount, const std::function<void(boost::asio::io_context&)>& startUp);
  // Stops the loop and joins the threads; pending handlers are destroyed with the loop.
  ~AsioExecutionScope();

  AsioExecutionScope(const AsioExecutionScope&) = delete;
  AsioExecutionScope& operator=(const AsioExecutionScope&) = delete;

 private:
  boost::asio::io_context ioContext_;
  std::vector<std::thread> threads_;
};

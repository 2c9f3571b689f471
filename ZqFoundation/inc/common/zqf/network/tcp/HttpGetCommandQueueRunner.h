#pragma once

#include <zqf/network/socket/ZqURL.h>

#include <memory>

// Sends HTTP GET commands one after another from a worker on the Internal pool, without
// reading the replies: each command opens a new IPv4 connection to port 80 of the URL's host
// (send and receive timeouts of 500 ms), writes
// "GET <path>[?<query>] HTTP/1.0\r\n\r\n" and closes. A failure is logged (the warning
// "IpCameraConnection::VideoNetwork timed out", the message "... socket cancelled", or the error
// "IpCameraConnection::VideoNetwork caught exception: %s", after which the worker rests 1 s) and
// the command is dropped; each command ends with the message "Finished command %s", and the worker
// goes on with the next: a failed command never stops it.
//
// Threads: QueueCommand and ClearCommandQueue from any thread. The destructor stops the worker
// after the command in progress and waits for it.
class HttpGetCommandQueueRunner {
 public:
  HttpGetCommandQueueRunner();
  virtual ~HttpGetCommandQueueRunner();
  HttpGetCommandQueueRunner(const HttpGetCommandQueueRunner&) = delete;
  HttpGetCommandQueueRunner& operator=(const HttpGetCommandQueueRunner&) = delete;

  // Appends a command and wakes the worker.
  void QueueCommand(const ZqURL& url);
  // Drops every command not yet started.
  void ClearCommandQueue();

  // The port the commands go to: 80, or another while a ZqScopedHttpCommandPort lives.
  static int CommandPort();

 private:
  struct State;
  std::shared_ptr<State> mState;
};

// Sends the commands of every runner to another port while it lives (tests, whose loopback
// servers cannot take port 80 without privileges).
class ZqScopedHttpCommandPort {
 public:
  explicit ZqScopedHttpCommandPort(int port);
  ~ZqScopedHttpCommandPort();
  ZqScopedHttpCommandPort(const ZqScopedHttpCommandPort&) = delete;
  ZqScopedHttpCommandPort& operator=(const ZqScopedHttpCommandPort&) = delete;

 private:
  int mPrevious;
};

/*
 * Passes signal numbers as single bytes through a pipe, from Post in the signal handler to a
 * detached reader thread that calls the receiver.
 */
#include "startup/ZqSignalThread.h"

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Stays -1 until the pipe exists, which Post takes as the sign to drop the signal.
std::atomic<int> writeEnd{-1};

}  // namespace

namespace ZqSignalThread {

void Start(std::function<void(int)> receiver) {
  static std::once_flag started;
  // Later calls have no effect, even with another receiver or after pipe2 has failed.
  std::call_once(started, [&receiver] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ZqPrintError("Cannot create the signal pipe: %s", std::strerror(errno));
      return;
    }
    // The handler must never block on a full pipe.
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const int readEnd = ends[0];
    std::thread([readEnd, receiver = std::move(receiver)] {
      ZqThisThread::SetName("Signal handler");
      for (;;) {
        unsigned char signal = 0;
        const ssize_t count = ::read(readEnd, &signal, 1);
        if (count == 1) {
          receiver(signal);
        } else if (count < 0 && errno != EINTR) {
          ZqPrintError("Reading the signal pipe failed: %s", std::strerror(errno));
          return;
        }
      }
    }).detach();
    writeEnd = ends[1];
  });
}

void Post(int signal) {
  const int savedErrno = errno;
  const int fd = writeEnd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // One byte is enough, as Linux signal numbers end at 64.
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  // The interrupted code may be about to read errno from its own failed call, so the value that
  // write may have changed is put back.
  errno = savedErrno;
}

}  // namespace ZqSignalThread

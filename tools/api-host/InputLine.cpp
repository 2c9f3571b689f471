/*
 * Runs a thread that polls standard input together with a pipe, so that either a newline or the
 * destructor's byte ends the wait. The destructor joins the thread, so it returns only after a
 * running callback has finished.
 */
#include "InputLine.h"

#include <zqf/log/ZqLog.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

InputLine::InputLine(std::function<void()> arrived) : mArrived(std::move(arrived)) {
  if (::pipe2(mStop, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "InputLine: no pipe");
  // The pipe must exist before the thread starts, since Wait() copies its read end at once.
  mThread = std::thread([this] { Wait(); });
}

InputLine::~InputLine() {
  const char stop = 0;
  (void)!::write(mStop[1], &stop, 1);
  mThread.join();
  ::close(mStop[0]);
  ::close(mStop[1]);
}

void InputLine::Wait() {
  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {mStop[0], POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ZqPrintError("InputLine: waiting for standard input failed (errno %d)", errno);
      return;
    }
    // Looked at first: a line that arrives together with the stop calls nothing.
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    // Read byte by byte up to the line's end: nothing after it is taken from the input.
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // the input ended
    if (byte != '\n') continue;
    mArrived();
    return;
  }
}

#pragma once

// Private to the network families: the sockets' senders that write with sendfile.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

// SIGPIPE held back on this thread while it lives (sendfile has no MSG_NOSIGNAL): one that a
// write to a closed connection raised is taken back, not delivered.
class ZqSigpipeHeld {
 public:
  ZqSigpipeHeld() {
    sigemptyset(&mPipe);
    sigaddset(&mPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    mWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &mPipe, &mBefore);
  }
  ~ZqSigpipeHeld() {
    if (mBrokenPipe && !mWasPending) {
      const timespec none{};
      while (sigtimedwait(&mPipe, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &mBefore, nullptr);
  }
  ZqSigpipeHeld(const ZqSigpipeHeld&) = delete;
  ZqSigpipeHeld& operator=(const ZqSigpipeHeld&) = delete;
  // After a write that failed with EPIPE.
  void BrokenPipe() { mBrokenPipe = true; }

 private:
  sigset_t mPipe;
  sigset_t mBefore;
  bool mWasPending = false;
  bool mBrokenPipe = false;
};

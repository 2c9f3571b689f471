/*
 * Watches folders for entries that are created, deleted or moved, and lets another thread end a
 * wait early. Wait only reports that events are queued; HasChanged empties the queue, so it has to
 * be called after a Changed result or the next Wait returns at once. When inotify is missing or a
 * watch fails, the object is no longer event driven: Wait then ends only by Wake or timeout, and
 * HasChanged answers true so that the caller looks for itself. ZqFolderWatch forwards each call to
 * the implementation class.
 */
#include <zqf/platform/ZqFolderWatch.h>

#include <zqf/log/ZqLog.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

// inotify for the folders' entries, and an eventfd that Wake writes to.
class ZqFolderWatchImpl {
 public:
  ZqFolderWatchImpl() {
    mNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mNotify < 0) {
      ZqPrintWarning("ZqFolderWatch: no inotify instance (%s); folders are looked at again after each wait",
                     std::strerror(errno));
    }
    mWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~ZqFolderWatchImpl() {
    if (mNotify >= 0) ::close(mNotify);
    if (mWake >= 0) ::close(mWake);
  }

  bool Add(const std::filesystem::path& folder) {
    const std::lock_guard lock(mMutex);
    if (mWatched.count(folder.string()) != 0) return true;
    if (mNotify < 0) return false;
    // Only the folder's entries and the folder itself are covered; writing to an existing file
    // reports nothing. IN_ONLYDIR makes a path that is not a folder fail with ENOTDIR.
    constexpr uint32_t kEntries =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(mNotify, folder.c_str(), kEntries) < 0) {
      // A folder that is not there has nothing to report; any other failure (no watch left)
      // leaves changes unseen, so that waits must end on their timeout.
      if (errno != ENOENT && errno != ENOTDIR) {
        ZqPrintWarning("ZqFolderWatch: cannot watch %s: %s", folder.c_str(), std::strerror(errno));
        // Not set back to true: from here on callers must rely on their timeouts, even if later
        // folders can be watched.
        mComplete = false;
      }
      return false;
    }
    mWatched.insert(folder.string());
    return true;
  }

  bool IsEventDriven() const {
    const std::lock_guard lock(mMutex);
    return mNotify >= 0 && mComplete;
  }

  bool HasChanged() {
    if (!IsEventDriven()) return true;
    bool changed = false;
    // The events are not parsed, only counted as a change; the alignment is the one inotify_event
    // records need.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(mNotify, buffer, sizeof buffer);
      if (count > 0) {
        changed = true;
        // Reads on until the queue is empty, so one call covers all events so far.
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      // EAGAIN: nothing more. On IN_Q_OVERFLOW the queue was full: changes were seen all the same.
      return changed;
    }
  }

  ZqFolderWatch::WaitResult Wait(std::chrono::milliseconds timeout) {
    const bool events = IsEventDriven();
    // poll ignores a negative descriptor, so without events only the wake-up and the timeout can
    // end the wait.
    pollfd fds[2] = {{mWake, POLLIN, 0}, {events ? mNotify : -1, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is worked out anew after each interruption: a 500 ms wait interrupted after
      // 200 ms goes on for 300 ms. It is held at 0 because a negative timeout would make poll wait
      // forever.
      const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        ZqPrintWarning("ZqFolderWatch: poll failed: %s", std::strerror(errno));
        return ZqFolderWatch::WaitResult::TimedOut;
      }
      // Tested before the folders, so a wake-up wins when both are ready; the queued events stay
      // for the next call.
      if ((fds[0].revents & POLLIN) != 0) {
        uint64_t value = 0;
        // Reading sets the counter back to zero, so several Wake calls before this point end just
        // one wait.
        [[maybe_unused]] const ssize_t taken = ::read(mWake, &value, sizeof value);
        return ZqFolderWatch::WaitResult::Woken;
      }
      if ((fds[1].revents & POLLIN) != 0) return ZqFolderWatch::WaitResult::Changed;
      if (ready == 0) return ZqFolderWatch::WaitResult::TimedOut;
    }
  }

  // The counter keeps its value until read, so a Wake that comes before Wait is not lost: that
  // Wait returns at once.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mWake, &one, sizeof one);
  }

 private:
  // Guards mWatched and mComplete. The descriptors are set in the constructor and do not change
  // until the destructor.
  mutable std::mutex mMutex;
  int mNotify = -1;
  int mWake = -1;
  bool mComplete = true;
  std::set<std::string> mWatched;
};

ZqFolderWatch::ZqFolderWatch() : mImpl(std::make_unique<ZqFolderWatchImpl>()) {}

ZqFolderWatch::~ZqFolderWatch() = default;

bool ZqFolderWatch::Add(const std::filesystem::path& folder) { return mImpl->Add(folder); }

bool ZqFolderWatch::IsEventDriven() const { return mImpl->IsEventDriven(); }

bool ZqFolderWatch::HasChanged() { return mImpl->HasChanged(); }

ZqFolderWatch::WaitResult ZqFolderWatch::Wait(std::chrono::milliseconds timeout) { return mImpl->Wait(timeout); }

void ZqFolderWatch::Wake() { mImpl->Wake(); }

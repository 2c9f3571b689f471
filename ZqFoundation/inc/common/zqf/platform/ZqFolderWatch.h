#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

class ZqFolderWatchImpl;

// Tells when entries appear in or leave some folders (made, moved in or out, removed; not
// changes inside files, nor anything in their sub-folders). Event driven where the system
// offers it (inotify on Linux); otherwise, or when a folder cannot be watched, every wait lasts
// the whole time asked, so the caller looks again itself and still sees every change, later.
//
// Add, HasChanged and Wait are for one thread at a time; Wake may be called from any thread.
class ZqFolderWatch {
 public:
  enum class WaitResult { Changed, Woken, TimedOut };

  ZqFolderWatch();
  ~ZqFolderWatch();
  ZqFolderWatch(const ZqFolderWatch&) = delete;
  ZqFolderWatch& operator=(const ZqFolderWatch&) = delete;

  // Watches the folder from now on; adding it again does nothing. False when it cannot be
  // watched (missing, or no watch left): changes in it are then not reported.
  bool Add(const std::filesystem::path& folder);
  // True when the watch is event driven and every added folder is watched.
  bool IsEventDriven() const;
  // Whether a watched folder changed since the last call, without waiting; takes the changes in.
  // Always true when the watch is not event driven.
  bool HasChanged();
  // Waits until a watched folder changes (the change stays to be taken in by HasChanged), Wake
  // is called (also before the wait), or the timeout passes.
  WaitResult Wait(std::chrono::milliseconds timeout);
  // Ends the wait in progress, or else the next one.
  void Wake();

 private:
  std::unique_ptr<ZqFolderWatchImpl> mImpl;
};

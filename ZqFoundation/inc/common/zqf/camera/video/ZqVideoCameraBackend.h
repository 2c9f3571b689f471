#pragma once

#include <memory>
#include <vector>

class ZqVideoCameraDiscoverer;

// One back end of camera discovery: the kind of camera it finds and its discoverer.
class ZqVideoCameraBackend {
 public:
  enum class Kind { Network, Usb };

  virtual ~ZqVideoCameraBackend() = default;

  virtual Kind GetKind() const = 0;
  // A new, not started discoverer.
  virtual std::unique_ptr<ZqVideoCameraDiscoverer> CreateDiscoverer() const = 0;
};

// The installed back ends, in the order their discoverers are started: the built-in ones
// (network cameras, USB cameras), which their families register when the library is loaded,
// unless a ZqScopedVideoCameraBackends replaces them.
class ZqVideoCameraBackends {
 public:
  using List = std::vector<std::shared_ptr<const ZqVideoCameraBackend>>;

  // A copy of the installed list; any thread.
  static List Get();
  // Appends a built-in back end; true. For the static initialisation of the families that
  // provide them.
  static bool RegisterBuiltIn(std::shared_ptr<const ZqVideoCameraBackend> backend);
};

// Installs other back ends while it lives (tests and start-up), then restores the previous
// list. Discoveries already made keep the discoverers they were made with.
class ZqScopedVideoCameraBackends {
 public:
  explicit ZqScopedVideoCameraBackends(ZqVideoCameraBackends::List backends);
  ~ZqScopedVideoCameraBackends();
  ZqScopedVideoCameraBackends(const ZqScopedVideoCameraBackends&) = delete;
  ZqScopedVideoCameraBackends& operator=(const ZqScopedVideoCameraBackends&) = delete;

 private:
  ZqVideoCameraBackends::List mPrevious;
};

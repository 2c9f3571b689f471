#pragma once

#include <string>

// The part shared by recording readers and writers: opening a recording at a path, closing it and
// switching the file cache off. A virtual base of both interfaces.
class MultiplexedStreamsBase {
 public:
  virtual ~MultiplexedStreamsBase() = default;

  virtual void Open(const std::string& path) = 0;
  virtual void Close() = 0;
  // Readers and writers that keep no cache ignore it.
  virtual void SetCachingDisabled(bool disabled) { (void)disabled; }
};

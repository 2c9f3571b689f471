#pragma once

#include <zqf/image/RawRgbImage.h>

#include <cstddef>
#include <memory>

// Images of one layout handed out again once their last holder lets them go: a producer that
// fills a fresh image for every frame and hands it to another thread (an encoder's queue)
// otherwise writes into memory that the system maps in page by page, and frees it on that
// thread. Up to `kept` released images are kept for the next Take; more are freed. The pixels of
// a taken image are whatever its last holder left.
//
// Threads: Take on any thread; the images may be released on any thread, also after the pool
// has gone.
class RawRgbImagePool {
 public:
  RawRgbImagePool(RawRgbImage::Size size, int pixelSize, int rowStride, size_t kept);
  ~RawRgbImagePool();
  RawRgbImagePool(const RawRgbImagePool&) = delete;
  RawRgbImagePool& operator=(const RawRgbImagePool&) = delete;

  // A kept image, or a new one when none is kept.
  std::shared_ptr<RawRgbImage> Take();
  // Released images kept now.
  size_t KeptCount() const;

 private:
  struct State;
  std::shared_ptr<State> mState;
};

#include <zqf/image/RawRgbImagePool.h>

#include <mutex>
#include <vector>

struct RawRgbImagePool::State {
  State(RawRgbImage::Size imageSize, int imagePixelSize, int imageRowStride, size_t keptCount)
      : size(imageSize), pixelSize(imagePixelSize), rowStride(imageRowStride), kept(keptCount) {}

  const RawRgbImage::Size size;
  const int pixelSize;
  const int rowStride;
  const size_t kept;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<RawRgbImage>> free;
  // Until the pool goes: later releases free their image.
  bool open = true;
};

RawRgbImagePool::RawRgbImagePool(RawRgbImage::Size size, int pixelSize, int rowStride, size_t kept)
    : mState(std::make_shared<State>(size, pixelSize, rowStride, kept)) {}

RawRgbImagePool::~RawRgbImagePool() {
  // Images still out keep the state; the kept ones go now, those out when they are released.
  std::vector<std::unique_ptr<RawRgbImage>> kept;
  std::lock_guard lock(mState->mutex);
  kept.swap(mState->free);
  mState->open = false;
}

std::shared_ptr<RawRgbImage> RawRgbImagePool::Take() {
  std::unique_ptr<RawRgbImage> image;
  {
    std::lock_guard lock(mState->mutex);
    if (!mState->free.empty()) {
      image = std::move(mState->free.back());
      mState->free.pop_back();
    }
  }
  if (!image) {
    image = std::make_unique<RawRgbImage>(mState->size, mState->pixelSize, mState->rowStride);
  }
  // The image comes back, if it may, when its last holder lets go.
  return std::shared_ptr<RawRgbImage>(image.release(), [state = mState](RawRgbImage* released) {
    std::unique_ptr<RawRgbImage> owned(released);
    std::lock_guard lock(state->mutex);
    if (state->open && state->free.size() < state->kept) {
      state->free.push_back(std::move(owned));
    }
  });
}

size_t RawRgbImagePool::KeptCount() const {
  std::lock_guard lock(mState->mutex);
  return mState->free.size();
}

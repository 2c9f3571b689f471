/*
 * Keeps decoded images in memory up to a byte limit and drops the least recently used first. The
 * list holds the images in order of use, the index maps a key to its list node, and one mutex
 * guards both along with the byte total.
 */
#include <shell/controls/ImageCache.h>

ImageCache& ImageCache::sharedInstance() {
  // Never deleted, so threads still running at exit can use it.
  static ImageCache* cache = new ImageCache(kSharedMaximumBytes);
  return *cache;
}

ImageCache::ImageCache(int64_t maximumBytes) : mMaximumBytes(maximumBytes) {}

std::optional<QImage> ImageCache::imageForKey(const QString& key) {
  std::lock_guard lock(mMutex);
  const auto found = mIndex.find(key);
  if (found == mIndex.end()) {
    return std::nullopt;
  }
  // Splicing moves the node without invalidating the iterator stored in the index.
  mEntries.splice(mEntries.begin(), mEntries, found->second);
  return found->second->second;
}

void ImageCache::insertImage(const QImage& image, const QString& key) {
  const int64_t bytes = image.sizeInBytes();
  std::lock_guard lock(mMutex);
  if (mIndex.count(key) != 0 || bytes > mMaximumBytes) {
    return;
  }
  // With a limit of 100 and entries of 60 (oldest) and 30, adding 50 drops the 60 and ends at 80.
  while (!mEntries.empty() && mBytes + bytes > mMaximumBytes) {
    mBytes -= mEntries.back().second.sizeInBytes();
    mIndex.erase(mEntries.back().first);
    mEntries.pop_back();
  }
  mEntries.emplace_front(key, image);
  mIndex.emplace(key, mEntries.begin());
  mBytes += bytes;
}

int64_t ImageCache::sizeInBytes() const {
  std::lock_guard lock(mMutex);
  return mBytes;
}

size_t ImageCache::count() const {
  std::lock_guard lock(mMutex);
  return mEntries.size();
}

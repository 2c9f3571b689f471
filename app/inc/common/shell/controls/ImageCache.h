#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

// A least-recently-used cache of images by string key, limited by the images' bytes. Every
// operation takes the cache's lock, so any thread may call them.
class ImageCache {
 public:
  static constexpr int64_t kSharedMaximumBytes = 52428800;

  // The one process-wide cache, made on first use with the shared maximum.
  static ImageCache& sharedInstance();

  explicit ImageCache(int64_t maximumBytes);

  // The image under the key, now the most recently used; none when absent.
  std::optional<QImage> imageForKey(const QString& key);
  // Stores the image unless the key is present, dropping least recently used entries until it
  // fits; an image larger than the whole cache is not kept.
  void insertImage(const QImage& image, const QString& key);
  int64_t sizeInBytes() const;
  size_t count() const;

 private:
  using Entry = std::pair<QString, QImage>;

  mutable std::mutex mMutex;
  int64_t mMaximumBytes;
  int64_t mBytes = 0;
  std::list<Entry> mEntries;  // most recently used first
  std::map<QString, std::list<Entry>::iterator> mIndex;
};

#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class BeamformingConfiguration;
class ZqLRUFileCache;

// The process-wide store of generated beamforming configurations, by cache name: in memory for
// the life of the process and, enciphered, in a file cache of at most 5 MiB that survives
// restarts. The file cache lives in "BeamConfigCacheDirectory_v2_2"/<product version text> in
// the per-user data folder; starting the cache deletes every other non-hidden entry of that root,
// so configurations of another product version are never read.
//
// Threads: one mutex guards both stores and is held for the whole of a lookup or a store, disk
// work included. Returned configurations are immutable and used without the lock.
class BeamformingCacheSingleton {
 public:
  // The folder under the per-user data folder that holds one file cache per product version.
  static constexpr const char* kRootFolderName = "BeamConfigCacheDirectory_v2_2";
  // The file cache's size limit in bytes (5 MiB).
  static constexpr long long kFileCacheLimitBytes = 5 * 1024 * 1024;

  // The one instance, made by the first call from the platform's per-user data folder and the
  // product version of the processing settings in force. A failure of the construction
  // propagates and the next call tries again.
  static BeamformingCacheSingleton& GetInstance();

  // A cache on an explicit root and version folder name, with the same start-up as the one
  // instance (creates root / versionText, deletes every other non-hidden entry of root). For
  // tests and tools; the engine uses GetInstance.
  BeamformingCacheSingleton(const std::filesystem::path& root, const std::string& versionText);
  ~BeamformingCacheSingleton();
  BeamformingCacheSingleton(const BeamformingCacheSingleton&) = delete;
  BeamformingCacheSingleton& operator=(const BeamformingCacheSingleton&) = delete;

  // The configuration stored under name: from memory (the same object every time) or, else,
  // read anew from the file cache (a new object per call, not kept in memory). Empty when the
  // name is unknown; empty after the warning "BeamformingCacheSingleton::GetCachedBeamformingConfig:
  // Failed to parse config: <text>" when the disk entry cannot be read or parsed.
  std::shared_ptr<const BeamformingConfiguration> GetCachedBeamformingConfig(const std::string& name);
  // Stores a configuration under name in memory and on disk, replacing what was there. An empty
  // configuration throws std::invalid_argument and changes nothing. Failures of serialisation or
  // of the disk write (a name the file cache refuses included) propagate after the memory entry
  // has been set.
  void AddBeamformingConfigToCache(const std::string& name,
                                   std::shared_ptr<const BeamformingConfiguration> configuration);

  // Makes GetInstance return another cache while it lives (tests). One at a time.
  class ScopedOverride {
   public:
    explicit ScopedOverride(BeamformingCacheSingleton& cache);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
  };

  static std::once_flag flag;
  static BeamformingCacheSingleton* ptr;

 private:
  static std::atomic<BeamformingCacheSingleton*> sOverride;

  std::mutex mMutex;
  std::unique_ptr<ZqLRUFileCache> mFileCache;
  std::map<std::string, std::shared_ptr<const BeamformingConfiguration>> mConfigurations;
};

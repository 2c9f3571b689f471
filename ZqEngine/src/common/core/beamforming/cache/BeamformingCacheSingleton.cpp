#include <core/beamforming/cache/BeamformingCacheSingleton.h>

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/cache/ZqLRUFileCache.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <exception>
#include <stdexcept>
#include <utility>

std::once_flag BeamformingCacheSingleton::flag;
BeamformingCacheSingleton* BeamformingCacheSingleton::ptr = nullptr;
std::atomic<BeamformingCacheSingleton*> BeamformingCacheSingleton::sOverride{nullptr};

BeamformingCacheSingleton& BeamformingCacheSingleton::GetInstance() {
  if (BeamformingCacheSingleton* override = sOverride.load()) return *override;
  // A throwing construction leaves the flag unset, so the next call tries again.
  std::call_once(flag, [] {
    static BeamformingCacheSingleton instance(
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kRootFolderName,
        ProcessingSettings::Current().productVersion);
    ptr = &instance;
  });
  return *ptr;
}

BeamformingCacheSingleton::BeamformingCacheSingleton(const std::filesystem::path& root,
                                                     const std::string& versionText) {
  mFileCache = std::make_unique<ZqLRUFileCache>(root / versionText, kFileCacheLimitBytes, true);
  // Only the running version's folder stays; hidden entries are not listed and so are kept.
  for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(root, false)) {
    if (entry == versionText && ZqFileSystemUtils::IsFolder(root / entry)) continue;
    // Another running version may be removing or writing the same folder: pruning is best effort.
    std::error_code error;
    std::filesystem::remove_all(root / entry, error);
    if (error) {
      ZqPrintWarning("BeamformingCacheSingleton: Failed to remove old cache folder %s: %s",
                     (root / entry).string().c_str(), error.message().c_str());
    }
  }
}

BeamformingCacheSingleton::~BeamformingCacheSingleton() = default;

std::shared_ptr<const BeamformingConfiguration> BeamformingCacheSingleton::GetCachedBeamformingConfig(
    const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (const auto found = mConfigurations.find(name); found != mConfigurations.end()) return found->second;
  try {
    if (mFileCache->HasValue(name)) {
      return std::make_shared<const BeamformingConfiguration>(mFileCache->PeekValue(name));
    }
  } catch (const std::exception& e) {
    ZqPrintWarning("BeamformingCacheSingleton::GetCachedBeamformingConfig: Failed to parse config: %s", e.what());
  }
  return nullptr;
}

void BeamformingCacheSingleton::AddBeamformingConfigToCache(
    const std::string& name, std::shared_ptr<const BeamformingConfiguration> configuration) {
  // An empty entry would answer every later lookup with "none" from memory.
  if (!configuration) {
    throw std::invalid_argument("BeamformingCacheSingleton::AddBeamformingConfigToCache: empty configuration for " +
                                name);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mConfigurations[name] = configuration;
  try {
    mFileCache->AddValue(name, configuration->Serialize());
  } catch (const std::exception& e) {
    // The configuration stays in memory for this run; only the copy for later runs is lost, and
    // the beam that asked for it must not fail for that.
    ZqPrintWarning("BeamformingCacheSingleton::AddBeamformingConfigToCache: Failed to store config: %s", e.what());
  }
}

BeamformingCacheSingleton::ScopedOverride::ScopedOverride(BeamformingCacheSingleton& cache) { sOverride.store(&cache); }

BeamformingCacheSingleton::ScopedOverride::~ScopedOverride() { sOverride.store(nullptr); }

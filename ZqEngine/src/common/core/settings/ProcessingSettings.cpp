/*
 * Provides the processing settings in force: those of the newest live ScopedProcessingSettings, or
 * the defaults when there is none. Scopes register and leave under a mutex, while readers only
 * load an atomic pointer.
 */
#include <core/settings/ProcessingSettings.h>

#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

const ProcessingSettings& Defaults() {
  // Built once, on first use, and safe against concurrent first calls as a function-local static.
  static const ProcessingSettings defaults = [] {
    ProcessingSettings settings;
    settings.productVersion = zqf::GetVersion().ToString(ZqVersion::Full);
    settings.productText = settings.productVersion;
    return settings;
  }();
  return defaults;
}

// The live scopes, oldest first; the newest is in force. A scope may end out of order.
std::mutex scopesMutex;
std::vector<const ProcessingSettings*> scopes;
std::atomic<const ProcessingSettings*> current{nullptr};

}  // namespace

// The reference points into the newest scope's own object, so it must not be used after that scope
// has ended.
const ProcessingSettings& ProcessingSettings::Current() {
  const ProcessingSettings* settings = current.load(std::memory_order_acquire);
  return settings != nullptr ? *settings : Defaults();
}

ScopedProcessingSettings::ScopedProcessingSettings(ProcessingSettings settings) : mSettings(std::move(settings)) {
  std::lock_guard<std::mutex> lock(scopesMutex);
  scopes.push_back(&mSettings);
  current.store(&mSettings, std::memory_order_release);
}

ScopedProcessingSettings::~ScopedProcessingSettings() {
  std::lock_guard<std::mutex> lock(scopesMutex);
  // Removed by address, not from the end: with A, B and C live, ending B leaves C in force, and
  // ending C then brings back A.
  scopes.erase(std::remove(scopes.begin(), scopes.end(), &mSettings), scopes.end());
  current.store(scopes.empty() ? nullptr : scopes.back(), std::memory_order_release);
}

#include <core/module/StreamsLifetimeManager.h>

#include <zqf/log/ZqLog.h>

#include <atomic>

namespace {
std::atomic<StreamsLifetimeManager::Lookup> lookup{nullptr};
}  // namespace

StreamsLifetimeManager* StreamsLifetimeManager::Current() {
  if (const Lookup installed = lookup.load()) return installed();
  ZqPrintError("%s: No ZqEngine instance", "static StreamsLifetimeManager *ZqEngine::GetStreamsLifetimeManager()");
  return nullptr;
}

void StreamsLifetimeManager::SetLookup(Lookup installed) { lookup.store(installed); }

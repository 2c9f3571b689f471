#include <zqf/platform/ZqDiskUnmounter.h>

#include "zqf/platform/linux/ZqLinuxDiskUnmounter.h"

#include <mutex>

namespace {
std::mutex gFactoryMutex;
ZqDiskUnmounter::Factory gFactory;
}  // namespace

std::shared_ptr<ZqDiskUnmounter> ZqDiskUnmounter::Create(const std::filesystem::path& volume) {
  {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (gFactory) {
      return gFactory(volume);
    }
  }
  return std::make_shared<ZqLinuxDiskUnmounter>(volume);
}

ZqScopedDiskUnmounterFactory::ZqScopedDiskUnmounterFactory(ZqDiskUnmounter::Factory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactory = std::move(factory);
}

ZqScopedDiskUnmounterFactory::~ZqScopedDiskUnmounterFactory() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gFactory = nullptr;
}

void ZqDiskUnmounter::Run(Callback callback) {
  if (callback) {
    callback(false);
  }
}

#include <core/session/LiveSessionResource.h>

#include <utility>

std::shared_ptr<StreamDataSynchronizer> LiveSessionResource::GetStreamDataSynchronizer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSynchronizer;
}

void LiveSessionResource::SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSynchronizer = std::move(synchronizer);
}

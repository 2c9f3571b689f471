#include <core/session/SignalPathSessionResource.h>

#include <core/session/SourceSelection.h>

#include <utility>

SignalPathSessionResource::SignalPathSessionResource(std::shared_ptr<ZqSpatialProcessingGraph> signalPath)
    : mSignalPath(std::move(signalPath)) {}

std::shared_ptr<ZqSpatialProcessingGraph> SignalPathSessionResource::GetSignalPath() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSignalPath;
}

std::shared_ptr<SourceSelection> SignalPathSessionResource::GetSelectedResource() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSelected;
}

void SignalPathSessionResource::SelectResource(std::shared_ptr<SourceSelection> resource) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSelected = std::move(resource);
}

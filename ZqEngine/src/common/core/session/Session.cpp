#include <core/session/Session.h>

#include <stdexcept>
#include <utility>

ZqTimestamp Session::GetStartTime() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mStartTime;
}

void Session::SetStartTime(ZqTimestamp startTime) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mStartTime = startTime;
}

void Session::AddSessionResource(std::shared_ptr<SessionResource> resource) {
  if (!resource) {
    throw std::invalid_argument("Session::AddSessionResource: no resource");
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto key = resource->GetId();
  mResources[std::move(key)] = std::move(resource);
}

std::shared_ptr<SessionResource> Session::FindResource(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto found = mResources.find(key);
  if (found == mResources.end()) {
    throw std::invalid_argument(kNoResource + key);
  }
  return found->second;
}

/*
 * Holds a session's resources under their ids and roles and leads them through its life. Start
 * sets the resources up and then starts them; Stop runs the two halves of termination, which can
 * also be called one by one. The mutex is recursive and held during the hooks, so a resource may
 * call the session from inside them on the same thread.
 */
#include <core/session/Session.h>

#include <zqf/error/ZqException.h>

#include <list>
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

bool Session::IsStarted() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mStarted;
}

void Session::AddSessionResource(std::shared_ptr<SessionResource> resource) {
  if (!resource) {
    throw ZqException(ZqErrorKind::InvalidInput, "Session::AddSessionResource: no resource");
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A key already in use passes to the newcomer, for roles as well as ids.
  mResources[resource->GetId()] = resource;
  std::list<std::string> roles;
  resource->GetResourceRoles(roles);
  for (const std::string& role : roles) {
    mResources[role] = resource;
  }
  if (mStarted) {
    resource->SetupForSession(*this);
  }
}

std::shared_ptr<SessionResource> Session::GetSessionResourcebyId(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto found = mResources.find(key);
  if (found == mResources.end()) {
    throw ZqException(ZqErrorKind::NotFound, kNoResourceById + key);
  }
  return found->second;
}

// Same lookup as GetSessionResourcebyId, but a miss throws std::invalid_argument instead of a
// ZqException, so callers cannot swap the two without changing what they catch.
std::shared_ptr<SessionResource> Session::FindResource(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto found = mResources.find(key);
  if (found == mResources.end()) {
    throw std::invalid_argument(kNoResource + key);
  }
  return found->second;
}

// Takes no lock, so the caller must hold the mutex. The copied pointers keep resources alive
// during a pass.
std::vector<std::shared_ptr<SessionResource>> Session::Entries() const {
  std::vector<std::shared_ptr<SessionResource>> entries;
  entries.reserve(mResources.size());
  for (const auto& entry : mResources) {
    entries.push_back(entry.second);
  }
  return entries;
}

void Session::Start() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mStarted) {
    return;
  }
  // A resource that adds another while it is set up must not change the pass under way.
  const auto entries = Entries();
  for (const auto& resource : entries) {
    resource->SetupForSession(*this);
  }
  // A second loop, so that the resources in this pass are set up before the first one starts.
  for (const auto& resource : entries) {
    resource->SessionWillStart();
  }
  mStarted = true;
  // Replaces a time given through SetStartTime before the start.
  mStartTime = ZqTimestamp::Now();
}

void Session::BeginTermination() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mStarted) {
    return;
  }
  // Cleared before the hooks run, so they see a stopped session and a repeated call returns at
  // once.
  mStarted = false;
  for (const auto& resource : Entries()) {
    resource->SessionWillTerminate();
  }
}

void Session::FinishTermination() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const auto& resource : Entries()) {
    resource->SessionDidTerminate();
  }
}

void Session::Stop() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mStarted) {
    return;
  }
  BeginTermination();
  FinishTermination();
}

#pragma once

#include <core/session/SessionResource.h>

#include <zqf/time/ZqTimestamp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

// A running session: the resources of the user interface, held by resource key. The resource
// map is guarded by the session's recursive lock; any thread may add and look up resources.
class Session {
 public:
  Session() = default;
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A text about the session for diagnostics; empty here.
  virtual std::string GetDescription() const { return {}; }

  // When the session started; the default timestamp until the starter sets it.
  ZqTimestamp GetStartTime() const;
  void SetStartTime(ZqTimestamp startTime);

  // Stores the resource under its GetId(), replacing a resource of the same key.
  void AddSessionResource(std::shared_ptr<SessionResource> resource);

  // The resource stored under Resource::kResourceKey as a Resource, or an empty pointer when the
  // stored resource is of another class. Throws std::invalid_argument
  // "Session::GetSessionResource no with key: " followed by the key when none is stored.
  template <typename Resource>
  std::shared_ptr<Resource> GetSessionResource() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return std::dynamic_pointer_cast<Resource>(FindResource(Resource::kResourceKey));
  }

  static constexpr const char* kNoResource = "Session::GetSessionResource no with key: ";

 private:
  std::shared_ptr<SessionResource> FindResource(const std::string& key) const;

  mutable std::recursive_mutex mMutex;  // guards the start time and the resources
  ZqTimestamp mStartTime;
  std::map<std::string, std::shared_ptr<SessionResource>> mResources;
};

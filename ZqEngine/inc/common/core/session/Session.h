#pragma once

#include <core/session/SessionResource.h>

#include <zqf/time/ZqTimestamp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A session of the user interface, or one that runs without any: the resources by key, and their
// life. Whoever owns the session fills it (AddSessionResource for each resource), then Start
// sets every resource up and starts it; Stop, or BeginTermination and FinishTermination around
// what the owner announces in between, ends it. Each lifecycle pass calls the resources in
// ascending key order, once per key a resource is held under, with the session's recursive
// lock held, so a resource may look others up (and add some) from inside its calls; an
// exception of a resource leaves the pass (the lock is released) and reaches the caller.
//
// Threads: any thread may add and look up resources; one thread starts and stops the session.
class Session {
 public:
  static constexpr const char* kNoResource = "Session::GetSessionResource no with key: ";
  static constexpr const char* kNoResourceById = "Session::GetSessionResourcebyId no with key: ";

  Session() = default;
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A text about the session for diagnostics; empty here.
  virtual std::string GetDescription() const { return {}; }

  // When the session started; the default timestamp until then.
  ZqTimestamp GetStartTime() const;
  void SetStartTime(ZqTimestamp startTime);
  bool IsStarted() const;

  // Stores the resource under its GetId() and under each of its roles, replacing what those
  // keys held, and sets it up at once when the session has started (it then gets no
  // SessionWillStart). Throws ZqException InvalidInput for no resource.
  void AddSessionResource(std::shared_ptr<SessionResource> resource);
  // The resource under the key. Throws ZqException NotFound kNoResourceById followed by the key.
  std::shared_ptr<SessionResource> GetSessionResourcebyId(const std::string& key) const;

  // The resource stored under Resource::kResourceKey as a Resource, or an empty pointer when the
  // stored resource is of another class. Throws std::invalid_argument kNoResource followed by the
  // key when none is stored.
  template <typename Resource>
  std::shared_ptr<Resource> GetSessionResource() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return std::dynamic_pointer_cast<Resource>(FindResource(Resource::kResourceKey));
  }

  // SetupForSession on every resource, then SessionWillStart on every resource; then the
  // session is started, at the current time. Nothing when started already.
  void Start();
  // Clears the started flag, then SessionWillTerminate on every resource. Nothing when not
  // started.
  void BeginTermination();
  // SessionDidTerminate on every resource.
  void FinishTermination();
  // BeginTermination, then FinishTermination when the session had started.
  void Stop();

 private:
  std::shared_ptr<SessionResource> FindResource(const std::string& key) const;
  // The resources in key order, one entry per key; under the lock.
  std::vector<std::shared_ptr<SessionResource>> Entries() const;

  mutable std::recursive_mutex mMutex;  // guards everything below
  ZqTimestamp mStartTime;
  bool mStarted = false;
  std::map<std::string, std::shared_ptr<SessionResource>> mResources;
};

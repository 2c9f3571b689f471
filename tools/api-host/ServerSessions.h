#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class LiveSessionResource;
class RelaySessions;
class Session;
class ZqEngine;

// The host's server sessions, each registered in the relay's sessions under the id Open returns:
// a live resource (the host's live sources: the arrays connected to it, the simulated arrays and
// the network cameras), a file resource whose "OpenFile" takes only an indexed recording lying directly in a
// storage location (as the relay does; any other path throws "Refused <path>: not an indexed
// recording of a storage location"), an export resource, and a signal-path resource over the
// live and the file resource that answers "GetAvatar" (the pictures of the arrays and cameras)
// and "GetResource" and takes no other command. Nothing but the relay drives their playback.
//
// Threads: any thread. The engine, its stream provider and source discovery, and the registry
// must outlive this.
class ServerSessions {
 public:
  ServerSessions(ZqEngine& engine, RelaySessions& registry);
  // Closes every session still open.
  ~ServerSessions();
  ServerSessions(const ServerSessions&) = delete;
  ServerSessions& operator=(const ServerSessions&) = delete;

  // A new session and the id that names it to relay clients (never logged).
  std::string Open();
  // The session of the id, or none.
  std::shared_ptr<Session> Find(const std::string& id) const;
  // Removes the session from the registry, waits for its relays to end, then ends its live
  // resource. Nothing for an id that is not open.
  void Close(const std::string& id);

 private:
  ZqEngine& mEngine;
  RelaySessions& mRegistry;
  mutable std::mutex mMutex;
  std::map<std::string, std::shared_ptr<LiveSessionResource>> mLive;
};

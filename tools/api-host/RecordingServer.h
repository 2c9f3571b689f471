#pragma once

#include <memory>

class RelayEndpoint;
class ZqEngine;
class ZqNetServicePublisher;

// The host as a recording server (--recording-server): what the program's server connections
// talk to, added to the relay's port 8081.
//
// The command websocket "/com.brellix.webinterface.WebInterfaceModule": before the handshake
// ("StartSession" of "com.brellix.webinterface.WebInterfaceModule") every frame gets
// "StartSessionError"; the handshake opens a server session of its own for the client (live,
// file and export resources, ServerSessions.h) and answers "sessionId" (the session's relay id),
// "productName", "productVersion", "hostname" and "extendedServerConfig" (both websocket
// download flags true, or both false for a face that hands out its recordings over HTTP only,
// as older servers do). After it each frame "<id>:<module>.<command>:<JSON>" goes, on the
// internal pool, to the loaded module of that id, the module filling that role, or the client's
// session resource of that key (WebInterfaceCommandRouter.h). "DebugArrayExecuteCommand" of the
// array debug module is never carried out. A client with 32 frames unanswered is read no more
// until one is answered; a frame beyond 1 MiB, a binary frame, or a client that leaves 16 MiB of
// replies unread ends the channel. When the channel ends, its session goes: the session's relays
// end, then its resources.
//
// Each change of the storage module's archive is pushed to every client past its handshake as
// "update:com.brellix.storage.StorageModule.FileBrowserContentUpdated:{}"; changes that come
// while a push waits to go out join it.
//
// While it serves, the face is announced by DNS-SD as "_zqstorage._tcp" in "local." on port
// 8080 under the host name, with the TXT entry "devdesc" of this machine's description
// (ZqServerDiscovery::MakeAnnouncementRecord); the announcement is withdrawn first when the face
// goes. The host's own discoveries do not list it.
//
// The channel carries no token: the face belongs on a trusted network.
class RecordingServer {
 public:
  // Serves nothing (after logging why) when the relay's port does not serve. Without
  // `websocketDownloads` the handshake offers no download over the websocket.
  RecordingServer(ZqEngine& engine, RelayEndpoint& relay, bool websocketDownloads = true);
  // Takes the servlet away and ends the channels still open (each within a quarter of a second)
  // with their sessions. The relay's port is to be taken down first: a connection it is
  // handing over could otherwise still reach the servlet.
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  bool IsServing() const;

 private:
  struct Parts;
  // Shared with the push jobs, which hold it weakly.
  std::shared_ptr<Parts> mParts;
  std::shared_ptr<ZqNetServicePublisher> mAnnouncement;
};

#pragma once

#include <chrono>
#include <cstddef>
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
// file, export and signal-path resources, ServerSessions.h) and answers "sessionId" (the session's relay id),
// "productName", "productVersion", "hostname" and "extendedServerConfig" (both websocket
// download flags true, or both false for a face that hands out its recordings over HTTP only,
// as older servers do). After it each frame "<id>:<module>.<command>:<JSON>" goes, on the
// internal pool, to the loaded module of that id, the module filling that role, or the client's
// session resource of that key (WebInterfaceCommandRouter.h). "DebugArrayExecuteCommand" of the
// array debug module is never carried out. A client with 32 frames unanswered is read no more
// until one is answered; a binary frame, or a client that leaves 16 MiB of replies unread (1008),
// ends the channel. When the channel ends, its session goes: the session's relays end, then its
// resources.
//
// The channels are asynchronous: an idle one holds no thread. Until its handshake a channel is
// one of the port's unauthenticated connections (RelayEndpoint.h): closed 10 s after its connect
// (1008), or crowded out by newer ones (1013), its frames bounded to 8192 bytes (1009); afterwards
// to the port's 1 MiB. At most kSessionLimit channels are past their handshake at once: when all
// places are taken, the channel that has sent nothing but pongs for the longest gives its place
// to a handshake (closed with 1013, "Too many sessions") once that silence has lasted
// kSilenceLimit (the program's server connection asks something every 10 s, so it keeps its
// place); before that, the channel silent longest of the address holding the most gives it to a
// handshake from an address holding at least two fewer, if it holds more than kFewPerAddress
// (the few channels of one machine stay); otherwise the handshake is answered
// "StartSessionError" {"reason": "Too many sessions"} and its channel closed with 1013. A
// silent client is pinged after 5 s and dropped 5 s later without its pong.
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
  // The channels past their handshake at once: well within the process's 500 counted
  // connections, so that the API and the relays keep theirs.
  static constexpr size_t kSessionLimit = 256;
  // The silence after which a channel gives its place to a newcomer.
  static constexpr std::chrono::seconds kSilenceLimit{20};
  // The channels of one address that keep their places against newcomers from other addresses
  // until they have been silent for kSilenceLimit.
  static constexpr size_t kFewPerAddress = 4;

  // Serves nothing (after logging why) when the relay's port does not serve. Without
  // `websocketDownloads` the handshake offers no download over the websocket.
  RecordingServer(ZqEngine& engine, RelayEndpoint& relay, bool websocketDownloads = true);
  // Ends every channel (1001) with its session and closes those that come later, before the
  // relay's port is taken down: a channel's connection needs the port's I/O context until it
  // is gone. Returns once all have gone.
  void Stop();
  // Takes the servlet away (the relay's port is to be taken down first: a connection it is
  // handing over could otherwise still reach the servlet), then stops.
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class HttpServletProvider;
class ServerSessions;
class ZqEngine;

// The host's port 8081 (plain HTTP and websockets) with the stream relay at
// "/com.brellix.webinterface.WebStreamModule/relay.zql": a relay client names one of the server
// sessions (ServerSessions.h), whose live source is the host's live sources and whose file
// playback serves the recordings of the storage locations, reached by the server streams
// provider. One session is made at the start for the clients that read its id from
// "relay-session" (mode 0600) in the settings folder. The host that serves the port writes it
// anew unless another live process keeps it (the lock "relay-session.lock" beside it, held while
// a host serves): a host that serves in a network of its own beside another on the same folder
// leaves the file to that host and takes it over once that host has ended; a host that finds the
// port taken leaves it too. The ids are the relay's secret and never logged. Other faces of the
// host add their servlets to the port's.
//
// The port's bounds (AsioHttpConnectionHandlerOptions): a connection counts as unauthenticated
// until its request reached a servlet that lets it in (a relay naming a known session, a
// download naming what is handed out, a command channel's handshake): 10 s from its connect, 256
// of them on the port and 32 from one address, a newcomer beyond either replacing the oldest. Its
// websocket messages hold 8192 bytes until then, kMessageLimitBytes afterwards, a longer one
// refused by its frame header with 1009. The blocking servlets (relays, downloads) run on the
// port's pool of its own, 128 at once at most: a newcomer beyond takes the place of the oldest of
// the address holding the most, when that address holds two more than the newcomer's, and is
// closed with 1013 otherwise (BlockingConnectionsManager); a write to a peer that takes nothing
// for 10 s ends its connection.
class RelayEndpoint {
 public:
  static constexpr uint64_t kMessageLimitBytes = uint64_t{1} << 20;

  // Serves nothing (after logging why) when the provider is not loaded or the port is taken.
  // The limits replace the provider's where given.
  RelayEndpoint(ZqEngine& engine, std::optional<uint64_t> queueLimitBytes, std::optional<size_t> selectionLimit);
  // Takes the port down unless that happened, then ends the sessions.
  ~RelayEndpoint();
  RelayEndpoint(const RelayEndpoint&) = delete;
  RelayEndpoint& operator=(const RelayEndpoint&) = delete;

  // Stops serving: every connection of the port ends before this returns. Once only; the
  // servlets added by other faces may go afterwards. Not from one of the port's own threads.
  void TakeDown();

  // The port served, 0 when none.
  int GetPort() const;
  const std::filesystem::path& GetSessionIdFile() const { return mIdFile; }
  // The port's servlets; null when it does not serve.
  HttpServletProvider* GetServlets();
  // The server sessions; null when the port does not serve.
  ServerSessions* GetSessions();

 private:
  struct Parts;
  std::unique_ptr<Parts> mParts;
  std::filesystem::path mIdFile;
};

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class ZqEngine;

// The stream relay of the host on port 8081 ("/com.brellix.webinterface.WebStreamModule/relay.zql",
// plain websockets): one relay session whose live source is the host's live sources and whose
// file playback serves the recordings of the storage locations, reached by the server streams
// provider. The session's id is the relay's secret: it is written to "relay-session" (mode
// 0600) in the settings folder, replaced at every start, and never logged.
class RelayEndpoint {
 public:
  // Serves nothing (after logging why) when the provider is not loaded or the port is taken.
  RelayEndpoint(ZqEngine& engine, std::optional<uint64_t> queueLimitBytes);
  ~RelayEndpoint();
  RelayEndpoint(const RelayEndpoint&) = delete;
  RelayEndpoint& operator=(const RelayEndpoint&) = delete;

  // The port served, 0 when none.
  int GetPort() const;
  const std::filesystem::path& GetSessionIdFile() const { return mIdFile; }

 private:
  struct Parts;
  std::unique_ptr<Parts> mParts;
  std::filesystem::path mIdFile;
};

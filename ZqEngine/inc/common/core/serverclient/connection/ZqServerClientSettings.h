#pragma once

#include <chrono>
#include <filesystem>
#include <string>

class ZqKeyValueList;

// The settings of the recording-server client, process-wide. Read at first use from the
// key-value atomic store under kStoreKey ({"trustedServersFolder": text,
// "handshakeTimeoutMilliseconds": number, "commandTimeoutMilliseconds": number,
// "requestTimeoutMilliseconds": number}, each optional); a store that cannot be read leaves the defaults (logged). Any
// thread.
struct ZqServerClientSettings {
  static constexpr const char* kStoreKey = "ServerClientSettings";
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // The certificates of the recording servers to trust over TLS besides the system's
  // authorities: a server's own certificate or that of its authority, as ".pem", ".crt" or
  // ".cer" files. Default: "TrustedServers" in the platform's settings folder.
  std::filesystem::path trustedServersFolder;
  // How long a connection waits for the answers of its handshake.
  std::chrono::milliseconds handshakeTimeout = kDefaultTimeout;
  // How long a command waits for its answer.
  std::chrono::milliseconds commandTimeout = kDefaultTimeout;
  // How long a blocking request (ZqServerConnectionRequest) waits for its answer.
  std::chrono::milliseconds requestTimeout = kDefaultTimeout;

  // The settings in force. The first call reads them and puts the trusted-servers folder in
  // force for the process's TLS clients (creating it, readable by the user alone, when missing).
  static ZqServerClientSettings Get();
  // Puts these in force (and their folder, as Get does); not stored.
  static void Set(const ZqServerClientSettings& settings);

  // The settings of a store list; absent or malformed entries keep their defaults.
  static ZqServerClientSettings FromList(const ZqKeyValueList& list);
  static std::filesystem::path DefaultTrustedServersFolder();
};

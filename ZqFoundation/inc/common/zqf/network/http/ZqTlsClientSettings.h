#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Process-wide trust settings of the system's TLS client sessions, read when a connector is
// made (authorities) and when a connection is opened (verification). Any thread.
class ZqTlsClientSettings {
 public:
  // Trusts the certificates of a PEM file next to the system's store, or those of every ".pem",
  // ".crt" and ".cer" file of a folder (a file of a folder that cannot be read is logged and
  // skipped). Websocket client managers read the paths again before every TLS connect, so files
  // added to a folder count from then on.
  static void AddTrustedAuthorities(const std::filesystem::path& pemFile);
  static std::vector<std::filesystem::path> GetTrustedAuthorities();

  // Turns the check of server certificates off (or back on) for connections to exactly this
  // host name. Logged as a warning when set, and at every connection made without the check.
  static void SetVerificationDisabled(const std::string& host, bool disabled);
  static bool IsVerificationDisabled(const std::string& host);
};

#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Process-wide trust settings of the system's TLS client sessions, read when a connector is
// made (authorities) and when a connection is opened (verification). Any thread.
class ZqTlsClientSettings {
 public:
  // Trusts the certificate authorities of a PEM file next to the system's store.
  static void AddTrustedAuthorities(const std::filesystem::path& pemFile);
  static std::vector<std::filesystem::path> GetTrustedAuthorities();

  // Turns the check of server certificates off (or back on) for connections to exactly this
  // host name. Logged as a warning when set, and at every connection made without the check.
  static void SetVerificationDisabled(const std::string& host, bool disabled);
  static bool IsVerificationDisabled(const std::string& host);
};

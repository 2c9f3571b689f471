/*
 * Keeps the process-wide TLS trust settings: extra authority files and hosts whose certificates go
 * unchecked. Every access takes the one mutex, and readers get a copy or a yes/no, so no reference
 * to the shared containers leaves the lock.
 */
#include <zqf/network/http/ZqTlsClientSettings.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

struct Settings {
  std::mutex mutex;
  std::vector<std::filesystem::path> authorities;
  std::set<std::string> unverifiedHosts;
};

Settings& TheSettings() {
  // Built on first use, so static initialisers elsewhere can already call in.
  static Settings settings;
  return settings;
}

}  // namespace

void ZqTlsClientSettings::AddTrustedAuthorities(const std::filesystem::path& pemFile) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  // Paths compare as spelled: "certs/ca.pem" and "certs/./ca.pem" are two entries.
  if (std::find(settings.authorities.begin(), settings.authorities.end(), pemFile) == settings.authorities.end()) {
    settings.authorities.push_back(pemFile);
  }
}

std::vector<std::filesystem::path> ZqTlsClientSettings::GetTrustedAuthorities() {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  return settings.authorities;
}

void ZqTlsClientSettings::SetVerificationDisabled(const std::string& host, bool disabled) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  if (disabled) {
    settings.unverifiedHosts.insert(host);
    ZqPrintWarning("TLS certificate verification turned off for host %s", host.c_str());
  } else if (settings.unverifiedHosts.erase(host) > 0) {
    ZqPrintMessage("TLS certificate verification turned on again for host %s", host.c_str());
  }
}

bool ZqTlsClientSettings::IsVerificationDisabled(const std::string& host) {
  Settings& settings = TheSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  return settings.unverifiedHosts.count(host) > 0;
}

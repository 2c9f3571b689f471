#pragma once

#include <modules/api/ExternalApiAccessController.h>

#include <zqf/signal/ZqSignal.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Api {

class ExternalApiModule;

// One access token of the API server.
struct ExternalApiToken {
  AccessLevel level = static_cast<AccessLevel>(0);
  std::string token;
  // "PSK" for every token made here; a stored type is kept as it is.
  std::string type;
};

// The persisted settings of the API server: its port, the default access level, whether it is
// to use TLS, and its access tokens with their levels. Stored as the record
// "ExternalApiModuleSettings" of a ZqKeyValueAtomicStore (a file of mode 0600 in the settings
// folder, replaced whole), keys "port", "defaultAccessLevel", "tokens" and
// "requireSecureWebsocket" in that order; written after every change, read once at
// construction. Authentication is on by default: a record without "defaultAccessLevel" means
// "Not authorized" (0). Tokens are never logged.
//
// Errors: a stored record that cannot be read fails the construction (the store's or the
// list's error); a failed write reaches the caller of the setter (the change stays in memory).
// Threads: every field has its own lock; the signal fires on the caller's thread after the save.
class ExternalApiController : public ExternalApiAccessController {
 public:
  static constexpr const char* kSettingsKey = "ExternalApiModuleSettings";
  static constexpr int kDefaultPort = 8888;
  static constexpr int kHighestPort = 65535;

  // `module` is the module whose server Takedown stops; it must outlive the controller.
  explicit ExternalApiController(ExternalApiModule& module);

  AccessLevel GetDefaultApiAccessLevel() const override;
  // Only 0, 10, 20 and 100; others throw ZqException InvalidInput and store nothing.
  void SetDefaultApiAccessLevel(const AccessLevel& level);
  // Compared in constant time with every stored token; the first equal one's level, else 0.
  AccessLevel ValidateToken(const std::string& token) const override;
  // The first 8 characters of each token by level, in ascending level and stored order; tokens of
  // level 100 only with `includeExtended`.
  std::map<AccessLevel, std::vector<std::string>> ListAvailableTokens(bool includeExtended) const;
  // 32 random bytes from the system's secure source as 64 lower-case hexadecimal characters,
  // stored with the level and "PSK". Only 10, 20 and 100 (else ZqException InvalidInput).
  std::string CreateNewToken(const AccessLevel& level);
  // Removes the first token (in stored order) that begins with the text; true when one went.
  // An empty text throws ZqException InvalidInput.
  bool RevokeToken(const std::string& beginning);
  // Stores the port, 0 (any free port) to kHighestPort; does not move a running server (the
  // module does). Another port throws ZqException InvalidInput. A stored port outside that range
  // is read as kDefaultPort, with a warning.
  void SetApiPort(int port);
  int GetApiPort() const;
  bool RequireSecureWebsocket() const;
  // Saves, then fires the signal with the new value when it changed.
  void SetRequiresSecureWebSocket(bool required);
  ZqSignal<void(bool)>& GetEnabledDisabledSignal() { return mEnabledDisabled; }
  void Takedown() override;

  // "Read-Only access", "Admin access", "Extended access"; "Not authorized" for any other value.
  static std::string LevelText(AccessLevel level);
  // The inverse for those three texts (exact); 0 for any other text.
  static AccessLevel LevelFromText(const std::string& text);

 private:
  void Save() const;

  ExternalApiModule& mModule;
  mutable std::mutex mPortMutex;
  int mPort = kDefaultPort;
  mutable std::mutex mLevelMutex;
  AccessLevel mDefaultLevel = static_cast<AccessLevel>(0);
  mutable std::mutex mTokenMutex;
  std::vector<ExternalApiToken> mTokens;
  mutable std::mutex mFlagMutex;
  bool mSecure = false;
  // Saves run one at a time, so that the file holds the last change.
  mutable std::mutex mSaveMutex;
  ZqSignal<void(bool)> mEnabledDisabled;
};

}  // namespace Api

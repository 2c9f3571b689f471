#include <modules/api/ExternalApiController.h>

#include <modules/api/ExternalApiModule.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <utility>

namespace Api {

namespace {

bool IsNamedLevel(AccessLevel level) {
  return level == AccessLevel::ReadOnly || level == AccessLevel::Admin || level == AccessLevel::Extended;
}

// Equal texts, in a time that depends on their lengths only.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

ZqKeyValueList DefaultRecord() {
  return ZqKeyValueList{{"port", ExternalApiController::kDefaultPort},
                        {"defaultAccessLevel", "Not authorized"},
                        {"tokens", ZqValueList()},
                        {"requireSecureWebsocket", false}};
}

}  // namespace

std::string ExternalApiController::LevelText(AccessLevel level) { return AccessLevelText(level); }

AccessLevel ExternalApiController::LevelFromText(const std::string& text) {
  for (AccessLevel level : {AccessLevel::ReadOnly, AccessLevel::Admin, AccessLevel::Extended}) {
    if (text == AccessLevelText(level)) return level;
  }
  return static_cast<AccessLevel>(0);
}

ExternalApiController::ExternalApiController(ExternalApiModule& module) : mModule(module) {
  const ZqKeyValueList defaults = DefaultRecord();
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().LoadWithDefault(kSettingsKey, defaults);
  const auto value = [&](const char* key) -> const ZqValue& {
    return stored.HasKey(key) ? stored.Get(key) : defaults.Get(key);
  };
  // A port the settings file holds outside the ports there are would be served cut to 16 bits.
  const ZqValue& port = value("port");
  const double portNumber = port.GetDouble();
  if (portNumber > -0.5 && portNumber < kHighestPort + 0.5) {
    mPort = static_cast<int>(port.GetInt());
  } else {
    ZqPrintWarning("%s: \"port\" %.10g is no port from 0 to %d; the API serves on %d", kSettingsKey, portNumber,
                   kHighestPort, kDefaultPort);
    mPort = kDefaultPort;
  }
  mDefaultLevel = LevelFromText(value("defaultAccessLevel").GetString());
  mSecure = value("requireSecureWebsocket").GetBoolean();
  for (const ZqValue& entry : value("tokens").GetValueList()) {
    const ZqKeyValueList& token = entry.GetKeyValueList();
    mTokens.push_back(ExternalApiToken{LevelFromText(token.Get("accessLevel").GetString()),
                                       token.Get("token").GetString(), token.Get("type").GetString()});
  }
}

AccessLevel ExternalApiController::GetDefaultApiAccessLevel() const {
  std::lock_guard<std::mutex> lock(mLevelMutex);
  return mDefaultLevel;
}

void ExternalApiController::SetDefaultApiAccessLevel(const AccessLevel& level) {
  if (!IsNamedLevel(level) && static_cast<int32_t>(level) != 0) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "Invalid default access level: " + std::to_string(static_cast<int32_t>(level)) + " (0, 10, 20 or 100)");
  }
  {
    std::lock_guard<std::mutex> lock(mLevelMutex);
    mDefaultLevel = level;
  }
  Save();
}

AccessLevel ExternalApiController::ValidateToken(const std::string& token) const {
  std::vector<ExternalApiToken> tokens;
  {
    std::lock_guard<std::mutex> lock(mTokenMutex);
    tokens = mTokens;
  }
  // Every entry is compared, so the time does not tell which one (if any) matched.
  AccessLevel found = static_cast<AccessLevel>(0);
  bool matched = false;
  for (const ExternalApiToken& entry : tokens) {
    const bool same = SameText(entry.token, token);
    if (same && !matched) found = entry.level;
    matched = matched || same;
  }
  return found;
}

std::map<AccessLevel, std::vector<std::string>> ExternalApiController::ListAvailableTokens(bool includeExtended) const {
  std::vector<ExternalApiToken> tokens;
  {
    std::lock_guard<std::mutex> lock(mTokenMutex);
    tokens = mTokens;
  }
  std::map<AccessLevel, std::vector<std::string>> listed;
  for (const ExternalApiToken& entry : tokens) {
    if (entry.level == AccessLevel::Extended && !includeExtended) continue;
    listed[entry.level].push_back(entry.token.substr(0, 8));
  }
  return listed;
}

std::string ExternalApiController::CreateNewToken(const AccessLevel& level) {
  if (!IsNamedLevel(level)) {
    throw ZqException(ZqErrorKind::InvalidInput, "Invalid token access level: " +
                                                     std::to_string(static_cast<int32_t>(level)) + " (10, 20 or 100)");
  }
  const std::string token = ZqCryptoValueHeapBuffer::GenerateRandom(32)->HexValue();
  {
    std::lock_guard<std::mutex> lock(mTokenMutex);
    mTokens.push_back(ExternalApiToken{level, token, "PSK"});
  }
  Save();
  return token;
}

bool ExternalApiController::RevokeToken(const std::string& beginning) {
  if (beginning.empty()) throw ZqException(ZqErrorKind::InvalidInput, "Cannot revoke a token by an empty text");
  {
    std::lock_guard<std::mutex> lock(mTokenMutex);
    auto found = mTokens.begin();
    while (found != mTokens.end() && found->token.compare(0, beginning.size(), beginning) != 0) ++found;
    if (found == mTokens.end() || found->token.size() < beginning.size()) return false;
    mTokens.erase(found);
  }
  Save();
  return true;
}

void ExternalApiController::SetApiPort(int port) {
  if (port < 0 || port > kHighestPort) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "The API port must be from 0 to " + std::to_string(kHighestPort) + ": " + std::to_string(port));
  }
  {
    std::lock_guard<std::mutex> lock(mPortMutex);
    mPort = port;
  }
  Save();
}

int ExternalApiController::GetApiPort() const {
  std::lock_guard<std::mutex> lock(mPortMutex);
  return mPort;
}

bool ExternalApiController::RequireSecureWebsocket() const {
  std::lock_guard<std::mutex> lock(mFlagMutex);
  return mSecure;
}

void ExternalApiController::SetRequiresSecureWebSocket(bool required) {
  bool before = false;
  {
    std::lock_guard<std::mutex> lock(mFlagMutex);
    before = mSecure;
    mSecure = required;
  }
  Save();
  if (before != required) mEnabledDisabled(required);
}

void ExternalApiController::Takedown() { mModule.StopConnectionHandler(); }

void ExternalApiController::Save() const {
  std::lock_guard<std::mutex> saving(mSaveMutex);
  ZqValueList tokens;
  {
    std::lock_guard<std::mutex> lock(mTokenMutex);
    for (const ExternalApiToken& entry : mTokens) {
      tokens.Add(ZqKeyValueList{{"accessLevel", LevelText(entry.level)}, {"token", entry.token}, {"type", entry.type}});
    }
  }
  ZqKeyValueList record;
  record.Add({"port", GetApiPort()});
  record.Add({"defaultAccessLevel", LevelText(GetDefaultApiAccessLevel())});
  record.Add({"tokens", std::move(tokens)});
  record.Add({"requireSecureWebsocket", RequireSecureWebsocket()});
  ZqKeyValueAtomicStore().Store(kSettingsKey, std::move(record));
}

}  // namespace Api

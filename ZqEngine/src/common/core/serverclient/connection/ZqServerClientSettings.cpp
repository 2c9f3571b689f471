#include <core/serverclient/connection/ZqServerClientSettings.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqTlsClientSettings.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <mutex>
#include <optional>

namespace {

struct Current {
  std::mutex mutex;
  std::optional<ZqServerClientSettings> settings;
};

Current& TheCurrent() {
  static Current current;
  return current;
}

// The folder exists (the user's alone when made here) and the TLS clients trust its files.
void PutFolderInForce(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) {
      ZqPrintWarning("The trusted-servers folder %s could not be made: %s", folder.string().c_str(),
                     error.message().c_str());
    }
  }
  ZqTlsClientSettings::AddTrustedAuthorities(folder);
}

std::chrono::milliseconds Milliseconds(const ZqKeyValueList& list, const char* key,
                                       std::chrono::milliseconds fallback) {
  if (!list.HasKey(key)) return fallback;
  const double value = list.Get(key).GetDouble();
  if (!(value > 0) || value > 3600000) {
    ZqPrintWarning("Recording-server client setting %s out of range (%g ms); %lld ms used", key, value,
                   static_cast<long long>(fallback.count()));
    return fallback;
  }
  return std::chrono::milliseconds(static_cast<int64_t>(value));
}

}  // namespace

std::filesystem::path ZqServerClientSettings::DefaultTrustedServersFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "TrustedServers";
}

ZqServerClientSettings ZqServerClientSettings::FromList(const ZqKeyValueList& list) {
  ZqServerClientSettings settings;
  settings.trustedServersFolder = DefaultTrustedServersFolder();
  try {
    if (list.HasKey("trustedServersFolder"))
      settings.trustedServersFolder = list.Get("trustedServersFolder").GetString();
    settings.handshakeTimeout = Milliseconds(list, "handshakeTimeoutMilliseconds", kDefaultTimeout);
    settings.commandTimeout = Milliseconds(list, "commandTimeoutMilliseconds", kDefaultTimeout);
    settings.requestTimeout = Milliseconds(list, "requestTimeoutMilliseconds", settings.commandTimeout);
  } catch (const std::exception& e) {
    ZqPrintWarning("Recording-server client settings partly ignored: %s", e.what());
  }
  return settings;
}

ZqServerClientSettings ZqServerClientSettings::Get() {
  Current& current = TheCurrent();
  std::lock_guard<std::mutex> lock(current.mutex);
  if (!current.settings) {
    ZqKeyValueList stored;
    try {
      stored = ZqKeyValueAtomicStore().LoadWithDefault(kStoreKey, ZqKeyValueList());
    } catch (const std::exception& e) {
      ZqPrintWarning("Recording-server client settings not read, defaults used: %s", e.what());
    }
    current.settings = FromList(stored);
    PutFolderInForce(current.settings->trustedServersFolder);
  }
  return *current.settings;
}

void ZqServerClientSettings::Set(const ZqServerClientSettings& settings) {
  Current& current = TheCurrent();
  std::lock_guard<std::mutex> lock(current.mutex);
  current.settings = settings;
  PutFolderInForce(settings.trustedServersFolder);
}

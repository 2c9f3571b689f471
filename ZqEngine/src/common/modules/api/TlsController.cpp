#include <modules/api/TlsController.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/platform/ZqPlatform.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace {

std::filesystem::path Folder(ZqPlatform::SystemDirectory kind) { return ZqPlatform::GetInstance()->GetDirectory(kind); }

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Replaces the file whole with a new one of mode 0600; throws ZqException when any step fails,
// leaving the old file.
void WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::create_directories(path.parent_path());
  const std::filesystem::path temporary =
      path.string() + ".temp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  try {
    ZqFileSystemUtils::CreatePrivateFile(temporary);
    ZqOfstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw ZqException(ZqErrorKind::Io, "Cannot write " + temporary.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  if (!ZqFileSystemUtils::Rename(temporary, path, true)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ZqException(ZqErrorKind::Io, "Cannot replace " + path.string());
  }
}

}  // namespace

std::filesystem::path TlsController::DefaultCertificatePath() {
  return Folder(ZqPlatform::SystemDirectory::Home) / ".certs" / "haltvane_api.crt";
}
std::filesystem::path TlsController::DefaultKeyPath() {
  return Folder(ZqPlatform::SystemDirectory::Home) / ".certs" / "haltvane_api.key";
}
std::filesystem::path TlsController::UserCertificatePath() {
  return Folder(ZqPlatform::SystemDirectory::Settings) / "haltvane_api.crt";
}
std::filesystem::path TlsController::UserKeyPath() {
  return Folder(ZqPlatform::SystemDirectory::Settings) / "haltvane_api.key";
}
std::filesystem::path TlsController::PendingKeyPath() {
  return Folder(ZqPlatform::SystemDirectory::Settings) / "haltvane_api_new.key";
}

std::string TlsController::ReadFile(const std::filesystem::path& path) {
  ZqIfstream file(path, std::ios::binary);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool TlsController::HasUserProvidedCertificateAndKey() const {
  return Exists(UserCertificatePath()) && Exists(UserKeyPath());
}

bool TlsController::HasDefaultCertificateAndKey() const {
  return Exists(DefaultCertificatePath()) && Exists(DefaultKeyPath());
}

bool TlsController::HasSslCertificateAndKey() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return HasUserProvidedCertificateAndKey() || HasDefaultCertificateAndKey();
}

TlsController::CertificateAndKey TlsController::GetSslCertificateAndKey() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (HasUserProvidedCertificateAndKey()) return {ReadFile(UserCertificatePath()), ReadFile(UserKeyPath())};
  if (HasDefaultCertificateAndKey()) return {ReadFile(DefaultCertificatePath()), ReadFile(DefaultKeyPath())};
  throw std::runtime_error("SSL certificate and key was not found.");
}

std::vector<TlsCertificateDescription> TlsController::GetCertificates() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<TlsCertificateDescription> certificates;
  const bool user = HasUserProvidedCertificateAndKey();
  if (user) certificates.push_back({true, ZqCryptoUtils::GetCertificateStatus(ReadFile(UserCertificatePath()))});
  if (HasDefaultCertificateAndKey()) {
    certificates.push_back({!user, ZqCryptoUtils::GetCertificateStatus(ReadFile(DefaultCertificatePath()))});
  }
  return certificates;
}

std::string TlsController::GetSslCertificateSigningRequest(bool newKey) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::error_code error;
    const bool current = std::filesystem::is_regular_file(UserKeyPath(), error) ||
                         std::filesystem::is_regular_file(PendingKeyPath(), error);
    if (!newKey && current) {
      if (!Exists(PendingKeyPath())) WritePrivateFile(PendingKeyPath(), ReadFile(UserKeyPath()));
      key = ReadFile(PendingKeyPath());
    } else {
      key = ZqCryptoUtils::GenerateRsaKey(2048);
      // No request for a key that was not stored.
      WritePrivateFile(PendingKeyPath(), key);
    }
  }
  ZqCryptoUtils::CertificateOptions options;
  options.country = "NO";
  options.commonName = ZqPlatform::GetInstance()->GetHostname();
  return ZqCryptoUtils::GenerateCertificateSigningRequest(key, options);
}

TlsControllerState TlsController::UpdateSslCertificate(const std::string& certificate) {
  std::string key;
  TlsControllerState state;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    key = ReadFile(PendingKeyPath());
    if (!ZqCryptoUtils::CheckCertificateAgainstPrivateKey(certificate, key, "")) {
      throw std::runtime_error(
          "TlsControllerState TlsController::UpdateSslCertificate(const std::string &) certificate does not match with "
          "private key");
    }
    // The key first: a certificate never stands beside a key it does not belong to.
    const std::string previousKey = ReadFile(UserKeyPath());
    const bool hadKey = Exists(UserKeyPath());
    WritePrivateFile(UserKeyPath(), key);
    try {
      WritePrivateFile(UserCertificatePath(), certificate);
    } catch (...) {
      // Back to the pair that was in use.
      try {
        if (hadKey) {
          WritePrivateFile(UserKeyPath(), previousKey);
        } else {
          std::filesystem::remove(UserKeyPath());
        }
      } catch (...) {
      }
      throw;
    }
    state.hasDefaultCertificateAndKey = HasDefaultCertificateAndKey();
    state.count = state.hasDefaultCertificateAndKey ? 2 : 1;
  }
  mUpdated(CertificateAndKey{certificate, key});
  return state;
}

TlsControllerState TlsController::ResetSslCertificateAndKey() {
  bool failed = false;
  TlsControllerState state;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& path : {UserCertificatePath(), UserKeyPath()}) {
      std::error_code error;
      std::filesystem::remove(path, error);
      failed = failed || static_cast<bool>(error);
    }
    state.hasDefaultCertificateAndKey = HasDefaultCertificateAndKey();
    state.count = state.hasDefaultCertificateAndKey ? 1 : 0;
  }
  if (!failed) mUpdated(std::nullopt);
  return state;
}

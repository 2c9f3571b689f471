#pragma once

#include <zqf/crypto/ZqTlsCertificateStatus.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a change of the TLS material leaves.
struct TlsControllerState {
  bool hasDefaultCertificateAndKey = false;
  // The pairs present: the user-provided one (after an update) and the default one.
  int32_t count = 0;
};

// One certificate the controller knows, and whether it is the one in use.
struct TlsCertificateDescription {
  bool inUse = false;
  ZqTlsCertificateStatus status;
};

// The TLS certificate and private key of the external API server. A default pair (read only:
// "~/.certs/haltvane_api.crt" and ".key") and a user-provided pair (in the settings folder:
// "haltvane_api.crt" and ".key") may exist; the user-provided one is in use when both its files
// exist, else the default one. A signing request is made for a pending key
// ("haltvane_api_new.key", new or the current key), and a certificate signed for it is installed
// as the user-provided pair. Keys and certificates are written with mode 0600 through a temporary
// file renamed into place; a failed write is an error to the caller and changes nothing in use.
// Paths are taken from the platform's folders at each use. Any thread; one lock serialises the
// operations that read or write the files, and signals fire outside it.
class TlsController {
 public:
  using CertificateAndKey = std::pair<std::string, std::string>;

  // Fired with the pair newly in use after an update, and with nothing after a reset.
  ZqSignal<void(std::optional<CertificateAndKey>)>& GetUpdatedSettingsSignal() { return mUpdated; }

  bool HasSslCertificateAndKey() const;
  bool HasUserProvidedCertificateAndKey() const;
  bool HasDefaultCertificateAndKey() const;
  // (certificate, key) of the pair in use; std::runtime_error "SSL certificate and key was not
  // found." without one.
  CertificateAndKey GetSslCertificateAndKey() const;
  // The user-provided certificate first, then the default one; the status call's error passes.
  std::vector<TlsCertificateDescription> GetCertificates() const;
  // A PEM request, signed with SHA-256, for the subject "C = NO, CN = <host name>": for a new
  // 2048-bit RSA key with `newKey` (or when no key exists), else for the pending key (the current
  // key when none is pending). The key is stored before the request is made.
  std::string GetSslCertificateSigningRequest(bool newKey);
  // Installs a certificate signed for the pending key as the user-provided pair and fires the
  // signal. Throws std::runtime_error "TlsControllerState TlsController::UpdateSslCertificate(const
  // std::string &) certificate does not match with private key" (nothing changed) and the check's
  // errors for unreadable texts; a failed write leaves the pair that was in use and fires nothing.
  TlsControllerState UpdateSslCertificate(const std::string& certificate);
  // Removes the user-provided pair; fires the signal with nothing unless a removal failed.
  TlsControllerState ResetSslCertificateAndKey();

  // The file's whole content; empty when it cannot be opened.
  static std::string ReadFile(const std::filesystem::path& path);

  static std::filesystem::path DefaultCertificatePath();
  static std::filesystem::path DefaultKeyPath();
  static std::filesystem::path UserCertificatePath();
  static std::filesystem::path UserKeyPath();
  static std::filesystem::path PendingKeyPath();

 private:
  mutable std::mutex mMutex;
  ZqSignal<void(std::optional<CertificateAndKey>)> mUpdated;
};

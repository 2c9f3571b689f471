// RSA private keys, certificate signing requests and certificate checks.
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>

#include "ZqOpenSsl.h"

#include <algorithm>
#include <stdexcept>

using zqf::openssl::Owned;

namespace {

constexpr const char* kGenerateRsaKey = "static std::string ZqCryptoUtils::GenerateRsaKey(int)";
constexpr const char* kGenerateCsr =
    "static std::string ZqCryptoUtils::GenerateCertificateSigningRequest(const std::string &, const "
    "CertificateOptions &)";
constexpr const char* kCheckCertificate =
    "static bool ZqCryptoUtils::CheckCertificateAgainstPrivateKey(const std::string &, const std::string &, const "
    "std::string &)";
constexpr const char* kCertificateStatus =
    "static ZqTlsCertificateStatus ZqCryptoUtils::GetCertificateStatus(const std::string &)";

int PasswordCallback(char* buffer, int size, int, void* context) {
  const auto& password = *static_cast<const std::string*>(context);
  const int count = static_cast<int>(std::min<size_t>(password.size(), static_cast<size_t>(std::max(size, 0))));
  std::copy_n(password.data(), count, buffer);
  return count;
}

Owned<X509> ReadCertificate(const std::string& pem) {
  auto source = zqf::openssl::MemorySource(pem);
  return Owned<X509>(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
}

// At most 127 characters of what `print` writes, or "unknown".
template <typename Print>
std::string Printed(Print print) {
  Owned<BIO> sink(BIO_new(BIO_s_mem()));
  if (!sink || print(sink.get()) <= 0) {
    return "unknown";
  }
  return zqf::openssl::SinkText(sink.get()).substr(0, 127);
}

}  // namespace

std::string ZqCryptoUtils::PublicKeyPemOfPrivateKey(const std::string& privateKeyPem) {
  auto source = zqf::openssl::MemorySource(privateKeyPem);
  const Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr));
  Owned<BIO> sink(BIO_new(BIO_s_mem()));
  if (!key || !sink || PEM_write_bio_PUBKEY(sink.get(), key.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error(
        "static std::string ZqCryptoUtils::PublicKeyPemOfPrivateKey(const std::string &): not a private key");
  }
  return zqf::openssl::SinkText(sink.get());
}

std::string ZqCryptoUtils::GenerateRsaKey(int bits) {
  const Owned<EVP_PKEY> key = zqf::openssl::GenerateRsaKey(bits);
  if (!key) {
    throw std::runtime_error(std::string(kGenerateRsaKey) + ": Error generating RSA key");
  }
  Owned<BIO> sink(BIO_new(BIO_s_mem()));
  if (!sink ||
      PEM_write_bio_PrivateKey_traditional(sink.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    throw std::runtime_error(std::string(kGenerateRsaKey) + ": Error generating RSA key");
  }
  std::string pem = zqf::openssl::SinkText(sink.get());
  if (pem.empty()) {
    throw std::runtime_error(std::string(kGenerateRsaKey) + " Error generating RSA key");
  }
  return pem;
}

std::string ZqCryptoUtils::GenerateCertificateSigningRequest(const std::string& privateKeyPem,
                                                             const CertificateOptions& options) {
  auto fail = [](ZqErrorKind kind, const char* reason) {
    ERR_clear_error();
    throw ZqException(kind, std::string(kGenerateCsr) + reason);
  };
  // An enciphered key gets an empty pass phrase (and fails) rather than a terminal prompt.
  std::string noPassword;
  auto source = zqf::openssl::MemorySource(privateKeyPem);
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(source.get(), nullptr, PasswordCallback, &noPassword));
  Owned<X509_REQ> request(X509_REQ_new());
  if (!key || !request || X509_REQ_set_pubkey(request.get(), key.get()) != 1) {
    fail(key ? ZqErrorKind::Internal : ZqErrorKind::InvalidInput, ": Error generating CSR");
  }
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  if (subject == nullptr) {
    fail(ZqErrorKind::Internal, ": Error generating CSR");
  }
  const struct {
    const char* field;
    const std::string& value;
    const char* reason;
  } entries[] = {
      {"C", options.country, ": Error setting option: country"},
      {"ST", options.state, ": Error setting option: state"},
      {"L", options.locality, ": Error setting option: locality"},
      {"O", options.organization, ": Error setting option: organization"},
      {"OU", options.organizationalUnit, ": Error setting option: organizational unit"},
      {"CN", options.commonName, ": Error setting option: common name"},
  };
  for (const auto& entry : entries) {
    if (entry.value.empty()) continue;
    if (X509_NAME_add_entry_by_txt(subject, entry.field, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(entry.value.data()),
                                   static_cast<int>(entry.value.size()), -1, 0) != 1) {
      fail(ZqErrorKind::InvalidInput, entry.reason);
    }
  }
  if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
    fail(ZqErrorKind::Internal, ": Error generating signing request");
  }
  Owned<BIO> sink(BIO_new(BIO_s_mem()));
  if (!sink || PEM_write_bio_X509_REQ(sink.get(), request.get()) != 1) {
    fail(ZqErrorKind::Internal, ": Error generating CSR");
  }
  return zqf::openssl::SinkText(sink.get());
}

bool ZqCryptoUtils::CheckCertificateAgainstPrivateKey(const std::string& certificatePem,
                                                      const std::string& privateKeyPem, const std::string& password) {
  auto source = zqf::openssl::MemorySource(privateKeyPem);
  Owned<EVP_PKEY> key(
      PEM_read_bio_PrivateKey(source.get(), nullptr, PasswordCallback, const_cast<std::string*>(&password)));
  if (!key) {
    ERR_clear_error();
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCheckCertificate) + ": Error reading private key");
  }
  Owned<X509> certificate = ReadCertificate(certificatePem);
  if (!certificate) {
    ERR_clear_error();
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCheckCertificate) + ": Error reading certificate");
  }
  const bool matches = X509_check_private_key(certificate.get(), key.get()) == 1;
  ERR_clear_error();
  return matches;
}

ZqTlsCertificateStatus ZqCryptoUtils::GetCertificateStatus(const std::string& certificatePem) {
  Owned<X509> certificate = ReadCertificate(certificatePem);
  if (!certificate) {
    ERR_clear_error();
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCertificateStatus) + ": Error reading certificate");
  }
  X509* cert = certificate.get();
  ZqTlsCertificateStatus status;
  status.subject =
      Printed([&](BIO* sink) { return X509_NAME_print_ex(sink, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE); });
  status.issuer =
      Printed([&](BIO* sink) { return X509_NAME_print_ex(sink, X509_get_issuer_name(cert), 0, XN_FLAG_ONELINE); });
  status.notBefore = Printed([&](BIO* sink) { return ASN1_TIME_print(sink, X509_get0_notBefore(cert)); });
  status.notAfter = Printed([&](BIO* sink) { return ASN1_TIME_print(sink, X509_get0_notAfter(cert)); });
  return status;
}

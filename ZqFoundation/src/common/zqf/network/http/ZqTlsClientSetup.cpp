/*
 * Builds client TLS contexts and prepares single connections from the process-wide settings. A
 * context gets the protocol limits, peer verification and the authorities; LoadTrustedAuthorities
 * can run again later on the same context with the same key set to pick up new files.
 * ConfigureConnection then works on each connection, adding the server name and host check or
 * switching verification off. It has to run before the handshake, which uses these values.
 */
#include "zqf/network/http/internal/ZqTlsClientSetup.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zqf::tls {

namespace ssl = boost::asio::ssl;

namespace {

// The certificate files of one trusted path with the key that tells a replaced file apart.
std::vector<std::pair<std::filesystem::path, std::string>> CertificateFiles(const std::filesystem::path& path) {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  // Path, write time and size form the key: a file growing from 1200 to 1310 bytes gets a new key
  // and is loaded again. The error overloads keep a file that vanishes meanwhile from throwing.
  const auto key = [](const std::filesystem::path& file) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    const auto size = std::filesystem::file_size(file, error);
    return file.string() + "|" + std::to_string(written.time_since_epoch().count()) + "|" + std::to_string(size);
  };
  std::error_code error;
  // A path named directly is taken whatever its extension; the filter below applies to folder
  // entries only, and subfolders are not searched.
  if (!std::filesystem::is_directory(path, error)) {
    files.emplace_back(path, key(path));
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    const std::string ending = entry.path().extension().string();
    if (entry.is_regular_file(error) && (ending == ".pem" || ending == ".crt" || ending == ".cer")) {
      files.emplace_back(entry.path(), key(entry.path()));
    }
  }
  // Directory order is unspecified; sorting by path makes loading and log order repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void LoadTrustedAuthorities(ssl::context& context, std::set<std::string>& loaded) {
  for (const std::filesystem::path& trusted : ZqTlsClientSettings::GetTrustedAuthorities()) {
    std::error_code ignored;
    if (!std::filesystem::exists(trusted, ignored)) {
      // The marker shares the set with the file keys, so the warning appears once per absence.
      // Erasing it when the path turns up lets a later disappearance be logged again.
      if (loaded.insert("missing|" + trusted.string()).second) {
        ZqPrintWarning("Trusted certificates %s not found", trusted.string().c_str());
      }
      continue;
    }
    loaded.erase("missing|" + trusted.string());
    const bool folder = std::filesystem::is_directory(trusted, ignored);
    for (const auto& [file, key] : CertificateFiles(trusted)) {
      if (loaded.count(key) > 0) continue;
      boost::system::error_code error;
      context.load_verify_file(file.string(), error);
      if (error && !folder) {
        throw std::runtime_error("Failed to load trusted certificate authorities from " + file.string() + ": " +
                                 error.message());
      }
      if (error) {
        ZqPrintWarning("Trusted certificate %s not used: %s", file.string().c_str(), error.message().c_str());
        // Drops what the failed load left in this thread's OpenSSL error queue, so a later
        // operation does not report it as its own.
        ERR_clear_error();
      }
      // Reached for a skipped folder file too, so an unreadable one is not retried or logged again
      // until its key changes. The throw above leaves the key out, so the next call tries that
      // file again.
      loaded.insert(key);
    }
  }
}

std::shared_ptr<ssl::context> MakeClientContext(bool tls12Only, std::set<std::string>* loaded) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
  if (tls12Only) {
    // The options above only exclude older versions; the maximum is what keeps TLS 1.3 out.
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls->native_handle(), TLS1_2_VERSION);
  }
  tls->set_verify_mode(ssl::verify_peer);
  boost::system::error_code error;
  tls->set_default_verify_paths(error);
  if (error) {
    ZqPrintWarning("The system's trusted certificate authorities could not be loaded: %s", error.message().c_str());
  }
  // Stands in when the caller keeps no key set.
  std::set<std::string> read;
  LoadTrustedAuthorities(*tls, loaded != nullptr ? *loaded : read);
  return tls;
}

bool IsIpAddress(const std::string& host) {
  boost::system::error_code error;
  boost::asio::ip::make_address(host, error);
  return !error;
}

std::optional<SetupFailure> ConfigureConnection(SSL* connection, const std::string& host, const std::string& server) {
  const bool ipAddress = IsIpAddress(host);
  // Literal addresses are never sent as a server name.
  if (!ipAddress && SSL_set_tlsext_host_name(connection, host.c_str()) != 1) {
    return SetupFailure{"server name", boost::system::error_code(static_cast<int>(ERR_get_error()),
                                                                 boost::asio::error::get_ssl_category())};
  }
  // Looked up per connection, so a changed setting reaches connections configured afterwards, even
  // on an existing context.
  if (ZqTlsClientSettings::IsVerificationDisabled(host)) {
    ZqPrintWarning("TLS certificate of %s not verified: verification is turned off for this host", server.c_str());
    SSL_set_verify(connection, SSL_VERIFY_NONE, nullptr);
    return std::nullopt;
  }
  SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
  // A wildcard must fill the whole label: "*.example.com" matches, "w*.example.com" does not.
  X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Addresses are checked against the certificate's IP entries, names against its DNS names.
  // Length 0 tells OpenSSL to measure the string itself.
  const int done = ipAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
  if (done != 1) return SetupFailure{"host name check", boost::asio::error::invalid_argument};
  return std::nullopt;
}

}  // namespace zqf::tls

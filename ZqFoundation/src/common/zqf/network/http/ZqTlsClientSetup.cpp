#include "zqf/network/http/internal/ZqTlsClientSetup.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zqf::tls {

namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> MakeClientContext(bool tls12Only) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
  if (tls12Only) {
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls->native_handle(), TLS1_2_VERSION);
  }
  tls->set_verify_mode(ssl::verify_peer);
  boost::system::error_code error;
  tls->set_default_verify_paths(error);
  if (error) {
    ZqPrintWarning("The system's trusted certificate authorities could not be loaded: %s", error.message().c_str());
  }
  for (const std::filesystem::path& file : ZqTlsClientSettings::GetTrustedAuthorities()) {
    tls->load_verify_file(file.string(), error);
    if (error) {
      throw std::runtime_error("Failed to load trusted certificate authorities from " + file.string() + ": " +
                               error.message());
    }
  }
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
  if (ZqTlsClientSettings::IsVerificationDisabled(host)) {
    ZqPrintWarning("TLS certificate of %s not verified: verification is turned off for this host", server.c_str());
    SSL_set_verify(connection, SSL_VERIFY_NONE, nullptr);
    return std::nullopt;
  }
  SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
  X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int done = ipAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
  if (done != 1) return SetupFailure{"host name check", boost::asio::error::invalid_argument};
  return std::nullopt;
}

}  // namespace zqf::tls

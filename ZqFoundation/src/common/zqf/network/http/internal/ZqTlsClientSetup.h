#pragma once

// The TLS client set-up that every client of the system shares (HTTPS sessions, URL requests,
// websocket clients): one policy for protocol versions, trusted authorities, server names and
// host name checks. Private to the network families; it brings Boost.Asio's TLS headers.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include <openssl/ssl.h>

// An executor given to a client by its owner (a strand, an I/O context's executor). Made where
// Boost is at hand; public headers only name it.
class ZqAsioExecutor {
 public:
  explicit ZqAsioExecutor(boost::asio::any_io_executor executor) : mExecutor(std::move(executor)) {}
  const boost::asio::any_io_executor& Get() const { return mExecutor; }

 private:
  boost::asio::any_io_executor mExecutor;
};

namespace zqf::tls {

// A client context of TLS 1.2 and later (TLS 1.2 only with `tls12Only`), without compression,
// that verifies servers against the system's authorities and those of ZqTlsClientSettings.
// Throws std::runtime_error when an added authority file cannot be read. `loaded`, when given,
// receives what LoadTrustedAuthorities needs to add later ones.
std::shared_ptr<boost::asio::ssl::context> MakeClientContext(bool tls12Only, std::set<std::string>* loaded = nullptr);

// Adds to `context` the certificates of ZqTlsClientSettings that `loaded` does not list yet (a
// file new in a trusted folder, a file replaced since), and lists them. A file of a folder that
// cannot be read is logged and skipped, and so is a path that does not exist (once); an added
// file that cannot be read throws std::runtime_error.
void LoadTrustedAuthorities(boost::asio::ssl::context& context, std::set<std::string>& loaded);

// Sets up one connection to `host` (a name or an IP literal): the server name (never for a
// literal), peer verification and the check that the certificate names the host, unless
// ZqTlsClientSettings turned verification off for it (logged, naming `server`). Returns the
// failure: the step ("server name", "host name check") and its code.
struct SetupFailure {
  std::string step;
  boost::system::error_code code;
};
std::optional<SetupFailure> ConfigureConnection(SSL* connection, const std::string& host, const std::string& server);

// Whether the text is an IPv4 or IPv6 literal.
bool IsIpAddress(const std::string& host);

}  // namespace zqf::tls

#pragma once

#include <zqf/network/http/ZqHttpsLimits.h>
#include <zqf/network/http/ZqHttpsSession.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace boost::asio {
class io_context;
}
// An executor the owner gives (zqf/network/http/internal/ZqTlsClientSetup.h makes one of a
// boost::asio::any_io_executor).
class ZqAsioExecutor;

// Makes TLS client sessions whose I/O runs on a strand of an event loop or executor that the
// owner's threads run (the Internal pool's, for the system's own users). Server certificates
// are checked against the system's trusted authorities and those added to ZqTlsClientSettings,
// and must name the host; the host name is sent with the handshake (SNI). The connector may run
// any number of attempts at once and must outlive them.
class ZqHttpsConnector {
 public:
  // Why an attempt failed: the failed step's code and one of the texts
  // "SSL_set_tlsext_host_name failed",
  // "ZqHttpsConnector::CreateSessionAsync failed during address resolve.",
  // "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: " followed by
  // "<host name>, " once per address tried, and
  // "ZqHttpsConnector::CreateSessionAsync failed during TLS/SSL handshake resolve.".
  struct Error {
    std::error_code code;
    std::string message;
  };

  explicit ZqHttpsConnector(boost::asio::io_context& ioContext);
  // Completions and the sessions' handlers run on a strand over `executor`.
  explicit ZqHttpsConnector(const ZqAsioExecutor& executor);
  ~ZqHttpsConnector();

  // Starts one attempt to connect to host:port and complete the TLS handshake within
  // `timeout` (connect and handshake together; name resolution is bounded by the system's
  // resolver) and returns. Exactly one callback is called, once, on the executor: `onSession`
  // with a session whose requests keep to the default limits with `timeout` as the longest
  // silence, or `onError`. The session sends "Authorization: Bearer <token>" with every request
  // when a token is given.
  void CreateSessionAsync(const std::string& host, unsigned short port, std::function<void(ZqHttpsSession)> onSession,
                          std::function<void(ZqHttpsConnector::Error)> onError, std::optional<std::string> bearerToken,
                          std::chrono::seconds timeout);

  // The blocking forms, over the asynchronous one: connect, waiting at most `limits.silence`
  // (one second more for name resolution); the session's requests keep to `limits`. `host` is
  // a name or an IP literal (IPv6 without brackets). Throw ZqException "Failed to open HTTPS
  // session to <host>:<port>: <step>: <reason>", also when the executor stops before the
  // attempt ends ("executor stopped"). Must not be called on a thread the executor needs.
  ZqHttpsSession CreateSession(const std::string& host, unsigned short port, std::optional<std::string> bearerToken,
                               const ZqHttpsLimits& limits);
  // The same with the default limits and `timeout` as the longest silence.
  ZqHttpsSession CreateSession(const std::string& host, unsigned short port, std::optional<std::string> bearerToken,
                               std::chrono::seconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> mImpl;
};

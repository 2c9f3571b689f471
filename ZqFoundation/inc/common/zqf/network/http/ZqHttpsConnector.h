#pragma once

#include <zqf/network/http/ZqHttpsLimits.h>
#include <zqf/network/http/ZqHttpsSession.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

// Makes TLS client sessions whose I/O runs on a strand of an event loop that the caller's
// threads run (the Internal pool's, for the system's own users). Server certificates are
// checked against the system's trusted authorities and those added to ZqTlsClientSettings,
// and must name the host; the host name is sent with the handshake (SNI).
class ZqHttpsConnector {
 public:
  explicit ZqHttpsConnector(boost::asio::io_context& ioContext);
  ~ZqHttpsConnector();

  // Connects to host:port and completes the TLS handshake, waiting at most `limits.silence`;
  // the session's requests keep to `limits`. `host` is a name or an IP literal (IPv6 without
  // brackets). The session sends "Authorization: Bearer <token>" with every request when a
  // token is given. Throws std::runtime_error naming the server and the failed step. Must not
  // be called on a thread of the event loop.
  ZqHttpsSession CreateSession(const std::string& host, unsigned short port, std::optional<std::string> bearerToken,
                               const ZqHttpsLimits& limits);
  // The same with the default limits and `timeout` as the longest silence.
  ZqHttpsSession CreateSession(const std::string& host, unsigned short port, std::optional<std::string> bearerToken,
                               std::chrono::seconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> mImpl;
};

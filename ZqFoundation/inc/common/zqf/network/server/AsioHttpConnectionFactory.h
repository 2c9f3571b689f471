#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class BlockingConnectionsManager;
class HttpServletProvider;
struct AsioServerTlsContext;

// What every connection of a server is given.
struct AsioHttpConnectionOptions {
  // Take up permessage-deflate on websocket upgrades.
  bool enableWebsocketCompression = false;
  // The longest a request body or an answer may make no progress once the header is in; the
  // connection is closed then.
  std::chrono::milliseconds transferTimeout{30000};
  // Bytes of websocket messages a connection may hold for a peer that does not read; beyond it
  // the connection is closed with 1008.
  uint64_t websocketWriteQueueLimit = uint64_t{64} << 20;
  // The longest a blocking servlet's write waits while its peer takes nothing (acknowledges none
  // of the bytes sent); the socket is shut then and the write throws. 0: no limit.
  std::chrono::milliseconds blockingWriteStallLimit{10000};
  // The longest a TLS handshake may take from the accept; the socket is closed then.
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  // The largest websocket message read before the client has authenticated (a token message);
  // a longer one closes the connection with 1009.
  uint64_t unauthenticatedMessageLimit = 8192;
  // The largest websocket message read from any client. A longer one closes the connection with
  // 1009 as soon as its frame header announces it, before its payload is read.
  uint64_t websocketMessageLimit = 30000000;
};

// An accepted TCP socket on its way to a connection object (defined where Boost is at hand).
struct AsioAcceptedSocket;

// Makes the connection object of each accepted socket. Called on the server's I/O threads.
class AsioHttpConnectionFactory {
 public:
  virtual ~AsioHttpConnectionFactory() = default;
  // Makes the connection for an accepted socket and starts it.
  virtual void Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                      AsioHttpConnectionOptions options) = 0;
  // Answers the socket with "HTTP/1.1 503 Service Unavailable" and "Connection: close" and
  // closes it.
  virtual void Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                    AsioHttpConnectionOptions options) = 0;
};

// Plain HTTP connections to the servlets of a provider (which must outlive the factory).
class RegularAsioHttpConnectionFactory : public AsioHttpConnectionFactory {
 public:
  explicit RegularAsioHttpConnectionFactory(const HttpServletProvider* provider) : mProvider(provider) {}
  void Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
              AsioHttpConnectionOptions options) override;
  void Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
            AsioHttpConnectionOptions options) override;

 private:
  const HttpServletProvider* mProvider;
};

// TLS connections to the servlets of a provider (which must outlive the factory): each accepted
// socket first passes the TLS handshake (bounded by the options' tlsHandshakeTimeout), then is
// served as a plain connection is; connections end with the TLS closing exchange, bounded to
// 10 s. TLS 1.2 is the least version; no client certificate is asked for.
class SecureAsioHttpConnectionFactory : public AsioHttpConnectionFactory {
 public:
  // `certificate`: the PEM chain, the server's certificate first; `privateKey`: its unencrypted
  // PEM key. Logs "Unable to load certificate. Reason: %s" and throws the TLS library's error
  // (boost::system::system_error, a std::runtime_error) when they cannot be used.
  SecureAsioHttpConnectionFactory(const HttpServletProvider* provider, const std::string& certificate,
                                  const std::string& privateKey);
  ~SecureAsioHttpConnectionFactory() override;
  void Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
              AsioHttpConnectionOptions options) override;
  // The refused client completes its handshake, then reads the 503 answer.
  void Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
            AsioHttpConnectionOptions options) override;

 private:
  const HttpServletProvider* mProvider;
  std::shared_ptr<AsioServerTlsContext> mContext;
};

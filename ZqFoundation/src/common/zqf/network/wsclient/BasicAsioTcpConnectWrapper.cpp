/*
 * Resolves a host to IPv4 addresses, connects a TCP socket to one of them and hands that socket to
 * the caller. AsyncConnect stores both callbacks and starts the resolver, OnResolve passes the
 * results on to the connect, and OnConnect or Fail ends the attempt. The pending steps capture a
 * shared pointer to the object, so a std::shared_ptr must already own it when AsyncConnect is
 * called. One object serves one attempt, since success moves its socket away.
 */
#include "zqf/network/wsclient/BasicAsioTcpConnectWrapper.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/connect.hpp>

#include <utility>

BasicAsioTcpConnectWrapper::BasicAsioTcpConnectWrapper(boost::asio::io_context& context)
    : mResolver(context), mSocket(context) {}

void BasicAsioTcpConnectWrapper::AsyncConnect(const std::string& host, unsigned short port, ConnectedCallback connected,
                                              ErrorCallback onError) {
  mConnected = std::move(connected);
  mError = std::move(onError);
  mHost = host;
  mPort = port;
  try {
    // Not only with a configured address of the family: a server on 127.0.0.1 is reached on a
    // machine whose only IPv4 address is the loopback's.
    mResolver.async_resolve(boost::asio::ip::tcp::v4(), host, std::to_string(port),
                            boost::asio::ip::resolver_base::numeric_service,
                            [self = shared_from_this()](const boost::system::error_code& error,
                                                        const boost::asio::ip::tcp::resolver::results_type& results) {
                              self->OnResolve(error, results);
                            });
  } catch (const boost::system::system_error& e) {
    ZqPrintError("Hostname resolving of (%s:%u) threw exception on resolve: %s", mHost.c_str(), mPort, e.what());
    Fail(e.code());
  }
}

void BasicAsioTcpConnectWrapper::Cancel() {
  // Covers both steps: the resolver's cancel ends a pending lookup, closing the socket ends a
  // pending connect. The error-code form of close keeps this from throwing.
  mResolver.cancel();
  boost::system::error_code ignored;
  mSocket.close(ignored);
}

void BasicAsioTcpConnectWrapper::Fail(const boost::system::error_code& error) {
  // The callbacks may themselves hold this object, as the client manager's do. Taking one out and
  // clearing the other breaks that cycle; the local copy keeps the callback alive while it runs.
  auto callback = std::move(mError);
  mConnected = nullptr;
  if (callback) callback(error);
}

void BasicAsioTcpConnectWrapper::OnResolve(const boost::system::error_code& error,
                                           const boost::asio::ip::tcp::resolver::results_type& results) {
  if (error) {
    ZqPrintWarning("Hostname resolving failed (%s:%u): %s", mHost.c_str(), mPort, error.message().c_str());
    Fail(error);
    return;
  }
  try {
    boost::asio::async_connect(mSocket, results,
                               [self = shared_from_this()](const boost::system::error_code& connectError,
                                                           const boost::asio::ip::tcp::endpoint& endpoint) {
                                 self->OnConnect(connectError, endpoint);
                               });
  } catch (const boost::system::system_error& e) {
    ZqPrintError("Hostname resolving of (%s:%u) threw exception on resolve: %s", mHost.c_str(), mPort, e.what());
    Fail(e.code());
  }
}

void BasicAsioTcpConnectWrapper::OnConnect(const boost::system::error_code& error,
                                           const boost::asio::ip::tcp::endpoint& endpoint) {
  if (error) {
    ZqPrintWarning("Connection failed to %s: %s", mHost.c_str(), error.message().c_str());
    Fail(error);
    return;
  }
  ZqPrintMessage("Connection was successful to %s -> (%s:%u)", mHost.c_str(), endpoint.address().to_string().c_str(),
                 mPort);
  auto callback = std::move(mConnected);
  // Dropped on success too, or a callback that holds this object would keep it alive for good.
  mError = nullptr;
  if (callback) callback(std::move(mSocket));
}

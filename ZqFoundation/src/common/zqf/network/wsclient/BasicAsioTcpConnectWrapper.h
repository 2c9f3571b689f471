#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>

// Resolves a host for IPv4 TCP and connects to its addresses one after another until one
// accepts. Always held by std::shared_ptr; its pending operations hold it, so a cancelled
// attempt still reports. Handlers run on the I/O context's threads.
class BasicAsioTcpConnectWrapper : public std::enable_shared_from_this<BasicAsioTcpConnectWrapper> {
 public:
  using ConnectedCallback = std::function<void(boost::asio::ip::tcp::socket)>;
  using ErrorCallback = std::function<void(const boost::system::error_code&)>;

  explicit BasicAsioTcpConnectWrapper(boost::asio::io_context& context);

  // Exactly one callback is called, once.
  void AsyncConnect(const std::string& host, unsigned short port, ConnectedCallback connected, ErrorCallback onError);
  // Ends the attempt: the pending step completes with the cancellation error.
  void Cancel();

 private:
  void OnResolve(const boost::system::error_code& error, const boost::asio::ip::tcp::resolver::results_type& results);
  void OnConnect(const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint& endpoint);
  void Fail(const boost::system::error_code& error);

  boost::asio::ip::tcp::resolver mResolver;
  boost::asio::ip::tcp::socket mSocket;
  ConnectedCallback mConnected;
  ErrorCallback mError;
  std::string mHost;
  unsigned short mPort = 0;
};

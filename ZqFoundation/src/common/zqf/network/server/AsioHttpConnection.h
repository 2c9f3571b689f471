#pragma once

#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include "zqf/network/server/AsioBufferBodyHttpServletResponse.h"
#include "zqf/network/server/internal/AsioUnauthenticatedConnections.h"
#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BlockingConnectionsManager;
class HttpServlet;
class HttpServletProvider;
class HttpSession;

// One request/answer exchange of the servlet server on an accepted stream: the header under a
// 10 s keep-alive wait, then a websocket upgrade, an error status, or the servlet's session
// (body in, answer out, each bounded by the transfer time-out of no progress). After an answer
// that keeps the connection alive, a new object takes over the stream for the next request;
// otherwise the close function ends it. Counted in AsioGlobalTcpConnectionStats while it lives.
// Its completions run on a strand of its own. Always held by std::shared_ptr.
template <typename Stream>
class AsioHttpConnection : public std::enable_shared_from_this<AsioHttpConnection<Stream>> {
 public:
  using CloseFunction = std::function<void(std::shared_ptr<Stream>)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  static constexpr int kKeepAliveSeconds = 10;
  static constexpr uint32_t kHeaderLimitBytes = 8192;
  static constexpr uint64_t kBodyLimitBytes = 10 * 1024 * 1024;
  // After a refusal: how long and how much of what the client still sends is read and dropped
  // before the connection closes (closing on unread bytes resets it, and the client may lose the
  // answer).
  static constexpr std::chrono::seconds kDrainTime{2};
  static constexpr uint64_t kDrainLimitBytes = 1024 * 1024;

  // `counted`: the stream's place in the connection tallies when an earlier request's
  // connection served it; without it the connection counts itself.
  AsioHttpConnection(std::shared_ptr<Stream> stream, const HttpServletProvider* provider,
                     BlockingConnectionsManager* manager, AsioHttpConnectionOptions options,
                     std::shared_ptr<AsioCountedConnection> counted = nullptr);
  ~AsioHttpConnection();

  // Waits for the next request. With `unauthenticated` (a first request), the connection stays
  // among its port's unauthenticated ones until its request reaches a servlet that asks for no
  // proof, or its websocket session authenticates the client; the port may end it until then.
  void Start(CloseFunction close, std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated = nullptr);
  // Answers 503 at once, reading nothing, and closes.
  void StartBusy(CloseFunction close, std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated = nullptr);

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  void OnKeepAliveTimer(const boost::system::error_code& error);
  void OnHeaderRead(const boost::system::error_code& error, std::size_t bytes);
  void Dispatch();
  void ReadBody(std::shared_ptr<HttpSession> session);
  void OnBodyRead(std::shared_ptr<HttpSession> session, const boost::system::error_code& error, std::size_t bytes);
  void WriteAnswer(std::shared_ptr<HttpSession> session);
  void WriteError(boost::beast::http::status status);
  void UpgradeToWebsocket(HttpServlet* servlet);
  void OnWebsocketHandshakeAccept(HttpServlet* servlet, const boost::system::error_code& error,
                                  std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>> connection);
  void OnWriteDone(bool keepAlive);
  void HoldUnauthenticated(std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated);
  // Counts the connection in the tallies, unless an earlier request's connection did.
  void Count();
  void Admit();
  // How the port ends the websocket: 1008 when its time is up, 1013 when crowded out.
  static AsioUnauthenticatedConnection::EndFunction WebsocketEnd(
      const std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>>& connection);
  // Leaves the connection among the unauthenticated ones until the websocket session has
  // authenticated the client (listing it again after a request that needed no proof).
  void AwaitAuthentication(const std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>>& connection,
                           const std::string& address);
  // Read errors of a malformed request (431 for a header over the limit, 400 for the rest) are
  // answered with Refuse; the others close at once.
  void ReadError(const boost::system::error_code& error);
  // Answers the status with an empty body and "Connection: close", then drains and closes.
  void Refuse(boost::beast::http::status status);
  void Drain();
  void DrainMore();
  void HandleException();
  void CloseStream();
  // The transfer time-out: armed again on every bit of progress, stopped when the answer is out.
  void ArmTransferTimer();
  void StopTransferTimer();

  std::shared_ptr<Stream> mStream;
  const HttpServletProvider* mProvider;
  BlockingConnectionsManager* mManager;
  AsioHttpConnectionOptions mOptions;
  Strand mStrand;
  boost::beast::flat_buffer mReadBuffer;
  std::optional<Parser> mParser;
  std::vector<char> mBodyBuffer;
  CloseFunction mClose;
  boost::asio::steady_timer mKeepAliveTimer;
  bool mKeepAlivePending = false;
  boost::asio::steady_timer mTransferTimer;
  uint64_t mTransferGeneration = 0;
  uint64_t mDrainedBytes = 0;
  bool mClosed = false;
  bool mUpgrading = false;
  std::shared_ptr<AsioUnauthenticatedConnection> mUnauthenticated;
  // The port's list, for a later request on the connection that upgrades to a session that
  // authenticates its client.
  std::shared_ptr<AsioUnauthenticatedConnections> mPort;
  // Handed on to the next request's connection, or to the websocket of an upgrade. Made once the
  // unauthenticated entry is attached, and last, so that it goes first: the connection is counted
  // after its entry and leaves the tallies before it, so that meanwhile it counts for less against
  // the servers' connection limit, never for more (an accept at that moment was refused within it).
  std::shared_ptr<AsioCountedConnection> mCounted;
};

// Writes a session's answer piece by piece; `progress` is called after each written piece.
template <typename Stream>
class AsyncSerializedWriteSession : public std::enable_shared_from_this<AsyncSerializedWriteSession<Stream>> {
 public:
  using Completion = std::function<void(bool keepAlive)>;

  AsyncSerializedWriteSession(std::shared_ptr<Stream> stream, std::shared_ptr<HttpSession> session, bool keepAlive,
                              int keepAliveSeconds, typename AsioHttpConnection<Stream>::Strand strand,
                              std::function<void()> progress);
  void Start(Completion completion);

 private:
  void Write();
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);

  std::shared_ptr<Stream> mStream;
  std::shared_ptr<HttpSession> mSession;
  AsioBufferBodyHttpServletResponse::Message mAnswer;
  boost::beast::http::response_serializer<boost::beast::http::buffer_body> mSerializer;
  AsioBufferBodyHttpServletResponse mResponse;
  typename AsioHttpConnection<Stream>::Strand mStrand;
  std::function<void()> mProgress;
  Completion mCompletion;
};

// Writes a status-only answer with "Connection: close" and no body; with `announceEmptyBody`
// also "Content-Length: 0".
template <typename Stream>
class AsyncErrorWriteSession : public std::enable_shared_from_this<AsyncErrorWriteSession<Stream>> {
 public:
  using Completion = std::function<void(bool keepAlive)>;

  AsyncErrorWriteSession(std::shared_ptr<Stream> stream, boost::beast::http::status status,
                         typename AsioHttpConnection<Stream>::Strand strand, bool announceEmptyBody = false);
  void Start(Completion completion);

 private:
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);

  std::shared_ptr<Stream> mStream;
  boost::beast::http::response<boost::beast::http::empty_body> mAnswer;
  boost::beast::http::response_serializer<boost::beast::http::empty_body> mSerializer;
  typename AsioHttpConnection<Stream>::Strand mStrand;
  Completion mCompletion;
};

extern template class AsioHttpConnection<Websocket::TcpSocket>;
extern template class AsioHttpConnection<Websocket::TlsStream>;
extern template class AsyncSerializedWriteSession<Websocket::TcpSocket>;
extern template class AsyncSerializedWriteSession<Websocket::TlsStream>;
extern template class AsyncErrorWriteSession<Websocket::TcpSocket>;
extern template class AsyncErrorWriteSession<Websocket::TlsStream>;

/*
 * Serves one HTTP request per AsioHttpConnection object on a TCP or TLS stream: it reads the
 * header, finds the servlet, feeds the body to a session and writes that session's answer. If the
 * stream is kept alive, OnWriteDone creates a fresh object for the next request and hands over the
 * stream, the unread bytes and the count. A websocket request leaves this path and continues in
 * the handshake handlers. Handlers of reads, writes and timers run on mStrand and capture a shared
 * pointer to the object, which keeps it alive while an operation is pending. Failures end in
 * CloseStream, which calls the owner's close function at most once.
 */
#include "zqf/network/server/AsioHttpConnection.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/server/AsioHttpConnectionHandlerWork.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/HttpSession.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/network/websocket/WebsocketSession.h>

#include "zqf/network/server/AsioHttpServletRequest.h"
#include "zqf/network/server/AsioWebsocketServer.h"
#include "zqf/network/server/BlockingAsioWebsocketConnection.h"
#include "zqf/network/server/HttpGetSessionWrapper.h"
#include "zqf/network/server/internal/AsioHttpIo.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace http = boost::beast::http;

namespace {

// What a client is answered when its request cannot be read; nothing for errors of the stream
// (the client left, the time ran out) and for a body above the limit.
std::optional<http::status> RefusalFor(const boost::system::error_code& error) {
  // An oversized header gets its own status, 431, while the malformed ones below share 400.
  if (error == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (error == http::error::bad_line_ending || error == http::error::bad_method || error == http::error::bad_target ||
      error == http::error::bad_version || error == http::error::bad_field || error == http::error::bad_value ||
      error == http::error::bad_content_length || error == http::error::bad_transfer_encoding ||
      error == http::error::bad_chunk || error == http::error::bad_chunk_extension ||
      error == http::error::bad_obs_fold) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

// Why two readers could delimit the request's body differently (a proxy in front of the server
// and the server); null when they cannot. The library takes equal lengths as one, and a coding
// that does not end in chunked as no body.
const char* AmbiguityOf(const http::request_parser<http::buffer_body>::value_type& request) {
  // Two Content-Length fields are refused even if both say 5, and so is the single field "5, 5",
  // because another reader might pick one of them or reject both.
  const auto lengths = request.equal_range(http::field::content_length);
  if (std::distance(lengths.first, lengths.second) > 1) return "more than one Content-Length";
  if (lengths.first != lengths.second && lengths.first->value().find(',') != boost::beast::string_view::npos) {
    return "a list of lengths";
  }
  const auto codings = request.equal_range(http::field::transfer_encoding);
  if (codings.first == codings.second) return nullptr;
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1. Chunked coding does
  // not exist before that, and an older reader would delimit the body in another way.
  if (request.version() < 11) return "a transfer coding on HTTP/1.0";
  if (std::distance(codings.first, codings.second) > 1) return "more than one Transfer-Encoding";
  // The comparison ignores case and takes the whole value, so "Chunked" passes and "gzip, chunked"
  // is refused.
  if (!boost::beast::iequals(codings.first->value(), "chunked")) return "a transfer coding other than chunked";
  return nullptr;
}

// The executor's context query yields the base class execution_context. The downcast holds only
// for streams that run on an io_context, which is a precondition for any Stream used here.
template <typename Stream>
boost::asio::io_context& ContextOf(Stream& stream) {
  return static_cast<boost::asio::io_context&>(
      boost::asio::query(stream.get_executor(), boost::asio::execution::context));
}

}  // namespace

// --- the connection --------------------------------------------------------------------------

template <typename Stream>
AsioHttpConnection<Stream>::AsioHttpConnection(std::shared_ptr<Stream> stream, const HttpServletProvider* provider,
                                               BlockingConnectionsManager* manager, AsioHttpConnectionOptions options,
                                               std::shared_ptr<AsioCountedConnection> counted)
    : mStream(std::move(stream)),
      mProvider(provider),
      mManager(manager),
      mOptions(options),
      mStrand(boost::asio::make_strand(ContextOf(*mStream).get_executor())),
      mKeepAliveTimer(mStrand),
      mTransferTimer(mStrand),
      mCounted(std::move(counted)) {}

template <typename Stream>
AsioHttpConnection<Stream>::~AsioHttpConnection() = default;

// Ties this exchange to its entry among the unauthenticated connections. A null entry is normal:
// exchanges after the first on a stream are started without one. mPort is kept even after the
// entry is gone, so that a later websocket upgrade can be listed again.
template <typename Stream>
void AsioHttpConnection<Stream>::HoldUnauthenticated(std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated) {
  if (!unauthenticated) return;
  mPort = unauthenticated->Port();
  mUnauthenticated = std::move(unauthenticated);
  // The callback holds a weak pointer, since this object owns the entry and a shared one could
  // keep both alive in a cycle. It posts to the strand because mUpgrading and the closing state
  // belong there.
  mUnauthenticated->Attach([weak = this->weak_from_this()](AsioUnauthenticatedEnd) {
    auto self = weak.lock();
    if (!self) return;
    boost::asio::post(self->mStrand, [self] {
      // The handshake's steps do not run on this strand: the websocket is ended once it exists.
      if (!self->mUpgrading) self->CloseStream();
    });
  });
}

// Creates the count only for the first exchange of a stream. Later ones receive the same object
// through the constructor, so a kept-alive connection counts once, not once per request.
template <typename Stream>
void AsioHttpConnection<Stream>::Count() {
  if (!mCounted) mCounted = std::make_shared<AsioCountedConnection>();
}

template <typename Stream>
void AsioHttpConnection<Stream>::Admit() {
  if (mUnauthenticated) mUnauthenticated->Admit();
  mUnauthenticated.reset();
}

// Begins the exchange with a race between the keep-alive timer and the header read.
// mKeepAlivePending decides it: whichever handler runs first clears the flag, and the other then
// returns without acting.
template <typename Stream>
void AsioHttpConnection<Stream>::Start(CloseFunction close,
                                       std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated) {
  mClose = std::move(close);
  HoldUnauthenticated(std::move(unauthenticated));
  Count();
  // A Beast parser reads a single message, so each exchange makes its own. The limits have to be
  // in place before the first read.
  mParser.emplace();
  mParser->header_limit(kHeaderLimitBytes);
  mParser->body_limit(kBodyLimitBytes);
  mKeepAliveTimer.expires_after(std::chrono::seconds(kKeepAliveSeconds));
  mKeepAlivePending = true;
  auto self = this->shared_from_this();
  mKeepAliveTimer.async_wait([self](const boost::system::error_code& error) { self->OnKeepAliveTimer(error); });
  AsioHttpIo::AsyncRead(
      *mStream, mReadBuffer, *mParser, true, mStrand,
      [self](const boost::system::error_code& error, std::size_t bytes) { self->OnHeaderRead(error, bytes); });
}

template <typename Stream>
void AsioHttpConnection<Stream>::StartBusy(CloseFunction close,
                                           std::shared_ptr<AsioUnauthenticatedConnection> unauthenticated) {
  mClose = std::move(close);
  HoldUnauthenticated(std::move(unauthenticated));
  Count();
  auto self = this->shared_from_this();
  // The caller need not be on the strand, so the answer is started there. No request is read: the
  // 503 goes out and OnWriteDone then closes the stream.
  boost::asio::dispatch(mStrand, [self] { self->WriteError(http::status::service_unavailable); });
}

template <typename Stream>
void AsioHttpConnection<Stream>::OnKeepAliveTimer(const boost::system::error_code& error) {
  try {
    // Cancelling does not recall a handler that is already queued. Such a handler arrives without
    // an error, and the cleared flag is what stops it from closing a connection whose header has
    // just come in.
    if (error == boost::asio::error::operation_aborted || !mKeepAlivePending) return;
    mKeepAlivePending = false;
    if (error) ZqPrintError("%s got error: %s. Closing connection.", __PRETTY_FUNCTION__, error.message().c_str());
    CloseStream();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioHttpConnection<Stream>::OnHeaderRead(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
    // The keep-alive time-out came first: the exchange is being closed.
    if (!mKeepAlivePending) return;
    mKeepAlivePending = false;
    mKeepAliveTimer.cancel();
    if (error == boost::asio::error::operation_aborted) return;
    if (error) {
      ReadError(error);
      return;
    }
    Dispatch();
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception while handling request: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioHttpConnection<Stream>::ReadError(const boost::system::error_code& error) {
  // A client leaving, even in the middle of a message, is ordinary and is not logged.
  if (error != http::error::end_of_stream && error != http::error::partial_message &&
      error != boost::asio::error::operation_aborted) {
    ZqPrintMessage("AsioHttpConnection:: Connection was taken down: %s", error.message().c_str());
  }
  if (const std::optional<http::status> status = RefusalFor(error)) {
    Refuse(*status);
    return;
  }
  CloseStream();
}

// Answers a request that could not be read, or not unambiguously, and then drains instead of
// closing at once. Closing a TCP socket with unread input may send a reset, which can make the
// client lose the answer. The stream cannot be reused, as it is unknown where the next request
// would begin.
template <typename Stream>
void AsioHttpConnection<Stream>::Refuse(http::status status) {
  auto self = this->shared_from_this();
  auto writer = std::make_shared<AsyncErrorWriteSession<Stream>>(mStream, status, mStrand, true);
  writer->Start([self](bool) { boost::asio::dispatch(self->mStrand, [self] { self->Drain(); }); });
}

template <typename Stream>
void AsioHttpConnection<Stream>::Drain() {
  if (mClosed) return;
  // A client that reads to the end of the stream learns the answer is whole; TLS has no half
  // close, its clients go by the answer's length.
  if constexpr (std::is_same_v<Stream, Websocket::TcpSocket>) {
    boost::system::error_code ignored;
    mStream->shutdown(Websocket::TcpSocket::shutdown_send, ignored);
  }
  // The keep-alive timer is free by now and is reused to bound the draining. mKeepAlivePending
  // plays no part here: the handler closes unless the wait was cancelled.
  mKeepAliveTimer.expires_after(kDrainTime);
  mKeepAliveTimer.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->CloseStream();
  });
  mBodyBuffer.assign(4096, 0);
  mDrainedBytes = 0;
  DrainMore();
}

// Reads and discards until the client ends the stream, an error occurs, more than kDrainLimitBytes
// have arrived or the timer closes the stream. The byte limit stops a client that keeps sending,
// the timer one that stays silent.
template <typename Stream>
void AsioHttpConnection<Stream>::DrainMore() {
  AsioHttpIo::AsyncReadSome(
      *mStream, boost::asio::buffer(mBodyBuffer), mStrand,
      [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
        AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
        if (self->mClosed) return;
        self->mDrainedBytes += bytes;
        if (error || self->mDrainedBytes > kDrainLimitBytes) {
          self->CloseStream();
          return;
        }
        self->DrainMore();
      });
}

// Chooses what happens to a request whose header is complete. The order matters: ambiguous framing
// is refused before any servlet sees the request, and an upgrade is recognised before a GET
// session is made, because a websocket handshake is itself a GET.
template <typename Stream>
void AsioHttpConnection<Stream>::Dispatch() {
  const auto& request = mParser->get();
  if (const char* ambiguity = AmbiguityOf(request)) {
    ZqPrintMessage("AsioHttpConnection:: Refused an ambiguous request: %s", ambiguity);
    Refuse(http::status::bad_request);
    return;
  }
  const ZqURL url = ZqURL::ParseURLComponents(std::string(request.target()));
  HttpServlet* servlet = mProvider->GetServlet(url);
  if (servlet == nullptr) {
    WriteError(http::status::not_found);
    return;
  }
  if (boost::beast::websocket::is_upgrade(request)) {
    UpgradeToWebsocket(servlet);
    return;
  }
  std::shared_ptr<HttpSession> session;
  {
    const AsioHttpServletRequest servletRequest(request.base());
    if (request.method() == http::verb::post) {
      session = servlet->CreatePostSession(servletRequest);
    } else if (request.method() == http::verb::get) {
      session = servlet->CreateGetSession(servletRequest);
      // A servlet without a GET session of its own is served through the wrapper. There is no such
      // fallback for POST, so a null session there, like any other method, ends in 405.
      if (!session) session = std::make_shared<HttpGetSessionWrapper>(servlet, request.base());
    }
  }
  if (!session) {
    WriteError(http::status::method_not_allowed);
    return;
  }
  // The servlet serves the request without asking for proof.
  Admit();
  // A request without a body is already complete after its header, so the body buffer is not
  // needed.
  if (mParser->is_done()) {
    WriteAnswer(std::move(session));
    return;
  }
  size_t size = session->GetBodyBufferSize();
  if (size == 0) size = 4096;
  const auto length = mParser->content_length();
  // A known length that fits gives an exact buffer: with a size of 4096, a body of 100 bytes gets
  // 100, while one of 10000 or a chunked one gets 4096 and is delivered in pieces.
  mBodyBuffer.assign(length && *length >= 1 && *length <= size ? static_cast<size_t>(*length) : size, 0);
  // The library reads as much as the read buffer has room for: room for a whole body buffer.
  mReadBuffer.reserve(mReadBuffer.size() + mBodyBuffer.size());
  ArmTransferTimer();
  ReadBody(std::move(session));
}

// Offers the whole of mBodyBuffer to the parser again. This is needed before each read, since the
// parser moves the pointer forward and lowers the size as it stores bytes. OnBodyRead passes the
// piece on before the next call overwrites it.
template <typename Stream>
void AsioHttpConnection<Stream>::ReadBody(std::shared_ptr<HttpSession> session) {
  mParser->get().body().data = mBodyBuffer.data();
  mParser->get().body().size = mBodyBuffer.size();
  auto self = this->shared_from_this();
  AsioHttpIo::AsyncReadSome(*mStream, mReadBuffer, *mParser, mStrand,
                            [self, session](const boost::system::error_code& error, std::size_t bytes) {
                              self->OnBodyRead(session, error, bytes);
                            });
}

template <typename Stream>
void AsioHttpConnection<Stream>::OnBodyRead(std::shared_ptr<HttpSession> session,
                                            const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
    if (mClosed) return;
    // need_buffer is not a failure: the body buffer is full and more input waits, so all of it
    // goes to the session.
    if (error == http::error::need_buffer) {
      session->OnBodyData(mBodyBuffer.data(), mBodyBuffer.size());
    } else if (error) {
      ReadError(error);
      return;
    } else {
      // The parser leaves the unused room in `size`: a buffer of 4096 with 3096 left holds 1000
      // new bytes.
      session->OnBodyData(mBodyBuffer.data(), mBodyBuffer.size() - mParser->get().body().size);
    }
    // Each piece restarts the time limit, so a long upload may take any total time as long as it
    // makes progress.
    ArmTransferTimer();
    if (mParser->is_done()) {
      mBodyBuffer.clear();
      WriteAnswer(std::move(session));
    } else {
      ReadBody(std::move(session));
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception while handling request: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

// Hands the session to a writer that asks it for the answer piece by piece. The request's own
// keep-alive wish is the starting value, and the session can still turn it off. The progress
// callback restarts the transfer timer after each write, so the limit applies to one write and not
// to the whole answer.
template <typename Stream>
void AsioHttpConnection<Stream>::WriteAnswer(std::shared_ptr<HttpSession> session) {
  ArmTransferTimer();
  auto self = this->shared_from_this();
  auto writer = std::make_shared<AsyncSerializedWriteSession<Stream>>(mStream, std::move(session),
                                                                      mParser->get().keep_alive(), kKeepAliveSeconds,
                                                                      mStrand, [self] { self->ArmTransferTimer(); });
  writer->Start([self](bool keepAlive) { self->OnWriteDone(keepAlive); });
}

// Sends a status without a body. The error writer always reports false, so OnWriteDone closes the
// stream afterwards.
template <typename Stream>
void AsioHttpConnection<Stream>::WriteError(http::status status) {
  auto self = this->shared_from_this();
  auto writer = std::make_shared<AsyncErrorWriteSession<Stream>>(mStream, status, mStrand);
  writer->Start([self](bool keepAlive) {
    boost::asio::dispatch(self->mStrand, [self, keepAlive] { self->OnWriteDone(keepAlive); });
  });
}

// Ends the exchange: closes the stream or passes it to a new object. The timer is stopped first,
// or a late expiry would close the stream under the next request. If the stream was closed
// meanwhile, nothing may be started on it.
template <typename Stream>
void AsioHttpConnection<Stream>::OnWriteDone(bool keepAlive) {
  try {
    StopTransferTimer();
    if (mClosed) return;
    if (!keepAlive) {
      CloseStream();
      return;
    }
    auto next = std::make_shared<AsioHttpConnection<Stream>>(mStream, mProvider, mManager, mOptions, mCounted);
    // A request sent right behind this one is already in the buffer.
    next->mReadBuffer = std::move(mReadBuffer);
    // Start gets no entry this time, so the port is all that a later upgrade has for listing the
    // connection again.
    next->mPort = mPort;
    next->Start(mClose);
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioHttpConnection<Stream>::UpgradeToWebsocket(HttpServlet* servlet) {
  // Set before the handshake begins: from here on the callback of HoldUnauthenticated must leave
  // the stream to the websocket. The handler below holds `self`, which also keeps alive the parser
  // whose request the handshake uses and which is read again afterwards.
  mUpgrading = true;
  auto self = this->shared_from_this();
  auto server = std::make_shared<Websocket::AsioWebsocketServer<Stream>>(
      mStream, mOptions.enableWebsocketCompression ? 0 : 1, mCounted,
      static_cast<std::size_t>(mOptions.websocketMessageLimit));
  server->AsyncAccept(mParser->get(),
                      [self, servlet](const boost::system::error_code& error,
                                      std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>> connection) {
                        self->OnWebsocketHandshakeAccept(servlet, error, std::move(connection));
                      });
}

// Finds out who will serve the new websocket. A servlet that returns a session gets it run
// asynchronously on the connection; one that returns null is served by a blocking worker from the
// connections manager. Both ways either admit the client or leave it waiting for authentication
// before the session or worker is started.
template <typename Stream>
void AsioHttpConnection<Stream>::OnWebsocketHandshakeAccept(
    HttpServlet* servlet, const boost::system::error_code& error,
    std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>> connection) {
  if (error) {
    ZqPrintError("Websocket server handshake failed. Reason: %s", error.message().c_str());
    return;
  }
  try {
    connection->SetWriteQueueLimit(mOptions.websocketWriteQueueLimit);
    if (mUnauthenticated) {
      // From now on the port ends the websocket; one it ended during the handshake ends now.
      mUnauthenticated->SetEnd(WebsocketEnd(connection));
      if (!mUnauthenticated->IsPending()) return;
    }
    AsioHttpServletRequest request(mParser->get().base());
    const std::string address = connection->GetRemoteAddress();
    std::unique_ptr<WebsocketSession> session = servlet->CreateWebsocketSession(request, address);
    if (session) {
      // The waiting state is set up before Run, so that the smaller message limit is there for the
      // client's first message.
      if (session->AwaitsAuthentication()) {
        AwaitAuthentication(connection, address);
      } else {
        Admit();
      }
      connection->Run(std::shared_ptr<WebsocketSession>(std::move(session)));
      return;
    }
    // A blocking servlet decides about its client as soon as it gets the connection, or says
    // when it has (ZqWebSocketServer::SetAuthenticated).
    if (servlet->BlockingClientsAwaitAuthentication()) {
      AwaitAuthentication(connection, address);
    } else {
      Admit();
    }
    // The name is made from the request before the next statement moves the request into the
    // server.
    std::string name = Websocket::BlockingWebsocketServerWork<Stream>::MakeName(request, address);
    auto server = std::make_unique<Websocket::BlockingAsioWebsocketServer<Stream>>(std::move(request), connection,
                                                                                   mOptions.blockingWriteStallLimit);
    // A false result means that no worker took the connection, so the client is told to try again
    // later. `connection` is still held here although the server has been moved away.
    if (!mManager->RunWorkBlock(std::make_shared<Websocket::BlockingWebsocketServerWork<Stream>>(
            std::move(server), servlet, std::move(name), address))) {
      connection->CloseWith(boost::beast::websocket::close_code::try_again_later, "Too many connections");
    }
  } catch (const std::exception& e) {
    ZqPrintError("Got error handling websocket handshake accept: %s", e.what());
  }
}

// Builds the function by which the port ends an open websocket, with a close code that tells the
// client why. The pointer is weak because the connection's authentication callback holds the entry
// that keeps this function; a shared one would close that circle and neither would be freed.
template <typename Stream>
AsioUnauthenticatedConnection::EndFunction AsioHttpConnection<Stream>::WebsocketEnd(
    const std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>>& connection) {
  return [weak = std::weak_ptr<Websocket::ZqAsioWebsocketConnection<Stream>>(connection)](AsioUnauthenticatedEnd why) {
    namespace websocket = boost::beast::websocket;
    if (auto open = weak.lock()) {
      if (why == AsioUnauthenticatedEnd::TimeUp) {
        open->CloseWith(websocket::close_code::policy_error, "Not authenticated in time");
      } else {
        open->CloseWith(websocket::close_code::try_again_later, "Too many unauthenticated connections");
      }
    }
  };
}

template <typename Stream>
void AsioHttpConnection<Stream>::AwaitAuthentication(
    const std::shared_ptr<Websocket::ZqAsioWebsocketConnection<Stream>>& connection, const std::string& address) {
  // Ownership moves out of this object: the entry now lives as long as the callback given to the
  // websocket and no longer depends on the HTTP exchange. Without an entry and without a port it
  // stays null, which the callback checks for.
  std::shared_ptr<AsioUnauthenticatedConnection> entry = std::move(mUnauthenticated);
  if (!entry && mPort) {
    // A later request of a connection whose first one needed no proof: listed anew.
    entry = mPort->Add(address);
    entry->Attach(WebsocketEnd(connection));
  }
  // The websocket connection holds the entry until the client has authenticated.
  connection->AwaitAuthentication(std::min(mOptions.unauthenticatedMessageLimit, mOptions.websocketMessageLimit),
                                  [entry] {
                                    if (entry) entry->Admit();
                                  });
}

// Closes the stream for whichever path gets here first. mClosed is set before anything else, so a
// nested or later call returns at once and pending handlers see that they must stop. Exceptions of
// the close function are caught here, which lets the handlers' own catch blocks call this.
template <typename Stream>
void AsioHttpConnection<Stream>::CloseStream() {
  if (mClosed) return;
  mClosed = true;
  StopTransferTimer();
  mKeepAliveTimer.cancel();
  try {
    if (mClose) mClose(mStream);
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception calling completion handler: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void AsioHttpConnection<Stream>::HandleException() {
  CloseStream();
}

// Starts the no-progress limit afresh. Setting a new expiry cancels the earlier wait, but a
// handler already queued still runs, so each wait carries its generation. If wait 1 has just
// expired when progress starts wait 2, its handler compares 1 with 2 and returns. Callers have to
// be on the strand, since the counter has no lock.
template <typename Stream>
void AsioHttpConnection<Stream>::ArmTransferTimer() {
  const uint64_t generation = ++mTransferGeneration;
  mTransferTimer.expires_after(mOptions.transferTimeout);
  mTransferTimer.async_wait([self = this->shared_from_this(), generation](const boost::system::error_code& error) {
    if (error || generation != self->mTransferGeneration || self->mClosed) return;
    ZqPrintMessage("AsioHttpConnection:: No progress for %lld ms, closing connection.",
                   static_cast<long long>(self->mOptions.transferTimeout.count()));
    self->CloseStream();
  });
}

template <typename Stream>
void AsioHttpConnection<Stream>::StopTransferTimer() {
  // The raised generation disarms a handler that is already queued and that cancel() can no longer
  // reach.
  ++mTransferGeneration;
  mTransferTimer.cancel();
}

// --- writing answers -------------------------------------------------------------------------

template <typename Stream>
AsyncSerializedWriteSession<Stream>::AsyncSerializedWriteSession(std::shared_ptr<Stream> stream,
                                                                 std::shared_ptr<HttpSession> session, bool keepAlive,
                                                                 int keepAliveSeconds,
                                                                 typename AsioHttpConnection<Stream>::Strand strand,
                                                                 std::function<void()> progress)
    : mStream(std::move(stream)),
      mSession(std::move(session)),
      mAnswer(http::status::ok, 11),
      mSerializer(mAnswer),
      mResponse(mAnswer),
      mStrand(std::move(strand)),
      mProgress(std::move(progress)) {
  mAnswer.keep_alive(keepAlive);
  if (keepAlive) mAnswer.set(http::field::keep_alive, "timeout=" + std::to_string(keepAliveSeconds));
}

template <typename Stream>
void AsyncSerializedWriteSession<Stream>::Start(Completion completion) {
  mCompletion = std::move(completion);
  try {
    // The header must be set up here, before the first Write, because the serializer then turns it
    // into bytes. If this throws, nothing has been sent and the connection is closed without an
    // answer.
    mSession->BeginResponse(mResponse);
    Write();
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception on write: %s", __PRETTY_FUNCTION__, e.what());
    mCompletion(false);
  }
}

template <typename Stream>
void AsyncSerializedWriteSession<Stream>::Write() {
  AsioHttpIo::AsyncWrite(*mStream, mSerializer, mStrand,
                         [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                           self->OnWrite(error, bytes);
                         });
}

// Drives the answer round by round. A write ends either with the message complete or with
// need_buffer, which means that the session has announced more body. In the second case the sent
// bytes are dropped, the session adds the next piece and the same serializer carries on where it
// stopped.
template <typename Stream>
void AsyncSerializedWriteSession<Stream>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
    if (mProgress) mProgress();
    if (error && error != http::error::need_buffer) {
      ZqPrintError("%s got error on write: %s", __PRETTY_FUNCTION__, error.message().c_str());
      mCompletion(false);
      return;
    }
    if (!mSerializer.is_done()) {
      mResponse.ClearBuffers();
      mSession->ContinueResponse(mResponse);
      Write();
      return;
    }
    // Read from the answer and not from the constructor's argument, so that a KillConnection by
    // the session closes the stream.
    mCompletion(mAnswer.keep_alive());
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception on write: %s", __PRETTY_FUNCTION__, e.what());
    mCompletion(false);
  }
}

template <typename Stream>
AsyncErrorWriteSession<Stream>::AsyncErrorWriteSession(std::shared_ptr<Stream> stream, http::status status,
                                                       typename AsioHttpConnection<Stream>::Strand strand,
                                                       bool announceEmptyBody)
    : mStream(std::move(stream)), mAnswer(status, 11), mSerializer(mAnswer), mStrand(std::move(strand)) {
  mAnswer.set(http::field::connection, "close");
  // A refused client's stream stays open while its input is drained, so Content-Length 0 tells it
  // at once that the answer is complete.
  if (announceEmptyBody) mAnswer.content_length(0);
}

template <typename Stream>
void AsyncErrorWriteSession<Stream>::Start(Completion completion) {
  mCompletion = std::move(completion);
  try {
    AsioHttpIo::AsyncWrite(*mStream, mSerializer, mStrand,
                           [self = this->shared_from_this()](const boost::system::error_code& error,
                                                             std::size_t bytes) { self->OnWrite(error, bytes); });
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception on write: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void AsyncErrorWriteSession<Stream>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
  AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
  if (error) ZqPrintError("%s got error on write: %s", __PRETTY_FUNCTION__, error.message().c_str());
  // False whether or not the write succeeded, in keeping with the "close" header that was sent.
  mCompletion(false);
}

// The template members are defined in this source file, so other sources can link only the
// instantiations listed here. A further stream type needs its own three lines.
template class AsioHttpConnection<Websocket::TcpSocket>;
template class AsioHttpConnection<Websocket::TlsStream>;
template class AsyncSerializedWriteSession<Websocket::TcpSocket>;
template class AsyncSerializedWriteSession<Websocket::TlsStream>;
template class AsyncErrorWriteSession<Websocket::TcpSocket>;
template class AsyncErrorWriteSession<Websocket::TlsStream>;

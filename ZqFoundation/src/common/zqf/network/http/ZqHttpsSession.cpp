// ZqHttpsSession and ZqHttpsConnector: HTTP/1.1 over TLS with Boost.Beast, Boost.Asio and
// OpenSSL. Both live in this one source so that the heavy library headers are compiled once.
#include <zqf/network/http/ZqHttpsSession.h>

#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsLimits.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include "zqf/network/http/internal/AsioHttpClientIo.h"
#include "zqf/network/http/internal/ZqTlsClientSetup.h"

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <strings.h>
#include <charconv>
#include <deque>
#include <future>
#include <limits>
#include <stdexcept>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

using Clock = std::chrono::steady_clock;

// Pool threads may still end a cancelled session (and free its TLS context) while the process
// exits. OpenSSL's own clean-up at exit would free its state under them, so that is left to the
// system: the first initialisation, before main, asks for no clean-up.
[[maybe_unused]] const int kOpenSslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// Whether the I/O context behind an executor has stopped, so that handlers posted to it will
// not run (false where the executor is of another kind).
bool ExecutorStopped(const asio::any_io_executor& executor) {
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) return plain->context().stopped();
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor().context().stopped();
  }
  if (const auto* strand = executor.target<Strand>()) {
    if (const auto* inner = strand->get_inner_executor().target<asio::io_context::executor_type>()) {
      return inner->context().stopped();
    }
  }
  return false;
}

// Waits for a result that callbacks on `executor` deliver. The callbacks own the promise:
// when the executor drops them unrun the promise breaks; when it stops, nothing would come.
// Both end the wait with `stopped()`'s exception.
template <typename T, typename Stopped>
T AwaitOnExecutor(std::future<T>& future, const asio::any_io_executor& executor, std::optional<Clock::duration> bound,
                  Stopped stopped) {
  const Clock::time_point end = bound ? Clock::now() + *bound : Clock::time_point::max();
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (ExecutorStopped(executor) || Clock::now() >= end) stopped(Clock::now() >= end);
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    stopped(false);
    throw;
  }
}

struct Reply {
  ZqHttpsSession::HeaderFields fields;
  int status = 0;
  int64_t contentLength = -1;
  std::vector<uint8_t> body;
};

struct Request {
  http::verb verb;
  std::string target;
  int64_t offset;
  int64_t size;
  std::function<void(Reply)> onReply;
  std::function<void(ZqHttpsSession::Error)> onError;
  std::optional<Clock::time_point> deadline;  // set when the request starts
};

// Name resolution, TLS and HTTP framing failures are Io; a reply larger than allowed is invalid
// input.
ZqErrorKind KindOf(const boost::system::error_code& code) {
  if (code == beast::error::timeout) {
    return ZqErrorKind::Unavailable;
  }
  if (code == http::error::body_limit) {
    return ZqErrorKind::InvalidInput;
  }
  const boost::system::error_condition condition = code.default_error_condition();
  return condition.category() == boost::system::generic_category() ? ZqErrorKindFromErrno(condition.value())
                                                                   : ZqErrorKind::Io;
}

constexpr size_t kReadPiece = 64 << 10;
constexpr size_t kBodyPiece = 1 << 20;
constexpr uint64_t kFirstReservation = 64 << 20;

int64_t ContentLength(const http::response_header<>& header) {
  const auto field = header.find(http::field::content_length);
  if (field == header.end()) {
    return -1;
  }
  int64_t length = -1;
  const beast::string_view text = field->value();
  const auto result = std::from_chars(text.data(), text.data() + text.size(), length);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() ? length : -1;
}

// The host as a URL and a Host field write it: an IPv6 literal in brackets.
std::string UrlHost(const std::string& host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

}  // namespace

class ZqHttpsSession::Impl : public std::enable_shared_from_this<ZqHttpsSession::Impl> {
 public:
  Impl(Strand strand, std::shared_ptr<ssl::context> tls, std::string host, unsigned short port,
       std::optional<std::string> bearerToken, const ZqHttpsLimits& limits)
      : mExecutor(strand.get_inner_executor()),
        mStrand(std::move(strand)),
        mTls(std::move(tls)),
        mHost(std::move(host)),
        mPort(port),
        mBearerToken(std::move(bearerToken)),
        mLimits(limits),
        mResolver(mStrand) {}

  // Opens the connection; `done` runs on the strand with nothing or the failure.
  void Connect(std::function<void(std::optional<Error>)> done) {
    asio::post(mStrand, [self = shared_from_this(), done = std::move(done)]() mutable {
      self->OpenConnection("", Clock::now() + self->mLimits.silence, std::move(done));
    });
  }

  void Submit(Request request) {
    asio::post(mStrand, [self = shared_from_this(), request = std::move(request)]() mutable {
      if (self->mCancelled) {
        self->Deliver(request, self->Aborted(request.target));
        return;
      }
      self->mQueue.push_back(std::move(request));
      if (!self->mBusy) {
        self->StartNext();
      }
    });
  }

  void Cancel() {
    asio::post(mStrand, [self = shared_from_this()] {
      self->mCancelled = true;
      self->mResolver.cancel();
      if (self->mStream) {
        beast::get_lowest_layer(*self->mStream).cancel();  // pending steps end with "aborted"
      }
      if (!self->mBusy) {
        self->FailQueued();
      }
    });
  }

  std::string Server() const { return UrlHost(mHost) + ":" + std::to_string(mPort); }
  const asio::any_io_executor& Executor() const { return mExecutor; }

 private:
  Error MakeError(boost::system::error_code code, std::string what, const std::string& target) const {
    Error error{code, std::move(what), "https://" + Server() + target, KindOf(code), {}};
    error.message = MessageOf(error.what);
    return error;
  }

  // The text of a failed step: those of opening a connection as the connector says them, those of
  // a request as the session does.
  std::string MessageOf(const std::string& step) const {
    if (step == "resolve") return "ZqHttpsConnector::CreateSessionAsync failed during address resolve.";
    if (step == "connect") {
      return "ZqHttpsConnector::CreateSessionAsync failed during connect.\nResolve results: " + mResolvedNames;
    }
    if (step == "server name") return "SSL_set_tlsext_host_name failed";
    if (step == "write") return "Failed during write of request";
    if (step == "read") {
      if (!mHeaderSeen) return "Failed during response header read";
      return "Failed during read, got " + std::to_string(mBodySize) + " bytes.";
    }
    if (step == "cancelled") return "Cancelled";
    return "ZqHttpsConnector::CreateSessionAsync failed during TLS/SSL handshake resolve.";
  }

  Error Aborted(const std::string& target) const {
    return MakeError(asio::error::operation_aborted, "cancelled", target);
  }

  // The end of the wait for the next step of the current request: one silence from now, but
  // not beyond the request's deadline.
  Clock::time_point StepExpiry() const {
    const Clock::time_point silence = Clock::now() + mLimits.silence;
    const std::optional<Clock::time_point>& deadline = mQueue.front().deadline;
    return deadline ? std::min(silence, *deadline) : silence;
  }

  void ArmStep() { beast::get_lowest_layer(*mStream).expires_at(StepExpiry()); }

  // `target`: the request the connection is opened for (empty for none), named in errors.
  // Connect and handshake end by `expiry` together.
  void OpenConnection(std::string target, Clock::time_point expiry, std::function<void(std::optional<Error>)> done) {
    AsioHttpClientIo::AsyncResolve(
        mResolver, mHost, std::to_string(mPort),
        [self = shared_from_this(), target, expiry, done = std::move(done)](
            boost::system::error_code error, tcp::resolver::results_type endpoints) mutable {
          if (error) {
            done(self->MakeError(error, "resolve", target));
            return;
          }
          if (self->mCancelled) {
            done(self->MakeError(asio::error::operation_aborted, "connect", target));
            return;
          }
          self->mResolvedNames.clear();
          for (const auto& entry : endpoints) self->mResolvedNames += entry.host_name() + ", ";
          self->mStream = std::make_unique<TlsStream>(self->mStrand, *self->mTls);
          if (auto failure = self->ConfigureTls(target)) {
            self->CloseConnection();
            done(std::move(failure));
            return;
          }
          beast::get_lowest_layer(*self->mStream).expires_at(expiry);
          AsioHttpClientIo::AsyncConnect(
              beast::get_lowest_layer(*self->mStream), endpoints,
              [self, target, done = std::move(done)](boost::system::error_code error, const tcp::endpoint&) mutable {
                if (error) {
                  self->CloseConnection();
                  done(self->MakeError(error, "connect", target));
                  return;
                }
                AsioHttpClientIo::AsyncHandshake(
                    *self->mStream, [self, target, done = std::move(done)](boost::system::error_code error) {
                      if (error) {
                        self->CloseConnection();
                        done(self->MakeError(error, "handshake", target));
                        return;
                      }
                      self->mReused = false;
                      done(std::nullopt);
                    });
              });
        });
  }

  // Server name indication and the check of the certificate against the host name.
  std::optional<Error> ConfigureTls(const std::string& target) {
    if (auto failure = zqf::tls::ConfigureConnection(mStream->native_handle(), mHost, Server())) {
      return MakeError(failure->code, failure->step, target);
    }
    return std::nullopt;
  }

  void CloseConnection() {
    if (mStream) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*mStream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*mStream).close();
      // Destroyed after the handler that is running now has returned.
      asio::post(mStrand, [stream = std::shared_ptr<TlsStream>(std::move(mStream))] {});
    }
    mBuffer.clear();
  }

  void StartNext() {
    if (mCancelled) {
      FailQueued();
    }
    if (mQueue.empty()) {
      mBusy = false;
      return;
    }
    mBusy = true;
    Request& request = mQueue.front();
    if (!request.deadline) {
      request.deadline = Clock::now() + mLimits.request;
    }
    if (mStream) {
      Send();
      return;
    }
    OpenConnection(request.target, StepExpiry(), [self = shared_from_this()](std::optional<Error> failure) {
      if (failure) {
        self->FailCurrent(std::move(*failure));
      } else {
        self->Send();
      }
    });
  }

  void Send() {
    const Request& request = mQueue.front();
    mRequest = {};
    mRequest.method(request.verb);
    mRequest.target(request.target);
    mRequest.version(11);
    mRequest.set(http::field::host, mPort == 443 ? UrlHost(mHost) : Server());
    mRequest.set(http::field::user_agent, "ZqFoundation");
    if (mBearerToken) {
      mRequest.set(http::field::authorization, "Bearer " + *mBearerToken);
    }
    if (request.verb == http::verb::get && request.size > 0) {
      mRequest.set(http::field::range,
                   "bytes=" + std::to_string(request.offset) + "-" + std::to_string(request.offset + request.size - 1));
    }
    ArmStep();
    mRequestText = AsioHttpClientIo::SerializedRequest(mRequest);
    AsioHttpClientIo::AsyncWrite(*mStream, asio::const_buffer(mRequestText.data(), mRequestText.size()),
                                 [self = shared_from_this()](boost::system::error_code error, size_t) {
                                   if (error) {
                                     self->FailOrRetry(error, "write");
                                   } else {
                                     self->StartRead();
                                   }
                                 });
  }

  void StartRead() {
    mParser.emplace();
    // No limit of the parser's own (Boost 1.74 mistakes an empty limit for a limit of zero once
    // a length is known): the body's limit depends on the status and is kept here.
    mParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (mQueue.front().verb == http::verb::head) {
      mParser->skip(true);
    }
    mHeaderSeen = false;
    mReceived = 0;
    mBody.clear();
    mBodySize = 0;
    mBodyLimit = 0;
    Parse();
  }

  // One read from the connection, waiting at most one silence (and not beyond the request's
  // deadline): a reply that keeps coming, however slowly, is read to its end.
  void ReadMore() {
    ArmStep();
    mStream->async_read_some(mBuffer.prepare(kReadPiece),
                             [self = shared_from_this()](boost::system::error_code error, size_t received) {
                               self->mBuffer.commit(received);
                               self->mReceived += received;
                               if (error == asio::error::eof && self->mParser->got_some()) {
                                 // A reply without a length ends with the connection.
                                 self->mParser->put_eof(error);
                                 if (!error) {
                                   self->mCloseAfterReply = true;
                                   self->Parse();
                                   return;
                                 }
                               }
                               if (error) {
                                 self->FailOrRetry(error, "read");
                                 return;
                               }
                               self->Parse();
                             });
  }

  // Feeds the parser what the buffer holds, the body straight into its vector; reads on while
  // the reply is incomplete.
  void Parse() {
    while (true) {
      if (!mHeaderSeen && mParser->is_header_done()) {
        mHeaderSeen = true;
        if (!AcceptHeader()) {
          return;
        }
      }
      if (mParser->is_done()) {
        Complete(!mCloseAfterReply && mParser->get().keep_alive());
        return;
      }
      if (mHeaderSeen && !ProvideBodyRoom()) {
        return;
      }
      if (mBuffer.size() == 0) {
        break;
      }
      boost::system::error_code error;
      const size_t used = mParser->put(mBuffer.data(), error);
      mBuffer.consume(used);
      if (mHeaderSeen) {
        mBodySize = mBody.size() - mParser->get().body().size;
      }
      if (error == http::error::need_more || (!error && used == 0)) {
        break;
      }
      if (error && error != http::error::need_buffer) {
        FailCurrent(MakeError(error, "read", mQueue.front().target));
        return;
      }
    }
    ReadMore();
  }

  // The largest body the current request takes in with this status.
  uint64_t BodyLimit(int status) const {
    const Request& request = mQueue.front();
    if (request.size <= 0) {
      return mLimits.wholeBodyBytes;
    }
    return status == 206 ? static_cast<uint64_t>(request.size) : mLimits.unrangedBodyBytes;
  }

  // Decides on the reply once its header is read. False when the request has ended here.
  bool AcceptHeader() {
    const int status = static_cast<int>(mParser->get().result_int());
    if (mParser->is_done()) {
      return true;
    }
    if (status < 200 || status > 299) {
      // The body of a failure is not read: the reply ends here, with the connection.
      Complete(false);
      return false;
    }
    mBodyLimit = BodyLimit(status);
    if (const auto length = mParser->content_length()) {
      if (*length > mBodyLimit) {
        FailCurrent(MakeError(http::error::body_limit, "read", mQueue.front().target));
        return false;
      }
      // Room for what the server announces, but not more than a sane first step before the
      // bytes really come.
      mBody.reserve(static_cast<size_t>(std::min<uint64_t>(*length, kFirstReservation)));
    }
    return true;
  }

  // Room in the body vector for the next bytes, one more than the limit allows so that a longer
  // body shows. False when the request has failed.
  bool ProvideBodyRoom() {
    if (mBodySize > mBodyLimit) {
      FailCurrent(MakeError(http::error::body_limit, "read", mQueue.front().target));
      return false;
    }
    if (mBodySize == mBody.size()) {
      try {
        uint64_t piece = std::min<uint64_t>(kBodyPiece, mBodyLimit + 1 - mBodySize);
        if (const auto remaining = mParser->content_length_remaining()) {
          piece = std::min<uint64_t>(piece, std::max<uint64_t>(*remaining, 1));
        }
        mBody.resize(mBodySize + static_cast<size_t>(piece));
      } catch (const std::exception&) {
        FailCurrent(MakeError(asio::error::no_memory, "read", mQueue.front().target));
        return false;
      }
    }
    mParser->get().body().data = mBody.data() + mBodySize;
    mParser->get().body().size = mBody.size() - mBodySize;
    return true;
  }

  // Hands the reply over; `keepConnection` false closes the connection (the server asked for
  // that, or a body was left unread).
  void Complete(bool keepConnection) {
    const auto& response = mParser->get();
    Reply reply;
    for (const auto& field : response) {
      reply.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.status = static_cast<int>(response.result_int());
    reply.contentLength = ContentLength(response.base());
    mBody.resize(mBodySize);
    reply.body = std::move(mBody);
    mBody = {};
    mBodySize = 0;
    mCloseAfterReply = false;
    if (!keepConnection) {
      CloseConnection();
    }
    mParser.reset();
    mReused = true;
    Request request = std::move(mQueue.front());
    mQueue.pop_front();
    try {
      request.onReply(std::move(reply));
    } catch (const std::exception& e) {
      ZqPrintError("%s: reply handler failed: %s", Server().c_str(), e.what());
    }
    StartNext();
  }

  // A kept-alive connection that the server closed meanwhile fails before any reply byte: the
  // request is sent once more on a new connection.
  void FailOrRetry(boost::system::error_code error, const char* step) {
    const bool nothingReceived = !mParser || mReceived == 0;
    if (mReused && nothingReceived && !mCancelled) {
      CloseConnection();
      mParser.reset();
      StartNext();
      return;
    }
    FailCurrent(MakeError(error, step, mQueue.front().target));
  }

  void FailCurrent(Error error) {
    CloseConnection();
    mParser.reset();
    mCloseAfterReply = false;
    Request request = std::move(mQueue.front());
    mQueue.pop_front();
    Deliver(request, std::move(error));
    StartNext();
  }

  void FailQueued() {
    while (!mQueue.empty()) {
      Request request = std::move(mQueue.front());
      mQueue.pop_front();
      Deliver(request, Aborted(request.target));
    }
  }

  void Deliver(Request& request, Error error) {
    try {
      request.onError(std::move(error));
    } catch (const std::exception& e) {
      ZqPrintError("%s: error handler failed: %s", Server().c_str(), e.what());
    }
  }

  asio::any_io_executor mExecutor;  // the one the strand runs on
  Strand mStrand;
  std::shared_ptr<ssl::context> mTls;
  std::string mResolvedNames;
  const std::string mHost;
  const unsigned short mPort;
  const std::optional<std::string> mBearerToken;
  const ZqHttpsLimits mLimits;
  tcp::resolver mResolver;
  std::unique_ptr<TlsStream> mStream;  // empty while not connected
  beast::flat_buffer mBuffer;
  std::deque<Request> mQueue;  // the first one is in progress while busy
  bool mBusy = false;
  bool mCancelled = false;
  bool mReused = false;  // the connection has carried a request already
  http::request<http::empty_body> mRequest;
  std::string mRequestText;  // mRequest as it is being sent
  std::optional<http::response_parser<http::buffer_body>> mParser;
  bool mHeaderSeen = false;       // the reply's header has been accepted
  bool mCloseAfterReply = false;  // the reply ended with the connection
  uint64_t mReceived = 0;         // bytes of the reply received
  std::vector<uint8_t> mBody;     // of the reply being read
  size_t mBodySize = 0;           // bytes of it received
  uint64_t mBodyLimit = 0;        // the most it may hold
};

ZqHttpsSession::ZqHttpsSession(std::shared_ptr<Impl> impl) : mImpl(std::move(impl)) {}

std::optional<std::string> ZqHttpsSession::FindField(const HeaderFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

void ZqHttpsSession::HeadAsync(const std::string& target, std::function<void(HeadResponse)> onResponse,
                               std::function<void(Error)> onError) {
  mImpl->Submit(Request{http::verb::head, target, 0, 0,
                        [onResponse = std::move(onResponse)](Reply reply) {
                          onResponse(HeadResponse{std::move(reply.fields), reply.status, reply.contentLength});
                        },
                        std::move(onError), std::nullopt});
}

void ZqHttpsSession::GetAsync(const std::string& target, std::function<void(GetResponse)> onResponse,
                              std::function<void(Error)> onError, int64_t offset, int64_t size) {
  mImpl->Submit(Request{http::verb::get, target, offset, size,
                        [onResponse = std::move(onResponse)](Reply reply) {
                          onResponse(GetResponse{std::move(reply.fields), reply.status, std::move(reply.body)});
                        },
                        std::move(onError), std::nullopt});
}

void ZqHttpsSession::Cancel() { mImpl->Cancel(); }

template <typename Response>
Response Blocking(
    ZqHttpsSession::Impl& impl, const std::string& target,
    const std::function<void(std::function<void(Response)>, std::function<void(ZqHttpsSession::Error)>)>& start) {
  auto result = std::make_shared<std::promise<Response>>();
  std::future<Response> future = result->get_future();
  start([result](Response response) { result->set_value(std::move(response)); },
        [result](ZqHttpsSession::Error error) {
          result->set_exception(std::make_exception_ptr(ZqHttpsSession::OperationFailedException(std::move(error))));
        });
  result.reset();
  return AwaitOnExecutor(future, impl.Executor(), std::nullopt, [&](bool) {
    throw ZqHttpsSession::OperationFailedException(
        ZqHttpsSession::Error{boost::system::error_code(asio::error::operation_aborted), "executor stopped",
                              "https://" + impl.Server() + target, ZqErrorKind::Unavailable, "Executor stopped"});
  });
}

ZqHttpsSession::GetResponse ZqHttpsSession::Get(const std::string& target, int64_t offset, int64_t size) {
  return Blocking<GetResponse>(*mImpl, target,
                               [&](std::function<void(GetResponse)> onResponse, std::function<void(Error)> onError) {
                                 GetAsync(target, std::move(onResponse), std::move(onError), offset, size);
                               });
}

ZqHttpsSession::HeadResponse ZqHttpsSession::Head(const std::string& target) {
  return Blocking<HeadResponse>(*mImpl, target,
                                [&](std::function<void(HeadResponse)> onResponse, std::function<void(Error)> onError) {
                                  HeadAsync(target, std::move(onResponse), std::move(onError));
                                });
}

struct ZqHttpsConnector::Impl {
  Impl(asio::any_io_executor executor, std::shared_ptr<ssl::context> tlsContext)
      : executor(std::move(executor)), tls(std::move(tlsContext)) {}
  asio::any_io_executor executor;
  std::shared_ptr<ssl::context> tls;

  // One attempt; `done` runs on the attempt's strand with the session or the failure.
  void Start(const std::string& host, unsigned short port, std::optional<std::string> bearerToken,
             const ZqHttpsLimits& limits,
             std::function<void(std::shared_ptr<ZqHttpsSession::Impl>, std::optional<ZqHttpsSession::Error>)> done) {
    auto session = std::make_shared<ZqHttpsSession::Impl>(asio::make_strand(executor), tls, host, port,
                                                          std::move(bearerToken), limits);
    session->Connect([session, done = std::move(done)](std::optional<ZqHttpsSession::Error> failure) mutable {
      done(std::move(session), std::move(failure));
    });
  }
};

ZqHttpsConnector::ZqHttpsConnector(asio::io_context& ioContext)
    : mImpl(std::make_shared<Impl>(ioContext.get_executor(), zqf::tls::MakeClientContext(false))) {}

ZqHttpsConnector::ZqHttpsConnector(const ZqAsioExecutor& executor)
    : mImpl(std::make_shared<Impl>(executor.Get(), zqf::tls::MakeClientContext(false))) {}

ZqHttpsConnector::~ZqHttpsConnector() = default;

void ZqHttpsConnector::CreateSessionAsync(const std::string& host, unsigned short port,
                                          std::function<void(ZqHttpsSession)> onSession,
                                          std::function<void(ZqHttpsConnector::Error)> onError,
                                          std::optional<std::string> bearerToken, std::chrono::seconds timeout) {
  ZqHttpsLimits limits;
  limits.silence = timeout;
  mImpl->Start(host, port, std::move(bearerToken), limits,
               [onSession = std::move(onSession), onError = std::move(onError)](
                   std::shared_ptr<ZqHttpsSession::Impl> session, std::optional<ZqHttpsSession::Error> failure) {
                 try {
                   if (failure) {
                     onError(Error{failure->code, failure->message});
                   } else {
                     onSession(ZqHttpsSession(std::move(session)));
                   }
                 } catch (const std::exception& e) {
                   ZqPrintError("ZqHttpsConnector::CreateSessionAsync: callback failed: %s", e.what());
                 }
               });
}

ZqHttpsSession ZqHttpsConnector::CreateSession(const std::string& host, unsigned short port,
                                               std::optional<std::string> bearerToken, std::chrono::seconds timeout) {
  ZqHttpsLimits limits;
  limits.silence = timeout;
  return CreateSession(host, port, std::move(bearerToken), limits);
}

ZqHttpsSession ZqHttpsConnector::CreateSession(const std::string& host, unsigned short port,
                                               std::optional<std::string> bearerToken, const ZqHttpsLimits& limits) {
  using Outcome = std::pair<std::shared_ptr<ZqHttpsSession::Impl>, std::optional<ZqHttpsSession::Error>>;
  auto result = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = result->get_future();
  const std::string server =
      (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + std::to_string(port);
  mImpl->Start(host, port, std::move(bearerToken), limits,
               [result](std::shared_ptr<ZqHttpsSession::Impl> session, std::optional<ZqHttpsSession::Error> failure) {
                 result->set_value(Outcome(std::move(session), std::move(failure)));
               });
  result.reset();
  // The resolver has no timeout of its own.
  const Clock::duration bound = limits.silence + std::chrono::seconds(1);
  Outcome outcome = AwaitOnExecutor(future, mImpl->executor, std::optional<Clock::duration>(bound), [&](bool timedOut) {
    throw ZqException(ZqErrorKind::Unavailable,
                      "Failed to open HTTPS session to " + server + (timedOut ? ": timed out" : ": executor stopped"));
  });
  if (outcome.second) {
    throw ZqException(outcome.second->kind, outcome.second->Description());
  }
  return ZqHttpsSession(std::move(outcome.first));
}

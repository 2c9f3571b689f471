// ZqHttpsSession and ZqHttpsConnector: HTTP/1.1 over TLS with Boost.Beast, Boost.Asio and
// OpenSSL. Both live in this one source so that the heavy library headers are compiled once.
#include <zqf/network/http/ZqHttpsSession.h>

#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqTlsClientSettings.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <deque>
#include <future>
#include <limits>
#include <stdexcept>
#include <strings.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// Pool threads may still end a cancelled session (and free its TLS context) while the process
// exits. OpenSSL's own clean-up at exit would free its state under them, so that is left to the
// system: the first initialisation, before main, asks for no clean-up.
[[maybe_unused]] const int kOpenSslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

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
};

// Name resolution, TLS and HTTP framing failures are Io.
ZqErrorKind KindOf(const boost::system::error_code& code) {
  if (code == beast::error::timeout) {
    return ZqErrorKind::Unavailable;
  }
  const boost::system::error_condition condition = code.default_error_condition();
  return condition.category() == boost::system::generic_category() ? ZqErrorKindFromErrno(condition.value())
                                                                   : ZqErrorKind::Io;
}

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

bool IsIpAddress(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

}  // namespace

class ZqHttpsSession::Impl : public std::enable_shared_from_this<ZqHttpsSession::Impl> {
 public:
  Impl(Strand strand, std::shared_ptr<ssl::context> tls, std::string host, unsigned short port,
       std::optional<std::string> bearerToken, std::chrono::seconds timeout)
      : mStrand(std::move(strand)),
        mTls(std::move(tls)),
        mHost(std::move(host)),
        mPort(port),
        mBearerToken(std::move(bearerToken)),
        mTimeout(timeout),
        mResolver(mStrand) {}

  // Opens the connection; `done` runs on the strand with nothing or the failure.
  void Connect(std::function<void(std::optional<Error>)> done) {
    asio::post(mStrand, [self = shared_from_this(), done = std::move(done)]() mutable {
      self->OpenConnection("", std::move(done));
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

  std::string Server() const { return mHost + ":" + std::to_string(mPort); }

 private:
  Error MakeError(boost::system::error_code code, std::string what, const std::string& target) const {
    return Error{code, std::move(what), "https://" + Server() + target, KindOf(code)};
  }

  Error Aborted(const std::string& target) const {
    return MakeError(asio::error::operation_aborted, "cancelled", target);
  }

  // `target`: the request the connection is opened for (empty for none), named in errors.
  void OpenConnection(std::string target, std::function<void(std::optional<Error>)> done) {
    mResolver.async_resolve(
        mHost, std::to_string(mPort),
        [self = shared_from_this(), target, done = std::move(done)](boost::system::error_code error,
                                                                    tcp::resolver::results_type endpoints) mutable {
          if (error) {
            done(self->MakeError(error, "resolve", target));
            return;
          }
          if (self->mCancelled) {
            done(self->MakeError(asio::error::operation_aborted, "connect", target));
            return;
          }
          self->mStream = std::make_unique<TlsStream>(self->mStrand, *self->mTls);
          if (auto failure = self->ConfigureTls(target)) {
            self->CloseConnection();
            done(std::move(failure));
            return;
          }
          beast::get_lowest_layer(*self->mStream).expires_after(self->mTimeout);
          beast::get_lowest_layer(*self->mStream)
              .async_connect(endpoints, [self, target, done = std::move(done)](boost::system::error_code error,
                                                                              const tcp::endpoint&) mutable {
                if (error) {
                  self->CloseConnection();
                  done(self->MakeError(error, "connect", target));
                  return;
                }
                self->mStream->async_handshake(ssl::stream_base::client,
                                               [self, target, done = std::move(done)](boost::system::error_code error) {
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
    SSL* handle = mStream->native_handle();
    const bool ipAddress = IsIpAddress(mHost);
    // Literal addresses are never sent as a server name.
    if (!ipAddress && SSL_set_tlsext_host_name(handle, mHost.c_str()) != 1) {
      return MakeError(boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()),
                       "server name", target);
    }
    if (ZqTlsClientSettings::IsVerificationDisabled(mHost)) {
      ZqPrintWarning("TLS certificate of %s not verified: verification is turned off for this host",
                     Server().c_str());
      mStream->set_verify_mode(ssl::verify_none);
      return std::nullopt;
    }
    mStream->set_verify_mode(ssl::verify_peer);
    X509_VERIFY_PARAM* parameters = SSL_get0_param(handle);
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int done = ipAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, mHost.c_str())
                               : X509_VERIFY_PARAM_set1_host(parameters, mHost.c_str(), 0);
    if (done != 1) {
      return MakeError(asio::error::invalid_argument, "host name check", target);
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
    if (mStream) {
      Send();
      return;
    }
    OpenConnection(mQueue.front().target, [self = shared_from_this()](std::optional<Error> failure) {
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
    mRequest.set(http::field::host, mPort == 443 ? mHost : Server());
    mRequest.set(http::field::user_agent, "ZqFoundation");
    if (mBearerToken) {
      mRequest.set(http::field::authorization, "Bearer " + *mBearerToken);
    }
    if (request.verb == http::verb::get && request.size > 0) {
      mRequest.set(http::field::range, "bytes=" + std::to_string(request.offset) + "-" +
                                           std::to_string(request.offset + request.size - 1));
    }
    beast::get_lowest_layer(*mStream).expires_after(mTimeout);
    http::async_write(*mStream, mRequest, [self = shared_from_this()](boost::system::error_code error, size_t) {
      if (error) {
        self->FailOrRetry(error, "write");
      } else {
        self->StartRead();
      }
    });
  }

  void StartRead() {
    mParser.emplace();
    // No limit (Boost 1.74 mistakes an empty limit for a limit of zero once a length is known).
    mParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (mQueue.front().verb == http::verb::head) {
      mParser->skip(true);
    }
    mBody.clear();
    mBodySize = 0;
    beast::get_lowest_layer(*mStream).expires_after(mTimeout);
    http::async_read_header(*mStream, mBuffer, *mParser, [self = shared_from_this()](boost::system::error_code error, size_t) {
      if (error) {
        self->FailOrRetry(error, "read");
        return;
      }
      if (const auto length = self->mParser->content_length()) {
        // Room for what the server announces, but not more than a sane first step before
        // the bytes really come.
        self->mBody.reserve(static_cast<size_t>(std::min<uint64_t>(*length, kFirstReservation)));
      }
      self->ReadBody();
    });
  }

  // The body goes straight into its vector, a piece at a time; the timeout bounds the wait
  // for each piece, not the whole transfer.
  void ReadBody() {
    if (mParser->is_done()) {
      Complete();
      return;
    }
    try {
      const auto length = mParser->content_length_remaining();
      mBody.resize(mBodySize + static_cast<size_t>(length ? std::min<uint64_t>(*length, kBodyPiece) : kBodyPiece));
    } catch (const std::exception&) {
      FailCurrent(MakeError(asio::error::no_memory, "read", mQueue.front().target));
      return;
    }
    mParser->get().body().data = mBody.data() + mBodySize;
    mParser->get().body().size = mBody.size() - mBodySize;
    beast::get_lowest_layer(*mStream).expires_after(mTimeout);
    http::async_read(*mStream, mBuffer, *mParser, [self = shared_from_this()](boost::system::error_code error, size_t) {
      self->mBodySize = self->mBody.size() - self->mParser->get().body().size;
      if (error && error != http::error::need_buffer) {
        self->FailOrRetry(error, "read");
        return;
      }
      self->ReadBody();
    });
  }

  void Complete() {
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
    if (!response.keep_alive()) {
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
    const bool nothingReceived = !mParser || !mParser->got_some();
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

  Strand mStrand;
  std::shared_ptr<ssl::context> mTls;
  const std::string mHost;
  const unsigned short mPort;
  const std::optional<std::string> mBearerToken;
  const std::chrono::seconds mTimeout;
  tcp::resolver mResolver;
  std::unique_ptr<TlsStream> mStream;  // empty while not connected
  beast::flat_buffer mBuffer;
  std::deque<Request> mQueue;  // the first one is in progress while busy
  bool mBusy = false;
  bool mCancelled = false;
  bool mReused = false;  // the connection has carried a request already
  http::request<http::empty_body> mRequest;
  std::optional<http::response_parser<http::buffer_body>> mParser;
  std::vector<uint8_t> mBody;  // of the reply being read
  size_t mBodySize = 0;        // bytes of it received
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
                        std::move(onError)});
}

void ZqHttpsSession::GetAsync(const std::string& target, std::function<void(GetResponse)> onResponse,
                              std::function<void(Error)> onError, int64_t offset, int64_t size) {
  mImpl->Submit(Request{http::verb::get, target, offset, size,
                        [onResponse = std::move(onResponse)](Reply reply) {
                          onResponse(GetResponse{std::move(reply.fields), reply.status, std::move(reply.body)});
                        },
                        std::move(onError)});
}

void ZqHttpsSession::Cancel() { mImpl->Cancel(); }

struct ZqHttpsConnector::Impl {
  Impl(asio::io_context& context, std::shared_ptr<ssl::context> tlsContext)
      : strand(asio::make_strand(context)), tls(std::move(tlsContext)) {}
  Strand strand;
  std::shared_ptr<ssl::context> tls;
};

ZqHttpsConnector::ZqHttpsConnector(asio::io_context& ioContext) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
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
  mImpl = std::make_shared<Impl>(ioContext, std::move(tls));
}

ZqHttpsConnector::~ZqHttpsConnector() = default;

ZqHttpsSession ZqHttpsConnector::CreateSession(const std::string& host, unsigned short port,
                                               std::optional<std::string> bearerToken, std::chrono::seconds timeout) {
  auto impl = std::make_shared<ZqHttpsSession::Impl>(mImpl->strand, mImpl->tls, host, port, std::move(bearerToken),
                                                     timeout);
  auto result = std::make_shared<std::promise<std::optional<ZqHttpsSession::Error>>>();
  auto future = result->get_future();
  impl->Connect([result](std::optional<ZqHttpsSession::Error> failure) { result->set_value(std::move(failure)); });
  // The resolver has no timeout of its own.
  if (future.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready) {
    impl->Cancel();
    throw ZqException(ZqErrorKind::Unavailable, "Failed to open HTTPS session to " + impl->Server() + ": timed out");
  }
  if (const std::optional<ZqHttpsSession::Error> failure = future.get()) {
    throw ZqException(failure->kind,
                      "Failed to open HTTPS session to " + impl->Server() + ": " + failure->Description());
  }
  return ZqHttpsSession(std::move(impl));
}

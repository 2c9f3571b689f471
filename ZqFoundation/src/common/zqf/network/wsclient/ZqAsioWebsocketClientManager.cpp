/*
 * Opens websocket client connections, plain or over TLS, on one I/O thread, and delivers them
 * either to a session or to a caller that blocks until the outcome is known. Both Create overloads
 * post to that thread, where Start makes an Attempt and runs it through resolve and connect, the
 * TLS handshake if secure, and the websocket handshake. The Attempt carries the time-out, the
 * current step and the way to abort it, and reports once to its AttemptReceiver. Attempts and the
 * map of pending connects are touched on the I/O thread without a lock; the mutex covers what
 * blocked callers and the takedown share.
 */
#include "zqf/network/wsclient/ZqAsioWebsocketClientManager.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>

#include "zqf/network/http/internal/ZqTlsClientSetup.h"
#include "zqf/network/websocket/internal/AsioWebsocketErrorCode.h"
#include "zqf/network/websocket/internal/SecureSocketConnectionHandshakeWrapper.h"
#include "zqf/network/wsclient/AsioWebsocketClient.h"
#include "zqf/network/wsclient/BasicAsioTcpConnectWrapper.h"
#include "zqf/network/wsclient/BlockingAsioWebsocketClient.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace Websocket {

namespace {

constexpr const char* kWebsocketStep = "websocket handshake";

// Where one connect ends: a session's OnAccept, or the promise of a blocking creation.
class AttemptReceiver {
 public:
  virtual ~AttemptReceiver() = default;
  // `reason` describes the failure; `step` names the step that failed.
  virtual void Fail(const boost::system::error_code& error, const std::string& reason, const char* step,
                    bool timedOut) = 0;
  virtual void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TcpSocket>>& connection) = 0;
  virtual void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TlsStream>>& connection) = 0;
};

// Delivers to an asynchronous session: a failure arrives as OnAccept with a null connection, while
// an open connection is run with the session and takes over from there.
class SessionReceiver final : public AttemptReceiver {
 public:
  explicit SessionReceiver(std::shared_ptr<WebsocketSession> session) : mSession(std::move(session)) {}

  void Fail(const boost::system::error_code& error, const std::string&, const char*, bool) override {
    // Runs on the I/O thread, so a throwing session is logged here and does not unwind through the
    // handlers of the attempt that is reporting.
    try {
      mSession->OnAccept(AsioWebsocketErrorCode(error), nullptr);
    } catch (const std::exception& e) {
      ZqPrintError("%s got error on call to session OnAccept: %s", __PRETTY_FUNCTION__, e.what());
    }
  }
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TcpSocket>>& connection) override {
    connection->Run(mSession);
  }
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TlsStream>>& connection) override {
    connection->Run(mSession);
  }

 private:
  std::shared_ptr<WebsocketSession> mSession;
};

// One connect, from Create to its receiver. Lives on the manager's one I/O thread.
struct Attempt {
  Attempt(boost::asio::io_context& context, std::unique_ptr<AttemptReceiver> r, std::string t)
      : receiver(std::move(r)), target(std::move(t)), timer(context) {}

  // Owned by the attempt, which the pending handlers share; the receiver therefore lives until the
  // last handler is gone, even after it has been told the outcome.
  std::unique_ptr<AttemptReceiver> receiver;
  std::string target;  // "<host>:<port>"
  boost::asio::steady_timer timer;
  // Ends the step in progress (resolve and connect, TLS handshake, websocket handshake).
  std::function<void()> abort;
  // Moves on as the attempt advances, so that a failure or time-out names the step it happened in.
  const char* step = "connect";
  // Set before the step is aborted, which lets Fail tell a time-out from an ordinary error.
  bool timedOut = false;
  bool done = false;

  // Tells the receiver of a failure, once. `detail`, when not empty, explains the error.
  void Fail(const boost::system::error_code& error, const std::string& detail = "") {
    // Several paths can end here for one attempt, for instance an aborted step and the time-out's
    // own posted report. The first one wins and the others do nothing.
    if (done) return;
    done = true;
    timer.cancel();
    // The abort function refers to a step that is over; clearing it means a late timer handler has
    // nothing left to close.
    abort = nullptr;
    // An aborted step completes with a cancellation or closed-socket error. After a time-out that
    // is only a consequence, so the receiver gets timed_out and the detail is left out.
    const boost::system::error_code reported = timedOut ? boost::asio::error::timed_out : error;
    std::string reason = reported.message();
    if (!timedOut && !detail.empty()) reason += " (" + detail + ")";
    receiver->Fail(reported, reason, step, timedOut);
  }

  // Hands the open connection to the receiver, once; a connection that opened after the
  // time-out is shut.
  template <typename Stream>
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<Stream>>& connection) {
    // The attempt has already reported a failure, so nobody will take this connection.
    if (done) {
      connection->ForceClose();
      return;
    }
    done = true;
    // Cancelling completes the timer's wait with an error, and its handler then lets go of the
    // attempt.
    timer.cancel();
    abort = nullptr;
    receiver->Open(connection);
  }
};

}  // namespace

struct ZqAsioWebsocketClientManager::Impl {
  explicit Impl(std::chrono::milliseconds timeout)
      : connectTimeout(timeout),
        work(boost::asio::make_work_guard(context)),
        tls(zqf::tls::MakeClientContext(false, &authorities)) {
    // A certificate of the trusted ones may be a server's own one, not an authority's.
    X509_STORE_set_flags(SSL_CTX_get_cert_store(tls->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  }

  void Start(int kind, const std::string& host, unsigned short port, const std::string& path,
             std::unique_ptr<AttemptReceiver> receiver);
  // Resolve and connect; a newer connect to the same host cancels the pending one.
  void CreateInternal(const std::string& host, unsigned short port, const std::shared_ptr<Attempt>& attempt,
                      std::function<void(boost::asio::ip::tcp::socket)> connected);
  void CreateInternal(const std::string& host, unsigned short port, const std::string& path,
                      const std::shared_ptr<Attempt>& attempt);
  void CreateInternalSecure(const std::string& host, unsigned short port, const std::string& path,
                            const std::shared_ptr<Attempt>& attempt);
  void Forget(const std::string& host, const std::shared_ptr<BasicAsioTcpConnectWrapper>& wrapper);
  std::shared_ptr<ZqWebSocketClient> WaitForFuture(std::future<std::shared_ptr<ZqWebSocketClient>> future);
  void Takedown();

  std::chrono::milliseconds connectTimeout;
  // Declared ahead of the work guard, because members are initialised in declaration order and the
  // guard is made from the context. In the same way the set of authorities must stand before the
  // TLS context that is built with its address. The hint 1 says that one thread runs the context.
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  // The trusted certificate files the TLS context has read (only the I/O thread adds to it after
  // construction).
  std::set<std::string> authorities;
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Fired once by the takedown; every blocking client made here listens.
  ZqSignal<void()> takedownSignal;
  bool takedown = false;
  // Guards `takedown` and the making of blocking clients against the takedown.
  std::mutex mutex;
  // Connects still in the resolve or TCP step, keyed by host alone: a connect to port 81 of a host
  // replaces one pending for port 80. Used on the I/O thread, and cleared by the takedown after
  // that thread has been joined.
  std::unordered_map<std::string, std::shared_ptr<BasicAsioTcpConnectWrapper>> pending;
  std::thread thread;
};

namespace {

using ClientPromise = std::promise<std::shared_ptr<ZqWebSocketClient>>;

// Ends a blocking creation: its promise, held weakly, gets the client or the failure.
template <typename Impl>
class BlockingReceiver final : public AttemptReceiver {
 public:
  BlockingReceiver(Impl& manager, std::weak_ptr<ClientPromise> promise, std::string target)
      : mManager(manager), mPromise(std::move(promise)), mTarget(std::move(target)) {}

  void Fail(const boost::system::error_code&, const std::string& reason, const char* step, bool timedOut) override {
    // The waiting Create holds the promise. If it has given up and thrown, the lock yields null
    // and nobody is left to tell.
    auto promise = mPromise.lock();
    if (!promise) return;
    if (timedOut) {
      promise->set_exception(std::make_exception_ptr(
          ZqTcpConnectionTimeoutException("Websocket connect to " + mTarget + " timed out at the " + step)));
    } else if (std::string(step) == kWebsocketStep) {
      // A failed websocket handshake gets this fixed text without target or reason; the other
      // steps below name both.
      promise->set_exception(std::make_exception_ptr(ZqTcpConnectionClosedException("Websocket handshake failed")));
    } else {
      promise->set_exception(std::make_exception_ptr(
          ZqTcpConnectionClosedException("Websocket connect to " + mTarget + " failed: " + reason)));
    }
  }
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TcpSocket>>& connection) override { Make(connection); }
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<TlsStream>>& connection) override { Make(connection); }

 private:
  template <typename Stream>
  void Make(const std::shared_ptr<ZqAsioWebsocketConnection<Stream>>& connection) {
    auto promise = mPromise.lock();
    // The caller has stopped waiting, so the connection would have no owner and is shut at once.
    if (!promise) {
      connection->ForceClose();
      return;
    }
    // Held across both the test and the construction, which subscribes the client to the takedown
    // signal. Either the client is subscribed before Takedown sets the flag and so hears the
    // signal, or the flag is seen here and no client is made.
    std::lock_guard<std::mutex> lock(mManager.mutex);
    if (mManager.takedown) {
      connection->ForceClose();
      promise->set_exception(std::make_exception_ptr(ZqTcpConnectionClosedException("Websocket manager in takedown")));
      return;
    }
    promise->set_value(std::make_shared<BlockingAsioWebsocketClient<Stream>>(connection, mManager.takedownSignal));
  }

  Impl& mManager;
  std::weak_ptr<ClientPromise> mPromise;
  std::string mTarget;
};

}  // namespace

void ZqAsioWebsocketClientManager::Impl::Start(int kind, const std::string& host, unsigned short port,
                                               const std::string& path, std::unique_ptr<AttemptReceiver> receiver) {
  auto attempt = std::make_shared<Attempt>(context, std::move(receiver), host + ":" + std::to_string(port));
  // One deadline covers all steps together; it is not restarted when a step completes.
  attempt->timer.expires_after(connectTimeout);
  attempt->timer.async_wait([attempt](const boost::system::error_code& error) {
    // An error means the timer was cancelled because the attempt ended. The test of done covers a
    // timer that had already expired, with its handler queued, when the attempt finished.
    if (error || attempt->done) return;
    attempt->timedOut = true;
    // The flag above has to be set first, so that the step's own error is reported as a time-out.
    // The report posted below runs in a later turn of the context and is dropped by Fail if the
    // step has reported by then.
    if (attempt->abort) attempt->abort();
    // The aborted step reports; should none be pending, report here.
    boost::asio::post(attempt->timer.get_executor(), [attempt] { attempt->Fail(boost::asio::error::timed_out); });
  });
  // Any other kind than Secure connects without TLS.
  if (kind == Secure) {
    CreateInternalSecure(host, port, path, attempt);
  } else {
    CreateInternal(host, port, path, attempt);
  }
}

void ZqAsioWebsocketClientManager::Impl::Forget(const std::string& host,
                                                const std::shared_ptr<BasicAsioTcpConnectWrapper>& wrapper) {
  const auto found = pending.find(host);
  // The wrapper is compared as well as the host: when a newer connect has replaced this one, the
  // entry belongs to the newer one and must stay.
  if (found != pending.end() && found->second == wrapper) pending.erase(found);
}

void ZqAsioWebsocketClientManager::Impl::CreateInternal(const std::string& host, unsigned short port,
                                                        const std::shared_ptr<Attempt>& attempt,
                                                        std::function<void(boost::asio::ip::tcp::socket)> connected) {
  // The cancelled wrapper reports later through its own error callback. By then the entry holds
  // the new wrapper, which Forget leaves alone.
  if (const auto found = pending.find(host); found != pending.end()) found->second->Cancel();
  auto wrapper = std::make_shared<BasicAsioTcpConnectWrapper>(context);
  pending[host] = wrapper;
  attempt->step = "connect";
  // Held weakly because the wrapper's error callback holds the attempt; a strong pointer here
  // would make the two keep each other alive.
  attempt->abort = [weak = std::weak_ptr<BasicAsioTcpConnectWrapper>(wrapper)] {
    if (auto w = weak.lock()) w->Cancel();
  };
  wrapper->AsyncConnect(
      host, port,
      [this, host, wrapper, connected = std::move(connected)](boost::asio::ip::tcp::socket socket) {
        // Removed before the next step starts, so that a later connect to the same host no longer
        // cancels this one, whose TCP step is over.
        Forget(host, wrapper);
        connected(std::move(socket));
      },
      [this, host, wrapper, attempt](const boost::system::error_code& error) {
        Forget(host, wrapper);
        attempt->Fail(error);
      });
}

void ZqAsioWebsocketClientManager::Impl::CreateInternal(const std::string& host, unsigned short port,
                                                        const std::string& path,
                                                        const std::shared_ptr<Attempt>& attempt) {
  CreateInternal(host, port, attempt, [attempt, host, path](boost::asio::ip::tcp::socket connected) {
    // The time-out may have reported while this completion was queued. Returning destroys the
    // socket, which closes it.
    if (attempt->done) return;
    auto socket = std::make_shared<TcpSocket>(std::move(connected));
    attempt->step = kWebsocketStep;
    // From here on the wrapper has nothing to abort; closing the socket is what makes the pending
    // handshake complete with an error. The weak pointer leaves ownership with the handshake.
    attempt->abort = [weak = std::weak_ptr<TcpSocket>(socket)] {
      boost::system::error_code ignored;
      if (auto s = weak.lock()) s->close(ignored);
    };
    auto client = std::make_shared<AsioWebsocketClient<TcpSocket>>(socket);
    client->AsyncHandshake(host, path,
                           [attempt](const boost::system::error_code& error,
                                     std::shared_ptr<ZqAsioWebsocketConnection<TcpSocket>> connection) {
                             if (error) {
                               attempt->Fail(error);
                               return;
                             }
                             attempt->Open(connection);
                           });
  });
}

void ZqAsioWebsocketClientManager::Impl::CreateInternalSecure(const std::string& host, unsigned short port,
                                                              const std::string& path,
                                                              const std::shared_ptr<Attempt>& attempt) {
  // Certificates trusted since the last connect (a folder's new files included).
  try {
    zqf::tls::LoadTrustedAuthorities(*tls, authorities);
  } catch (const std::exception& e) {
    // A failed load is logged and does not end the attempt: the connect goes on with the
    // certificates the context holds, and the TLS handshake decides.
    ZqPrintError("%s: %s", __PRETTY_FUNCTION__, e.what());
  }
  CreateInternal(host, port, attempt, [this, attempt, host, port, path](boost::asio::ip::tcp::socket connected) {
    if (attempt->done) return;
    auto handshake = std::make_shared<SecureSocketConnectionHandshakeWrapper>(std::move(connected), *tls);
    const std::string server = host + ":" + std::to_string(port);
    // Set before the set-up below, so that a failure there is already attributed to the TLS step.
    attempt->step = "TLS handshake";
    // The connection's settings must be in place before the handshake begins. The name of the
    // failed set-up step goes along as detail and ends up in parentheses after the error message.
    if (auto failure = zqf::tls::ConfigureConnection(handshake->Stream().native_handle(), host, server)) {
      ZqPrintError("TLS set-up of %s failed at the %s: %s", server.c_str(), failure->step.c_str(),
                   failure->code.message().c_str());
      attempt->Fail(failure->code, failure->step);
      return;
    }
    attempt->abort = [weak = std::weak_ptr<SecureSocketConnectionHandshakeWrapper>(handshake)] {
      boost::system::error_code ignored;
      if (auto h = weak.lock()) boost::beast::get_lowest_layer(h->Stream()).close(ignored);
    };
    // Kept as a raw pointer for the error callback, which reads the certificate check's result
    // from it.
    SSL* ssl = handshake->Stream().native_handle();
    handshake->Handshake(
        boost::asio::ssl::stream_base::client,
        [attempt, host, path](std::shared_ptr<TlsStream> stream) {
          // As after the TCP step, an attempt that has already reported drops the stream and goes
          // no further.
          if (attempt->done) return;
          attempt->step = kWebsocketStep;
          // The handshake wrapper's part is over, so the abort now closes the TCP socket beneath
          // the TLS stream itself.
          attempt->abort = [weak = std::weak_ptr<TlsStream>(stream)] {
            boost::system::error_code ignored;
            if (auto s = weak.lock()) boost::beast::get_lowest_layer(*s).close(ignored);
          };
          auto client = std::make_shared<AsioWebsocketClient<TlsStream>>(stream);
          client->AsyncHandshake(host, path,
                                 [attempt](const boost::system::error_code& error,
                                           std::shared_ptr<ZqAsioWebsocketConnection<TlsStream>> connection) {
                                   if (error) {
                                     ZqPrintError("Websocket connection failed. Reason: %s", error.message().c_str());
                                     attempt->Fail(error);
                                     return;
                                   }
                                   attempt->Open(connection);
                                 });
        },
        // The handshake wrapper, and with it the TLS connection, lives while this runs.
        [attempt, ssl](const boost::system::error_code& error) {
          // The handshake's own error says little about a rejected certificate, so the
          // verification result is added as detail. With X509_V_OK the cause lies elsewhere and
          // the detail stays empty.
          const long verified = SSL_get_verify_result(ssl);
          attempt->Fail(error, verified == X509_V_OK ? "" : X509_verify_cert_error_string(verified));
        });
  });
}

std::shared_ptr<ZqWebSocketClient> ZqAsioWebsocketClientManager::Impl::WaitForFuture(
    std::future<std::shared_ptr<ZqWebSocketClient>> future) {
  // One more wait than the attempt's own time-out takes, so that the attempt reports first.
  const auto waits = std::max<int64_t>(1, (connectTimeout.count() + 999) / 1000) + 1;
  // The count is the time-out in seconds, rounded up, at least one, plus one more. A time-out of
  // 1500 ms gives (1500 + 999) / 1000 = 2, so three waits of one second; 0 ms gives two.
  for (int64_t wait = 0; wait < waits; ++wait) {
    if (future.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)) == std::future_status::ready) {
      // Returns the client, or rethrows the exception that the receiver put into the promise.
      return future.get();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Checked between waits because a stopped context runs no more handlers, and the promise
      // might then never be fulfilled. A blocked caller notices the takedown within about a
      // second.
      if (takedown) throw ZqTcpConnectionClosedException("Websocket manager in takedown");
    }
    ZqPrintMessage("%s waiting for connect...", __PRETTY_FUNCTION__);
  }
  throw ZqTcpConnectionTimeoutException(__PRETTY_FUNCTION__);
}

void ZqAsioWebsocketClientManager::Impl::Takedown() {
  {
    // The lock covers the flag alone. It is released before the signal and the join, since the I/O
    // thread may be waiting for the same mutex in BlockingReceiver and could then never be joined.
    std::lock_guard<std::mutex> lock(mutex);
    if (takedown) return;
    takedown = true;
  }
  // Fired once the flag is set, when no further client can subscribe, so every client made until
  // then is reached.
  takedownSignal();
  work.reset();
  // Pending operations are abandoned, not completed: run returns after the handler in progress,
  // and attempts still open do not report through their steps.
  context.stop();
  // After the join no handler can run, which is what allows the map to be cleared from this
  // thread.
  if (thread.joinable()) thread.join();
  // Attempts and connections still held by handlers go with the context.
  pending.clear();
}

ZqAsioWebsocketClientManager::ZqAsioWebsocketClientManager(std::chrono::milliseconds connectTimeout)
    : mImpl(std::make_unique<Impl>(connectTimeout)) {
  // Started in the body, once Impl is completely built, because the thread uses its context at
  // once.
  mImpl->thread = std::thread([impl = mImpl.get()] {
    ZqThisThread::SetName("WSClientMgr");
    // An exception from a handler leaves run but does not stop the context, so calling run again
    // carries on with the remaining handlers. A normal return means the context was stopped or has
    // run out of work; the work guard prevents the latter until the takedown.
    for (;;) {
      try {
        impl->context.run();
        return;
      } catch (const std::exception& e) {
        ZqPrintError("Websocket client manager: a handler failed: %s", e.what());
      }
    }
  });
}

ZqAsioWebsocketClientManager::~ZqAsioWebsocketClientManager() { mImpl->Takedown(); }

void ZqAsioWebsocketClientManager::Create(int kind, const std::string& host, unsigned short port,
                                          const std::string& path, std::shared_ptr<WebsocketSession> session) {
  // Refused in the caller's thread, where the exception can still reach whoever made the mistake.
  if (!session) throw std::invalid_argument("ZqAsioWebsocketClientManager::Create: no session");
  auto receiver = std::make_unique<SessionReceiver>(std::move(session));
  // The receiver can only be moved, so the handler is mutable and passes it on to Start. This call
  // returns at once, and the session hears the outcome on the I/O thread.
  boost::asio::post(mImpl->context,
                    [impl = mImpl.get(), kind, host, port, path, receiver = std::move(receiver)]() mutable {
                      impl->Start(kind, host, port, path, std::move(receiver));
                    });
}

std::shared_ptr<ZqWebSocketClient> ZqAsioWebsocketClientManager::Create(ShouldBeSecure secure, const std::string& host,
                                                                        unsigned short port, const std::string& path) {
  // This local pointer keeps the promise alive while the call waits. Once the call has returned or
  // thrown, the receiver's weak pointer no longer finds it, and a connection that opens late is
  // shut.
  auto promise = std::make_shared<ClientPromise>();
  auto future = promise->get_future();
  auto receiver = std::make_unique<BlockingReceiver<Impl>>(*mImpl, promise, host + ":" + std::to_string(port));
  boost::asio::post(mImpl->context,
                    [impl = mImpl.get(), secure, host, port, path, promise, receiver = std::move(receiver)]() mutable {
                      impl->Start(secure, host, port, path, std::move(receiver));
                    });
  // Blocks the calling thread, so it must not be called from a handler on the manager's I/O
  // thread: the posted Start could not run and the wait would end in a time-out.
  return mImpl->WaitForFuture(std::move(future));
}

}  // namespace Websocket

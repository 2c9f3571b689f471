#include "zqf/network/wsclient/ZqAsioWebsocketClientManager.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/thread/ZqThisThread.h>

#include "zqf/network/http/internal/ZqTlsClientSetup.h"
#include "zqf/network/websocket/internal/AsioWebsocketErrorCode.h"
#include "zqf/network/websocket/internal/SecureSocketConnectionHandshakeWrapper.h"
#include "zqf/network/wsclient/AsioWebsocketClient.h"
#include "zqf/network/wsclient/BasicAsioTcpConnectWrapper.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <thread>
#include <unordered_map>

namespace Websocket {

namespace {

// One connect, from Create to its session's OnAccept. Lives on the manager's one I/O thread.
struct Attempt {
  Attempt(boost::asio::io_context& context, std::shared_ptr<WebsocketSession> s)
      : session(std::move(s)), timer(context) {}

  std::shared_ptr<WebsocketSession> session;
  boost::asio::steady_timer timer;
  // Ends the step in progress (resolve and connect, TLS handshake, websocket handshake).
  std::function<void()> abort;
  bool timedOut = false;
  bool done = false;

  // Tells the session of a failure, once.
  void Fail(const boost::system::error_code& error) {
    if (done) return;
    done = true;
    timer.cancel();
    abort = nullptr;
    const boost::system::error_code reported = timedOut ? boost::asio::error::timed_out : error;
    try {
      session->OnAccept(AsioWebsocketErrorCode(reported), nullptr);
    } catch (const std::exception& e) {
      ZqPrintError("%s got error on call to session OnAccept: %s", __PRETTY_FUNCTION__, e.what());
    }
  }

  // Hands the open connection to the session, once; a connection that opened after the time-out
  // is shut.
  template <typename Stream>
  void Open(const std::shared_ptr<ZqAsioWebsocketConnection<Stream>>& connection) {
    if (done) {
      connection->ForceClose();
      return;
    }
    done = true;
    timer.cancel();
    abort = nullptr;
    connection->Run(session);
  }
};

}  // namespace

struct ZqAsioWebsocketClientManager::Impl {
  explicit Impl(std::chrono::milliseconds timeout)
      : connectTimeout(timeout), work(boost::asio::make_work_guard(context)), tls(zqf::tls::MakeClientContext(false)) {}

  void Start(int kind, const std::string& host, unsigned short port, const std::string& path,
             std::shared_ptr<WebsocketSession> session);
  // Resolve and connect; a newer connect to the same host cancels the pending one.
  void CreateInternal(const std::string& host, unsigned short port, const std::shared_ptr<Attempt>& attempt,
                      std::function<void(boost::asio::ip::tcp::socket)> connected);
  void CreateInternal(const std::string& host, unsigned short port, const std::string& path,
                      const std::shared_ptr<Attempt>& attempt);
  void CreateInternalSecure(const std::string& host, unsigned short port, const std::string& path,
                            const std::shared_ptr<Attempt>& attempt);
  void Forget(const std::string& host, const std::shared_ptr<BasicAsioTcpConnectWrapper>& wrapper);

  std::chrono::milliseconds connectTimeout;
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::unordered_map<std::string, std::shared_ptr<BasicAsioTcpConnectWrapper>> pending;
  std::thread thread;
};

void ZqAsioWebsocketClientManager::Impl::Start(int kind, const std::string& host, unsigned short port,
                                               const std::string& path, std::shared_ptr<WebsocketSession> session) {
  auto attempt = std::make_shared<Attempt>(context, std::move(session));
  attempt->timer.expires_after(connectTimeout);
  attempt->timer.async_wait([attempt](const boost::system::error_code& error) {
    if (error || attempt->done) return;
    attempt->timedOut = true;
    if (attempt->abort) attempt->abort();
    // The aborted step reports; should none be pending, report here.
    boost::asio::post(attempt->timer.get_executor(), [attempt] { attempt->Fail(boost::asio::error::timed_out); });
  });
  if (kind == Secure) {
    CreateInternalSecure(host, port, path, attempt);
  } else {
    CreateInternal(host, port, path, attempt);
  }
}

void ZqAsioWebsocketClientManager::Impl::Forget(const std::string& host,
                                                const std::shared_ptr<BasicAsioTcpConnectWrapper>& wrapper) {
  const auto found = pending.find(host);
  if (found != pending.end() && found->second == wrapper) pending.erase(found);
}

void ZqAsioWebsocketClientManager::Impl::CreateInternal(const std::string& host, unsigned short port,
                                                        const std::shared_ptr<Attempt>& attempt,
                                                        std::function<void(boost::asio::ip::tcp::socket)> connected) {
  if (const auto found = pending.find(host); found != pending.end()) found->second->Cancel();
  auto wrapper = std::make_shared<BasicAsioTcpConnectWrapper>(context);
  pending[host] = wrapper;
  attempt->abort = [weak = std::weak_ptr<BasicAsioTcpConnectWrapper>(wrapper)] {
    if (auto w = weak.lock()) w->Cancel();
  };
  wrapper->AsyncConnect(
      host, port,
      [this, host, wrapper, connected = std::move(connected)](boost::asio::ip::tcp::socket socket) {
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
    if (attempt->done) return;
    auto socket = std::make_shared<TcpSocket>(std::move(connected));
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
  CreateInternal(host, port, attempt, [this, attempt, host, port, path](boost::asio::ip::tcp::socket connected) {
    if (attempt->done) return;
    auto handshake = std::make_shared<SecureSocketConnectionHandshakeWrapper>(std::move(connected), *tls);
    const std::string server = host + ":" + std::to_string(port);
    if (auto failure = zqf::tls::ConfigureConnection(handshake->Stream().native_handle(), host, server)) {
      ZqPrintError("TLS set-up of %s failed at the %s: %s", server.c_str(), failure->step.c_str(),
                   failure->code.message().c_str());
      attempt->Fail(failure->code);
      return;
    }
    attempt->abort = [weak = std::weak_ptr<SecureSocketConnectionHandshakeWrapper>(handshake)] {
      boost::system::error_code ignored;
      if (auto h = weak.lock()) boost::beast::get_lowest_layer(h->Stream()).close(ignored);
    };
    handshake->Handshake(
        boost::asio::ssl::stream_base::client,
        [attempt, host, path](std::shared_ptr<TlsStream> stream) {
          if (attempt->done) return;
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
        [attempt](const boost::system::error_code& error) { attempt->Fail(error); });
  });
}

ZqAsioWebsocketClientManager::ZqAsioWebsocketClientManager(std::chrono::milliseconds connectTimeout)
    : mImpl(std::make_unique<Impl>(connectTimeout)) {
  mImpl->thread = std::thread([impl = mImpl.get()] {
    ZqThisThread::SetName("WSClientMgr");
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

ZqAsioWebsocketClientManager::~ZqAsioWebsocketClientManager() {
  mImpl->work.reset();
  mImpl->context.stop();
  if (mImpl->thread.joinable()) mImpl->thread.join();
  // Attempts and connections still held by handlers go with the context.
  mImpl->pending.clear();
}

void ZqAsioWebsocketClientManager::Create(int kind, const std::string& host, unsigned short port,
                                          const std::string& path, std::shared_ptr<WebsocketSession> session) {
  if (!session) throw std::invalid_argument("ZqAsioWebsocketClientManager::Create: no session");
  boost::asio::post(mImpl->context,
                    [impl = mImpl.get(), kind, host, port, path, session = std::move(session)]() mutable {
                      impl->Start(kind, host, port, path, std::move(session));
                    });
}

}  // namespace Websocket

#pragma once

#include <zqf/network/server/AsioHttpConnectionHandler.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class HttpServletProvider;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// What a server serves: its port, plain or TLS, and the TLS material.
struct ConnectionHandlerState {
  int32_t port = 0;
  bool secure = false;
  // certificate and privateKey hold usable TLS material.
  bool hasCertificateAndKey = false;
  // The PEM certificate chain, the server's certificate first.
  std::string certificate;
  // The unencrypted PEM private key.
  std::string privateKey;
};

// A handler for the state, not started, over the connection factory that `secure` makes for a
// secure state and `plain` otherwise; 500 connections at most, no websocket compression. Throws
// std::runtime_error "Cannot create connection handler for secure connections without TLS
// certificate and key" for a secure state without material.
std::unique_ptr<AsioHttpConnectionHandler> MakeConnectionHandler(
    const ConnectionHandlerState& state, const std::function<std::shared_ptr<AsioHttpConnectionFactory>()>& plain,
    const std::function<std::shared_ptr<AsioHttpConnectionFactory>()>& secure);

// Makes the handler of the servlet server for a state: TLS (SecureAsioHttpConnectionFactory)
// when it is secure, plain otherwise; 500 connections at most; no websocket compression. The
// handler is not started. The provider must outlive every handler made.
class ConnectionHandlerFactory {
 public:
  explicit ConnectionHandlerFactory(const HttpServletProvider* provider) : mProvider(provider) {}
  // Throws std::runtime_error "Cannot create connection handler for secure connections without
  // TLS certificate and key", and the TLS library's error for material it cannot load.
  std::unique_ptr<AsioHttpConnectionHandler> operator()(const ConnectionHandlerState& state) const;

 private:
  const HttpServletProvider* mProvider;
};

// Owns the handler that serves a state, and replaces it when the state changes: a new handler
// for the new state, and the previous state again when the new one cannot be served. Changes
// run one at a time, in the order asked, on the serial queue "ConnectionHandlerState" of the
// Internal pool.
//
// A state is servable when it is plain, or secure with TLS material. Asking to switch a plain
// server to TLS without material is refused and changes nothing. A secure server whose material
// is taken away stops serving until material comes back; a secure state given at construction
// without material serves nothing until then either.
//
// Threads: StartConnectionHandler and StopConnectionHandler are called by the owner, the start
// before any change, the stop when no more changes come; the rest from any thread but a task of
// the queue.
class ConnectionHandlerStateManager {
 public:
  using HandlerFactory = std::function<std::unique_ptr<AsioHttpConnectionHandler>(const ConnectionHandlerState&)>;

  ConnectionHandlerStateManager(const ConnectionHandlerState& state, HandlerFactory factory);
  // Waits for a change that runs, then takes the handler down.
  ~ConnectionHandlerStateManager();
  ConnectionHandlerStateManager(const ConnectionHandlerStateManager&) = delete;
  ConnectionHandlerStateManager& operator=(const ConnectionHandlerStateManager&) = delete;

  // Makes and starts a handler for the current state, replacing any earlier one. The factory's
  // and Start's errors reach the caller (a handler whose Start failed stays stored, not
  // serving); later changes try again.
  void StartConnectionHandler();
  // Takes no more changes, waits for the one that runs, then takes the handler down.
  void StopConnectionHandler();
  // Queues a change of the state and returns at once. The handler is restarted when the change
  // needs it: a new port, a switch between plain and TLS, new TLS material (certificate or
  // key). When the restart fails, "Unable to restart connection handler. Reason: %s.
  // Resetting to previous state." is logged and the previous state served again ("Unable to
  // reset connection to old state. Reason: %s" when that fails too). The future (which the
  // caller may drop) ends when the change has run; it holds the error of a refused change
  // (ZqException InvalidInput, also logged), of a failed restart, or of a stopped manager
  // (ZqException Unavailable).
  std::future<void> UpdateState(std::function<void(ConnectionHandlerState&)> change);
  // Moves the server to the port: a handler on the new port is started while the old one
  // serves, and only then replaces it (without a running handler the port is only proven and
  // recorded). Blocks until done; throws the error with which the new port failed (the state
  // and the running handler unchanged), and ZqException Unavailable at once after a stop.
  void TryUpdatePort(int port);

  ConnectionHandlerState GetState() const;
  // The port a serving handler listens on (0 when none serves).
  int GetServingPort() const;

  // True when the secure flags differ, or both are secure and the certificate or the key
  // differs, or the ports differ.
  bool NeedsReconnect(const ConnectionHandlerState& other) const;
  // For a secure state, whether it has TLS material; true for a plain one.
  bool HasValidState() const;

 private:
  void RunUpdate(const std::function<void(ConnectionHandlerState&)>& change);
  void RunPortUpdate(int port);
  std::shared_ptr<BasicWorkQueue<ZqSharedThreadPool>> Queue();

  mutable std::mutex mStateMutex;
  ConnectionHandlerState mState;
  HandlerFactory mFactory;
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
  // The handler was started and serves its state.
  bool mServing = false;
  bool mStarted = false;
  std::mutex mQueueMutex;
  std::shared_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
  std::atomic<bool> mStopped{false};
};

/*
 * Keeps one server handler in step with a changeable state of port, TLS and certificate. Updates
 * go as work through mQueue, where RunUpdate or RunPortUpdate stores the new state and replaces
 * the handler if needed. mStateMutex guards the state, the handler and the started and serving
 * flags; it is released while handlers are built, started or taken down. StartConnectionHandler
 * has to run before updates bring up a lasting handler, and after StopConnectionHandler they are
 * refused.
 */
#include <zqf/network/server/ConnectionHandlerStateManager.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

bool Servable(const ConnectionHandlerState& state) { return !state.secure || state.hasCertificateAndKey; }

// Certificate and key count only for a secure state, so new ones on a plain server cause no
// restart.
bool Differ(const ConnectionHandlerState& a, const ConnectionHandlerState& b) {
  if (a.secure != b.secure || a.port != b.port) return true;
  return a.secure && (a.certificate != b.certificate || a.privateKey != b.privateKey);
}

std::future<void> Failed(ZqErrorKind kind, const std::string& text) {
  std::promise<void> promise;
  promise.set_exception(std::make_exception_ptr(ZqException(kind, text)));
  return promise.get_future();
}

constexpr const char* kStopped = "The connection handler state manager has been stopped";

}  // namespace

std::unique_ptr<AsioHttpConnectionHandler> MakeConnectionHandler(
    const ConnectionHandlerState& state, const std::function<std::shared_ptr<AsioHttpConnectionFactory>()>& plain,
    const std::function<std::shared_ptr<AsioHttpConnectionFactory>()>& secure) {
  AsioHttpConnectionHandlerOptions options;
  options.port = state.port;
  options.maxConnections = 500;
  options.connectionOptions.enableWebsocketCompression = false;
  if (state.secure && !state.hasCertificateAndKey) {
    throw std::runtime_error("Cannot create connection handler for secure connections without TLS certificate and key");
  }
  // Only the factory that is needed gets called, so a plain server does not load a certificate.
  return std::make_unique<AsioHttpConnectionHandler>(state.secure ? secure() : plain(), options);
}

std::unique_ptr<AsioHttpConnectionHandler> ConnectionHandlerFactory::operator()(
    const ConnectionHandlerState& state) const {
  const HttpServletProvider* provider = mProvider;
  // The second lambda refers to the caller's state; that holds because MakeConnectionHandler calls
  // it before returning. The provider is passed on as a plain pointer.
  return MakeConnectionHandler(
      state, [provider] { return std::make_shared<RegularAsioHttpConnectionFactory>(provider); },
      [provider, &state] {
        return std::make_shared<SecureAsioHttpConnectionFactory>(provider, state.certificate, state.privateKey);
      });
}

ConnectionHandlerStateManager::ConnectionHandlerStateManager(const ConnectionHandlerState& state,
                                                             HandlerFactory factory)
    : mState(state),
      mFactory(std::move(factory)),
      mQueue(ZqThreadPoolSingleton::GetInstance()
                 .GetThreadPool(ZqThreadPoolType::Internal)
                 .CreateQueue("ConnectionHandlerState", 1)) {}

// An exception must not leave a destructor, so it is logged. After an earlier
// StopConnectionHandler the queue and handler are already gone and nothing is left to take down.
ConnectionHandlerStateManager::~ConnectionHandlerStateManager() {
  try {
    StopConnectionHandler();
  } catch (const std::exception& e) {
    ZqPrintError("ConnectionHandlerStateManager: taking the handler down failed: %s", e.what());
  }
}

void ConnectionHandlerStateManager::StartConnectionHandler() {
  ConnectionHandlerState state;
  std::unique_ptr<AsioHttpConnectionHandler> previous;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mStarted = true;
    state = mState;
    previous = std::move(mHandler);
    mServing = false;
  }
  // Taken down before the new handler is made, since both may want the same port.
  if (previous) previous->TakeDown();
  std::unique_ptr<AsioHttpConnectionHandler> handler = mFactory(state);
  AsioHttpConnectionHandler* started = handler.get();
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mHandler = std::move(handler);
  }
  // The handler is in mHandler before it starts, but mServing is set only afterwards. If Start
  // throws, GetServingPort gives 0, and the next update tries again even if it changes nothing.
  started->Start();
  std::lock_guard<std::mutex> lock(mStateMutex);
  mServing = true;
}

void ConnectionHandlerStateManager::StopConnectionHandler() {
  // The order matters. The flag makes running updates stop short, the queue is then drained
  // without a lock held, since its work needs mStateMutex, and the handler is taken last because
  // an update may have put in a new one meanwhile.
  mStopped = true;
  std::shared_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    queue = std::move(mQueue);
  }
  // Takes no more work and waits for the work taken (each sees the stopped flag).
  queue.reset();
  std::unique_ptr<AsioHttpConnectionHandler> handler;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    handler = std::move(mHandler);
    mServing = false;
  }
  if (handler) handler->TakeDown();
}

// Hands out a shared pointer, so that the queue stays alive while the caller adds work to it.
std::shared_ptr<BasicWorkQueue<ZqSharedThreadPool>> ConnectionHandlerStateManager::Queue() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mStopped ? nullptr : mQueue;
}

// Returns at once; the change runs later on a pool thread. A refusal after the stop and an
// exception from the update both reach the caller through the future.
std::future<void> ConnectionHandlerStateManager::UpdateState(std::function<void(ConnectionHandlerState&)> change) {
  const auto queue = Queue();
  if (!queue) return Failed(ZqErrorKind::Unavailable, kStopped);
  std::future<void> done = queue->EmplaceWork([this, change = std::move(change)] { RunUpdate(change); });
  if (!done.valid()) return Failed(ZqErrorKind::Unavailable, kStopped);
  return done;
}

void ConnectionHandlerStateManager::TryUpdatePort(int port) {
  const auto queue = Queue();
  if (!queue) throw ZqException(ZqErrorKind::Unavailable, kStopped);
  std::future<void> done = queue->EmplaceWork([this, port] { RunPortUpdate(port); });
  if (!done.valid()) throw ZqException(ZqErrorKind::Unavailable, kStopped);
  // Waits for the update and rethrows its exception, so a port that cannot be opened is reported
  // here.
  done.get();
}

// Reads the state and writes it back under separate locks, so updates rely on running one at a
// time. The change works on a copy without the lock: it may call GetState, and if it throws,
// nothing has changed.
void ConnectionHandlerStateManager::RunUpdate(const std::function<void(ConnectionHandlerState&)>& change) {
  ConnectionHandlerState old;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    old = mState;
  }
  ConnectionHandlerState next = old;
  change(next);
  // Only the step from plain to secure is refused. A server that is already secure and loses its
  // certificate keeps the new state and is taken down below.
  if (!old.secure && next.secure && !next.hasCertificateAndKey) {
    ZqPrintError("Refusing to switch the server on port %d to secure connections: no TLS certificate and key.",
                 old.port);
    throw ZqException(ZqErrorKind::InvalidInput, "Cannot switch to secure connections without TLS certificate and key");
  }
  bool started = false;
  bool serving = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mState = next;
    started = mStarted;
    serving = mServing;
  }
  // Before the start the new state is only stored; StartConnectionHandler picks it up.
  if (!started || mStopped) return;
  // With mServing false, a later update that brings the certificate back gets past the comparison
  // below and restarts the server.
  if (!Servable(next)) {
    std::unique_ptr<AsioHttpConnectionHandler> handler;
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      handler = std::move(mHandler);
      mServing = false;
    }
    if (handler) {
      ZqPrintWarning("The TLS certificate and key of the server on port %d are gone: not serving until they are back.",
                     next.port);
      handler->TakeDown();
    }
    return;
  }
  if (serving && !Differ(old, next)) return;
  try {
    std::unique_ptr<AsioHttpConnectionHandler> previous;
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      previous = std::move(mHandler);
      mServing = false;
    }
    // The old handler goes first, since a new certificate usually comes with the same port and two
    // handlers cannot both listen on it. Until the new one has started, GetServingPort gives 0.
    if (previous) previous->TakeDown();
    previous.reset();
    std::unique_ptr<AsioHttpConnectionHandler> handler = mFactory(next);
    handler->Start();
    ZqPrintMessage("Connection handler restarted on port %d (%s).", handler->GetPort(), next.secure ? "TLS" : "plain");
    std::lock_guard<std::mutex> lock(mStateMutex);
    mHandler = std::move(handler);
    mServing = true;
  } catch (const std::exception& e) {
    // Goes back to the old state with a newly made handler, as the old one is gone. If a move from
    // port 8080 to 9000 fails because 9000 is taken, mState says 8080 again and a handler is
    // started there.
    ZqPrintError("Unable to restart connection handler. Reason: %s. Resetting to previous state.", e.what());
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      mState = old;
    }
    if (Servable(old)) {
      try {
        std::unique_ptr<AsioHttpConnectionHandler> handler = mFactory(old);
        handler->Start();
        std::lock_guard<std::mutex> lock(mStateMutex);
        mHandler = std::move(handler);
        mServing = true;
      } catch (const std::exception& second) {
        ZqPrintError("Unable to reset connection to old state. Reason: %s", second.what());
      }
    }
    // Rethrows the first failure, even when the old state is serving again, so the caller's future
    // tells that the change was not made.
    throw;
  }
}

void ConnectionHandlerStateManager::RunPortUpdate(int port) {
  ConnectionHandlerState next;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    next = mState;
  }
  next.port = port;
  // The new port is opened while the old one still serves.
  std::unique_ptr<AsioHttpConnectionHandler> handler;
  // If opening the port throws, neither the state nor the serving handler has been touched. A
  // secure state without a certificate has nothing to open, so only the port is stored.
  if (Servable(next)) {
    handler = mFactory(next);
    handler->Start();
  }
  std::unique_ptr<AsioHttpConnectionHandler> previous;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mState.port = port;
    // Checked under the lock together with the exchange. If the manager is not started or is
    // stopping, the new handler stays in the local variable and is destroyed below.
    if (mStarted && !mStopped && handler) {
      previous = std::move(mHandler);
      mHandler = std::move(handler);
      mServing = true;
    }
  }
  if (previous) previous->TakeDown();
  // Not started: the port was only proven; this handler goes.
  handler.reset();
}

ConnectionHandlerState ConnectionHandlerStateManager::GetState() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mState;
}

int ConnectionHandlerStateManager::GetServingPort() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  // The port comes from the running handler, not from mState, which may already hold a new port
  // while no handler serves.
  return mServing && mHandler ? mHandler->GetPort() : 0;
}

bool ConnectionHandlerStateManager::NeedsReconnect(const ConnectionHandlerState& other) const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return Differ(mState, other);
}

bool ConnectionHandlerStateManager::HasValidState() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return Servable(mState);
}

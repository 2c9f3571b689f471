/*
 * Accepts TCP connections on one port and passes each to a factory, while a separate manager runs
 * blocking work items on a thread pool. A fixed set of threads runs one io_context; each finished
 * accept starts the next. An accepted socket is first entered among the unauthenticated
 * connections, then the factory either serves it or, at the connection limit, answers that the
 * server is busy. Take-down goes in a strict order: stop and join the I/O threads, wait for the
 * blocking items, and only then destroy the context they may still reach.
 */
#include "zqf/network/server/AsioHttpConnectionHandler.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/HttpConnectionException.h>
#include <zqf/network/server/AsioHttpConnectionHandlerWork.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/thread/ZqSharedThreadPool.h>

#include "zqf/network/server/internal/AsioAcceptedSocket.h"
#include "zqf/network/server/internal/AsioUnauthenticatedConnections.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using boost::asio::ip::tcp;

struct AsioHttpConnectionHandler::Impl {
  Impl(const std::shared_ptr<AsioHttpConnectionFactory>& f, AsioHttpConnectionHandlerOptions o)
      : factory(f),
        options(o),
        manager(static_cast<size_t>(o.maxBlockingConnections)),
        context(std::make_unique<boost::asio::io_context>(kIoThreads)),
        unauthenticated(std::make_shared<AsioUnauthenticatedConnections>(
            context->get_executor(), o.maxUnauthenticatedConnections, o.maxUnauthenticatedConnectionsPerPeer,
            o.authenticationTimeLimit)) {}

  void Accept();
  void OnAccept(const boost::system::error_code& error, tcp::socket socket);

  std::shared_ptr<AsioHttpConnectionFactory> factory;
  AsioHttpConnectionHandlerOptions options;
  std::vector<std::thread> threads;
  BlockingConnectionsManager manager;
  // Declared before unauthenticated, whose initializer takes this context's executor: members are
  // initialized in the order of declaration.
  std::unique_ptr<boost::asio::io_context> context;
  std::shared_ptr<AsioUnauthenticatedConnections> unauthenticated;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::atomic<int> port{0};
  // Atomic because TakeDown sets it on the caller's thread while the I/O threads read it.
  std::atomic<bool> stopping{false};
  bool takenDown = false;
};

namespace {

// Sockets stay out of the programs the process starts: a child holding the listening socket
// would keep the port taken (and answer nobody) after the server has closed it.
void CloseOnExec(int descriptor) { ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

// The connections of the process that count against a server's limit: all but those whose
// clients have not authenticated yet.
uint64_t AuthenticatedConnectionCount() {
  // The tally is signed: a passing -1 cast straight to uint64_t would become a huge number, and
  // every new connection would be refused.
  return static_cast<uint64_t>(std::max<int64_t>(0, AsioGlobalTcpConnectionStats::GetAuthenticatedConnectionCount()));
}

// Leaves out the port, so that connections from one host compare equal. If the peer can no longer
// be determined, the result is an empty string, not an exception.
std::string PeerAddress(const tcp::socket& socket) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string() : peer.address().to_string();
}

}  // namespace

// Only one accept is outstanding at a time, since OnAccept starts the next. The handler holds a
// bare this, which stays valid because TakeDown joins the threads before it destroys anything.
void AsioHttpConnectionHandler::Impl::Accept() {
  if (stopping) return;
  acceptor->async_accept(
      [this](const boost::system::error_code& error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void AsioHttpConnectionHandler::Impl::OnAccept(const boost::system::error_code& error, tcp::socket socket) {
  if (stopping || error == boost::asio::error::operation_aborted) return;
  try {
    if (!error) CloseOnExec(socket.native_handle());
    if (error) {
      ZqPrintError("Accept failed. Reason: %s", error.message().c_str());
      // Keeps a lasting failure, such as running out of descriptors, from turning into a busy
      // loop. It occupies one I/O thread meanwhile.
      std::this_thread::sleep_for(std::chrono::seconds(5));
    } else if (AuthenticatedConnectionCount() >= options.maxConnections) {
      // The limit is inclusive: with maxConnections at 100, a connection that arrives while 100
      // are authenticated gets the busy answer.
      ZqPrintWarning("Reached max connection count (%d) in connection handler. Returning 503.",
                     static_cast<int>(options.maxConnections));
      // The address must be read here, before the socket is moved away in the next statement.
      auto entry = unauthenticated->Add(PeerAddress(socket));
      factory->Busy(AsioAcceptedSocket{std::move(socket), std::move(entry)}, &manager, options.connectionOptions);
    } else {
      auto entry = unauthenticated->Add(PeerAddress(socket));
      factory->Create(AsioAcceptedSocket{std::move(socket), std::move(entry)}, &manager, options.connectionOptions);
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s got unexpected error: %s",
                 "void AsioHttpConnectionHandler::OnAccept(const boost::system::error_code &, "
                 "AsioHttpConnectionHandler::SocketType)",
                 e.what());
  }
  // Reached after a served socket, a failed accept and a caught exception alike; a path that
  // skipped it would end accepting for good.
  Accept();
}

AsioHttpConnectionHandler::AsioHttpConnectionHandler(const std::shared_ptr<AsioHttpConnectionFactory>& factory,
                                                     AsioHttpConnectionHandlerOptions options)
    : mImpl(std::make_unique<Impl>(factory, options)) {
  mImpl->acceptor = std::make_unique<tcp::acceptor>(*mImpl->context);
}

AsioHttpConnectionHandler::~AsioHttpConnectionHandler() {
  // TakeDown can throw, and an exception leaving a destructor would terminate the process.
  try {
    TakeDown();
  } catch (const std::exception& e) {
    ZqPrintError("Error in %s: %s", "AsioHttpConnectionHandler::~AsioHttpConnectionHandler()", e.what());
  }
}

void AsioHttpConnectionHandler::Start() {
  const tcp::endpoint endpoint(tcp::v4(), static_cast<unsigned short>(mImpl->options.port & 0xFFFF));
  try {
    mImpl->acceptor->open(endpoint.protocol());
    CloseOnExec(mImpl->acceptor->native_handle());
    // Has to precede bind to take effect. Without it, a restart could find the port taken by old
    // connections in TIME_WAIT.
    mImpl->acceptor->set_option(tcp::acceptor::reuse_address(true));
    mImpl->acceptor->bind(endpoint);
    mImpl->acceptor->listen(128);
    // Read back from the socket, because with port 0 in the options the system picks a free one.
    mImpl->port = mImpl->acceptor->local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::address_in_use) {
      ZqPrintWarning("Failed to bind to port %d. Address already in use.", mImpl->options.port);
    } else {
      ZqPrintError("Got error starting http connection handler: %s", e.code().message().c_str());
    }
    boost::system::error_code ignored;
    // Leaves the acceptor closed, with no thread started yet, so that Start can be tried again on
    // the same object.
    mImpl->acceptor->close(ignored);
    throw HttpConnectionException(e.code().message());
  }
  mImpl->Accept();
  // Keeps run() from returning while no operation is pending; the threads end only when TakeDown
  // stops the context.
  mImpl->work.emplace(boost::asio::make_work_guard(*mImpl->context));
  for (int i = 0; i < kIoThreads; ++i) {
    mImpl->threads.emplace_back([context = mImpl->context.get()] {
      for (;;) {
        try {
          // An exception from a handler leaves run() but does not stop the context, so the thread
          // logs it and simply enters run() again.
          context->run();
          return;
        } catch (const std::exception& e) {
          ZqPrintError("HTTP server: a handler failed: %s", e.what());
        }
      }
    });
  }
}

int AsioHttpConnectionHandler::GetPort() const { return mImpl->port; }

// Must not be called from an I/O thread, as it joins them all. A second call does nothing, so the
// destructor may follow an explicit call.
void AsioHttpConnectionHandler::TakeDown() {
  if (mImpl->takenDown) return;
  mImpl->takenDown = true;
  mImpl->stopping = true;
  mImpl->context->stop();
  for (auto& thread : mImpl->threads) thread.join();
  mImpl->threads.clear();
  boost::system::error_code error;
  mImpl->acceptor->close(error);
  mImpl->manager.TerminateWorkBlocks();
  // The connections still waiting in the stopped context go with it, and close their sockets.
  mImpl->unauthenticated->Stop();
  mImpl->acceptor.reset();
  mImpl->work.reset();
  mImpl->context.reset();
  // A failed close is reported only now, so that it cannot cut the take-down short.
  if (error) throw boost::system::system_error(error);
}

// --- work items ------------------------------------------------------------------------------

namespace {

// A refusal of blocking work is logged at most this often, with the count since.
constexpr std::chrono::seconds kRefusalLogInterval{10};

}  // namespace

BlockingConnectionsManager::BlockingConnectionsManager(size_t limit) : mLimit(std::max<size_t>(limit, 1)) {}

BlockingConnectionsManager::~BlockingConnectionsManager() = default;

// Counts the event and tells whether to log it now; the first one is always due. The caller resets
// the count after printing. Needs mMutex held.
bool BlockingConnectionsManager::NoteDue(Note& note) {
  ++note.unlogged;
  const auto now = std::chrono::steady_clock::now();
  if (note.logged && now - *note.logged < kRefusalLogInterval) return false;
  note.logged = now;
  return true;
}

void BlockingConnectionsManager::Unplace(std::list<Place>::iterator place) {
  const auto count = mPlacesByAddress.find(place->address);
  if (count != mPlacesByAddress.end() && --count->second == 0) mPlacesByAddress.erase(count);
  mPlaces.erase(place);
}

// Starts the item on its own thread, or returns false if there is no room. When all places are
// taken, the address with the most places may have to yield its oldest one to the newcomer.
bool BlockingConnectionsManager::RunWorkBlock(std::shared_ptr<AsioHttpConnectionHandlerWork> work) {
  const std::string address = work->GetPeerAddress();
  std::shared_ptr<AsioHttpConnectionHandlerWork> givesUp;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Items that lost their place still hold a thread until they finish, so the threads have a
    // higher bound of their own.
    bool refused = mHeld >= mLimit + kSpareThreads;
    if (!refused && mPlaces.size() >= mLimit) {
      size_t most = 0;
      for (const auto& [_, count] : mPlacesByAddress) most = std::max(most, count);
      const auto own = mPlacesByAddress.find(address);
      const size_t mine = own == mPlacesByAddress.end() ? 0 : own->second;
      // Taking a place must make the shares more even. With most 3 and mine 1 the result is 2 and
      // 2, so it goes ahead; with 2 and 1 the two would merely swap, so the newcomer is refused.
      refused = most < mine + 2;
      if (!refused) {
        const auto oldest = std::find_if(mPlaces.begin(), mPlaces.end(),
                                         [&](const Place& place) { return mPlacesByAddress[place.address] == most; });
        const auto found =
            std::find_if(mWork.begin(), mWork.end(), [&](const auto& held) { return held.get() == oldest->work; });
        if (found != mWork.end()) givesUp = *found;
        // Only the place goes; the item stays in mWork and mHeld until Release.
        Unplace(oldest);
        if (NoteDue(mGivenUp)) {
          ZqPrintWarning("Ended %llu blocking websocket connections for newcomers: %zu run already, the most at once",
                         static_cast<unsigned long long>(mGivenUp.unlogged), mLimit);
          mGivenUp.unlogged = 0;
        }
      }
    }
    if (refused) {
      if (NoteDue(mRefused)) {
        ZqPrintWarning("Refused %llu blocking websocket connections: %zu run already, the most at once",
                       static_cast<unsigned long long>(mRefused.unlogged), mLimit);
        mRefused.unlogged = 0;
      }
      return false;
    }
    // Each item holds its thread for its whole run: one thread per item, none kept waiting.
    if (!mPool) {
      mPool = std::make_unique<ZqSharedThreadPool>(kPoolName, 4, false, static_cast<int>(mLimit + kSpareThreads) + 4);
    }
    const auto place = mPlaces.insert(mPlaces.end(), Place{work.get(), address});
    ++mPlacesByAddress[address];
    mWork.insert(work);
    ++mHeld;
    const std::string name = work->GetName();
    try {
      mPool->RunFunction(
          [this, work]() mutable {
            work->Run();
            Release(std::move(work));
          },
          name);
    } catch (...) {
      // Undoes the entries made above; an item left in mHeld would make TerminateWorkBlocks wait
      // forever.
      Unplace(place);
      mWork.erase(work);
      --mHeld;
      throw;
    }
  }
  // Called after the lock is released, so the item may call back into the manager without
  // deadlock.
  if (givesUp) givesUp->GiveUpPlace();
  return true;
}

void BlockingConnectionsManager::Release(std::shared_ptr<AsioHttpConnectionHandlerWork> work) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mWork.erase(work);
    const auto place =
        std::find_if(mPlaces.begin(), mPlaces.end(), [&](const Place& entry) { return entry.work == work.get(); });
    // The place is already gone if the item had to yield it to a newcomer.
    if (place != mPlaces.end()) Unplace(place);
  }
  // The item, its connection with it, ends before a take-down can see it gone: the connection's
  // end still reaches the server's context, which the take-down destroys next.
  work.reset();
  std::lock_guard<std::mutex> lock(mMutex);
  --mHeld;
  // Under the lock: a take-down that sees no item held may destroy the manager right after.
  mRemoved.notify_all();
}

void BlockingConnectionsManager::TerminateWorkBlocks() {
  std::unique_lock<std::mutex> lock(mMutex);
  // Runs under mMutex, so Terminate must not call back into the manager on this thread. The wait
  // below frees the lock, which lets Release finish.
  for (const auto& work : mWork) work->Terminate();
  mRemoved.wait(lock, [this] { return mHeld == 0; });
}

size_t BlockingConnectionsManager::GetWorkCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHeld;
}

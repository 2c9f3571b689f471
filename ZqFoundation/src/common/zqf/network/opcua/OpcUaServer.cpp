/*
 * Carries the OPC UA protocol over TCP with Boost.Asio, on the thread that calls Iterate. Accepted
 * sockets become Connections; each passes received bytes to its Channel, writes what the channel
 * answers and reads again only when that is written. Connections share one ServerCore, which holds
 * the address space and the sessions. Admission is limited per peer address and in total, and a
 * full server can close an older connection for a newcomer. Startup must come before Iterate has
 * any effect, and Shutdown ends the connections but keeps the address space.
 */
#include <zqf/network/opcua/OpcUaServer.h>

#include <zqf/log/ZqLog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <stdexcept>

namespace OpcUa {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A steady clock, so setting the system time neither expires connections and sessions nor keeps
// them alive. Its values mean nothing as a date.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Server::Impl {
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket s, ServerCore& core) : socket(std::move(s)), channel(core, NowMs()) {
      boost::system::error_code ignored;
      // Kept because the address can no longer be asked for once the socket is closed, and Admit
      // and MakeRoom compare it. On error it stays an unspecified address.
      peer = socket.remote_endpoint(ignored).address();
    }

    void Read() {
      // The handler owns a reference, so the connection and its buffer outlive the pending read
      // even after the list has dropped it.
      auto self = shared_from_this();
      socket.async_read_some(asio::buffer(buffer), [self](const boost::system::error_code& error, std::size_t count) {
        if (error) return self->Close();
        self->channel.Receive(self->buffer.data(), count, NowMs());
        self->Flush();
      });
    }

    // Writes what the channel has to send; reading goes on only when all is written, so a
    // client that does not read cannot make answers pile up.
    void Flush() {
      // Iterate may call in while a write is pending. Replacing writeBuffer then would pull the
      // bytes from under that write; its handler calls Flush again and picks up the rest.
      if (writing || done) return;
      writeBuffer = channel.TakeOutput();
      if (writeBuffer.empty()) {
        // Tested only with nothing left to send, so a final error message reaches the socket
        // before it is closed.
        if (channel.Closed()) return Close();
        return Read();
      }
      writing = true;
      auto self = shared_from_this();
      asio::async_write(socket, asio::buffer(writeBuffer), [self](const boost::system::error_code& error, std::size_t) {
        self->writing = false;
        if (error) return self->Close();
        self->Flush();
      });
    }

    void Close() {
      // Several paths end here, among them the handlers that the closing itself cancels, so a
      // second call does nothing.
      if (done) return;
      done = true;
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }

    tcp::socket socket;
    asio::ip::address peer;
    Channel channel;
    std::array<uint8_t, 65536> buffer{};
    std::vector<uint8_t> writeBuffer;
    bool writing = false;
    bool done = false;
  };

  Impl(ServerDescription description, ServerLimits limits) : core(std::move(description), limits) {}

  void Accept() {
    acceptor->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      if (error) {
        // An aborted accept means that Shutdown closed the acceptor. After other errors, such as a
        // peer gone before it was accepted, the server goes on listening.
        if (error != asio::error::operation_aborted && acceptor && acceptor->is_open()) Accept();
        return;
      }
      // Removes finished connections first; otherwise they would still count towards
      // maxConnections in Admit.
      Prune();
      if (!Admit(socket)) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        auto connection = std::make_shared<Connection>(std::move(socket), core);
        connections.push_back(connection);
        connection->Read();
      }
      Accept();
    });
  }

  // Whether the socket's peer may hold one more connection, and a place for it.
  bool Admit(const tcp::socket& socket) {
    boost::system::error_code error;
    const asio::ip::address peer = socket.remote_endpoint(error).address();
    if (error) return false;
    const ServerLimits& limits = core.Limits();
    std::size_t held = 0;
    std::size_t beforeHello = 0;
    for (const auto& connection : connections) {
      if (connection->done || connection->peer != peer) continue;
      ++held;
      if (!connection->channel.HelloDone()) ++beforeHello;
    }
    // The limits per address come first, so a peer at its own limit is refused before another
    // connection would be closed for it. MakeRoom runs only when the list is full.
    if (held >= limits.maxConnectionsPerPeer || beforeHello >= limits.maxConnectionsBeforeHelloPerPeer) return false;
    return connections.size() < limits.maxConnections || MakeRoom(held);
  }

  // With every place taken: the oldest connection that has not sent its Hello gives its place up;
  // else one of the peer address that holds the most, if it holds at least two more than the
  // newcomer's (`newcomerHeld`), its oldest that has opened no session, or else its oldest. False
  // when none gives way.
  bool MakeRoom(std::size_t newcomerHeld) {
    // New connections are added at the back of the list, so the first match is the oldest.
    auto victim = std::find_if(connections.begin(), connections.end(), [](const auto& connection) {
      return !connection->done && !connection->channel.HelloDone();
    });
    if (victim == connections.end()) {
      std::map<asio::ip::address, std::size_t> held;
      std::size_t most = 0;
      for (const auto& connection : connections) {
        if (!connection->done) most = std::max(most, ++held[connection->peer]);
      }
      // The gap of two keeps peers from trading places in turn. With 5 held by the largest and 4
      // by the newcomer, 5 < 6 refuses; with 3 it goes ahead and both end with 4.
      if (most < newcomerHeld + 2) return false;
      const auto ofTheMost = [&](const std::shared_ptr<Connection>& connection) {
        return !connection->done && held[connection->peer] == most;
      };
      victim = std::find_if(connections.begin(), connections.end(), [&](const auto& connection) {
        return ofTheMost(connection) && !connection->channel.SessionOpened();
      });
      if (victim == connections.end()) victim = std::find_if(connections.begin(), connections.end(), ofTheMost);
      if (victim == connections.end()) return false;
    }
    (*victim)->Close();
    connections.erase(victim);
    return true;
  }

  void Prune() {
    connections.remove_if([](const std::shared_ptr<Connection>& c) { return c->done; });
  }

  // Declared first and so destroyed last: the channels in `connections` refer to it, and sockets
  // and acceptor need `io`. Keep this order.
  ServerCore core;
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::list<std::shared_ptr<Connection>> connections;
};

Server::Server(ServerDescription description, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(description), limits)) {}

Server::~Server() { Shutdown(); }

AddressSpace& Server::Nodes() { return impl_->core.Nodes(); }

void Server::Startup(uint16_t port, const std::string& address) {
  // A second Startup replaces the first. It is harmless on a server that is not listening.
  Shutdown();
  try {
    // Built in a local and handed over only when it listens, so after a failure IsListening()
    // stays false. An address that cannot be parsed ends in the same exception.
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    impl_->acceptor = std::move(acceptor);
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error("Could not listen on port " + std::to_string(port) + ": " + error.code().message());
  }
  impl_->io.restart();
  impl_->Accept();
}

void Server::Iterate(std::chrono::milliseconds maxWait) {
  if (!impl_->acceptor) return;
  // A context that ran out of work is stopped, and run_for would return at once until it is
  // restarted.
  if (impl_->io.stopped()) impl_->io.restart();
  impl_->io.run_for(maxWait);
  const int64_t now = NowMs();
  for (const auto& connection : impl_->connections) {
    if (connection->done) continue;
    connection->channel.Tick(now);
    // Tick can end a channel while its read is still pending, so the error has to be flushed from
    // here. Flush may close the connection but does not remove it from the list, so the loop stays
    // valid.
    if (connection->channel.Closed()) connection->Flush();
  }
  impl_->Prune();
  impl_->core.ExpireSessions(now);
}

void Server::Shutdown() {
  if (!impl_->acceptor) return;
  boost::system::error_code ignored;
  impl_->acceptor->close(ignored);
  for (const auto& connection : impl_->connections) connection->Close();
  // Lets the handlers see their ends, then drops them.
  impl_->io.restart();
  impl_->io.poll();
  impl_->connections.clear();
  // Reset after the handlers have run, since they test this pointer. IsListening and Port go by it
  // as well.
  impl_->acceptor.reset();
  impl_->io.restart();
  impl_->io.poll();
}

bool Server::IsListening() const { return impl_->acceptor != nullptr; }

// Asks the socket and not the caller's argument, so after Startup with port 0 it gives the port
// the system chose.
uint16_t Server::Port() const { return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0; }

std::size_t Server::ConnectionCount() const {
  std::size_t count = 0;
  // Closed connections stay in the list until the next Prune and are not counted.
  for (const auto& connection : impl_->connections) count += connection->done ? 0 : 1;
  return count;
}

}  // namespace OpcUa

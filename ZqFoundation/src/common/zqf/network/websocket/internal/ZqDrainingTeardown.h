#pragma once

// The end of a websocket's TCP connection after its close frame: the sending side is shut, what
// the peer still sends is read and dropped until it closes its side, sends nothing for the quiet
// time or the drain time has passed, then the socket is closed. A peer still sending when its message is refused (too
// big, malformed) thereby reads the close frame: a socket closed with unread bytes would be reset, and the reset drops
// the close frame on its way. Private to the network families: it brings Boost.Asio.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

namespace Websocket {

// How long the peer's bytes are read after the close frame at most, and how long the peer may
// send nothing meanwhile. A peer still sending a large message takes its time to reach the
// close frame: a busy client sending several at once took 7 s for the last of 60 of 29 MB.
constexpr std::chrono::milliseconds kTeardownDrainTime{10000};
constexpr std::chrono::milliseconds kTeardownQuietTime{2000};

// As boost::beast::websocket::teardown, with the drain bounded by kTeardownDrainTime and
// kTeardownQuietTime.
void DrainingTeardown(boost::beast::role_type role, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error);

namespace detail {

// The state of one asynchronous teardown: the handler, the drain's buffer and its deadline.
// Every step runs on the handler's executor (the connection's strand), so that the timer and
// the reads never touch the socket at once.
template <typename Handler>
class DrainingTeardownOperation : public std::enable_shared_from_this<DrainingTeardownOperation<Handler>> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  DrainingTeardownOperation(boost::beast::role_type role, Socket& socket, Handler handler)
      : mRole(role), mSocket(socket), mHandler(std::move(handler)), mTimer(socket.get_executor()) {}

  void Start() {
    auto self = this->shared_from_this();
    boost::system::error_code error;
    if (mRole == boost::beast::role_type::server) mSocket.shutdown(Socket::shutdown_send, error);
    if (error) {
      // Never complete inside the initiating call.
      boost::asio::post(Executor(), [self, error] { self->Complete(error); });
      return;
    }
    mEnd = std::chrono::steady_clock::now() + kTeardownDrainTime;
    Watch();
    Drain();
  }

 private:
  auto Executor() const { return boost::asio::get_associated_executor(mHandler, mSocket.get_executor()); }

  // Every quiet time (or at the end of the drain time): the drain ends unless bytes came since.
  void Watch() {
    auto self = this->shared_from_this();
    mTimer.expires_at(std::min(mEnd, std::chrono::steady_clock::now() + kTeardownQuietTime));
    mTimer.async_wait(boost::asio::bind_executor(Executor(), [self](const boost::system::error_code& waited) {
      if (waited || self->mDone) return;
      if (self->mDrained && std::chrono::steady_clock::now() < self->mEnd) {
        self->mDrained = false;
        return self->Watch();
      }
      self->mTimedOut = true;
      boost::system::error_code ignored;
      self->mSocket.cancel(ignored);
    }));
  }

  void Drain() {
    auto self = this->shared_from_this();
    mSocket.async_read_some(
        boost::asio::buffer(mBuffer),
        boost::asio::bind_executor(Executor(), [self](const boost::system::error_code& error, std::size_t) {
          if (!error && !self->mTimedOut) {
            self->mDrained = true;
            return self->Drain();
          }
          self->Finish(error);
        }));
  }

  // The peer closed its side (end of stream), the drain time passed or the socket failed.
  void Finish(boost::system::error_code error) {
    mTimer.cancel();
    if (error == boost::asio::error::eof || mTimedOut) error = {};
    if (!error && mRole == boost::beast::role_type::client) mSocket.shutdown(Socket::shutdown_send, error);
    if (!error) mSocket.close(error);
    Complete(error);
  }

  void Complete(const boost::system::error_code& error) {
    mDone = true;
    Handler handler = std::move(mHandler);
    handler(error);
  }

  boost::beast::role_type mRole;
  Socket& mSocket;
  Handler mHandler;
  boost::asio::steady_timer mTimer;
  std::array<char, 65536> mBuffer;
  std::chrono::steady_clock::time_point mEnd;
  bool mDrained = false;  // bytes came since the last watch
  bool mTimedOut = false;
  bool mDone = false;
};

}  // namespace detail

template <typename Handler>
void AsyncDrainingTeardown(boost::beast::role_type role, boost::asio::ip::tcp::socket& socket, Handler&& handler) {
  using Operation = detail::DrainingTeardownOperation<std::decay_t<Handler>>;
  std::make_shared<Operation>(role, socket, std::forward<Handler>(handler))->Start();
}

}  // namespace Websocket

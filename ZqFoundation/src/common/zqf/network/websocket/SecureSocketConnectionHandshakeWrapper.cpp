/*
 * Runs a TLS handshake on a socket and hands the stream to one callback or the error to another.
 * With a time-out set, the timer, the handshake's completion and Abort's work run on one strand,
 * so they share mDone and mStream without a lock. The time-out and Abort just close the socket;
 * the result still arrives through OnHandshake. The handlers hold a shared_ptr to the wrapper,
 * which therefore has to be owned by one.
 */
#include "zqf/network/websocket/internal/SecureSocketConnectionHandshakeWrapper.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <utility>

SecureSocketConnectionHandshakeWrapper::SecureSocketConnectionHandshakeWrapper(Websocket::TcpSocket&& socket,
                                                                               boost::asio::ssl::context& context)
    : mStream(std::make_shared<Websocket::TlsStream>(std::move(socket), context)),
      mStrand(boost::asio::make_strand(mStream->get_executor())) {}

void SecureSocketConnectionHandshakeWrapper::Handshake(boost::asio::ssl::stream_base::handshake_type type,
                                                       Callback callback, ErrorCallback onError) {
  std::function<void(const boost::system::error_code&)> completion =
      [self = shared_from_this(), callback = std::move(callback), onError = std::move(onError)](
          const boost::system::error_code& error) { self->OnHandshake(error, callback, onError); };
  // One handshake operation for both cases: the completion runs on the stream's own executor, as
  // an unbound handler would, or on the strand of the time-out.
  if (mTimeout.count() <= 0) {
    mStream->async_handshake(type, boost::asio::bind_executor(mStream->get_executor(), std::move(completion)));
    return;
  }
  mTimer.emplace(mStrand);
  // The timer is armed on the strand before the handshake starts, so OnTimeout cannot run
  // alongside either step.
  boost::asio::dispatch(mStrand, [self = shared_from_this(), type, completion = std::move(completion)]() mutable {
    self->mTimer->expires_after(self->mTimeout);
    self->mTimer->async_wait([self](const boost::system::error_code& error) { self->OnTimeout(error); });
    self->mStream->async_handshake(
        type, boost::asio::bind_executor(boost::asio::any_io_executor(self->mStrand), std::move(completion)));
  });
}

void SecureSocketConnectionHandshakeWrapper::OnTimeout(const boost::system::error_code& error) {
  // The error is set when the timer was cancelled. A timer that had already expired cannot be
  // recalled, so mDone catches a handler that runs after the handshake.
  if (error || mDone || !mStream) return;
  ZqPrintWarning("TLS handshake not finished within %lld ms. Closing socket.",
                 static_cast<long long>(mTimeout.count()));
  boost::system::error_code ignored;
  mStream->lowest_layer().close(ignored);
}

void SecureSocketConnectionHandshakeWrapper::Abort() {
  // The handshake's steps run on the strand of its time-out, and so does this.
  if (mTimeout.count() <= 0) return;
  // Posted, so the socket may still be open when Abort returns.
  boost::asio::post(mStrand, [self = shared_from_this()] {
    if (self->mDone || !self->mStream) return;
    boost::system::error_code ignored;
    self->mStream->lowest_layer().close(ignored);
  });
}

void SecureSocketConnectionHandshakeWrapper::OnHandshake(const boost::system::error_code& error,
                                                         const Callback& callback, const ErrorCallback& onError) {
  mDone = true;
  if (mTimer) mTimer->cancel();
  if (error) {
    ZqPrintError("Got error on handshake: %s", error.message().c_str());
    mStream.reset();
    if (onError) onError(error);
    return;
  }
  try {
    // The wrapper gives its stream away here. A standard exception from the callback ends as a log
    // line, and onError is not called for it.
    callback(std::move(mStream));
  } catch (const std::exception& e) {
    ZqPrintError("%s got error on handshake: %s", __PRETTY_FUNCTION__, e.what());
  }
}

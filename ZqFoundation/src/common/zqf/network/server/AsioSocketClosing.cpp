/*
 * Ends server connections: a plain TCP socket at once, a TLS stream by its closing handshake under
 * a time limit. For TLS, Shutdown makes a shared wrapper and starts it on a strand, where
 * async_shutdown and a timer then run side by side. Their handlers share mTimerPending: whichever
 * runs first clears it, and the other then does nothing. The handlers hold the wrapper, and so the
 * stream, until both have run.
 */
#include "zqf/network/server/internal/AsioSocketClosing.h"

#include <zqf/log/ZqLog.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <exception>
#include <utility>

void RegularAsioSocketConnectionWrapper::ForceCloseSocket(std::shared_ptr<Websocket::TcpSocket> socket) {
  constexpr const char* kName =
      "static void "
      "RegularAsioSocketConnectionWrapper::ForceCloseSocket(std::shared_ptr<AsioHttpConnectionFactory::SocketType>)";
  try {
    boost::system::error_code error;
    socket->shutdown(Websocket::TcpSocket::shutdown_both, error);
    // A peer that has already gone gives not_connected, an ordinary end that is not logged. After
    // a failed shutdown close() is skipped; the socket's destructor closes it when the last shared
    // pointer goes.
    if (error) {
      if (error != boost::asio::error::not_connected) {
        ZqPrintError("%s got unexpected error while closing connection: %s", kName, error.message().c_str());
      }
      return;
    }
    socket->close(error);
    if (error) ZqPrintError("%s got unexpected error while closing connection: %s", kName, error.message().c_str());
  } catch (const std::exception& e) {
    ZqPrintError("%s got unexpected error while closing connection: %s", kName, e.what());
  }
}

namespace {

constexpr const char* kTimerName =
    "void SecureSocketConnectionShutdownWrapper::OnShutdownTimer(boost::system::error_code)";
constexpr const char* kForceCloseName = "void SecureSocketConnectionShutdownWrapper::ForceCloseSocket()";

}  // namespace

void SecureSocketConnectionShutdownWrapper::Shutdown(std::shared_ptr<Websocket::TlsStream> stream) {
  auto wrapper = std::make_shared<SecureSocketConnectionShutdownWrapper>(std::move(stream));
  // The lambda holds the only lasting reference to the wrapper until Start has passed it on to its
  // handlers.
  boost::asio::dispatch(wrapper->mStrand, [wrapper] { wrapper->Start(); });
}

// The strand comes from mStream, since the parameter has been moved from by then. This needs the
// stream declared before the strand, and the strand before the timer.
SecureSocketConnectionShutdownWrapper::SecureSocketConnectionShutdownWrapper(
    std::shared_ptr<Websocket::TlsStream> stream)
    : mStream(std::move(stream)), mStrand(boost::asio::make_strand(mStream->get_executor())), mTimer(mStrand) {}

void SecureSocketConnectionShutdownWrapper::Start() {
  auto self = shared_from_this();
  mStream->async_shutdown(
      boost::asio::bind_executor(mStrand, [self](const boost::system::error_code& error) { self->OnShutdown(error); }));
  mTimer.expires_after(kShutdownTimeout);
  mTimerPending = true;
  mTimer.async_wait([self](const boost::system::error_code& error) { self->OnShutdownTimer(error); });
}

void SecureSocketConnectionShutdownWrapper::OnShutdown(boost::system::error_code error) {
  try {
    // The timer came first: it has closed the socket.
    if (!mTimerPending) return;
    // Cleared before the cancel, because a timer that has just expired may have its handler queued
    // already, and cancel() cannot call that back. The handler then finds the flag down and
    // returns.
    mTimerPending = false;
    mTimer.cancel();
    // A peer that drops the TCP connection instead of answering gives eof or stream_truncated;
    // both count as a finished shutdown.
    if (!error) {
      ZqPrintMessage("Successful shutdown of secure HTTP connection.");
    } else if (error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated) {
      ZqPrintMessage("Shutdown initiated from server side completed.");
    } else {
      ZqPrintError("Got error shutting down ssl socket: %s", error.message().c_str());
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s",
                 "void SecureSocketConnectionShutdownWrapper::OnShutdown(boost::system::error_code)", e.what());
  }
}

void SecureSocketConnectionShutdownWrapper::OnShutdownTimer(boost::system::error_code error) {
  try {
    if (error == boost::asio::error::operation_aborted || !mTimerPending) return;
    mTimerPending = false;
    if (error) {
      ZqPrintError("%s got error: %s. Closing socket.", kTimerName, error.message().c_str());
    } else {
      ZqPrintWarning("%s: No reply to closing handshake. Closing socket.", kTimerName);
    }
    ForceCloseSocket();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", kTimerName, e.what());
  }
}

void SecureSocketConnectionShutdownWrapper::ForceCloseSocket() {
  // Works on the TCP socket below TLS, as the peer has not answered at the TLS level. Closing it
  // makes the pending async_shutdown complete, which releases the last reference to the wrapper.
  auto& socket = mStream->lowest_layer();
  boost::system::error_code error;
  socket.shutdown(Websocket::TcpSocket::shutdown_both, error);
  if (error == boost::asio::error::not_connected) {
    ZqPrintMessage("%s: socket closed by client", kForceCloseName);
  } else if (error) {
    ZqPrintError("%s got unexpected error while closing connection: %s", kForceCloseName, error.message().c_str());
  }
  socket.close(error);
  if (error) {
    ZqPrintError("%s got unexpected error while closing connection: %s", kForceCloseName, error.message().c_str());
  }
}

#pragma once

// The asynchronous websocket connection over an upgraded stream, on Boost.Beast's websocket
// stream (framing, masking, control frames and the closing handshake are the library's). The
// server's upgrade and the clients' connects make it; both instances (plain TCP, TLS) behave
// the same. Private to the network families: it brings Boost.Asio and Boost.Beast.

#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/websocket/WebsocketOperationQueue.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/network/websocket/ZqWebSocket.h>

#include "zqf/network/websocket/internal/AsioWebsocketErrorCode.h"
#include "zqf/network/websocket/internal/ZqAsioWebsocketTimer.h"
#include "zqf/network/websocket/internal/ZqFileSendingSocket.h"
#include "zqf/network/websocket/internal/ZqWebSocketReadBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Websocket {

using TcpSocket = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<TcpSocket>;

// The websocket stream's next layer over a connection's stream: a plain socket is the layer that
// can send bodies from files; a TLS stream is used as it is.
template <typename Stream>
struct WebsocketNextLayer {
  using type = Stream&;
};
template <>
struct WebsocketNextLayer<TcpSocket> {
  using type = ZqFileSendingSocket;
};

// Every public operation returns at once; the connection's own steps and the library's
// completions run one at a time on a strand of the socket's I/O context (an operation called on
// a thread of that context runs its step there and then when the strand is free), and the
// session's callbacks are posted to that context, one job per event (not serialised), or called
// in place when the session says its calls return at once. Reads, writes (with
// the close frame) and pings each have a queue of their own. Time-outs: the read time-out
// (default 5 s, of the peer's silence: bytes still coming move it on) and a fixed 5 s per write
// only report OnTimeout; the closing handshake gets 1 s,
// then the socket is shut. Writes are bounded: a write that would put more than the write-queue
// limit (default 64 MiB) behind a peer that does not read closes the connection with 1008
// instead. Each message read reaches the session in a block of its own, read into once
// (ZqWebSocketReadBuffer). Counted in AsioGlobalTcpConnectionStats from construction to
// destruction. Always held by std::shared_ptr; pending operations and callback jobs hold it too.
template <typename Stream>
class ZqAsioWebsocketConnection final : public ZqAsyncWebsocketConnection,
                                        public std::enable_shared_from_this<ZqAsioWebsocketConnection<Stream>> {
 public:
  using WebsocketStream = boost::beast::websocket::stream<typename WebsocketNextLayer<Stream>::type>;

  static constexpr std::chrono::nanoseconds kDefaultReadTimeout = std::chrono::seconds(5);
  static constexpr std::chrono::nanoseconds kWriteTimeout = std::chrono::seconds(5);
  static constexpr std::chrono::nanoseconds kCloseTimeout = std::chrono::seconds(1);
  static constexpr uint64_t kDefaultWriteQueueLimitBytes = uint64_t{64} << 20;

  // `websocket` works on `*socket` and is past its handshake. Starts nothing. `counted` is the
  // socket's place in the connection tallies when another object served it before (the HTTP
  // connection it was upgraded from); without it the connection counts itself.
  ZqAsioWebsocketConnection(std::shared_ptr<Stream> socket, std::shared_ptr<WebsocketStream> websocket,
                            std::shared_ptr<AsioCountedConnection> counted = nullptr);
  ~ZqAsioWebsocketConnection() override;
  ZqAsioWebsocketConnection(const ZqAsioWebsocketConnection&) = delete;
  ZqAsioWebsocketConnection& operator=(const ZqAsioWebsocketConnection&) = delete;

  // Installs the session and reports OnAccept without error. Called once, before the rest.
  void Run(std::shared_ptr<WebsocketSession> session);

  // The peer's IP address as text; throws boost::system::system_error "remote_endpoint" when it
  // could not be read.
  std::string GetRemoteAddress() const;

  std::function<zqf::Observable<bool>(const std::string&)> GetWriteStringFunction() override;
  std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)> GetWriteBinaryFunction() override;
  std::function<void()> GetCloseFunction() override;
  std::weak_ptr<ZqAsyncWebsocketConnection> GetHandle() override { return this->weak_from_this(); }
  void Read() override;
  zqf::Observable<bool> WriteString(const std::string& text) override;
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) override;
  // Sends the messages in order, one after the other on the strand, as one write of the queue;
  // the flag turns true once the last has been written or one has failed. Without `done` the
  // session hears OnWrite once then; with it, `done` runs instead, on the strand, with the
  // failure (or none) — a write that is dropped (closing, over the limit) runs neither. Throws
  // std::invalid_argument for no messages or an empty one.
  using WriteDone = std::function<void(const boost::system::error_code&)>;
  zqf::Observable<bool> WriteBinaryMessages(std::vector<ZqWebSocketMessageParts> messages, WriteDone done = {});
  void SendPing() override;
  void Close() override;
  bool IsOpen() const override;
  void SetReadTimeout(int milliseconds) override;

  // Bytes of written and waiting messages beyond which a further write closes the connection
  // with 1008 (a single message alone always goes). Any thread.
  void SetWriteQueueLimit(uint64_t bytes) { mWriteQueueLimit.store(bytes); }
  // Bytes of the messages queued or being written.
  uint64_t GetQueuedWriteBytes() const { return mQueuedWriteBytes.load(); }

  // A server's connection over a plain socket whose messages are not compressed: a message body
  // that lies in a file (ZqFileRegionDataBlock) goes out from the file, never read into memory.
  // Elsewhere such a body is read (Data()), and one that cannot be read fails its write. Before
  // the first write.
  void SendFileBodies() { mSendsFileBodies = std::is_same_v<Stream, TcpSocket>; }
  bool SendsFileBodies() const { return mSendsFileBodies; }

  // Shuts the socket at once, without closing handshake, and reports OnClose. Marks the close
  // as requested; false (and nothing done) when a close had been requested before. Any thread.
  bool ForceClose();
  void CloseWith(uint16_t code, const std::string& reason) override;

  // Until SetAuthenticated: messages are read up to `messageLimit` bytes (a longer one closes
  // the connection with 1009), and `authenticated` waits to run once then (on the caller's
  // thread). Before Run.
  void AwaitAuthentication(uint64_t messageLimit, std::function<void()> authenticated);
  void SetAuthenticated() override;

  // Keeps one read ahead of those requested: the next message is read as soon as the one
  // before has been reported, so that a Read finds it under way or done (an authenticating
  // connection reads ahead once authenticated). Read's reports stay one per Read, in order, save
  // the one read ahead. Before Run.
  void SetReadAhead() { mReadAhead = true; }

  // Runs `operation` with the connection's TCP socket on the strand (and waits for it): the
  // one safe way to touch socket options from another thread. Throws what `operation` throws,
  // and ZqTcpConnectionClosedException when the I/O context no longer runs.
  void WithSocket(const std::function<void(TcpSocket&)>& operation);

 private:
  using Self = ZqAsioWebsocketConnection<Stream>;

  void ReadInternal(std::chrono::nanoseconds timeout);
  void StartRead(std::chrono::nanoseconds timeout);
  // With read-ahead: starts the read that is due, if any (on the strand).
  void StartDueRead();
  // A read has ended (on the strand); `more` when further reads may start.
  void ReadEnded(bool more);
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  // The read time-out of the pending read, from now; its expiry runs OnReadTimer on the strand.
  void ArmReadTimer();
  // The pending read `read` has waited its time-out: reported unless the peer's bytes came.
  void OnReadTimer(uint64_t read);
  // A text write (no messages) or binary messages.
  void WriteInternal(std::string text, std::vector<ZqWebSocketMessageParts> messages,
                     std::shared_ptr<std::atomic<bool>> written, WriteDone done);
  void StartWrite(std::string text, std::vector<ZqWebSocketMessageParts> messages,
                  std::shared_ptr<std::atomic<bool>> written, WriteDone done);
  void WriteNextMessage(std::shared_ptr<std::atomic<bool>> written);
  void OnWrite(const boost::system::error_code& error, std::size_t bytes, uint64_t size,
               std::shared_ptr<std::atomic<bool>> written);
  void SendPingInternal();
  void OnPing(const boost::system::error_code& error);
  void CloseInternal(boost::beast::websocket::close_reason reason);
  void OnClose(const boost::system::error_code& error);
  void OnCloseTimer(const boost::system::error_code& error);
  void OnTimeout();
  void OnControl(boost::beast::websocket::frame_type kind);
  void ForceCloseSocket();
  // The connection has ended: no time-out is due any more.
  void EndTimers();

  std::shared_ptr<WebsocketSession> GetSession();
  // Posts one job that calls `call` with the session and this connection (`writeReport`: the
  // report of a write, which the session may take in place).
  void Dispatch(std::function<void(WebsocketSession&, ZqAsyncWebsocketConnection*)> call, bool writeReport = false);
  // Runs `step` on the strand: at once on a thread of the context that finds the strand free,
  // otherwise posted.
  void PostStep(std::function<void()> step);

  // Let go first by the destructor: the connection leaves the tallies before the unauthenticated
  // entry that it holds until its client has authenticated, so that meanwhile it counts for less
  // against the servers' connection limit, never for more.
  std::shared_ptr<AsioCountedConnection> mCounted;
  std::shared_ptr<Stream> mSocket;
  std::shared_ptr<WebsocketStream> mWebsocket;
  // On the context's own executor type: Beast 1.74 keeps work on the executor of a saved
  // handler in the older executor style, which a strand over any_io_executor does not offer.
  boost::asio::strand<boost::asio::io_context::executor_type> mStrand;
  ZqWebSocketReadBuffer mReadBuffer;

  std::mutex mSessionMutex;
  std::shared_ptr<WebsocketSession> mSession;

  std::string mTextWriteBuffer;
  // The binary messages of the running write and the index of the next to go (on the strand).
  std::vector<ZqWebSocketMessageParts> mBinaryWriteBuffers;
  size_t mNextBinaryWrite = 0;
  WriteDone mWriteDone;  // of the running write, if it has one
  WebsocketOperationQueue mWriteQueue;
  std::chrono::steady_clock::time_point mLastWriteQueueWarning{};
  WebsocketOperationQueue mPingQueue;
  WebsocketOperationQueue mReadQueue;

  // Reads with read-ahead: requested by Read, started on the strand, at most mReadsAhead more
  // started than requested.
  bool mReadAhead = false;
  std::mutex mReadAheadMutex;
  uint64_t mReadsRequested = 0;
  uint64_t mReadsStarted = 0;
  uint64_t mReadsAhead = 1;
  bool mReadInFlight = false;
  bool mReadStartPosted = false;
  bool mReadsEnded = false;

  std::shared_ptr<ZqAsioWebsocketTimer> mReadTimer;
  // The reads started, whether the last is pending, its time-out, and how much of its message
  // the buffer held when its timer was last armed (on the strand).
  uint64_t mRead = 0;
  bool mReadPending = false;
  std::chrono::nanoseconds mPendingReadTimeout{0};
  std::size_t mReadAtCheck = 0;
  mutable std::mutex mTimeoutMutex;
  std::chrono::nanoseconds mReadTimeout = kDefaultReadTimeout;
  std::shared_ptr<ZqAsioWebsocketTimer> mWriteTimer;

  bool mSendsFileBodies = false;
  std::atomic<uint64_t> mWriteQueueLimit{kDefaultWriteQueueLimitBytes};
  std::atomic<uint64_t> mQueuedWriteBytes{0};

  std::mutex mAuthenticationMutex;
  bool mAwaitingAuthentication = false;
  std::function<void()> mAuthenticated;
  // The message limit once the client has authenticated (on the strand).
  std::size_t mAuthenticatedMessageLimit = 0;

  std::atomic<bool> mCloseRequested{false};
  std::atomic<bool> mOpen{false};
  boost::asio::steady_timer mCloseTimer;

  // Read once at construction: the socket is closed on the strand later.
  std::string mRemoteAddress;
  boost::system::error_code mRemoteAddressError;
};

extern template class ZqAsioWebsocketConnection<TcpSocket>;
extern template class ZqAsioWebsocketConnection<TlsStream>;

}  // namespace Websocket

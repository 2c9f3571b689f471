#pragma once

#include <zqf/network/wsclient/ZqWebSocketClient.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455MessageHeader.h>
#include <zqf/thread/ZqWaitCondition.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ITcpSocket;

// The blocking websocket client (RFC 6455, version 13, "ws://" only) over a TCP socket of its
// own. It owns no thread: one thread reads with ReadData, any thread writes; the reader answers
// pings and sends a ping of its own after a silence (see ReadData). Messages are single frames
// from this side, fragmented ones are reassembled; incoming messages are bounded by
// kMaxMessageBytes (a longer one is answered with close code 1009 and ends the connection).
// The socket's time-outs for each wait are 5 s after Connect.
//
// Errors: handshake failures are std::runtime_error; failures of the connection are the
// ZqTcpConnectionException kinds: closed (the peer closed, a protocol violation, repeated
// write time-outs; the socket is then closed), timed out (a write time-out before the first byte
// of a frame; "Ping timed out") and cancelled (Cancel of the socket from another thread).
// A client is not reconnected: make a new one.
class ZqWebSocketRFC6455Client : public ZqWebSocketClient {
 public:
  static constexpr uint64_t kMaxMessageBytes = uint64_t{64} << 20;
  // How long an automatic ping waits for its pong.
  static constexpr std::chrono::milliseconds kDefaultPingTimeout{5000};
  // The socket's bound of each wait from Connect on.
  static constexpr int kSocketTimeoutMs = 5000;

  struct Options {
    // How long an automatic ping waits for its pong.
    std::chrono::milliseconds pingTimeout = kDefaultPingTimeout;
    // Attempts to resolve the host, and the pause before each further one.
    int resolveAttempts = 10;
    std::chrono::milliseconds resolvePause{1000};
  };

  // `url`: "ws://host[:port][/path]" (port 80 and path "/" when absent). A given socket makes
  // Connect refuse. Throws std::runtime_error "url does not start with ws:// as websockets
  // should".
  ZqWebSocketRFC6455Client(std::string url, std::shared_ptr<ITcpSocket> socket);
  ZqWebSocketRFC6455Client(std::string url, std::shared_ptr<ITcpSocket> socket, Options options);
  // Sends nothing; the socket's destructor ends the TCP connection.
  ~ZqWebSocketRFC6455Client() override;
  ZqWebSocketRFC6455Client(const ZqWebSocketRFC6455Client&) = delete;
  ZqWebSocketRFC6455Client& operator=(const ZqWebSocketRFC6455Client&) = delete;

  // Closing handshake with status 1000: sends the close frame, lets a running ReadData end
  // (cancelling its wait when it has not ended after 500 ms), then reads up to the server's
  // close frame for at most 500 ms and closes the socket. Throws std::runtime_error "Close
  // already called" on a client that never connected; returns at once on a closed socket.
  void Close() override;
  bool IsOpen() override;
  // One frame each; the flag is already true when the call returns.
  zqf::Observable<bool> WriteString(const std::string& text) override;
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) override;
  // The next whole text or binary message. With a positive time-out, empty after that many
  // milliseconds of silence; the (ping time-out + time-out - 1) / time-out-th silence in a row
  // sends a ping. With 0 or less it reads on through silences of 5 s, pinging after the first.
  // Throws ZqTcpConnectionTimeoutException "Ping timed out" when a ping has waited longer than
  // the ping time-out, ZqTcpConnectionClosedException "WebSocket closed by server" when the
  // server closed (after answering it), "Data is not valid UTF-8", and the texts of the frame
  // reader's checks.
  std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds) override;
  // Resolves the host (by default up to 10 attempts, 1 s apart), connects and makes the opening handshake.
  // Throws std::runtime_error "Connect already called", "could not resolve <host>", "Websocket
  // handshake refused: <status line>", "http_upgrade: missing required headers", "Websocket
  // handshake is wrong", and the socket's failures.
  void Connect() override;
  void SendPing() override;

  // An automatic ping has waited longer than the ping time-out.
  bool PingHasTimedOut() const;
  // The socket after Connect (empty before): Cancel on it ends every wait at once.
  std::shared_ptr<ITcpSocket> GetSocket() const;
  const std::string& GetUrl() const { return mUrl; }

  // The Sec-WebSocket-Accept value for a key: Base64 of the SHA-1 of the key and the GUID of
  // RFC 6455.
  static std::string CalculateResponse(const std::string& key);

 private:
  using Writer = std::function<void(ZqWebSocketRFC6455MessageHeaderWrite&)>;

  std::shared_ptr<ITcpSocket> RequireSocket() const;
  void WriteWithRetriesOnTimeoutInInvalidState(const Writer& writer, int attempts);
  void WriteFrame(ZqWebSocketRFC6455MessageHeaderWrite& frame, int opcode, const void* payload, uint64_t length,
                  const char* name);
  void SendPong();
  // One close frame with the status (0: without status), a single attempt, under the write lock.
  void SendClose(uint16_t status, const std::string& reason);

  std::mutex mWriteMutex;
  // Steady-clock nanoseconds of the last automatic ping; the reader writes them.
  std::atomic<int64_t> mLastPingTime{0};
  std::atomic<bool> mPingOutstanding{false};
  mutable std::mutex mSocketMutex;
  std::shared_ptr<ITcpSocket> mSocket;
  int64_t mTimeoutCount = 0;
  ZqWebSocketRFC6455MessageHeaderRead mReader{kMaxMessageBytes};
  ZqWaitCondition mReaderGuard;
  std::atomic<bool> mClosing{false};
  const std::string mUrl;
  const Options mOptions;
};

/*
 * A blocking websocket client over a plain TCP socket that does its own RFC 6455 handshake and
 * framing. Connect resolves the host, sends the upgrade request and checks the answer; after that,
 * frames are written under one write mutex, while a single reader at a time takes them from the
 * socket in ReadData. ReadData also answers pings and close frames, and sends pings of its own to
 * detect a dead connection. Close raises a flag, waits on the reader guard until a running
 * ReadData has left, and only then reads the server's close reply itself.
 */
#include "zqf/network/wsclient/ZqWebSocketRFC6455Client.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/tcp/ZqTcpSocket.h>
#include <zqf/text/ZqBase64.h>
#include <zqf/text/ZqStringUtils.h>

#include "zqf/network/wsclient/ZqWebsocketClientSupport.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The writes here are synchronous, so the result they return is already true when the caller gets
// it.
std::shared_ptr<const std::atomic<bool>> Written() { return std::make_shared<const std::atomic<bool>>(true); }

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Enables waiting on the reader guard for the lifetime of one ReadData; every exit wakes a
// waiting Close.
class ReaderScope {
 public:
  explicit ReaderScope(ZqWaitCondition& guard) : mGuard(guard) { mGuard.EnableWaiting(); }
  ~ReaderScope() { mGuard.BroadcastAndDisableWaiting(); }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  ZqWaitCondition& mGuard;
};

}  // namespace

ZqWebSocketRFC6455Client::ZqWebSocketRFC6455Client(std::string url, std::shared_ptr<ITcpSocket> socket)
    : ZqWebSocketRFC6455Client(std::move(url), std::move(socket), Options()) {}

ZqWebSocketRFC6455Client::ZqWebSocketRFC6455Client(std::string url, std::shared_ptr<ITcpSocket> socket, Options options)
    : mSocket(std::move(socket)), mUrl(std::move(url)), mOptions(options) {
  if (mUrl.rfind("ws://", 0) != 0) throw std::runtime_error("url does not start with ws:// as websockets should");
  // Starts with waiting off, as if a reader had just left, so that a Close without any ReadData
  // running is not held up.
  mReaderGuard.BroadcastAndDisableWaiting();
}

ZqWebSocketRFC6455Client::~ZqWebSocketRFC6455Client() = default;

std::shared_ptr<ITcpSocket> ZqWebSocketRFC6455Client::GetSocket() const {
  // The lock covers just the copying of the pointer. Callers do their I/O on the copy, which keeps
  // the socket alive without blocking others.
  std::lock_guard<std::mutex> lock(mSocketMutex);
  return mSocket;
}

std::shared_ptr<ITcpSocket> ZqWebSocketRFC6455Client::RequireSocket() const {
  auto socket = GetSocket();
  if (!socket) throw ZqTcpConnectionClosedException("ZqWebSocketRFC6455Client: not connected");
  return socket;
}

bool ZqWebSocketRFC6455Client::IsOpen() {
  auto socket = GetSocket();
  return socket && !socket->IsClosed();
}

std::string ZqWebSocketRFC6455Client::CalculateResponse(const std::string& key) {
  // The server proves that it understood the upgrade by returning the Base64 text of the SHA-1
  // hash over key and GUID: 20 bytes, hence 28 characters.
  const std::string text = key + kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return ZqBase64::Encode(digest, sizeof(digest));
}

// --- opening handshake -----------------------------------------------------------------------

void ZqWebSocketRFC6455Client::Connect() {
  // A client constructed with a socket, or one whose earlier Connect got as far as storing one,
  // cannot connect again.
  if (GetSocket()) throw std::runtime_error("Connect already called");
  const zqf::wsclient::WebsocketUrl url = zqf::wsclient::SplitWebsocketUrl(mUrl);
  std::string address;
  for (int attempt = 0; attempt < mOptions.resolveAttempts && address.empty(); ++attempt) {
    // A name the resolver does not know yet may be known a moment later (a network coming up).
    if (attempt > 0) std::this_thread::sleep_for(mOptions.resolvePause);
    address = zqf::wsclient::ResolveIpv4Address(url.host, url.portText);
  }
  if (address.empty()) throw std::runtime_error("could not resolve " + url.host);

  auto socket = std::make_shared<ZqTcpSocket>(false);
  socket->SetTimeoutRcv(kSocketTimeoutMs);
  socket->SetTimeoutSnd(kSocketTimeoutMs);
  socket->SetNoSigPipe();
  socket->SetNoDelay(true);
  {
    std::lock_guard<std::mutex> lock(mSocketMutex);
    // Tested again under the lock, because resolving may take long and another thread may have
    // stored its socket meanwhile.
    if (mSocket) throw std::runtime_error("Connect already called");
    // Stored before connecting, so that other threads can already find it, for example to close
    // it.
    mSocket = socket;
  }
  try {
    socket->Connect(address, url.port);
    // The key is 16 random characters in Base64, 24 characters in all, and new for every
    // connection.
    const std::string key = ZqBase64::Encode(zqf::wsclient::RandomPrintable(16).data(), 16);
    std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + ":" + url.portText +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (request.size() >= 4096) throw std::runtime_error("Websocket handshake request too long");
    socket->WriteLoop(request.data(), request.size());

    std::string response;
    std::string statusLine;
    for (;;) {
      const std::string line = socket->ReadLine();
      if (statusLine.empty()) statusLine = line;
      response += line + "\r\n";
      // An empty line ends the header. What follows it on the stream belongs to websocket frames
      // and must not be read as header lines.
      if (line.empty() || response.find("\r\n\r\n") != std::string::npos) break;
      if (response.size() > 16384) throw std::runtime_error("Websocket handshake response too long");
    }
    if (statusLine.rfind("HTTP/1.1 101", 0) != 0) {
      throw std::runtime_error("Websocket handshake refused: " + statusLine);
    }
    // Field names compare without regard to case (RFC 7230).
    const std::string lowered = Lower(response);
    // The leading line break makes the name match only at the start of a header line, not inside
    // another field's value.
    const std::string field = "\r\nsec-websocket-accept:";
    const size_t found = lowered.find(field);
    if (found == std::string::npos) throw std::runtime_error("http_upgrade: missing required headers");
    // Lowering keeps every character's position, so an offset found in the lowered text is valid
    // in the original. The value must come from the original, as Base64 depends on case.
    const size_t start = found + field.size();
    const size_t end = response.find("\r\n", start);
    const std::string value = ZqStringUtils::Trim(std::string_view(response).substr(start, end - start));
    if (value != CalculateResponse(key)) throw std::runtime_error("Websocket handshake is wrong");
  } catch (...) {
    // The socket stays stored but closed, so IsOpen reports false after a failed handshake.
    socket->Close();
    throw;
  }
}

// --- writing ---------------------------------------------------------------------------------

void ZqWebSocketRFC6455Client::WriteFrame(ZqWebSocketRFC6455MessageHeaderWrite& frame, int opcode, const void* payload,
                                          uint64_t length, const char* name) {
  auto socket = RequireSocket();
  if (socket->IsClosed()) throw ZqTcpConnectionClosedException(name);
  // Built on the first attempt only. A retry after a partial write has to go on with the same
  // header and mask, since the server already has the first part of them.
  if (!frame.IsBuilt()) frame.WriteHeader(opcode, payload, length, zqf::wsclient::RandomPrintable(4));
  frame.WriteTo(*socket);
}

void ZqWebSocketRFC6455Client::WriteWithRetriesOnTimeoutInInvalidState(const Writer& writer, int attempts) {
  ZqWebSocketRFC6455MessageHeaderWrite frame;
  // Held over all attempts: a frame from another thread in between would be taken by the server as
  // the rest of the unfinished one.
  std::unique_lock<std::mutex> lock(mWriteMutex);
  std::string kept = "Repeated timeouts in the middle of write";
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      writer(frame);
      return;
    } catch (const ZqTcpConnectionTimeoutException&) {
      // Nothing of the frame went out: the stream is clean and the caller may go on.
      if (frame.Sent() == 0) throw;
    } catch (const std::exception& e) {
      // Any other error is final; its text becomes the message of the exception thrown below.
      kept = e.what();
      break;
    }
  }
  lock.unlock();
  // The stream may end in the middle of a frame and no further frame could be told apart, so the
  // connection is given up. With five attempts, five time-outs within one frame lead here.
  if (auto socket = GetSocket()) socket->Close();
  throw ZqTcpConnectionClosedException(kept);
}

zqf::Observable<bool> ZqWebSocketRFC6455Client::WriteString(const std::string& text) {
  WriteWithRetriesOnTimeoutInInvalidState(
      [&](ZqWebSocketRFC6455MessageHeaderWrite& frame) {
        WriteFrame(frame, TextFrame, text.data(), text.size(), "ZqWebSocketRFC6455Client::WriteString");
      },
      5);
  return Written();
}

zqf::Observable<bool> ZqWebSocketRFC6455Client::WriteBinary(std::shared_ptr<const ZqDataBlock> data) {
  if (!data) throw std::invalid_argument("ZqWebSocketRFC6455Client::WriteBinary: no data");
  WriteWithRetriesOnTimeoutInInvalidState(
      [&](ZqWebSocketRFC6455MessageHeaderWrite& frame) {
        WriteFrame(frame, BinaryFrame, data->Data(), data->Size(), "ZqWebSocketRFC6455Client::WriteBinary");
      },
      5);
  return Written();
}

void ZqWebSocketRFC6455Client::SendPing() {
  WriteWithRetriesOnTimeoutInInvalidState(
      [&](ZqWebSocketRFC6455MessageHeaderWrite& frame) {
        WriteFrame(frame, Ping, nullptr, 0, "ZqWebSocketRFC6455Client::SendPing");
      },
      5);
}

void ZqWebSocketRFC6455Client::SendPong() {
  // A pong has to carry the payload of the ping it answers, which the reader still holds.
  const std::vector<uint8_t> payload = mReader.ControlPayload();
  WriteWithRetriesOnTimeoutInInvalidState(
      [&](ZqWebSocketRFC6455MessageHeaderWrite& frame) {
        WriteFrame(frame, Pong, payload.data(), payload.size(), "ZqWebSocketRFC6455Client::SendPong()");
      },
      5);
}

void ZqWebSocketRFC6455Client::SendClose(uint16_t status, const std::string& reason) {
  std::vector<uint8_t> payload;
  // The status goes out high byte first: 1000 becomes 0x03 0xE8. With status 0 the frame has no
  // payload and the reason is ignored.
  if (status != 0) {
    payload = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    payload.insert(payload.end(), reason.begin(), reason.end());
  }
  ZqWebSocketRFC6455MessageHeaderWrite frame;
  // Waits for a frame in progress to finish. Unlike the other writes there is one attempt only,
  // and a failure goes straight to the caller.
  std::lock_guard<std::mutex> lock(mWriteMutex);
  WriteFrame(frame, ConnectionClose, payload.data(), payload.size(), "ZqWebSocketRFC6455Client::SendClose");
}

bool ZqWebSocketRFC6455Client::PingHasTimedOut() const {
  return mPingOutstanding.load() &&
         SteadyNanoseconds() - mLastPingTime.load() >
             std::chrono::duration_cast<std::chrono::nanoseconds>(mOptions.pingTimeout).count();
}

// --- reading ---------------------------------------------------------------------------------

std::shared_ptr<ZqWebSocketData> ZqWebSocketRFC6455Client::ReadData(int64_t timeoutMilliseconds) {
  auto socket = RequireSocket();
  // Entered before the closing flag is tested. Close sets the flag before it waits, so either this
  // call sees the flag or Close finds a reader to wait for.
  ReaderScope scope(mReaderGuard);
  if (mClosing) throw ZqTcpConnectionClosedException("Close called when entering ReadData");
  int64_t threshold = 0;
  if (timeoutMilliseconds >= 1) {
    socket->SetTimeoutRcv(static_cast<int>(timeoutMilliseconds));
    // The number of earlier time-outs needed before a ping: pingTimeout / timeout rounded up, less
    // one. With a timeout of 1000 ms and a ping time-out of 5000 ms this is 5999 / 1000 - 1 = 4,
    // so the fifth time-out sends the ping. Below 1 ms the threshold stays 0 and the first one
    // does.
    threshold = (timeoutMilliseconds + mOptions.pingTimeout.count() - 1) / timeoutMilliseconds - 1;
  }
  const auto onError = [this](const std::string& text, uint16_t closeCode) {
    if (closeCode != 0) {
      // Telling the server is an attempt only: should the close frame fail, the original error is
      // still the one thrown.
      try {
        SendClose(closeCode, closeCode == 1009 ? "message too big" : "protocol error");
      } catch (const std::exception& e) {
        ZqPrintWarning("ZqWebSocketRFC6455Client: close frame %u not sent: %s", closeCode, e.what());
      }
    }
    throw ZqTcpConnectionClosedException(text);
  };
  try {
    while (!mClosing) {
      try {
        mReader.ReadFrame(*socket, onError);
      } catch (const ZqTcpConnectionTimeoutException&) {
        // The count is a member and carries over from call to call, since each time-out normally
        // ends one call.
        const int64_t before = mTimeoutCount++;
        if (before >= threshold && !mPingOutstanding) {
          SendPing();
          // The time is stored before the flag, so that PingHasTimedOut cannot pair a new ping
          // with an old time.
          mLastPingTime = SteadyNanoseconds();
          mPingOutstanding = true;
          mTimeoutCount = 0;
        }
        if (PingHasTimedOut()) throw ZqTcpConnectionTimeoutException("Ping timed out");
        // A positive timeout returns null for "nothing yet"; zero or less keeps reading until a
        // message or an error comes.
        if (timeoutMilliseconds > 0) return nullptr;
        continue;
      }
      const int frameOpcode = mReader.Opcode();
      // Control frames may arrive between the fragments of a message and are handled at once. For
      // text without the final bit, a ping, then a final continuation, the ping is answered first
      // and the message is delivered at the third frame.
      if (IsNonControlFrame(frameOpcode) && mReader.MoreFragments()) continue;
      // A continuation frame does not say what it continues; the type comes from the message's
      // first frame.
      const int opcode = frameOpcode == ContinuationFrame ? mReader.MessageOpcode() : frameOpcode;
      switch (opcode) {
        case TextFrame: {
          std::shared_ptr<ZqHeapDataBlock> message = mReader.TakeMessageBlock();
          if (message->Size() != 0 &&
              !ZqStringUtils::IsValidUtf8(static_cast<const char*>(message->Data()),
                                          static_cast<long long>(message->Size()), true, 0, nullptr)) {
            throw ZqTcpConnectionClosedException("Data is not valid UTF-8");
          }
          return std::make_shared<ZqWebSocketData>(ZqWebSocketData::Text, std::move(message));
        }
        case BinaryFrame:
          return std::make_shared<ZqWebSocketData>(ZqWebSocketData::Binary, mReader.TakeMessageBlock());
        case ConnectionClose: {
          // Echo the server's status, as RFC 6455 asks.
          const auto& payload = mReader.ControlPayload();
          // The bytes 0x03 0xE8 give 3 * 256 + 232 = 1000. A payload too short for a status gives
          // 0, and the echo is then empty too.
          const uint16_t status = payload.size() >= 2 ? static_cast<uint16_t>((payload[0] << 8) | payload[1]) : 0;
          SendClose(status, "");
          throw ZqTcpConnectionClosedException("WebSocket closed by server");
        }
        case Ping:
          SendPong();
          break;
        case Pong: {
          const bool inTime = SteadyNanoseconds() - mLastPingTime.load() <=
                              std::chrono::duration_cast<std::chrono::nanoseconds>(mOptions.pingTimeout).count();
          // A pong that comes too late leaves the ping outstanding, so the next read time-out ends
          // in "Ping timed out".
          if (!mPingOutstanding || inTime) mPingOutstanding = false;
          break;
        }
        default:
          throw ZqTcpConnectionClosedException("Unsupported message opcode received: " + std::to_string(opcode));
      }
    }
    throw ZqTcpConnectionClosedException("Close called while in ReadData loop");
  } catch (const ZqTcpConnectionClosedException&) {
    // Errors thrown as closed, from invalid UTF-8 to the server's close frame, leave the
    // connection unusable, so the socket is closed before the caller hears of them.
    socket->Close();
    throw;
  }
}

// --- closing handshake -----------------------------------------------------------------------

void ZqWebSocketRFC6455Client::Close() {
  auto socket = GetSocket();
  if (!socket) throw std::runtime_error("Close already called");
  if (socket->IsClosed()) return;
  // Set before the close frame goes out, so that a running ReadData does not begin another turn
  // afterwards.
  mClosing = true;
  try {
    SendClose(1000, "");
  } catch (const std::exception&) {
    socket->Cancel();
    socket->Close();
  }
  // A running ReadData leaves at its next turn (on the server's close reply, or its time-out);
  // one that does not within 500 ms is woken by cancelling its wait. Only then does this thread
  // read: a socket has one reader at a time.
  if (mReaderGuard.Wait(500 * 1000)) {
    socket->Cancel();
    // No limit here: the cancelled read has to be left before this thread may use the reader.
    mReaderGuard.Wait();
  }
  // The departing ReadData may have received the close reply and closed the socket already.
  if (socket->IsClosed()) return;
  try {
    socket->SetTimeoutRcv(500);
    // At this point an error merely ends the wait for the reply, so no close frame is sent for it.
    const auto onError = [](const std::string& text, uint16_t) { throw ZqTcpConnectionClosedException(text); };
    while (!socket->IsClosed()) {
      mReader.ReadFrame(*socket, onError);
      // Messages still on their way are read and dropped until the server's close frame arrives.
      if (mReader.Opcode() == ConnectionClose) break;
    }
  } catch (const std::exception&) {
    socket->Cancel();
  }
  socket->Close();
}

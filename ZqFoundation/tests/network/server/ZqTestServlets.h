#pragma once

#include <zqf/memory/ZqFileRegionDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/HttpServletRequest.h>
#include <zqf/network/server/HttpServletResponse.h>
#include <zqf/network/server/HttpSession.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/thread/ZqThisThread.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The servlets the server tests drive from outside.
namespace zqtest {

// Echoes websocket messages; counts its time-outs.
class EchoWebsocketSession : public WebsocketSession {
 public:
  EchoWebsocketSession(std::shared_ptr<std::atomic<int>> timeouts, int readTimeoutMs)
      : mTimeouts(std::move(timeouts)), mReadTimeoutMs(readTimeoutMs) {}
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (error) return;
    if (mReadTimeoutMs > 0) connection->SetReadTimeout(mReadTimeoutMs);
    connection->Read();
  }
  void OnWrite(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnClose(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (error || !message) return;
    if (message->IsOfType(ZqWebSocketData::Text)) {
      connection->WriteString(message->GetString());
    } else {
      connection->WriteBinary(message->GetBinary());
    }
    connection->Read();
  }
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection*) override { ++*mTimeouts; }
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override {}

 private:
  std::shared_ptr<std::atomic<int>> mTimeouts;
  int mReadTimeoutMs;
};

// Echoes websocket messages and waits in its read job until each echo has been written: "stalled"
// follows an echo whose write did not end within 10 s.
class PacedEchoWebsocketSession : public WebsocketSession {
 public:
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (!error) connection->Read();
  }
  void OnWrite(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnClose(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (error || !message) return;
    const zqf::Observable<bool> written = message->IsOfType(ZqWebSocketData::Text)
                                              ? connection->WriteString(message->GetString())
                                              : connection->WriteBinary(message->GetBinary());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!written->load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    if (!written->load()) connection->WriteString("stalled");
    connection->Read();
  }
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override {}
};

// Writes 20 messages of 1 MiB at once, more than a peer that does not read can take.
class FloodWebsocketSession : public WebsocketSession {
 public:
  explicit FloodWebsocketSession(std::shared_ptr<std::atomic<int>> closes) : mCloses(std::move(closes)) {}
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (error) return;
    connection->Read();
    for (int i = 0; i < 20; ++i) connection->WriteString(std::string(1 << 20, 'f'));
  }
  void OnWrite(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnClose(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override { ++*mCloses; }
  void OnRead(std::shared_ptr<ZqWebSocketData>, const WebsocketErrorCode&,
              Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override {}

 private:
  std::shared_ptr<std::atomic<int>> mCloses;
};

// Asks its client for proof: a first message "let me in" authenticates it (answered
// "authorized"; later messages are echoed), any other first message is answered "refused" and
// the connection closed.
class LoginWebsocketSession : public WebsocketSession {
 public:
  bool AwaitsAuthentication() const override { return true; }
  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (!error) connection->Read();
  }
  void OnWrite(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnClose(const WebsocketErrorCode&, Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override {
    if (error || !message) return;
    if (!mAuthenticated) {
      if (!message->IsOfType(ZqWebSocketData::Text) || message->GetString() != "let me in") {
        connection->WriteString("refused");
        connection->Close();
        return;
      }
      mAuthenticated = true;
      connection->SetAuthenticated();
      connection->WriteString("authorized");
    } else {
      connection->WriteString(message->GetString());
    }
    connection->Read();
  }
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection*) override {}
  void OnPong(Websocket::ZqAsyncWebsocketConnection*) override {}

 private:
  // One read at a time: never touched by two calls at once.
  bool mAuthenticated = false;
};

// A POST body collected and answered back with its length.
class EchoPostSession : public HttpSession {
 public:
  explicit EchoPostSession(size_t bufferSize) : mBufferSize(bufferSize) {}
  size_t GetBodyBufferSize() override { return mBufferSize; }
  void OnBodyData(const char* data, size_t size) override {
    mBody.append(data, size);
    mLargestPiece = std::max(mLargestPiece, size);
    ++mPieces;
  }
  void BeginResponse(HttpServletResponse& response) override {
    const std::string answer = "received " + std::to_string(mBody.size()) + " bytes in " + std::to_string(mPieces) +
                               " pieces of at most " + std::to_string(mLargestPiece) + "\n" + mBody;
    response.SetContentMimeType("text/plain");
    response.AddBody(answer.data(), answer.size(), false);
  }
  void ContinueResponse(HttpServletResponse&) override {}

 private:
  size_t mBufferSize;
  std::string mBody;
  size_t mPieces = 0;
  size_t mLargestPiece = 0;
};

// A chunked answer of `total` bytes, handed over 64 KiB at a time.
class LargeAnswerSession : public HttpGetSession {
 public:
  explicit LargeAnswerSession(size_t total) : mLeft(total) {}
  size_t GetBodyBufferSize() override { return 0; }
  void OnBodyData(const char*, size_t) override {}
  void BeginResponse(HttpServletResponse& response) override {
    response.SetChunkedEncoding();
    ContinueResponse(response);
  }
  void ContinueResponse(HttpServletResponse& response) override {
    const size_t piece = std::min<size_t>(mLeft, 65536);
    mLeft -= piece;
    const std::string bytes(piece, 'L');
    response.AddBody(bytes.data(), bytes.size(), mLeft > 0);
  }

 private:
  size_t mLeft;
};

// "/echo": GET answers the target, POST echoes its body, websocket upgrades echo; with the
// query parameter "blocking" the websocket is served by HandleWebsocket, which echoes too
// ("flood": messages of 64 KiB until a write fails) and records the name of its thread. "/big": a 64 MiB chunked
// answer. "/throw": a GET that throws.
// "/flood": a websocket session that writes without end. "/login": a websocket session whose
// client must authenticate (LoginWebsocketSession). "/paced": a websocket session that waits for
// its echoes to be written (PacedEchoWebsocketSession).
class TestServlet : public HttpServlet {
 public:
  void HandleGet(const HttpServletRequest& request, HttpServletResponse& response) override {
    const auto& path = request.GetUriList();
    if (!path.empty() && path[0] == "throw") throw std::runtime_error("the servlet failed");
    const std::string answer = "GET " + request.GetUrl().path + " q=" + request.GetParameterValue("q");
    response.SetContentTypeForExtension("txt");
    response.AddBody(answer.data(), answer.size(), false);
  }

  std::shared_ptr<HttpSession> CreatePostSession(const HttpServletRequest& request) override {
    const std::string buffer = request.GetParameterValue("buffer");
    return std::make_shared<EchoPostSession>(buffer.empty() ? 0 : std::stoul(buffer));
  }

  std::shared_ptr<HttpSession> CreateGetSession(const HttpServletRequest& request) override {
    const auto& path = request.GetUriList();
    if (!path.empty() && path[0] == "big") return std::make_shared<LargeAnswerSession>(size_t{64} << 20);
    return nullptr;
  }

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                           const std::string& remoteAddress) const override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRemoteAddress = remoteAddress;
      mCountsAtSession = {AsioGlobalTcpConnectionStats::GetConnectionCount(),
                          AsioGlobalTcpConnectionStats::GetAuthenticatedConnectionCount()};
    }
    const auto& path = request.GetUriList();
    if (!path.empty() && path[0] == "flood") return std::make_unique<FloodWebsocketSession>(floodCloses);
    if (!path.empty() && path[0] == "login") return std::make_unique<LoginWebsocketSession>();
    if (!path.empty() && path[0] == "paced") return std::make_unique<PacedEchoWebsocketSession>();
    if (request.GetRequestParameters().HasKey("blocking")) return nullptr;
    const std::string readTimeout = request.GetParameterValue("readTimeout");
    return std::make_unique<EchoWebsocketSession>(timeouts, readTimeout.empty() ? 0 : std::stoi(readTimeout));
  }

  void HandleWebsocket(ZqWebSocketServer& server) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mThreadName = ZqThisThread::GetName();
      mThread = pthread_self();
      ++mBlockingRunning;
    }
    mChanged.notify_all();
    const std::string readTimeout = server.GetRequest().GetParameterValue("readTimeout");
    if (!readTimeout.empty()) {
      server.SetReadTimeout(std::stoi(readTimeout));
      server.SetPingInterval(std::stoi(readTimeout));
    }
    try {
      while (true) {
        auto message = server.ReadData(0);
        if (!message) continue;
        if (message->IsOfType(ZqWebSocketData::Text) && message->GetString().rfind("parts:", 0) == 0) {
          WriteParts(server, std::stoi(message->GetString().substr(6)));
        } else if (message->IsOfType(ZqWebSocketData::Text) && message->GetString().rfind("file:", 0) == 0) {
          WriteFileParts(server, message->GetString().substr(5));
        } else if (message->IsOfType(ZqWebSocketData::Text) && message->GetString() == "flood") {
          // Until a write fails.
          const auto block = ZqHeapDataBlock::CreateByCopyingData(std::string(size_t{1} << 16, 'f').data(), 1 << 16);
          while (true) server.WriteBinary(block);
        } else if (message->IsOfType(ZqWebSocketData::Text)) {
          server.WriteString(message->GetString());
        } else {
          server.WriteBinary(message->GetBinary());
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mMutex);
      --mBlockingRunning;
      mChanged.notify_all();
      throw;
    }
  }

  // "parts:N" on the blocking path: two writes of N messages each, message i of a head byte i and
  // a body of i bytes ab (none for 0), then the text "parts done".
  static void WriteParts(ZqWebSocketServer& server, int count) {
    for (int write = 0; write < 2; ++write) {
      std::vector<ZqWebSocketMessageParts> messages;
      for (int i = 0; i < count; ++i) {
        const uint8_t head = static_cast<uint8_t>(i);
        ZqWebSocketMessageParts message{ZqHeapDataBlock::CreateByCopyingData(&head, 1), nullptr};
        if (i > 0) message.body = ZqHeapDataBlock::CreateByCopyingData(std::string(i, '\xab').data(), i);
        messages.push_back(std::move(message));
      }
      server.WriteBinaryMessages(messages);
    }
    server.WriteString("parts done");
  }

  // The pieces of a file (at least 1 MiB + 70,000 bytes) that "file:PATH" writes, as (offset,
  // length): message i has the head byte i and that piece as a body left in the file.
  static std::vector<std::pair<uint64_t, uint64_t>> FilePieces() {
    return {{0, 70000}, {70000, 1}, {12345, 300000}, {0, 1 << 20}, {(1 << 20) + 1, 69999}};
  }

  // "file:PATH" on the blocking path: the file pieces in one write and again in a second, then
  // the text "file done " and 1 when the connection sent them from the file, else 0.
  static void WriteFileParts(ZqWebSocketServer& server, const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error("cannot open " + path);
    const auto file = std::make_shared<const ZqSharedFileDescriptor>(descriptor);
    for (int write = 0; write < 2; ++write) {
      std::vector<ZqWebSocketMessageParts> messages;
      const auto pieces = FilePieces();
      for (size_t i = 0; i < pieces.size(); ++i) {
        const uint8_t head = static_cast<uint8_t>(i);
        messages.push_back({ZqHeapDataBlock::CreateByCopyingData(&head, 1),
                            std::make_shared<const ZqFileRegionDataBlock>(file, pieces[i].first, pieces[i].second)});
      }
      server.WriteBinaryMessages(messages);
    }
    server.WriteString(std::string("file done ") + (server.SendsFileBodies() ? "1" : "0"));
  }

  // The thread name HandleWebsocket ran under, once it runs.
  std::string WaitForBlockingThreadName() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return !mThreadName.empty(); });
    return mThreadName;
  }
  // Whether `count` HandleWebsocket calls run at once within 20 s.
  bool WaitForBlockingRunning(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mBlockingRunning == count; });
  }
  bool WaitForBlockingEnd() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20),
                             [&] { return !mThreadName.empty() && mBlockingRunning == 0; });
  }
  pthread_t BlockingThread() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThread;
  }
  std::string RemoteAddress() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoteAddress;
  }
  // The process's open and authenticated connection counts when the last websocket session was
  // asked for: its upgrade's handshake is done, its client not yet admitted.
  std::pair<int64_t, int64_t> CountsAtSession() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCountsAtSession;
  }

  std::shared_ptr<std::atomic<int>> timeouts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> floodCloses = std::make_shared<std::atomic<int>>(0);

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  mutable std::string mRemoteAddress;
  mutable std::pair<int64_t, int64_t> mCountsAtSession{-1, -1};
  std::string mThreadName;
  pthread_t mThread{};
  int mBlockingRunning = 0;
};

// A blocking servlet whose clients stay unauthenticated until it lets them in: a first message
// "let me in" is answered "authorized" and later ones are echoed; any other first message is
// answered "refused" and the connection closed. With the query parameter "admit" the client is
// let in before it sends anything.
class GateServlet : public HttpServlet {
 public:
  bool BlockingClientsAwaitAuthentication() const override { return true; }
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
  void HandleWebsocket(ZqWebSocketServer& server) override {
    bool in = server.GetRequest().GetRequestParameters().HasKey("admit");
    if (in) server.SetAuthenticated();
    while (true) {
      const auto message = server.ReadData(0);
      if (!message) continue;
      const bool text = message->IsOfType(ZqWebSocketData::Text);
      if (in) {
        if (text) {
          server.WriteString(message->GetString());
        } else {
          server.WriteBinary(message->GetBinary());
        }
      } else if (text && message->GetString() == "let me in") {
        in = true;
        server.SetAuthenticated();
        server.WriteString("authorized");
      } else {
        server.WriteString("refused");
        server.Close();
        return;
      }
    }
  }
};

// A servlet that keeps every default.
class DefaultServlet : public HttpServlet {
 public:
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
};

// A server on a free port of the loopback's any-address with the test servlet under "echo",
// "big", "throw", "flood", "login" and "paced", the gate under "gate" and a servlet of defaults
// under "default"; over TLS with the certificate chain and key when they are given.
class TestServer {
 public:
  explicit TestServer(AsioHttpConnectionHandlerOptions options = {}, const std::string& certificate = "",
                      const std::string& key = "")
      : mSecure(!certificate.empty()) {
    for (const char* key : {"echo", "big", "throw", "flood", "login", "paced"})
      mProvider.AddHttpServlet(key, &mServlet);
    mProvider.AddHttpServlet("gate", &mGate);
    mProvider.AddHttpServlet("default", &mDefault);
    options.port = 0;
    std::shared_ptr<AsioHttpConnectionFactory> factory;
    if (mSecure) {
      factory = std::make_shared<SecureAsioHttpConnectionFactory>(&mProvider, certificate, key);
    } else {
      factory = std::make_shared<RegularAsioHttpConnectionFactory>(&mProvider);
    }
    mHandler = std::make_unique<AsioHttpConnectionHandler>(factory, options);
    mHandler->Start();
  }
  int Port() const { return mHandler->GetPort(); }
  // By name over TLS (the test certificate names "localhost").
  std::string Url(const std::string& path) const {
    return (mSecure ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port()) + path;
  }
  std::string WebsocketUrl(const std::string& path) const {
    return (mSecure ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(Port()) + path;
  }
  TestServlet& Servlet() { return mServlet; }
  AsioHttpConnectionHandler& Handler() { return *mHandler; }

 private:
  bool mSecure;
  TestServlet mServlet;
  GateServlet mGate;
  DefaultServlet mDefault;
  HttpServletProvider mProvider;
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
};

}  // namespace zqtest

#pragma once

#include <modules/api/ApiPingWatch.h>
#include <modules/api/ExternalApiAccessController.h>
#include <modules/api/LargeMessageBudget.h>

#include <zqf/api/framework/IExternalApi.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Api {

// The session of one websocket client of the API server over its own API instance: it writes the
// API's initial responses, hands each frame to the API (text frames as requests, binary frames as
// uploads) and writes every message the API emits. With T = ZqKeyValueList messages are compact
// JSON text frames; with T = std::string text is handed through and every message leaves as a
// binary frame. A frame that cannot be read or run is answered with an error report ("Error
// receiving string data: ..." or "Error pushing binary data: ...") and reading goes on. A silent
// client is pinged at a read time-out and closed at the next one unless a pong came. A reply with
// the kill option takes the whole API server down (Takedown on a thread of the Internal pool).
// A large text frame (LargeMessageBudget::kLargeBytes and more) is read and run once the budget
// has room for it, or answered with the budget's refusal; meanwhile the session reads no further
// frame, and those already read wait behind it, in order.
//
// Threads: the server's I/O threads (and the threads on which the budget runs large frames);
// binary frames and the requests that sync with them run one at a time in arrival order, other
// requests may run at once. The write of the answer that ends a
// request (ZqJobTail) ends on the thread that ran the request, once it is done (WritesEndAfterJob).
template <typename T>
class ExternalApiSession : public WebsocketSession {
 public:
  ExternalApiSession(std::unique_ptr<IExternalApi<T>> api,
                     std::shared_ptr<ExternalApiAccessController> accessController,
                     LargeMessageBudget& budget = LargeMessageBudget::Host());

  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnWrite(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnClose(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnPong(Websocket::ZqAsyncWebsocketConnection* connection) override;
  // OnWrite only logs a failure.
  bool WriteReportReturnsAtOnce() const override { return true; }

  // Connects the writer of the API's messages and the receiver of its kill request.
  void ConnectStreams(Websocket::ZqAsyncWebsocketConnection* connection);
  // Writes the initial responses in order; one that fails is logged and skipped.
  void PushInitial(Websocket::ZqAsyncWebsocketConnection* connection);
  void WriteData(const T& message, Websocket::ZqAsyncWebsocketConnection* connection) const;

 private:
  // Reads and runs one frame; `readNext`: asks for the next frame first.
  void HandleFrame(const std::shared_ptr<ZqWebSocketData>& message, Websocket::ZqAsyncWebsocketConnection* connection,
                   bool readNext);
  // A large text frame: run once the budget has room for it, or refused.
  void TakeLarge(std::shared_ptr<ZqWebSocketData> message, Websocket::ZqAsyncWebsocketConnection* connection);
  // After a large frame: the frames held behind it, then reading goes on.
  void Resume(Websocket::ZqAsyncWebsocketConnection* connection);

  std::unique_ptr<IExternalApi<T>> mApi;
  std::shared_ptr<ExternalApiAccessController> mAccessController;
  LargeMessageBudget& mBudget;
  ApiPingWatch mPingWatch;
  std::mutex mMutex;
  // While a large frame waits or runs: the frames read after it, and the reads not asked for
  // since (one per frame taken meanwhile).
  std::mutex mHeldMutex;
  bool mHolding = false;
  std::deque<std::shared_ptr<ZqWebSocketData>> mHeld;
  unsigned mReadsOwed = 0;
};

// The servlet of an API path: every websocket client gets a session over a new API instance
// that the factory makes for its remote address. Plain HTTP requests get 404 and a closed
// connection. The factory may be called on several I/O threads at once.
template <typename T>
class ExternalApiServlet : public HttpServlet {
 public:
  using ApiFactory = std::function<std::unique_ptr<IExternalApi<T>>(const std::string& remoteAddress)>;

  ExternalApiServlet(ApiFactory apiFactory, std::shared_ptr<ExternalApiAccessController> accessController)
      : mApiFactory(std::move(apiFactory)), mAccessController(std::move(accessController)) {}

  void HandleGet(const HttpServletRequest& request, HttpServletResponse& response) override;
  // Throws std::bad_function_call for an empty factory and std::runtime_error "Unable to set up
  // api" when it makes no instance (the upgrade is then dropped).
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                           const std::string& remoteAddress) const override;

 private:
  ApiFactory mApiFactory;
  std::shared_ptr<ExternalApiAccessController> mAccessController;
};

// Answers a plain request on an API path: 404, no body, connection closed.
void AnswerPlainRequestOnApiPath(HttpServletResponse& response);

extern template class ExternalApiSession<ZqKeyValueList>;
extern template class ExternalApiSession<std::string>;
extern template class ExternalApiServlet<ZqKeyValueList>;
extern template class ExternalApiServlet<std::string>;

}  // namespace Api

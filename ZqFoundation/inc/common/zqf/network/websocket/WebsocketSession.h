#pragma once

#include <zqf/network/websocket/WebsocketErrorCode.h>
#include <zqf/network/websocket/ZqWebSocketData.h>

#include <memory>

namespace Websocket {
class ZqAsyncWebsocketConnection;
}

// What an asynchronous websocket connection reports to the code that serves it. Callbacks run
// on the I/O threads of the connection, one job per event and not serialised: two callbacks of
// one connection may run at once, so a session guards its own state. The connection pointer is
// valid for the call.
class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;

  // The session has been installed on an open connection (no error), or, for a client, the
  // attempt to connect failed (the error, and no connection).
  virtual void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) = 0;
  // A text or binary write has ended.
  virtual void OnWrite(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) = 0;
  // The connection has ended (closing handshake done, peer closed, or forced close).
  virtual void OnClose(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) = 0;
  // A read has ended: a message and no error, or no message and the error.
  virtual void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
                      Websocket::ZqAsyncWebsocketConnection* connection) = 0;
  // The read or the write time-out has passed (the read stays pending).
  virtual void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) = 0;
  // A pong frame has arrived.
  virtual void OnPong(Websocket::ZqAsyncWebsocketConnection* connection) = 0;

  // Whether the client proves its rights through this session (a server's session): the
  // connection then stays among the server's unauthenticated connections, bounded in time and
  // in the size of its messages, until the session calls SetAuthenticated on it. Asked once,
  // before OnAccept.
  virtual bool AwaitsAuthentication() const { return false; }

  // Whether every callback of this session returns at once (it never waits for the connection
  // or for other work): the connection then calls them in place, on the thread that has the
  // event, instead of posting a job for each. Asked for each event.
  virtual bool CallsReturnAtOnce() const { return false; }
  // The same for OnWrite alone, which many sessions only log: by default as the other callbacks.
  virtual bool WriteReportReturnsAtOnce() const { return CallsReturnAtOnce(); }
};

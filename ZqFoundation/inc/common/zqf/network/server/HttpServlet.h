#pragma once

#include <memory>
#include <string>

class HttpServletRequest;
class HttpServletResponse;
class HttpSession;
class WebsocketSession;
class ZqWebSocketServer;

// The request handler registered under a path key. Called on the server's I/O threads (except
// HandleWebsocket); must not block them for long. Must outlive its registration.
class HttpServlet {
 public:
  virtual ~HttpServlet() = default;
  // The whole answer to a GET in one call. By default: 404 with "Content-Length: 0", and the
  // connection is closed.
  virtual void HandleGet(const HttpServletRequest& request, HttpServletResponse& response);
  // An upgraded connection for which CreateWebsocketSession made no session, on a thread of
  // the server's pool for blocking connections (AsioHttpConnectionHandlerOptions) for the
  // connection's whole life. By default nothing.
  virtual void HandleWebsocket(ZqWebSocketServer& server);
  // The session of an upgraded connection (`remoteAddress`: the peer's IP address); none hands
  // the connection to HandleWebsocket.
  virtual std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                                   const std::string& remoteAddress) const = 0;
  // The session of a POST; none (the default) answers 405.
  virtual std::shared_ptr<HttpSession> CreatePostSession(const HttpServletRequest& request);
  // The session of a GET; none (the default) serves it with HandleGet.
  virtual std::shared_ptr<HttpSession> CreateGetSession(const HttpServletRequest& request);
  // Whether HandleWebsocket decides when its client may stay: until it calls the server's
  // SetAuthenticated, the connection stays among the port's unauthenticated ones, bounded in time
  // and in the size of its messages, and the port may end it. By default (false) the client is
  // admitted as the servlet gets it.
  virtual bool BlockingClientsAwaitAuthentication() const { return false; }
};

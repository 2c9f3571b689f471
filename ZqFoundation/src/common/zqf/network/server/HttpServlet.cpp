#include "zqf/network/server/HttpServlet.h"

#include <zqf/network/server/HttpServletResponse.h>
#include <zqf/network/server/HttpSession.h>
#include <zqf/network/websocket/WebsocketSession.h>

void HttpServlet::HandleGet(const HttpServletRequest& /*request*/, HttpServletResponse& response) {
  response.SetContentLength(0);
  response.SetResponseCode(HttpServletResponse::NotFound);
  response.KillConnection();
}

void HttpServlet::HandleWebsocket(ZqWebSocketServer& /*server*/) {}

std::shared_ptr<HttpSession> HttpServlet::CreatePostSession(const HttpServletRequest& /*request*/) { return nullptr; }

std::shared_ptr<HttpSession> HttpServlet::CreateGetSession(const HttpServletRequest& /*request*/) { return nullptr; }

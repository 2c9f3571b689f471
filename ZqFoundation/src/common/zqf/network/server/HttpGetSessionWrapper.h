#pragma once

#include <zqf/network/server/HttpSession.h>

#include <boost/beast/http/message.hpp>

class HttpServlet;

// Serves a GET with the servlet's HandleGet, which must give the whole answer in one call.
class HttpGetSessionWrapper : public HttpGetSession {
 public:
  HttpGetSessionWrapper(HttpServlet* servlet, const boost::beast::http::request_header<>& header)
      : mServlet(servlet), mHeader(header) {}

  size_t GetBodyBufferSize() override { return 0; }
  void OnBodyData(const char*, size_t) override {}
  void BeginResponse(HttpServletResponse& response) override;
  // Throws std::runtime_error "Incomplete Get".
  void ContinueResponse(HttpServletResponse& response) override;

 private:
  HttpServlet* mServlet;
  boost::beast::http::request_header<> mHeader;
};

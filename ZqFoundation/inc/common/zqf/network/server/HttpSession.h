#pragma once

#include <cstddef>

class HttpServletResponse;

// The per-request object that takes the request body and writes the answer; the connection
// calls it in the order below, on one of its I/O threads.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // Once, before the first body read, only when the request has a body: the preferred read
  // size (0: 4096).
  virtual size_t GetBodyBufferSize() = 0;
  // The next bytes of the request body.
  virtual void OnBodyData(const char* data, size_t size) = 0;
  // Once the whole request has been read: status, fields and the first body bytes.
  virtual void BeginResponse(HttpServletResponse& response) = 0;
  // After each partial write while the answer announces more body (the buffer was cleared).
  virtual void ContinueResponse(HttpServletResponse& response) = 0;
};

// The base of the sessions of GET requests.
class HttpGetSession : public HttpSession {};

#pragma once

#include <zqf/network/server/HttpServletResponse.h>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include <vector>

// The answer a servlet builds, over a response message with a buffer body that the write
// session owns. The body bytes added since the last ClearBuffers are held here.
class AsioBufferBodyHttpServletResponse : public HttpServletResponse {
 public:
  using Message = boost::beast::http::response<boost::beast::http::buffer_body>;

  explicit AsioBufferBodyHttpServletResponse(Message& message);

  void SetResponseCode(HttpStatus status) override;
  void AddHeaderEntry(const std::string& name, const std::string& value) override;
  void KillConnection() override;
  void SetChunkedEncoding() override;
  void SetContentLength(long long length) override;
  void SetContentRange(long long first, long long last, long long total) override;
  void SetContentTypeForExtension(const std::string& extension) override;
  void SetContentMimeType(const std::string& type) override;
  void AddBody(const char* data, size_t size, bool more) override;

  // Empties the buffer after a partial write; `more` stays.
  void ClearBuffers();

 private:
  Message& mMessage;
  std::vector<char> mBuffer;
};

#pragma once

#include <cstddef>
#include <string>

// The builder with which a servlet fills its answer. Used by one thread at a time.
class HttpServletResponse {
 public:
  // Selects the answer's status code.
  enum HttpStatus : int {
    SwitchingProtocols = 0,  // 101 (not 100)
    Upgrade = 1,             // 101
    Ok = 2,                  // 200
    PartialContent = 3,      // 206
    NotModified = 4,         // 304
    BadRequest = 5,          // 400
    Forbidden = 6,           // 403
    NotFound = 7,            // 404
    ServiceUnavailable = 8,  // 503
  };

  virtual ~HttpServletResponse() = default;
  // Throws std::runtime_error "Unknown http status code enum value" above 8.
  virtual void SetResponseCode(HttpStatus status) = 0;
  // Replaces every field of that name (compared without regard to case) by one.
  virtual void AddHeaderEntry(const std::string& name, const std::string& value) = 0;
  // The connection is closed after this answer ("Connection: close").
  virtual void KillConnection() = 0;
  // Chunked transfer coding instead of a length.
  virtual void SetChunkedEncoding() = 0;
  // Throws std::runtime_error "Invalid content length (negative)".
  virtual void SetContentLength(long long length) = 0;
  // "Content-Range: bytes <first>-<last>/<total>".
  virtual void SetContentRange(long long first, long long last, long long total) = 0;
  // The MIME type of a file extension (without the dot); throws std::invalid_argument
  // "Unknown file extension: <extension>" for one not known.
  virtual void SetContentTypeForExtension(const std::string& extension) = 0;
  virtual void SetContentMimeType(const std::string& type) = 0;
  // Appends body bytes; `more` announces further ones (ContinueResponse asks for them). A final
  // AddBody of an answer without length or chunked coding sets the length.
  virtual void AddBody(const char* data, size_t size, bool more) = 0;
};

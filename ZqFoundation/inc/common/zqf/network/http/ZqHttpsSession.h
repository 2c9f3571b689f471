#pragma once

#include <zqf/error/ZqErrorKind.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// A TLS connection to one HTTPS server (made by ZqHttpsConnector) on which requests are sent
// one after another over HTTP/1.1. A handle: copies share the connection. A connection the
// server closes is opened again for the next request. Callbacks run on the session's strand.
class ZqHttpsSession {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  struct HeadResponse {
    HeaderFields fields;
    int status = 0;
    int64_t contentLength = -1;  // -1 when the reply carries none
  };

  struct GetResponse {
    HeaderFields fields;
    int status = 0;
    std::vector<uint8_t> body;
  };

  struct Error {
    std::error_code code;
    std::string what;     // the step that failed ("connect", "handshake", "read", ...)
    std::string details;  // the request it belonged to
    // Unavailable for a timeout, the kind of the errno value for a system error, else Io.
    ZqErrorKind kind = ZqErrorKind::Io;
    // What failed, as the connector and the session say it: "ZqHttpsConnector::CreateSessionAsync
    // failed during address resolve.", "... failed during connect.\nResolve results: <host
    // name>, ...", "... failed during TLS/SSL handshake resolve.", "SSL_set_tlsext_host_name
    // failed", "Failed during write of request", "Failed during response header read", "Failed
    // during read, got <n> bytes." (n body bytes read) or "Cancelled".
    std::string message;
    // "<message>: <message of the code>".
    std::string Description() const { return message + ": " + code.message(); }
  };

  // What the blocking forms throw: what() is Error::Description().
  class OperationFailedException : public std::exception {
   public:
    explicit OperationFailedException(Error error) : mError(std::move(error)), mText(mError.Description()) {}
    const char* what() const noexcept override { return mText.c_str(); }
    const Error& GetError() const { return mError; }

   private:
    Error mError;
    std::string mText;
  };

  // The value of the first field of that name (letter case ignored), or nothing.
  static std::optional<std::string> FindField(const HeaderFields& fields, std::string_view name);

  // Sends a HEAD request for `target`; later calls one of the callbacks.
  void HeadAsync(const std::string& target, std::function<void(HeadResponse)> onResponse,
                 std::function<void(Error)> onError);
  // Sends a GET request for `target`, for the bytes offset to offset + size - 1 when size > 0
  // (a "Range" header), else for the whole resource; later calls one of the callbacks. A 2xx
  // body is limited (ZqHttpsLimits): a 206 reply to a range to `size` bytes; a longer body
  // fails the request ("read", http body limit) before it is read when its length is announced,
  // else as soon as it grows too long. A reply of another status comes without its body.
  void GetAsync(const std::string& target, std::function<void(GetResponse)> onResponse,
                std::function<void(Error)> onError, int64_t offset, int64_t size);
  // The blocking forms of GetAsync and HeadAsync: the response, whatever its status, or
  // OperationFailedException, also once the session is cancelled ("cancelled", operation
  // aborted) or its executor stops ("executor stopped"). Not on the session's strand.
  GetResponse Get(const std::string& target, int64_t offset, int64_t size);
  HeadResponse Head(const std::string& target);

  // Ends the outstanding requests (their error callbacks get "operation aborted") and closes
  // the connection; later requests fail the same way.
  void Cancel();

  class Impl;

 private:
  friend class ZqHttpsConnector;
  explicit ZqHttpsSession(std::shared_ptr<Impl> impl);

  std::shared_ptr<Impl> mImpl;
};

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class ZqHeapDataBlock;

// Free-standing services of the HTTP side: the table of MIME types by file-name extension, and
// single HTTP or HTTPS requests run in the background.
namespace HttpUtils {

// The MIME type of each of the 30 known extensions (without the dot, compared
// case-sensitively): "html" gives "text/html", "json" "application/json", "mp4"
// "application/octet-stream". A new map on every call; an extension it lacks is unknown.
std::map<std::string, std::string> GetMimeTypeMap();
// The lookup a servlet makes when it names its reply's type by extension: the type, or
// std::invalid_argument "Unknown file extension for mime type: <extension>".
std::string GetMimeType(const std::string& extension);

// The longest a transfer may take, from resolving the host to the last byte of the reply.
inline constexpr std::chrono::seconds kDefaultUrlRequestTimeout{30};
// The largest reply body a transfer takes in (8 MiB); a longer one fails the transfer.
inline constexpr uint64_t kMaxUrlResponseBodyBytes = uint64_t{8} << 20;

struct ZqUrlRequest {
  // Absolute: "http://" or "https://", host (and ":port"), path and an optional query.
  std::string url;
  // "GET", "POST", "PUT" or "DELETE".
  std::string method = "GET";
  std::map<std::string, std::string> headers;
  // Sent as the body when not empty.
  std::string body;
  // Added to the URL's own query; a name already there takes the new value.
  std::map<std::string, std::string> queryParameters;
  // The whole transfer's bound.
  std::chrono::milliseconds timeout = kDefaultUrlRequestTimeout;
};

struct ZqUrlResponse {
  // A copy of the reply's body; empty when the transfer failed.
  std::shared_ptr<ZqHeapDataBlock> body;
  // The reply's status, whatever its class (a 404 comes like a 200); 0 when the transfer
  // failed.
  uint32_t statusCode = 0;
  // The reply's header fields, names as received; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  // Why the transfer failed (status 0): the step and the reason; empty otherwise.
  std::string error;
};

// Checks the method and the URL, builds the request and returns; the transfer runs on the
// Internal pool and calls `callback` once, on that pool's thread, with the reply or with a
// failure (status 0 and the error): a refused or silent server, a failed TLS handshake or
// certificate check, a body over kMaxUrlResponseBodyBytes, the time-out. Over https the server
// is checked against the system's authorities and those of ZqTlsClientSettings and must be
// named by its certificate (TLS 1.2). A URL's port is used ("http": 80, "https": 443 without
// one); user information is never sent. Throws std::runtime_error "Unknown http method
// <method>" for another method (also "HEAD", or lower case), and the URL parser's errors; no
// transfer runs then.
void RunUrlRequest(ZqUrlRequest request, std::function<void(ZqUrlResponse)> callback);

}  // namespace HttpUtils

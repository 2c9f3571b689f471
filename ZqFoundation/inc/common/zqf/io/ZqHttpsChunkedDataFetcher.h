#pragma once

#include <zqf/io/ZqChunkedDataFetcher.h>
#include <zqf/network/http/ZqHttpsLimits.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZqHttpsSession;

// One file on an HTTPS server, fetched in byte ranges over one TLS session (made at
// construction, I/O on the Internal pool): the length from a HEAD request, each chunk from a
// GET request. A chunk is accepted only as a 206 reply of exactly the requested range, or as a
// 200 reply of the whole file, which is then cut to the range. Any thread.
class ZqHttpsChunkedDataFetcher : public ZqChunkedDataFetcher {
 public:
  // Connects (waiting up to `limits.silence`, 10 seconds by default); every request keeps to
  // `limits`. Throws std::invalid_argument for an address whose scheme is not https, that holds
  // user information ("user@host") or no host, whose host, path or query holds a space or
  // control character, or whose port is not 1 to 65535; std::runtime_error when the session cannot be
  // opened. The fragment is never sent.
  ZqHttpsChunkedDataFetcher(const std::string& url, std::optional<std::string> bearerToken,
                            const ZqHttpsLimits& limits = {});
  ~ZqHttpsChunkedDataFetcher() override;

  // Where an address leads: the host (an IPv6 literal without its brackets), the port (443 when
  // none is given) and the request target (the path, "/" for none, and the query).
  struct Address {
    std::string host;
    uint16_t port = 443;
    std::string target;
  };
  // Reads the address (surrounding blanks dropped) as the constructor does, connecting nothing;
  // throws the constructor's std::invalid_argument errors.
  static Address ParseAddress(const std::string& url);

  // "ZqHttpsChunkedDataFetcher https://<host>:<port>/<target>", the values of the target's query
  // redacted (ZqRedaction): the id goes to logs.
  std::string GetId() const override;
  // After Cancel both throw std::runtime_error "Session accessed after a cancel"; every other
  // failure reaches the caller through the future.
  std::future<int64_t> FetchLength() override;
  std::shared_future<std::shared_ptr<const ZqDataBlock>> FetchChunk(int64_t offset, int64_t size) override;
  void Cancel() override;

 private:
  std::string mHost;
  uint16_t mPort = 443;
  std::string mTarget;
  std::optional<std::string> mBearerToken;
  std::mutex mMutex;
  std::unique_ptr<ZqHttpsSession> mSession;  // empty after Cancel
};

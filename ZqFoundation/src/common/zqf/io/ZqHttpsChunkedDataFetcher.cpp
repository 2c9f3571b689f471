/*
 * Fetches an https resource, whole or in byte ranges, through one session and delivers the results
 * as futures. The constructor checks the address before it creates the session; FetchLength and
 * FetchChunk then start a HEAD or GET whose callbacks fulfil a shared promise. A reply must match
 * the requested range before its bytes are handed on, and a failed request reaches the caller as a
 * ZqException in the future. mMutex guards mSession, which Cancel drops for good, so a later fetch
 * throws directly.
 */
#include <zqf/io/ZqHttpsChunkedDataFetcher.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsSession.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/text/ZqRedaction.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace {

// The kind of a reply that does not carry what was asked for.
ZqErrorKind KindOfStatus(int status) {
  switch (status) {
    case 401:
    case 403:
      return ZqErrorKind::PermissionDenied;
    case 404:
    case 410:
      return ZqErrorKind::NotFound;
    // Conditions that can pass, so a later try may succeed.
    case 408:
    case 429:
    case 502:
    case 503:
    case 504:
      return ZqErrorKind::Unavailable;
    // Also reached with status 200 or 206, when CheckChunk finds that the body does not fit the
    // request.
    default:
      return ZqErrorKind::Io;
  }
}

// The details name the request, whose query may hold secrets.
std::string ErrorText(const char* operation, const ZqHttpsSession::Error& error) {
  return std::string(operation) + " " + error.Description() + "\n" + ZqRedaction::RedactSecrets(error.details);
}

// The port of the address: 443 without one.
uint16_t PortOf(const std::string& digits) {
  if (digits.empty()) {
    return 443;
  }
  // Parsed wider than a port, because 65536 cast to uint16_t would turn into 0; the range check
  // has to come before the cast.
  unsigned long port = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (result.ec != std::errc() || port < 1 || port > 65535) {
    throw std::invalid_argument("ZqHttpsSession port out of range: " + digits);
  }
  return static_cast<uint16_t>(port);
}

// The host as a URL writes it: an IPv6 literal in brackets.
std::string UrlHost(const std::string& host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

// Reads "bytes <first>-<last>/<total or *>"; the first and last byte, or nothing.
std::optional<std::pair<int64_t, int64_t>> ContentRange(const ZqHttpsSession::HeaderFields& fields) {
  const std::optional<std::string> text = ZqHttpsSession::FindField(fields, "Content-Range");
  if (!text || text->rfind("bytes ", 0) != 0) {
    return std::nullopt;
  }
  const char* position = text->data() + 6;
  const char* end = text->data() + text->size();
  int64_t first = 0;
  int64_t last = 0;
  auto result = std::from_chars(position, end, first);
  // The end is tested before the character is read, as the number may be the last thing in the
  // text.
  if (result.ec != std::errc() || result.ptr == end || *result.ptr != '-') {
    return std::nullopt;
  }
  result = std::from_chars(result.ptr + 1, end, last);
  if (result.ec != std::errc() || result.ptr == end || *result.ptr != '/') {
    return std::nullopt;
  }
  return std::make_pair(first, last);
}

// Leaves the requested bytes in the body, or tells why the reply has none (empty: its status).
std::optional<std::string> CheckChunk(ZqHttpsSession::GetResponse& response, int64_t offset, int64_t size) {
  const auto bodySize = static_cast<int64_t>(response.body.size());
  // A size of 0 or less asks for the whole resource, so a partial reply will not do.
  if (size <= 0) {
    return response.status == 200 ? std::nullopt : std::optional<std::string>("not the whole resource");
  }
  if (response.status == 206) {
    const auto range = ContentRange(response.fields);
    // For 50 bytes from offset 100 the body must have 50 bytes and the range must read 100-149.
    // Without a readable Content-Range the body size alone decides.
    if (bodySize != size || (range && (range->first != offset || range->second != offset + size - 1))) {
      return "a reply of " + std::to_string(bodySize) + " bytes from " +
             (range ? std::to_string(range->first) : std::string("an unnamed offset")) + " for " +
             std::to_string(size) + " bytes from " + std::to_string(offset);
    }
    return std::nullopt;
  }
  if (response.status == 200) {
    // The server sent the whole resource: cut it to the range.
    if (bodySize < offset + size) {
      return "a whole resource of " + std::to_string(bodySize) + " bytes for " + std::to_string(size) + " bytes from " +
             std::to_string(offset);
    }
    // Copied into a vector of its own first, since the iterators point into the body that is
    // replaced next.
    std::vector<uint8_t> range(response.body.begin() + offset, response.body.begin() + offset + size);
    response.body = std::move(range);
    return std::nullopt;
  }
  return "";  // the status says it all
}

}  // namespace

// Every rejection is a std::invalid_argument, and the messages that quote the full address redact
// its secrets first.
ZqHttpsChunkedDataFetcher::Address ZqHttpsChunkedDataFetcher::ParseAddress(const std::string& url) {
  const std::string text = ZqStringUtils::Trim(url);
  const ZqURL address = ZqURL::ParseURLComponents(text);
  if (address.scheme != "https") {
    throw std::invalid_argument("ZqHttpsSession Unsupported protocol: " + address.scheme);
  }
  // Split once: the host is what follows the last "@", and the name the connection, the
  // certificate check and the token go to.
  const ZqURL::AuthorityParts authority = address.SplitAuthority();
  if (authority.userInfo) {
    throw std::invalid_argument("ZqHttpsSession user information is not allowed in the address: " +
                                ZqRedaction::RedactSecrets(text));
  }
  if (authority.host.empty()) {
    throw std::invalid_argument("ZqHttpsSession no host in the address: " + ZqRedaction::RedactSecrets(text));
  }
  // The host goes into the connection, the certificate check and the request's header as it is.
  const auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; };
  // The cast to unsigned char matters where char is signed: bytes from 0x80 up would be negative
  // there and count as control characters.
  if (std::any_of(authority.host.begin(), authority.host.end(), isControlOrSpace)) {
    throw std::invalid_argument("ZqHttpsSession invalid character in the host: " + ZqRedaction::RedactSecrets(text));
  }
  Address result;
  result.host = authority.host;
  result.port = PortOf(authority.port);
  // A request line needs a path, so an empty one becomes "/". A path "/a" with the query "b=1"
  // gives "/a?b=1".
  result.target = address.path.empty() ? "/" : address.path;
  if (!address.query.empty()) {
    result.target += "?" + address.query;
  }
  // Written into the request line as it is: nothing there may end or split it.
  if (std::any_of(result.target.begin(), result.target.end(), isControlOrSpace)) {
    throw std::invalid_argument("ZqHttpsSession invalid character in the address: " + ZqRedaction::RedactSecrets(text));
  }
  return result;
}

ZqHttpsChunkedDataFetcher::ZqHttpsChunkedDataFetcher(const std::string& url, std::optional<std::string> bearerToken,
                                                     const ZqHttpsLimits& limits)
    : mBearerToken(std::move(bearerToken)) {
  // Parsed first, so a bad address throws before any session exists.
  Address address = ParseAddress(url);
  mHost = std::move(address.host);
  mPort = address.port;
  mTarget = std::move(address.target);
  ZqHttpsConnector connector(
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService());
  mSession = std::make_unique<ZqHttpsSession>(connector.CreateSession(mHost, mPort, mBearerToken, limits));
}

ZqHttpsChunkedDataFetcher::~ZqHttpsChunkedDataFetcher() {
  // An exception leaving a destructor would end the program, so it is logged instead.
  try {
    Cancel();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual ZqHttpsChunkedDataFetcher::~ZqHttpsChunkedDataFetcher()", e.what());
  }
}

// This text ends up in logs, for instance in the retry warnings of a ZqBufferedFetchInputStream
// using this fetcher, hence the redaction.
std::string ZqHttpsChunkedDataFetcher::GetId() const {
  // The target carries its leading "/" already.
  return "ZqHttpsChunkedDataFetcher " +
         ZqRedaction::RedactSecrets("https://" + UrlHost(mHost) + ":" + std::to_string(mPort) + mTarget);
}

std::future<int64_t> ZqHttpsChunkedDataFetcher::FetchLength() {
  // Shared because either callback may fulfil it. The callbacks capture the promise and not this
  // object, so they do not depend on the fetcher's lifetime. If both are destroyed uncalled, the
  // future reports a broken promise instead of waiting forever.
  auto result = std::make_shared<std::promise<int64_t>>();
  std::future<int64_t> future = result->get_future();
  // Held until the request is started, so that Cancel on another thread cannot destroy the session
  // in between.
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mSession) {
    throw std::runtime_error("Session accessed after a cancel");
  }
  mSession->HeadAsync(
      mTarget,
      [result](ZqHttpsSession::HeadResponse response) {
        // Any 2xx status will do here, while a chunk needs exactly 200 or 206.
        if (response.status >= 200 && response.status <= 299) {
          result->set_value(response.contentLength);
        } else {
          result->set_exception(std::make_exception_ptr(ZqException(
              KindOfStatus(response.status),
              "ZqHttpsChunkedDataFetcher::FetchLength failed with http status " + std::to_string(response.status))));
        }
      },
      [result](ZqHttpsSession::Error error) {
        result->set_exception(std::make_exception_ptr(
            ZqException(error.kind, ErrorText("ZqHttpsChunkedDataFetcher::FetchLength", error))));
      });
  return future;
}

std::shared_future<std::shared_ptr<const ZqDataBlock>> ZqHttpsChunkedDataFetcher::FetchChunk(int64_t offset,
                                                                                             int64_t size) {
  auto result = std::make_shared<std::promise<std::shared_ptr<const ZqDataBlock>>>();
  // A shared future lets several holders wait for the same chunk and read its block more than
  // once.
  std::shared_future<std::shared_ptr<const ZqDataBlock>> future = result->get_future().share();
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mSession) {
    throw std::runtime_error("Session accessed after a cancel");
  }
  mSession->GetAsync(
      mTarget,
      [result, offset, size](ZqHttpsSession::GetResponse response) {
        // Must run before the body is handed on: it may replace a whole resource in response.body
        // with the requested range.
        if (const std::optional<std::string> fault = CheckChunk(response, offset, size)) {
          result->set_exception(std::make_exception_ptr(ZqException(
              KindOfStatus(response.status), "ZqHttpsChunkedDataFetcher::FetchChunk offset " + std::to_string(offset) +
                                                 " size " + std::to_string(size) + " failed with http status " +
                                                 std::to_string(response.status) +
                                                 (fault->empty() ? "" : ": " + *fault))));
          // A promise takes one result only; going on to set_value would throw.
          return;
        }
        result->set_value(std::make_shared<ZqContainerDataBlock<std::vector<uint8_t>>>(std::move(response.body)));
      },
      [result](ZqHttpsSession::Error error) {
        // No usable reply came, so the kind is the session's own and not derived from a status.
        result->set_exception(std::make_exception_ptr(
            ZqException(error.kind, ErrorText("ZqHttpsChunkedDataFetcher::FetchChunk", error))));
      },
      offset, size);
  return future;
}

// Can be called repeatedly, as the destructor does after an explicit call: the second call finds
// no session. The session is cancelled with mMutex held, so the request callbacks must not lock
// it; they touch only their promise.
void ZqHttpsChunkedDataFetcher::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSession) {
    mSession->Cancel();
    mSession.reset();
  }
}

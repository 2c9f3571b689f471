// URL requests on Boost.Beast over a private I/O context per transfer, each step bounded by one
// deadline for the whole transfer.
#include <zqf/network/http/HttpUtils.h>

#include "zqf/network/http/internal/AsioHttpClientIo.h"
#include "zqf/network/http/internal/ZqTlsClientSetup.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqPowerOf2.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/mman.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> HttpUtils::GetMimeTypeMap() {
  return {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"xml", "text/xml"},
      {"css", "text/css"},
      {"ico", "image/x-icon"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"js", "application/x-javascript"},
      {"map", "application/json"},
      {"json", "application/json"},
      {"ls", "text/javascript"},
      {"mocha", "text/javascript"},
      {"wav", "audio/x-wav"},
      {"wave", "audio/x-wav"},
      {"txt", "text/plain"},
      {"mov", "application/octet-stream"},
      {"mpeg", "application/octet-stream"},
      {"mp4", "application/octet-stream"},
      {"avi", "application/octet-stream"},
      {"zql", "application/octet-stream"},
      {"sha1", "application/octet-stream"},
      {"sha256", "application/octet-stream"},
      {"mjpg", "multipart/x-mixed-replace;boundary=myboundary"},
      {"mjpeg", "multipart/x-mixed-replace;boundary=myboundary"},
      {"class", "application/x-java-applet;version=1.4"},
      {"ldjson", "application/x-ldjson"},
      {"svg", "image/svg+xml"},
      {"svgz", "image/svg+xml"},
  };
}

// The extension is looked up exactly as given, without a dot and in lower case: "png" is found,
// while ".png" and "PNG" throw, as there is no fallback type.
std::string HttpUtils::GetMimeType(const std::string& extension) {
  const std::map<std::string, std::string> types = GetMimeTypeMap();
  const auto found = types.find(extension);
  if (found == types.end()) throw std::invalid_argument("Unknown file extension for mime type: " + extension);
  return found->second;
}

namespace {

// A block for a body of `size` bytes. A large one lies on 2 MiB boundaries and asks for huge
// pages: filling it then costs one page fault per 2 MiB instead of per 4 KiB.
std::shared_ptr<ZqHeapDataBlock> NewBlock(uint64_t size) {
  constexpr uint64_t kHugePage = uint64_t{1} << 21;
  // Below 4 MiB the block is an ordinary one.
  if (size < 2 * kHugePage) return ZqHeapDataBlock::Create(static_cast<unsigned long>(size), std::nullopt);
  // The advice covers whole huge pages only: for 5 MiB the mask leaves 4 MiB, and the last 1 MiB
  // keeps ordinary pages. Its result is ignored, since the block works the same without it.
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(size), ZqPowerOf2(21));
  ::madvise(block->Data(), size & ~(kHugePage - 1), MADV_HUGEPAGE);
  return block;
}

// A reply body that goes straight into the heap block handed to the caller: one block of the
// announced length, or (without a length) a growing vector copied once at the end.
struct BlockBody {
  // While the body comes in, either the block or the vector is filled, never both; a set block
  // marks a known length.
  struct value_type {
    std::shared_ptr<ZqHeapDataBlock> block;
    std::vector<unsigned char> growing;
    // Bytes received so far, which is also the offset in the block where the next ones go.
    uint64_t size = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : mBody(body) {}

    // Beast calls this before the first body byte, with the length if the header gave one. The
    // limit is checked before the block is made, so an excessive announcement costs no memory.
    void init(const boost::optional<uint64_t>& length, boost::system::error_code& error) {
      if (length) {
        if (*length > HttpUtils::kMaxUrlResponseBodyBytes) {
          error = http::error::body_limit;
          return;
        }
        mBody.block = NewBlock(*length);
      }
      error = {};
    }

    // Takes one or more pieces of the body in order and returns how many bytes it has stored.
    template <class Buffers>
    size_t put(const Buffers& buffers, boost::system::error_code& error) {
      size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        const size_t size = buffer.size();
        // Checked before the copy, so nothing is written past the block: with a block of 10 bytes
        // and 8 received, a piece of 3 would make 11 and ends with body_limit.
        if (mBody.size + size > HttpUtils::kMaxUrlResponseBodyBytes ||
            (mBody.block && mBody.size + size > mBody.block->Size())) {
          error = http::error::body_limit;
          return taken;
        }
        if (mBody.block) {
          std::memcpy(static_cast<unsigned char*>(mBody.block->Data()) + mBody.size, buffer.data(), size);
        } else {
          const auto* bytes = static_cast<const unsigned char*>(buffer.data());
          mBody.growing.insert(mBody.growing.end(), bytes, bytes + size);
        }
        mBody.size += size;
        taken += size;
      }
      error = {};
      return taken;
    }

    // Afterwards the body is in the block in both cases. Only a reply without a known length needs
    // the copy.
    void finish(boost::system::error_code& error) {
      if (!mBody.block) {
        mBody.block = ZqHeapDataBlock::CreateByCopyingData(mBody.growing.data(), mBody.growing.size(), std::nullopt);
        mBody.growing = {};
      }
      error = {};
    }

   private:
    value_type& mBody;
  };
};

// All that a transfer needs once RunUrlRequest has returned.
struct Transfer {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string url;  // for messages: without query and user information
  http::request<http::string_body> request;
  Clock::duration timeout;
  std::function<void(HttpUtils::ZqUrlResponse)> callback;
};

// Its text names the step that failed and then the system's reason, as in "connect: Connection
// refused"; RunAndReport passes it on as the response's error.
class TransferFailure : public std::runtime_error {
 public:
  TransferFailure(const std::string& step, const boost::system::error_code& code)
      : std::runtime_error(step + ": " + code.message()) {}
};

// Starts one asynchronous step and runs the context until it ends; its error, if any, throws.
template <typename Start>
void Step(asio::io_context& context, const char* step, Start start) {
  // Stays in place if the context runs out of work without calling the handler, so that a step
  // which never completed counts as failed.
  boost::system::error_code result = asio::error::would_block;
  // The handler may refer to the local result because run() returns before this function does.
  // Further arguments, such as a byte count or an endpoint, are dropped.
  start([&result](boost::system::error_code error, auto&&...) { result = error; });
  // A context that has run out of work stays stopped; without the restart, run() would return at
  // once in the next step.
  context.restart();
  context.run();
  if (result) throw TransferFailure(step, result);
}

template <typename Stream>
HttpUtils::ZqUrlResponse Exchange(asio::io_context& context, Stream& stream, Transfer& transfer) {
  // The write refers to this text without copying it. It lives long enough because Step waits for
  // the write to end.
  const std::string request = AsioHttpClientIo::SerializedRequest(transfer.request);
  Step(context, "write", [&](auto handler) {
    AsioHttpClientIo::AsyncWrite(stream, asio::const_buffer(request.data(), request.size()), handler);
  });
  // Beast reads as much as the buffer has room for: without room set aside, 512 bytes a call.
  beast::flat_buffer buffer;
  buffer.reserve(64 << 10);
  http::response_parser<BlockBody> parser;
  // Replaces the parser's own default limit, so that it agrees with the one BlockBody checks.
  parser.body_limit(HttpUtils::kMaxUrlResponseBodyBytes);
  Step(context, "read", [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
  HttpUtils::ZqUrlResponse response;
  auto& message = parser.get();
  // The status is not judged here: a 404 is an ordinary response with its body and no error text.
  response.statusCode = message.result_int();
  // A field that comes more than once keeps its last value.
  for (const auto& field : message) response.headers[std::string(field.name_string())] = std::string(field.value());
  // The block is shared, not copied. A reply that left none gets an empty one, so the caller
  // always finds a body here.
  response.body = message.body().block ? message.body().block : ZqHeapDataBlock::Create(0, std::nullopt);
  return response;
}

// Runs the steps one after the other and blocks the calling thread until the reply is complete or
// a step throws.
HttpUtils::ZqUrlResponse RunTransfer(Transfer& transfer) {
  asio::io_context context;
  // Fixed once for all steps: with a timeout of 10 s and 4 s spent on resolving, the remaining
  // steps share 6 s.
  const Clock::time_point deadline = Clock::now() + transfer.timeout;
  tcp::resolver resolver(context);
  tcp::resolver::results_type endpoints;
  {
    // The resolver has no expiry of its own, unlike the Beast stream used later, so a timer
    // cancels it at the deadline.
    asio::steady_timer expiry(context, deadline);
    expiry.async_wait([&resolver](boost::system::error_code error) {
      // An error here means the timer was cancelled because the resolver had finished.
      if (!error) resolver.cancel();
    });
    boost::system::error_code result = asio::error::would_block;
    AsioHttpClientIo::AsyncResolve(resolver, transfer.host, transfer.port,
                                   [&](boost::system::error_code error, tcp::resolver::results_type found) {
                                     result = error;
                                     endpoints = std::move(found);
                                     // A pending timer would keep run() busy until the deadline
                                     // even though the names are resolved.
                                     expiry.cancel();
                                   });
    context.run();
    // The timer's cancellation shows as "aborted"; it is turned into the error that the stream's
    // own expiry gives in later steps.
    if (result == asio::error::operation_aborted) result = beast::error::timeout;
    if (result) throw TransferFailure("resolve", result);
  }
  if (!transfer.tls) {
    beast::tcp_stream stream(context);
    // An absolute time that stays in force for connect, write and read, so it is not set again
    // between them.
    stream.expires_at(deadline);
    Step(context, "connect", [&](auto handler) { AsioHttpClientIo::AsyncConnect(stream, endpoints, handler); });
    return Exchange(context, stream, transfer);
  }
  const auto tls = zqf::tls::MakeClientContext(true);
  beast::ssl_stream<beast::tcp_stream> stream(context, *tls);
  // Has to come before the handshake, which works with these settings. A failure ends the transfer
  // before a connection is opened.
  if (auto failure = zqf::tls::ConfigureConnection(stream.native_handle(), transfer.host, transfer.url)) {
    throw TransferFailure(failure->step, failure->code);
  }
  // The expiry belongs to the TCP stream under the TLS layer. Handshake, write and read all pass
  // through that stream and so are bounded too.
  beast::get_lowest_layer(stream).expires_at(deadline);
  Step(context, "connect",
       [&](auto handler) { AsioHttpClientIo::AsyncConnect(beast::get_lowest_layer(stream), endpoints, handler); });
  Step(context, "handshake", [&](auto handler) { AsioHttpClientIo::AsyncHandshake(stream, handler); });
  // No TLS shutdown: the reply is complete, and closing the socket ends the connection.
  return Exchange(context, stream, transfer);
}

// Turns the outcome into a call of the callback: a std::exception from the transfer becomes the
// response's error text, and one from the callback itself is logged and goes no further.
void RunAndReport(Transfer& transfer) {
  HttpUtils::ZqUrlResponse response;
  try {
    response = RunTransfer(transfer);
  } catch (const std::exception& e) {
    response = {};
    response.error = e.what();
    ZqPrintError("HttpUtils::RunUrlRequest %s failed: %s", transfer.url.c_str(), e.what());
  }
  try {
    transfer.callback(std::move(response));
  } catch (const std::exception& e) {
    ZqPrintError("%s", e.what());
  }
}

}  // namespace

// Checks the request and builds the message in the caller's thread, then leaves the transfer to a
// pool thread. An unknown method or a URL without a host throws here, and the callback is not
// called; failures of the transfer itself reach the callback instead.
void HttpUtils::RunUrlRequest(ZqUrlRequest request, std::function<void(ZqUrlResponse)> callback) {
  static const std::map<std::string, http::verb> kMethods = {
      {"GET", http::verb::get}, {"POST", http::verb::post}, {"PUT", http::verb::put}, {"DELETE", http::verb::delete_}};
  // Method names are matched exactly, in upper case.
  const auto method = kMethods.find(request.method);
  if (method == kMethods.end()) throw std::runtime_error("Unknown http method " + request.method);
  const ZqURL url = ZqURL::ParseURLComponents(request.url);
  const ZqURL::AuthorityParts authority = url.SplitAuthority();
  if (authority.host.empty()) throw std::invalid_argument("HttpUtils::RunUrlRequest no host in the URL");

  ZqKeyValueList query = url.ParseQueryParams();
  // A parameter of the request replaces one of the same name in the URL: "?a=1&b=2" with a given
  // as 3 sends a=3 and b=2.
  for (const auto& [name, value] : request.queryParameters) query.AddOrOverwrite(ZqKeyValuePair(name, ZqValue(value)));
  // Names and values are escaped: a decoded value never breaks the request line.
  std::string target = url.path;
  bool first = true;
  for (const ZqKeyValuePair& pair : query) {
    target += first ? "?" : "&";
    first = false;
    target += ZqURL::URLEscapeString(pair.Key());
    // A name given without a value ("?flag") stays without one.
    if (pair.Value().GetValueType() != ZqValue::ZqValueType::Null) {
      target += "=" + ZqURL::URLEscapeString(pair.Value().ConvertToString());
    }
  }
  if (target.empty()) target = "/";

  // Shared with the pool task, whose copy of the pointer keeps it alive after this function
  // returns.
  auto transfer = std::make_shared<Transfer>();
  transfer->tls = url.scheme == "https";
  transfer->host = authority.host;
  transfer->port = !authority.port.empty() ? authority.port : (transfer->tls ? "443" : "80");
  // A port appears only if the URL names one, and an IPv6 address gets its brackets back: "::1"
  // with port 8080 gives "[::1]:8080". The resolver gets the host without them.
  const std::string hostField =
      (authority.host.find(':') != std::string::npos ? "[" + authority.host + "]" : authority.host) +
      (authority.port.empty() ? "" : ":" + authority.port);
  transfer->url = (url.scheme.empty() ? "" : url.scheme + "://") + hostField + url.path;
  // A zero or negative timeout becomes 1 ms.
  transfer->timeout = std::max(request.timeout, std::chrono::milliseconds(1));
  transfer->callback = std::move(callback);

  http::request<http::string_body>& message = transfer->request;
  message.method(method->second);
  message.target(target);
  message.version(11);
  for (const auto& [name, value] : request.headers) message.set(name, value);
  // Set after the caller's headers, so it replaces a Host field given there.
  message.set(http::field::host, hostField);
  if (!request.body.empty()) message.body() = std::move(request.body);
  // POST and PUT state their length even when it is 0, which tells the server that no body
  // follows; a GET without a body carries no such field from here.
  if (!message.body().empty() || method->second == http::verb::post || method->second == http::verb::put) {
    message.set(http::field::content_length, std::to_string(message.body().size()));
  }

  // The transfer occupies this pool thread until it ends, and the callback runs on it as well.
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction([transfer] { RunAndReport(*transfer); }, "");
}

#include "zqf/staticweb/AsioStaticHttpServer.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/staticweb/ZqHttpCompressedCache.h>
#include <zqf/time/ZqTimestamp.h>

#include "zqf/network/server/internal/AsioHttpIo.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/http/error.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace http = boost::beast::http;

namespace {

template <typename Stream>
boost::asio::io_context& ContextOf(Stream& stream) {
  return static_cast<boost::asio::io_context&>(
      boost::asio::query(stream.get_executor(), boost::asio::execution::context));
}

// "/" and the URL's non-empty path segments as written (nothing is percent-decoded).
std::string CleanedPath(const ZqURL& url) {
  std::string cleaned;
  for (const std::string& segment : url.pathComponents) {
    if (segment.empty()) continue;
    cleaned += "/" + segment;
  }
  return cleaned.empty() ? "/" : cleaned;
}

std::string HtmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Whether `path`, with every symbolic link resolved, lies in the folder `base`.
bool LiesIn(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(base, error);
  if (error) return false;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) return false;
  auto f = file.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++f) {
    if (f == file.end() || *f != *b) return false;
  }
  return true;
}

std::string EntityTag(const std::filesystem::path& path) {
  const std::string modified = ZqFileSystemUtils::GetLastModifiedTimestamp(path).GetFormattedString(3, false, false);
  return ZqCryptoUtils::CalculateSHA1(modified)->HexValue();
}

int64_t RangeNumber(const std::string& text) {
  // As std::stoi reads it: leading white space and a sign, trailing characters ignored.
  return std::stoi(text);
}

}  // namespace

template <typename Stream>
AsioStaticHttpServer<Stream>::AsioStaticHttpServer(std::shared_ptr<Stream> stream, std::string root,
                                                   std::map<std::string, std::string> aliases,
                                                   AsioHttpConnectionOptions options)
    : mStream(std::move(stream)),
      mRoot(std::move(root)),
      mAliases(std::move(aliases)),
      mOptions(options),
      mStrand(boost::asio::make_strand(ContextOf(*mStream).get_executor())),
      mKeepAliveTimer(mStrand) {
  AsioGlobalTcpConnectionStats::AddConnection();
}

template <typename Stream>
AsioStaticHttpServer<Stream>::~AsioStaticHttpServer() {
  try {
    AsioGlobalTcpConnectionStats::RemoveConnection();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error in dtor: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::Start(CloseFunction close) {
  mClose = std::move(close);
  mParser.emplace();
  mParser->header_limit(kHeaderLimitBytes);
  mParser->body_limit(kBodyLimitBytes);
  auto self = this->shared_from_this();
  boost::asio::dispatch(mStrand, [self] {
    self->mKeepAliveTimer.expires_after(std::chrono::seconds(kKeepAliveSeconds));
    self->mKeepAlivePending = true;
    self->mKeepAliveTimer.async_wait([self](const boost::system::error_code& error) { self->OnKeepAliveTimer(error); });
    AsioHttpIo::AsyncRead(
        *self->mStream, self->mReadBuffer, *self->mParser, false, self->mStrand,
        [self](const boost::system::error_code& error, std::size_t bytes) { self->OnRead(error, bytes); });
  });
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::StartBusy(CloseFunction close) {
  mClose = std::move(close);
  auto self = this->shared_from_this();
  boost::asio::dispatch(mStrand, [self] {
    http::response<http::empty_body> response(http::status::service_unavailable, 11);
    response.set(http::field::connection, "close");
    self->WriteResponse(std::move(response));
  });
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
    // The keep-alive time-out came first: it closes the connection.
    if (!mKeepAlivePending) return;
    mKeepAlivePending = false;
    mKeepAliveTimer.cancel();
    if (error) {
      if (error != http::error::end_of_stream && error != http::error::partial_message) {
        ZqPrintMessage("AsioStaticHttpServer:: Connection was taken down: %s", error.message().c_str());
      }
      CloseStream();
      return;
    }
    HandleRequest();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::OnKeepAliveTimer(const boost::system::error_code& error) {
  try {
    if (error == boost::asio::error::operation_aborted || !mKeepAlivePending) return;
    mKeepAlivePending = false;
    if (error) ZqPrintError("%s got error: %s. Closing connection.", __PRETTY_FUNCTION__, error.message().c_str());
    CloseStream();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
std::filesystem::path AsioStaticHttpServer<Stream>::MapTargetToPath(const ZqURL& url,
                                                                    std::filesystem::path* base) const {
  const std::string cleaned = CleanedPath(url);
  for (const auto& [prefix, folder] : mAliases) {
    if (cleaned.compare(0, prefix.size(), prefix) != 0) continue;
    if (base != nullptr) *base = folder;
    return folder + cleaned.substr(prefix.size());
  }
  if (base != nullptr) *base = mRoot;
  return std::filesystem::path(mRoot) / cleaned.substr(1);
}

template <typename Stream>
std::string AsioStaticHttpServer<Stream>::MimeTypeForPath(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, std::string> kTypes = {
      {".htm", "text/html"},
      {".html", "text/html"},
      {".php", "text/html"},
      {".css", "text/css"},
      {".txt", "text/plain"},
      {".js", "application/javascript"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".swf", "application/x-shockwave-flash"},
      {".flv", "video/x-flv"},
      {".png", "image/png"},
      {".jpe", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".tiff", "image/tiff"},
      {".tif", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".svgz", "image/svg+xml"},
  };
  const auto found = kTypes.find(extension);
  return found != kTypes.end() ? found->second : "application/text";
}

template <typename Stream>
std::optional<std::pair<int64_t, int64_t>> AsioStaticHttpServer<Stream>::ParseRange(const Request& request,
                                                                                    uint64_t size) {
  const auto field = request.find(http::field::range);
  if (field == request.end()) return std::nullopt;
  std::string value(field->value());
  const size_t equals = value.find('=');
  if (equals != std::string::npos) value = value.substr(equals + 1);
  // Split at "-", a run of separators counting as one.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '-') {
      parts.back() += value[i];
    } else if (i == 0 || value[i - 1] != '-') {
      parts.emplace_back();
    }
  }
  if (parts.size() != 2) throw std::runtime_error("Error in range request format");
  const auto total = static_cast<int64_t>(size);
  int64_t first = 0;
  int64_t last = 0;
  if (!parts[0].empty()) {
    first = RangeNumber(parts[0]);
    last = parts[1].empty() ? total - 1 : RangeNumber(parts[1]);
  } else {
    const int64_t suffix = RangeNumber(parts[1]);
    last = total - 1;
    // A suffix longer than the file asks for all of it.
    first = std::max<int64_t>(0, total - suffix);
  }
  if (first < 0 || first >= total || last < first) {
    throw ZqException(ZqErrorKind::InvalidInput, "Range not satisfiable: " + std::string(field->value()));
  }
  return std::make_pair(first, std::min(last, total - 1));
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::HandleRequest() {
  const Request& request = mParser->get();
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    HandleErrorInRequest(http::status::bad_request, "Unknown HTTP-method");
    return;
  }
  const std::string target(request.target());
  if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos ||
      target.find('\0') != std::string::npos) {
    HandleErrorInRequest(http::status::bad_request, "Illegal request-target");
    return;
  }
  ZqURL url = ZqURL::ParseURLComponents(target);
  std::filesystem::path base;
  std::filesystem::path path = MapTargetToPath(url, &base);
  if (!path.has_extension()) {
    if (url.pathComponents.empty() || !url.pathComponents.back().empty()) {
      url.path += "/";
      HandleErrorInRequest(http::status::moved_permanently, url.ToString());
      return;
    }
    path = std::filesystem::path(path.string() + (path.string().back() == '/' ? "" : "/") + "index.html");
  }
  std::error_code error;
  // Only regular files inside the served folder: no folder, device or pipe, and no symbolic
  // link that leads out of it.
  if (!std::filesystem::is_regular_file(path, error) || !LiesIn(base, path)) {
    HandleErrorInRequest(http::status::not_found, target);
    return;
  }
  const std::string tag = EntityTag(path);
  const auto match = request.find(http::field::if_none_match);
  if (match != request.end() && match->value() == tag) {
    WriteResponse(http::response<http::string_body>(http::status::not_modified, request.version()));
    return;
  }
  boost::beast::file_posix file;
  boost::beast::error_code openError;
  file.open(path.c_str(), boost::beast::file_mode::scan, openError);
  uint64_t size = 0;
  if (!openError) size = file.size(openError);
  if (openError) {
    if (openError == boost::system::errc::no_such_file_or_directory) {
      HandleErrorInRequest(http::status::not_found, target);
    } else {
      HandleErrorInRequest(http::status::internal_server_error, openError.message());
    }
    return;
  }
  const std::string type = MimeTypeForPath(path);
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response(http::status::ok, request.version());
    response.set(http::field::content_type, type);
    response.set(http::field::accept_ranges, "bytes");
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    WriteResponse(std::move(response));
    return;
  }
  const auto encodings = request.find(http::field::accept_encoding);
  if (size < kCompressionLimitBytes && encodings != request.end() &&
      encodings->value().find("deflate") != boost::beast::string_view::npos) {
    std::shared_ptr<const DeflateStream> deflated;
    try {
      deflated = ZqHttpCompressedCache::GetInstance()->GetDeflateStream(path);
    } catch (const std::exception& e) {
      // The file went between the checks and its compression.
      HandleErrorInRequest(http::status::internal_server_error, e.what());
      return;
    }
    http::response<http::string_body> response(http::status::ok, request.version());
    response.set(http::field::content_encoding, "deflate");
    response.set(http::field::content_type, type);
    response.set(http::field::accept_ranges, "bytes");
    response.content_length(deflated->size);
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::etag, tag);
    response.body().assign(reinterpret_cast<const char*>(deflated->data.data()), deflated->size);
    WriteResponse(std::move(response));
    return;
  }
  std::optional<std::pair<int64_t, int64_t>> range;
  try {
    range = ParseRange(request, size);
  } catch (const std::exception& e) {
    ZqPrintError("%s", e.what());
    HandleErrorInRequest(http::status::range_not_satisfiable, "bytes */" + std::to_string(size));
    return;
  }
  if (!range) {
    http::response<http::basic_file_body<boost::beast::file_posix>> response(http::status::ok, request.version());
    response.set(http::field::content_type, type);
    response.set(http::field::accept_ranges, "bytes");
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::etag, tag);
    boost::beast::error_code resetError;
    response.body().reset(std::move(file), resetError);
    if (resetError) {
      HandleErrorInRequest(http::status::internal_server_error, resetError.message());
      return;
    }
    WriteResponse(std::move(response));
    return;
  }
  file.close(openError);
  AnswerRange(path, type, tag, size);
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::AnswerRange(const std::filesystem::path& path, const std::string& type,
                                               const std::string& tag, uint64_t size) {
  const Request& request = mParser->get();
  const std::string target(request.target());
  const auto [first, last] = *ParseRange(request, size);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    HandleErrorInRequest(http::status::not_found, target);
    return;
  }
  boost::beast::file_posix file;
  file.native_handle(descriptor);
  boost::beast::error_code error;
  file.seek(static_cast<uint64_t>(first), error);
  if (error) {
    ZqPrintWarning("Server error when setting file to start at %i", static_cast<int>(first));
    HandleErrorInRequest(http::status::internal_server_error, error.message());
    return;
  }
  const auto length = static_cast<uint64_t>(last - first + 1);
  http::response<http::basic_file_body<FileFromStartByte>> response(http::status::partial_content, request.version());
  response.set(http::field::content_type, type);
  response.set(http::field::accept_ranges, "bytes");
  response.content_length(length);
  response.set(http::field::content_range,
               "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  response.keep_alive(request.keep_alive());
  response.set(http::field::cache_control, "no-cache");
  response.set(http::field::etag, tag);
  response.body().reset(FileFromStartByte(std::move(file), length), error);
  if (error) {
    ZqPrintWarning("Server error when resetting the response body to start at %i", static_cast<int>(first));
    HandleErrorInRequest(http::status::internal_server_error, error.message());
    return;
  }
  WriteResponse(std::move(response));
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::HandleErrorInRequest(http::status status, const std::string& text) {
  const Request& request = mParser->get();
  http::response<http::string_body> response(status, request.version());
  switch (status) {
    case http::status::moved_permanently:
      response.set(http::field::location, text);
      break;
    case http::status::bad_request:
      response.set(http::field::content_type, "text/html");
      response.body() = text;
      break;
    case http::status::not_found:
      response.set(http::field::content_type, "text/html");
      response.body() = "The resource '" + HtmlEscaped(text) + "' was not found.";
      break;
    case http::status::range_not_satisfiable:
      response.set(http::field::content_range, text);
      break;
    case http::status::internal_server_error:
      response.set(http::field::content_type, "text/html");
      response.body() = "An error occurred: '" + text + "'";
      break;
    default:
      ZqPrintWarning("%s got unknown error status", __PRETTY_FUNCTION__);
      response.result(http::status::internal_server_error);
      response.set(http::field::content_type, "text/html");
      response.body() = "An error occurred: 'Unknown error status'";
  }
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  WriteResponse(std::move(response));
}

template <typename Stream>
template <typename Body>
void AsioStaticHttpServer<Stream>::WriteResponse(http::response<Body>&& response) {
  if (response.keep_alive()) response.set(http::field::keep_alive, "timeout=" + std::to_string(kKeepAliveSeconds));
  auto session = std::make_shared<StaticServerWriteSession<Stream, Body>>(mStream, mStrand, mOptions.transferTimeout,
                                                                          std::move(response));
  session->Write([self = this->shared_from_this()](bool keepAlive) { self->OnWriteDone(keepAlive); });
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::OnWriteDone(bool keepAlive) {
  try {
    if (!keepAlive) {
      CloseStream();
      return;
    }
    auto next = std::make_shared<AsioStaticHttpServer<Stream>>(mStream, mRoot, mAliases, mOptions);
    next->Start(std::move(mClose));
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::CloseStream() {
  if (mClosed) return;
  mClosed = true;
  mKeepAliveTimer.cancel();
  if (mClose) mClose(mStream);
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::HandleException() {
  try {
    CloseStream();
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception calling completion handler: %s", __PRETTY_FUNCTION__, e.what());
  }
}

// --- writing answers -------------------------------------------------------------------------

template <typename Stream, typename Body>
StaticServerWriteSession<Stream, Body>::StaticServerWriteSession(std::shared_ptr<Stream> stream,
                                                                 typename AsioStaticHttpServer<Stream>::Strand strand,
                                                                 std::chrono::milliseconds transferTimeout,
                                                                 Response&& response)
    : mStream(std::move(stream)),
      mStrand(std::move(strand)),
      mTransferTimeout(transferTimeout),
      mResponse(std::move(response)),
      mSerializer(mResponse),
      mTimer(mStrand) {}

template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::Write(std::function<void(bool keepAlive)> done) {
  mDone = std::move(done);
  WriteSome();
}

template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::WriteSome() {
  auto self = this->shared_from_this();
  const uint64_t generation = ++mGeneration;
  mTimer.expires_after(mTransferTimeout);
  mTimer.async_wait([self, generation](const boost::system::error_code& error) {
    if (error || generation != self->mGeneration) return;
    ZqPrintMessage("AsioStaticHttpServer:: No progress for %lld ms, closing connection.",
                   static_cast<long long>(self->mTransferTimeout.count()));
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(*self->mStream).close(ignored);
  });
  AsioHttpIo::AsyncWriteSome(
      *mStream, mSerializer, mStrand,
      [self](const boost::system::error_code& error, std::size_t bytes) { self->OnWrite(error, bytes); });
}

template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
    ++mGeneration;
    mTimer.cancel();
    if (error) {
      ZqPrintError("%s got error while handling request: %s", __PRETTY_FUNCTION__, error.message().c_str());
      mDone(false);
      return;
    }
    if (!mSerializer.is_done()) {
      WriteSome();
      return;
    }
    mDone(mResponse.keep_alive());
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception while handling request: %s", __PRETTY_FUNCTION__, e.what());
    mDone(false);
  }
}

template class AsioStaticHttpServer<Websocket::TcpSocket>;
template class AsioStaticHttpServer<Websocket::TlsStream>;

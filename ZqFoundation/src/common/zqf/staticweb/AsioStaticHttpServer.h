#pragma once

#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class ZqURL;

template <typename Stream>
class StaticServerFileWriteSession;

// The static web server on one accepted stream (plain TCP or TLS), one request/answer exchange
// after the other: each request read under a 10 s keep-alive wait (header at most 8192 bytes,
// body at most 1 MiB), then a file, a range of it, its deflated form, 304, 301 or a fixed error
// answer. Each exchange starts with an empty read buffer (bytes pipelined behind a request are
// dropped); after an answer that does not keep the connection alive the close function ends it.
// Only regular files inside the root folder (or inside an alias's folder) are served, symbolic
// links resolved. Counted once in AsioGlobalTcpConnectionStats while it lives. Completions run
// on a strand of its own; one timer bounds both the wait for a request and each step of an
// answer that makes no progress. Always held by std::shared_ptr.
template <typename Stream>
class AsioStaticHttpServer : public std::enable_shared_from_this<AsioStaticHttpServer<Stream>> {
 public:
  using CloseFunction = std::function<void(std::shared_ptr<Stream>)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Clock = std::chrono::steady_clock;

  static constexpr uint64_t kCompressionLimitBytes = 10000000;
  static constexpr int kKeepAliveSeconds = 10;
  static constexpr uint32_t kHeaderLimitBytes = 8192;
  static constexpr uint64_t kBodyLimitBytes = 1048576;

  AsioStaticHttpServer(std::shared_ptr<Stream> stream, std::string root, std::map<std::string, std::string> aliases,
                       AsioHttpConnectionOptions options);
  ~AsioStaticHttpServer();

  // Waits for the first request.
  void Start(CloseFunction close);
  // Answers "HTTP/1.1 503 Service Unavailable" with "Connection: close", reading nothing, and
  // closes.
  void StartBusy(CloseFunction close);

  // The file a target's URL names: its cleaned path through the first alias (in key order)
  // whose key begins it, else below the root folder. `base` gets the folder it must lie in.
  std::filesystem::path MapTargetToPath(const ZqURL& url, std::filesystem::path* base = nullptr) const;
  static std::string MimeTypeForPath(const std::filesystem::path& path);
  // The one byte range of a "Range" field, fitted to the file (RFC 9110): none without the
  // field; throws std::runtime_error "Error in range request format" for a field that is not
  // one range, and ZqException InvalidInput for a range the file cannot satisfy.
  static std::optional<std::pair<int64_t, int64_t>> ParseRange(const Request& request, uint64_t size);

  // For the answer's writers, on the strand: a step of the answer waits for the stream (the
  // stream's socket is closed when it makes no progress within the transfer time-out), and the
  // step made progress.
  void WatchTransfer();
  void TransferProgressed();

 private:
  friend class StaticServerFileWriteSession<Stream>;
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // The file of a cleaned target path; `base` gets the folder (of the root or an alias) that
  // it must lie in.
  std::string MapCleanedPath(const std::string& cleaned, const std::string** base) const;
  void ReadRequest();
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  // Until `deadline` (the clock's largest value: none) for the wait of `phase`; the timer is
  // moved only when it would fire later than that.
  enum class Phase { reading, answering, writing };
  void SetDeadline(Phase phase, Clock::time_point deadline);
  void ArmTimer(Clock::time_point expiry);
  void OnTimer(const boost::system::error_code& error);
  void HandleRequest();
  void AnswerRange(int descriptor, const std::string& type, const std::string& tag, uint64_t size);
  void HandleErrorInRequest(boost::beast::http::status status, const std::string& text);
  template <typename Body>
  void WriteResponse(boost::beast::http::response<Body>&& response);
  // The writer of file answers, its header emptied for the next one.
  StaticServerFileWriteSession<Stream>& FileWriter();
  // Writes the answer whose header was put in the file writer's header and
  // `length` bytes of the open file `descriptor` from `offset`; the descriptor is closed when
  // the write ends.
  void WriteFileResponse(int descriptor, uint64_t offset, uint64_t length, bool keepAlive);
  void OnWriteDone(bool keepAlive);
  void HandleException();
  void CloseStream();

  std::shared_ptr<Stream> mStream;
  std::string mRoot;
  std::map<std::string, std::string> mAliases;
  AsioHttpConnectionOptions mOptions;
  Strand mStrand;
  std::optional<Parser> mParser;
  boost::beast::flat_buffer mReadBuffer;
  CloseFunction mClose;
  boost::asio::steady_timer mTimer;
  Clock::time_point mTimerExpiry = Clock::time_point::max();
  Clock::time_point mDeadline = Clock::time_point::max();
  Phase mPhase = Phase::answering;
  bool mClosed = false;
  std::shared_ptr<StaticServerFileWriteSession<Stream>> mFileWriter;
};

// Writes one answer, each piece within the server's transfer time-out of no progress; `done`
// gets whether the connection stays open.
template <typename Stream, typename Body>
class StaticServerWriteSession : public std::enable_shared_from_this<StaticServerWriteSession<Stream, Body>> {
 public:
  using Response = boost::beast::http::response<Body>;

  StaticServerWriteSession(std::shared_ptr<Stream> stream, std::shared_ptr<AsioStaticHttpServer<Stream>> server,
                           typename AsioStaticHttpServer<Stream>::Strand strand, Response&& response);
  void Write(std::function<void(bool keepAlive)> done);

 private:
  void WriteSome();
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);

  std::shared_ptr<Stream> mStream;
  std::shared_ptr<AsioStaticHttpServer<Stream>> mServer;
  typename AsioStaticHttpServer<Stream>::Strand mStrand;
  Response mResponse;
  boost::beast::http::response_serializer<Body> mSerializer;
  std::function<void(bool)> mDone;
};

// Writes the answers of one connection whose body is a range of an open file (owned: closed
// when the answer ends). A body of at most kInlineBodyBytes leaves with its header in one write;
// a larger one follows its header with sendfile on a plain TCP socket and in pieces of
// kPieceBytes read from the file on TLS. Each piece must make progress within the server's
// transfer time-out, else the stream's socket is closed. Made once per connection; a buffer of
// at most kKeptBufferBytes is kept from one answer to the next.
template <typename Stream>
class StaticServerFileWriteSession : public std::enable_shared_from_this<StaticServerFileWriteSession<Stream>> {
 public:
  static constexpr uint64_t kInlineBodyBytes = 65536;
  static constexpr uint64_t kPieceBytes = 262144;
  // The most buffer kept from one answer to the next.
  static constexpr uint64_t kKeptBufferBytes = 16384;

  StaticServerFileWriteSession(std::shared_ptr<Stream> stream, typename AsioStaticHttpServer<Stream>::Strand strand);
  ~StaticServerFileWriteSession();
  StaticServerFileWriteSession(const StaticServerFileWriteSession&) = delete;
  StaticServerFileWriteSession& operator=(const StaticServerFileWriteSession&) = delete;
  // The next answer's header goes here, before Write.
  std::string& Header() { return mBuffer; }
  // Writes the header and the file's bytes, then hands the server's OnWriteDone whether the
  // connection stays open; the server is held until then.
  void Write(std::shared_ptr<AsioStaticHttpServer<Stream>> server, int descriptor, uint64_t offset, uint64_t length,
             bool keepAlive);

 private:
  // Appends up to `bytes` of the file to the buffer; false (after logging) when it cannot.
  bool ReadPiece(uint64_t bytes);
  void WriteBuffer();
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);
  // Plain TCP: sends the buffer and then the file without blocking, waiting for the socket to
  // take more when it is full.
  void SendPlain();
  void Finish(bool keepAlive);

  std::shared_ptr<Stream> mStream;
  typename AsioStaticHttpServer<Stream>::Strand mStrand;
  std::shared_ptr<AsioStaticHttpServer<Stream>> mServer;
  std::string mBuffer;
  std::size_t mBufferSent = 0;
  int mFile = -1;
  uint64_t mOffset = 0;
  uint64_t mRemaining = 0;
  bool mKeepAlive = false;
};

extern template class AsioStaticHttpServer<Websocket::TcpSocket>;
extern template class AsioStaticHttpServer<Websocket::TlsStream>;
extern template class StaticServerFileWriteSession<Websocket::TcpSocket>;
extern template class StaticServerFileWriteSession<Websocket::TlsStream>;

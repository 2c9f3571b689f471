#pragma once

#include <core/recording/archive/ZqRemoteSourceArchive.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class RemoteArchiveWebsocketConnection;
class ZqDataBlock;
class ZqServerConnection;

// The limits of remote archives, process-wide; any thread.
struct RemoteArchiveSettings {
  static constexpr std::size_t kDefaultMaxThumbnailBytes = 16u << 20;
  // A thumbnail reply announcing more bytes is refused before anything is allocated.
  std::size_t maxThumbnailBytes = kDefaultMaxThumbnailBytes;
  // Each blocking socket operation of a thumbnail fetch, in milliseconds.
  int thumbnailSocketTimeoutMilliseconds = 5000;

  static RemoteArchiveSettings Get();
  static void Set(const RemoteArchiveSettings& settings);
};

// The recordings of one recording server as the source-archive callback interface: its files
// (with their metadata), the time ranges they cover, their stream attributes and thumbnails,
// over the server's storage module and, for thumbnails, HTTP on port 8081 of the server. Every
// operation returns at once; its callback runs later on another thread, exactly once while the
// archive lives (a failure, a server that does not answer within the server connection's command
// time-out and a lost session give a failed result), never after the archive was destroyed.
// The update signal fires once per content-updated notification of the server.
class RemoteArchive : public ZqRemoteSourceArchive {
 public:
  static constexpr int kThumbnailPort = 8081;
  static constexpr const char* kThumbnailPath = "/com.brellix.storage.StorageModule.GenerateThumbnail";

  explicit RemoteArchive(std::shared_ptr<ZqServerConnection> serverConnection);
  ~RemoteArchive() override;

  void GetThumbnail(const ZqSourceFile& file, std::function<void(ZqValueResult<JpegImage>)> callback) const override;
  void GetSourceAttributes(const ZqSourceFile& file,
                           std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const override;
  // From ZqTimestamp::DistantPast() to ZqTimestamp::DistantFuture().
  void ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const override;
  void ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                       std::function<void(ZqListResult<ZqSourceFile>)> callback) const override;
  // The recordings ("ListFiles", then "ListExports", then "GetMetaData" of each recording) on
  // that connection; also the fallback of the ranges.
  static void ListSourceFiles(RemoteArchiveWebsocketConnection& connection, ZqTimestamp start, ZqTimestamp end,
                              std::function<void(ZqListResult<ZqSourceFile>)> callback);
  // The server's "ListSourceRanges", or the file listing merged into ranges when that fails.
  void ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                        std::function<void(ZqListResult<ZqSourceRange>)> callback) const override;
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override;

 private:
  std::shared_ptr<RemoteArchiveWebsocketConnection> mConnection;
};

// How the results are read from a server reply. The success flag follows the reply's "status"
// ("failed" when absent; a list is read whenever the key is there); the value is the entry `key`
// (the whole reply for an empty key); a value that cannot be read fails with the reader's
// signature text followed by the reason. A failed reply carries its "exception" and "command",
// else its "error" ("unknown" when absent).
ZqValueResult<ZqSourceAttributes> SourceAttributesResultFromReply(const ZqKeyValueList& reply, const std::string& key);
ZqListResult<ZqSourceRange> SourceRangesResultFromReply(const ZqKeyValueList& reply, const std::string& key);
// "start", "end" and "sources" (ZqSourceFile lists), all required.
ZqSourceRange SourceRangeFromKeyValueList(const ZqKeyValueList& list);

// The metadata reply of one listed recording as its descriptor; throws std::runtime_error for an
// unreadable reply ("Unknown type string" for an unknown "sourceType").
ZqSourceFile SourceFileFromMetaData(const ZqKeyValueList& metaData, const std::string& filename,
                                    const std::string& listingType, const std::string& host);

// The HTTP request of a recording's thumbnail: the path percent-encoded (every byte but
// unreserved characters and '/'); a path with CR, LF or NUL is refused (std::invalid_argument).
std::string ThumbnailRequest(const std::string& filePath);

// The reply of a thumbnail request read through `readLine` (one line without its end) and `read`
// (up to n bytes into the buffer; returns how many came, fewer when the data ended): the head up
// to its empty line, of which only Content-Length counts (the last one; its name in any case),
// then that many bytes of body, allocated only after the length was checked against `maxBytes`.
struct ThumbnailReply {
  enum class Outcome { Image, NoLength, BadLength, TooLarge, ShortBody };
  Outcome outcome = Outcome::NoLength;
  long long contentLength = -1;
  std::shared_ptr<const ZqDataBlock> image;  // the body, for Image
};
ThumbnailReply ReadThumbnailReply(const std::function<std::string()>& readLine,
                                  const std::function<std::size_t(void*, std::size_t)>& read, std::size_t maxBytes);

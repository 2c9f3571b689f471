#pragma once

#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/websocket/WebsocketSession.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZqDataBlock;

class RecordingFiles;

// The recording server's file download, "/com.brellix.webinterface.FileDownload" on port 8081,
// as ZqWebsocketDownload asks for it: each websocket connection is one request, answered and
// then closed by the server; the client sends nothing.
//
// "?listFiles=<path>": one binary message, the binary key-value list {"files": {<path>: <size in
// bytes>, ...}} of RecordingFiles::ListFiles.
// "?path=<path>&hashmethod=<method>&filepos=<offset>": binary key-value lists {"dataBlock",
// "byteOffsetWithinCurrentFile", "chunkSize", "totalProgress"} of kBlockBytes each (the last
// shorter) with the file's bytes from the offset on, then one text message: the digest of the
// whole file in lowercase hex ("sha256", "md5", "none" for an empty text, anything else SHA-1,
// as the client reads the names). An offset at or past the end sends the digest alone. The path
// is found by RecordingFiles::FindFile.
// Query values are percent-decoded after the query is split at "&". Anything else (a refused
// path, no "listFiles" or "path", an offset that is no decimal number, a request that finds no
// place) gets one text message saying why. Each file request is logged with its path and
// "filepos".
//
// At most kMaximumDownloads requests are answered at once. When all places are taken, a newcomer
// takes the place of the download whose block has waited longest for its peer, once one has
// waited kStalledAfter; else of the oldest request of the address that holds the most, if that
// address holds two more than the newcomer's. The one that gives its place up is closed with 1013
// ("Too many downloads at once"); a newcomer that finds no place gets that text.
//
// A connection counts among the port's unauthenticated ones until its request has named a file or
// a listing that is handed out; each holds a thread of the port's pool for blocking connections
// while it is answered. The files must outlive the servlet, which must outlive the port's
// connections.
class FileDownloadServlet final : public HttpServlet {
 public:
  static constexpr const char* kPathKey = "com.brellix.webinterface.FileDownload";
  static constexpr size_t kBlockBytes = size_t{256} << 10;
  static constexpr int kMaximumDownloads = 16;
  static constexpr std::chrono::seconds kStalledAfter{1};

  explicit FileDownloadServlet(const RecordingFiles& files) : mFiles(files) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
  void HandleWebsocket(ZqWebSocketServer& server) override;
  bool BlockingClientsAwaitAuthentication() const override { return true; }

 private:
  struct Place;
  // The request's place, or none.
  std::shared_ptr<Place> TakePlace(ZqWebSocketServer& server);
  void ReleasePlace(const std::shared_ptr<Place>& place);
  // Writes one binary message, the place marked as waiting for its peer meanwhile.
  void WriteBlock(Place& place, ZqWebSocketServer& server, std::shared_ptr<const ZqDataBlock> block);

  void Answer(ZqWebSocketServer& server, Place& place);
  void ListFiles(ZqWebSocketServer& server, Place& place, const std::string& path);
  void SendFile(ZqWebSocketServer& server, Place& place, const std::string& path, const std::string& method,
                const std::string& position);

  const RecordingFiles& mFiles;
  std::mutex mMutex;
  std::list<std::shared_ptr<Place>> mPlaces;  // under mMutex, oldest first
  uint64_t mRefusedUnlogged = 0;              // under mMutex
  std::optional<std::chrono::steady_clock::time_point> mRefusalLogged;
};

#include "ServerFiles.h"

#include "FileDownloadServlet.h"
#include "RecordingFiles.h"
#include "RelayEndpoint.h"

#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/storage/StorageModule.h>

#include <core/engine/ZqEngine.h>
#include <core/storage/archive/RecordingArchive.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/HttpServletRequest.h>
#include <zqf/network/server/HttpServletResponse.h>
#include <zqf/network/server/HttpSession.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kRecordingFilesKey = "recording-files";
constexpr const char* kAvatarKey = "com.brellix.ServerAvatar.png";
constexpr const char* kThumbnailKey = "com.brellix.storage.StorageModule.GenerateThumbnail";
constexpr uintmax_t kAvatarLimitBytes = uintmax_t{1} << 20;
constexpr size_t kFilePieceBytes = size_t{64} << 10;

// The decoded path that follows the servlet's key in the target ("/<key>/a/b" gives "/a/b");
// none for a bad escape.
std::optional<std::string> PathAfterKey(const HttpServletRequest& request) {
  const std::string& target = request.GetUrl().path;
  const size_t key = target.find_first_not_of('/');
  if (key == std::string::npos) return std::nullopt;
  const size_t rest = target.find('/', key);
  return RecordingFiles::PercentDecoded(rest == std::string::npos ? std::string() : target.substr(rest));
}

void AnswerWith(HttpServletResponse& response, const char* type, const void* data, size_t size) {
  response.SetResponseCode(HttpServletResponse::Ok);
  response.SetContentMimeType(type);
  response.SetContentLength(static_cast<long long>(size));
  response.AddBody(static_cast<const char*>(data), size, false);
}

// A file's bytes, a piece at a time as the connection takes them.
class RecordingFileAnswer final : public HttpGetSession {
 public:
  explicit RecordingFileAnswer(std::shared_ptr<ZqIoStream> stream)
      : mStream(std::move(stream)), mLeft(mStream->Length()), mBuffer(kFilePieceBytes) {}

  size_t GetBodyBufferSize() override { return 0; }
  void OnBodyData(const char*, size_t) override {}
  void BeginResponse(HttpServletResponse& response) override {
    response.SetResponseCode(HttpServletResponse::Ok);
    response.SetContentMimeType("application/octet-stream");
    response.SetContentLength(mLeft);
    ContinueResponse(response);
  }
  void ContinueResponse(HttpServletResponse& response) override {
    const int64_t count = std::min<int64_t>(mLeft, static_cast<int64_t>(mBuffer.size()));
    if (count > 0) mStream->Read(mBuffer.data(), count);
    mLeft -= count;
    response.AddBody(mBuffer.data(), static_cast<size_t>(count), mLeft > 0);
  }

 private:
  std::shared_ptr<ZqIoStream> mStream;
  int64_t mLeft;
  std::vector<char> mBuffer;
};

// "/recording-files<path>" of port 8080.
class RecordingFileServlet final : public HttpServlet {
 public:
  explicit RecordingFileServlet(const RecordingFiles& files) : mFiles(files) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
  // None, for the 404 of HandleGet.
  std::shared_ptr<HttpSession> CreateGetSession(const HttpServletRequest& request) override {
    const std::optional<std::string> path = PathAfterKey(request);
    const std::optional<std::filesystem::path> file = path ? mFiles.FindFile(*path) : std::nullopt;
    if (!file) {
      ZqPrintWarning("ServerFiles: refused %s: not a file of an indexed recording of a storage location",
                     path && RecordingFiles::IsPlainPath(*path) ? path->c_str() : "a path");
      return nullptr;
    }
    try {
      return std::make_shared<RecordingFileAnswer>(ZqFileIoStream::Open(*file, ZqStream::Read));
    } catch (const std::exception& error) {
      ZqPrintWarning("ServerFiles: %s cannot be read: %s", path->c_str(), error.what());
      return nullptr;
    }
  }

 private:
  const RecordingFiles& mFiles;
};

// "/com.brellix.storage.StorageModule.GenerateThumbnail<path>" of port 8081.
class ThumbnailServlet final : public HttpServlet {
 public:
  ThumbnailServlet(const RecordingFiles& files, std::shared_ptr<RecordingArchive> archive)
      : mFiles(files), mArchive(std::move(archive)) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
  void HandleGet(const HttpServletRequest& request, HttpServletResponse& response) override {
    const std::optional<std::string> asked = PathAfterKey(request);
    const std::optional<std::string> path = asked && mArchive ? mFiles.RecordingPath(*asked) : std::nullopt;
    std::shared_ptr<JpegImage> thumbnail;
    if (path) {
      try {
        thumbnail = mArchive->GetLocalThumbnail(mArchive->GetSourceFileForPath(*path));
      } catch (const std::exception& error) {
        ZqPrintWarning("ServerFiles: no thumbnail of %s: %s", path->c_str(), error.what());
      }
    } else {
      ZqPrintWarning("ServerFiles: refused a thumbnail of %s: not an indexed recording of a storage location",
                     asked && RecordingFiles::IsPlainPath(*asked) ? asked->c_str() : "a path");
    }
    if (!thumbnail || !thumbnail->data || thumbnail->data->Size() == 0) {
      HttpServlet::HandleGet(request, response);
      return;
    }
    AnswerWith(response, "image/jpeg", thumbnail->data->Data(), thumbnail->data->Size());
  }

 private:
  const RecordingFiles& mFiles;
  const std::shared_ptr<RecordingArchive> mArchive;
};

// "/com.brellix.ServerAvatar.png" of port 8081.
class AvatarServlet final : public HttpServlet {
 public:
  explicit AvatarServlet(std::string picture) : mPicture(std::move(picture)) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
  void HandleGet(const HttpServletRequest& request, HttpServletResponse& response) override {
    // Said once per request, so that a client's fetches can be counted.
    ZqPrintMessage("ServerFiles: the server picture was asked for");
    // Only the picture's own path: "/com.brellix.ServerAvatar.png/x" is no picture.
    if (mPicture.empty() || request.GetUriList().size() != 1) {
      HttpServlet::HandleGet(request, response);
      return;
    }
    AnswerWith(response, "image/png", mPicture.data(), mPicture.size());
  }

 private:
  const std::string mPicture;
};

// The host's picture, drawn at build time; empty (after a warning) when it cannot be read.
std::string ReadAvatar() {
  const std::filesystem::path path = ZQ_SERVER_AVATAR_PATH;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > kAvatarLimitBytes) {
    ZqPrintWarning("ServerFiles: no server picture at %s", path.c_str());
    return {};
  }
  ZqIfstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

struct ServerFiles::Parts {
  std::unique_ptr<RecordingFiles> files;
  HttpServletProvider* relayServlets = nullptr;
  std::unique_ptr<FileDownloadServlet> download;
  std::unique_ptr<ThumbnailServlet> thumbnail;
  std::unique_ptr<AvatarServlet> avatar;
  HttpServletProvider filesServlets;
  std::unique_ptr<RecordingFileServlet> recordingFiles;
  std::unique_ptr<AsioHttpConnectionHandler> filesPort;
};

ServerFiles::ServerFiles(ZqEngine& engine, RelayEndpoint& relay) : mParts(std::make_unique<Parts>()) {
  Parts& parts = *mParts;
  auto* provider = FindModule<ServerStreamsProvider>(engine);
  auto* storage = FindModule<StorageModule>(engine);
  if (provider == nullptr || storage == nullptr) {
    ZqPrintWarning("zq-api-host: no recording files without the server streams provider and the storage module");
    return;
  }
  parts.files = std::make_unique<RecordingFiles>(
      [provider](const std::string& path) { return provider->CheckRecordingPath(path); });

  parts.relayServlets = relay.GetServlets();
  if (parts.relayServlets == nullptr) {
    ZqPrintWarning("zq-api-host: no file downloads, thumbnails or server picture without the relay's port");
  } else {
    parts.download = std::make_unique<FileDownloadServlet>(*parts.files);
    parts.thumbnail = std::make_unique<ThumbnailServlet>(*parts.files, storage->GetRecordingArchive());
    parts.avatar = std::make_unique<AvatarServlet>(ReadAvatar());
    parts.relayServlets->AddHttpServlet(FileDownloadServlet::kPathKey, parts.download.get());
    parts.relayServlets->AddHttpServlet(kThumbnailKey, parts.thumbnail.get());
    parts.relayServlets->AddHttpServlet(kAvatarKey, parts.avatar.get());
  }

  parts.recordingFiles = std::make_unique<RecordingFileServlet>(*parts.files);
  parts.filesServlets.AddHttpServlet(kRecordingFilesKey, parts.recordingFiles.get());
  AsioHttpConnectionHandlerOptions options;
  options.port = kFilesPort;
  try {
    auto handler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&parts.filesServlets), options);
    handler->Start();
    parts.filesPort = std::move(handler);
  } catch (const std::exception& error) {
    ZqPrintWarning("zq-api-host: the recording files are not served on port %d: %s", kFilesPort, error.what());
  }
}

ServerFiles::~ServerFiles() {
  Parts& parts = *mParts;
  if (parts.filesPort) parts.filesPort->TakeDown();
  parts.filesPort.reset();
  if (parts.relayServlets != nullptr) {
    parts.relayServlets->RemoveHttpServlet(FileDownloadServlet::kPathKey);
    parts.relayServlets->RemoveHttpServlet(kThumbnailKey);
    parts.relayServlets->RemoveHttpServlet(kAvatarKey);
  }
}

int ServerFiles::GetFilesPort() const { return mParts->filesPort ? mParts->filesPort->GetPort() : 0; }

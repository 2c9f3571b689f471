#pragma once

#include <memory>

class RelayEndpoint;
class ZqEngine;

// The recording server's files (--recording-server), beside its command websocket. Only the
// indexed recordings of the storage locations, and the files inside an indexed recording folder,
// are handed out, by the relay's rule (RecordingFiles.h); request paths are percent-decoded.
//
// On the relay's port 8081:
//   "/com.brellix.webinterface.FileDownload": the websocket file download (FileDownloadServlet.h);
//   "/com.brellix.ServerAvatar.png": the host's picture (PNG);
//   "/com.brellix.storage.StorageModule.GenerateThumbnail<path>": the archive's thumbnail (JPEG)
//   of the indexed recording at the path.
// On port 8080 (plain HTTP), the unit's file server: "/recording-files<path>", the bytes of the
// file at the path.
// Everything else on those paths, and every other path of port 8080, is answered 404 without a
// byte of any file.
class ServerFiles {
 public:
  static constexpr int kFilesPort = 8080;

  // Serves nothing on port 8081 (after logging why) when the relay's port does not serve, and
  // nothing on port 8080 when that port is taken.
  ServerFiles(ZqEngine& engine, RelayEndpoint& relay);
  // Takes port 8080 down, then removes the servlets of port 8081, which is to be taken down
  // first.
  ~ServerFiles();
  ServerFiles(const ServerFiles&) = delete;
  ServerFiles& operator=(const ServerFiles&) = delete;

  // Port 8080 when it serves, else 0.
  int GetFilesPort() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> mParts;
};

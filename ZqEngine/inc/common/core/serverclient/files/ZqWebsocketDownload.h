#pragma once

#include <zqf/crypto/ZqHashTypes.h>
#include <zqf/io/ZqStream.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqIoStream;
class ZqKeyValueList;

// The local side of a download from a recording server: the output path, the temporary path
// beside it into which the files are written (a file's server name maps below it by its first
// occurrence of the output name), the largest single file allowed, and the final move of the
// temporary path onto the output. Any thread, one at a time.
class ZqWebsocketDownloadFileStream {
 public:
  ZqWebsocketDownloadFileStream(const std::string& outputPath, const std::string& temporaryPath,
                                int64_t maximumFileSize);

  // Where the partial file of a relative name lies.
  std::filesystem::path GetTemporaryFilePath(const std::string& name) const;
  // Whether that path lies at the temporary path or below it.
  bool IsWithinTemporaryPath(const std::string& name) const;
  // Opens the partial file in the mode (0 reads, 4 appends), making the folders above it.
  std::shared_ptr<ZqIoStream> CreateStream(const std::string& name, ZqStream::Mode mode) const;
  bool InDowloadProgressState(const std::string& name) const;
  int64_t GetMaximumFileSize() const { return mMaximumFileSize; }
  bool IsWithinFileSizeLimit(int64_t size) const;
  // The bytes available to the user on the download folder's file system are at least `size`;
  // the file system's exception when it cannot tell.
  bool IsWithinTotalSizeLimit(int64_t size) const;
  // Renames the temporary path to the output path; false when that fails. Never throws.
  bool Finalize() const;

 private:
  std::filesystem::path mDownloadFolder;
  std::string mOutputName;
  std::string mTemporaryName;
  int64_t mMaximumFileSize;
};

// One item (a file or a folder of files) copied from a recording server's file-download service
// (port 8081, "/com.brellix.webinterface.FileDownload") into a ZqWebsocketDownloadFileStream:
// the file list, then each file over a connection of its own in chunks the server pushes from a
// byte offset, each checked against the hash text the server sends after it. An interrupted
// download goes on from the bytes on disk. Runs on the calling thread; callbacks run there too,
// between blocking steps. Outcomes are (success, text); connection failures are exceptions for
// DoRetryIfConnectionLost.
//
// Names from the server are checked: a relative name that is absolute, holds a ".." step or
// maps outside the temporary path, and a server path holding CR, LF or NUL, fail the download
// before anything is written; a file that grows past its listed size (or the file size limit)
// fails it at that chunk. Paths in the request targets have "%", "&", "#", "+" and blanks
// percent-encoded, nothing else.
class ZqWebsocketDownload {
 public:
  using FileList = std::vector<std::pair<std::string, int64_t>>;
  using Progress = std::function<void(double, std::string)>;
  using Cancel = std::function<bool()>;
  using Outcome = std::pair<bool, std::string>;

  static constexpr unsigned short kPort = 8081;
  static constexpr const char* kEndpoint = "/com.brellix.webinterface.FileDownload";
  // Consecutive attempts without progress after which DoRetryIfConnectionLost gives up.
  static constexpr int kMaximumFruitlessAttempts = 20;

  ZqWebsocketDownload(std::string host, Websocket::ShouldBeSecure secure,
                      std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager,
                      std::shared_ptr<ZqWebsocketDownloadFileStream> fileStream, std::string hashMethod);

  // Fills `files` with the (server path, size) of every file of the remote item. Throws
  // std::invalid_argument when a callback is empty, and on transport failures.
  Outcome GetFilesOnServer(FileList& files, const std::string& remotePath, const Progress& progress,
                           const Cancel& cancel) const;
  // The resume point: the last file whose partial file exists, from its length. Throws
  // std::out_of_range for an empty list.
  void InitState(const std::string& remoteFolder, const FileList& files);
  Outcome DownloadFiles(const std::string& remoteFolder, const FileList& files, const Progress& progress,
                        const Cancel& cancel);
  // Runs the operation again one second of ZqMonotonicClock after each std::exception it throws
  // ("Error in file download: %s. Retrying."), until it returns; after kMaximumFruitlessAttempts
  // in a row during which the download made no progress, (false, "Connection to server lost").
  Outcome DoRetryIfConnectionLost(const std::function<Outcome()>& operation);
  // The single hash of a one-file download, else one line "<hash> <name>\n" per verified file.
  std::string GetHashFromVerification() const;

  size_t GetCurrentFileIndex() const { return mCurrentFileIndex; }
  int64_t GetCurrentFilePos() const { return mCurrentFilePos; }

  static bool StoreBinaryBlob(const ZqKeyValueList& list, ZqIoStream& stream);
  static int64_t GetCurrentFilePos(const ZqKeyValueList& list);
  static double GetCurrentFileProgress(const ZqKeyValueList& list);
  // "none" 0, "sha256" SHA-256, "md5" MD5, anything else SHA-1 (case counts).
  static ZqHashTypes GetHashtypeFromString(const std::string& method);
  // "45.7% downloaded"
  static std::string CreateProgressString(double fraction);
  static std::string RemoveServerPath(std::string serverPath, const std::string& remoteFolder);
  // The server path as it goes into a request target: "%", "&", "#", "+", blanks and tabs as
  // "%XX". Throws std::invalid_argument for a path holding CR, LF or NUL.
  static std::string EncodeQueryValue(const std::string& path);

 private:
  Outcome VerifyHash(const std::string& name, std::string expected, ZqHashTypes method, const Progress& progress,
                     const Cancel& cancel);
  // Why a relative name may not be written, or empty.
  std::string RefusalOf(const std::string& serverPath, const std::string& relativeName) const;

  std::string mHost;
  unsigned short mPort = kPort;
  std::string mEndpoint = kEndpoint;
  Websocket::ShouldBeSecure mSecure;
  std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> mManager;
  std::shared_ptr<ZqWebsocketDownloadFileStream> mFileStream;
  size_t mCurrentFileIndex = 0;
  int64_t mCurrentFilePos = 0;
  std::string mHashMethod;
  std::vector<std::pair<std::string, std::string>> mVerifiedHashes;
  std::string mSingleHash;
};

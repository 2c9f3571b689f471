#include <core/serverclient/files/ZqWebsocketDownload.h>

#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/network/wsclient/ZqWebSocketClient.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace {

ZqKeyValueList LoadList(const ZqWebSocketData& message) {
  return ZqKeyValueBinaryStore().Load(ZqBufferIoStream::Open(message.GetBinary()));
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool HasControlBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

// --- the local side --------------------------------------------------------------------------

ZqWebsocketDownloadFileStream::ZqWebsocketDownloadFileStream(const std::string& outputPath,
                                                             const std::string& temporaryPath, int64_t maximumFileSize)
    : mDownloadFolder(std::filesystem::path(outputPath).parent_path()),
      mOutputName(std::filesystem::path(outputPath).filename().string()),
      mTemporaryName(std::filesystem::path(temporaryPath).filename().string()),
      mMaximumFileSize(maximumFileSize) {}

std::filesystem::path ZqWebsocketDownloadFileStream::GetTemporaryFilePath(const std::string& name) const {
  std::string mapped = name;
  const size_t found = mOutputName.empty() ? 0 : mapped.find(mOutputName);
  if (found != std::string::npos) mapped.replace(found, mOutputName.size(), mTemporaryName);
  return mDownloadFolder / mapped;
}

bool ZqWebsocketDownloadFileStream::IsWithinTemporaryPath(const std::string& name) const {
  const std::filesystem::path temporary = (mDownloadFolder / mTemporaryName).lexically_normal();
  const std::filesystem::path path = GetTemporaryFilePath(name).lexically_normal();
  auto inside = temporary.begin();
  auto at = path.begin();
  for (; inside != temporary.end(); ++inside, ++at) {
    if (at == path.end() || *at != *inside) return false;
  }
  return true;
}

std::shared_ptr<ZqIoStream> ZqWebsocketDownloadFileStream::CreateStream(const std::string& name,
                                                                        ZqStream::Mode mode) const {
  const std::filesystem::path path = GetTemporaryFilePath(name);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  return ZqFileIoStream::Open(path, mode);
}

bool ZqWebsocketDownloadFileStream::InDowloadProgressState(const std::string& name) const {
  return std::filesystem::exists(GetTemporaryFilePath(name));
}

bool ZqWebsocketDownloadFileStream::IsWithinFileSizeLimit(int64_t size) const { return mMaximumFileSize >= size; }

bool ZqWebsocketDownloadFileStream::IsWithinTotalSizeLimit(int64_t size) const {
  const std::filesystem::space_info space = std::filesystem::space(mDownloadFolder);
  return size <= 0 || space.available >= static_cast<uintmax_t>(size);
}

bool ZqWebsocketDownloadFileStream::Finalize() const {
  std::error_code error;
  std::filesystem::rename(mDownloadFolder / mTemporaryName, mDownloadFolder / mOutputName, error);
  if (error) {
    ZqPrintError("%s: %s", __PRETTY_FUNCTION__, error.message().c_str());
    return false;
  }
  return true;
}

// --- the download ----------------------------------------------------------------------------

ZqWebsocketDownload::ZqWebsocketDownload(std::string host, Websocket::ShouldBeSecure secure,
                                         std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager,
                                         std::shared_ptr<ZqWebsocketDownloadFileStream> fileStream,
                                         std::string hashMethod)
    : mHost(std::move(host)),
      mSecure(secure),
      mManager(std::move(manager)),
      mFileStream(std::move(fileStream)),
      mHashMethod(std::move(hashMethod)) {}

std::string ZqWebsocketDownload::EncodeQueryValue(const std::string& path) {
  if (HasControlBreak(path)) throw std::invalid_argument("Path with a line break or NUL refused: " + path);
  std::string encoded;
  for (const char c : path) {
    if (c == '%' || c == '&' || c == '#' || c == '+' || c == ' ' || c == '\t') {
      char escape[4];
      std::snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

ZqWebsocketDownload::Outcome ZqWebsocketDownload::GetFilesOnServer(FileList& files, const std::string& remotePath,
                                                                   const Progress& progress,
                                                                   const Cancel& cancel) const {
  if (!progress || !cancel) throw std::invalid_argument("GetFilesOnServer needs a progress and a cancel function");
  if (cancel()) return {false, "Cancelled"};
  progress(0.0, "Connecting to server");
  if (HasControlBreak(remotePath)) return {false, "Failed to get file list from server"};
  auto client = mManager->Create(mSecure, mHost, mPort, mEndpoint + "/?listFiles=" + EncodeQueryValue(remotePath));
  client->Connect();
  const auto message = client->ReadData(-1);
  if (!message || !message->IsOfType(ZqWebSocketData::Binary)) return {false, "Failed to get file list from server"};
  const ZqKeyValueList list = LoadList(*message);
  const ZqKeyValueList& entries = list.Get("files").GetKeyValueList();
  files.clear();
  for (const auto& entry : entries) files.emplace_back(entry.Key(), entry.Value().GetInt());
  return {true, "File list read from server"};
}

std::string ZqWebsocketDownload::RemoveServerPath(std::string serverPath, const std::string& remoteFolder) {
  if (!remoteFolder.empty()) {
    const size_t found = serverPath.find(remoteFolder);
    if (found != std::string::npos) serverPath.erase(found, remoteFolder.size());
  }
  if (!serverPath.empty() && serverPath.front() == '/') serverPath.erase(0, 1);
  return serverPath;
}

std::string ZqWebsocketDownload::RefusalOf(const std::string& serverPath, const std::string& relativeName) const {
  if (HasControlBreak(serverPath)) return "Refused file name from server (line break or NUL): " + serverPath;
  const std::filesystem::path relative(relativeName);
  if (relative.is_absolute() || relativeName.empty()) return "Refused file name from server: " + serverPath;
  for (const auto& element : relative) {
    if (element == "..") return "Refused file name from server (leaves the download): " + serverPath;
  }
  if (!mFileStream->IsWithinTemporaryPath(relativeName)) {
    return "Refused file name from server (outside the downloaded item): " + serverPath;
  }
  return "";
}

void ZqWebsocketDownload::InitState(const std::string& remoteFolder, const FileList& files) {
  if (files.empty()) throw std::out_of_range("ZqWebsocketDownload::InitState: no files");
  mCurrentFileIndex = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = RemoveServerPath(files[i].first, remoteFolder);
    if (!RefusalOf(files[i].first, name).empty()) continue;
    if (mFileStream->InDowloadProgressState(name)) mCurrentFileIndex = i;
  }
  mCurrentFilePos = 0;
  const std::string name = RemoveServerPath(files[mCurrentFileIndex].first, remoteFolder);
  if (RefusalOf(files[mCurrentFileIndex].first, name).empty() && mFileStream->InDowloadProgressState(name)) {
    mCurrentFilePos = mFileStream->CreateStream(name, ZqStream::Read)->Length();
  }
}

bool ZqWebsocketDownload::StoreBinaryBlob(const ZqKeyValueList& list, ZqIoStream& stream) {
  const auto block = list.Get("dataBlock").GetData();
  if (!block || block->Size() == 0) return false;
  stream.Write(block->Data(), static_cast<int64_t>(block->Size()));
  return true;
}

int64_t ZqWebsocketDownload::GetCurrentFilePos(const ZqKeyValueList& list) {
  return list.Get("byteOffsetWithinCurrentFile").GetInt() + list.Get("chunkSize").GetInt();
}

double ZqWebsocketDownload::GetCurrentFileProgress(const ZqKeyValueList& list) {
  return list.Get("totalProgress").GetDouble();
}

ZqHashTypes ZqWebsocketDownload::GetHashtypeFromString(const std::string& method) {
  if (method == "none") return ZqHashTypes::None;
  if (method == "sha256") return ZqHashTypes::SHA256;
  if (method == "md5") return ZqHashTypes::MD5;
  return ZqHashTypes::SHA1;
}

std::string ZqWebsocketDownload::CreateProgressString(double fraction) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << fraction * 100 << "% downloaded";
  return text.str();
}

ZqWebsocketDownload::Outcome ZqWebsocketDownload::DownloadFiles(const std::string& remoteFolder, const FileList& files,
                                                                const Progress& progress, const Cancel& cancel) {
  int64_t total = 0;
  int64_t done = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    total += files[i].second;
    if (i < mCurrentFileIndex) done += files[i].second;
  }
  if (!mFileStream->IsWithinTotalSizeLimit(total - done)) return {false, "Not enough space on the download location"};
  // Every name is checked before anything is written.
  for (const auto& [serverPath, size] : files) {
    const std::string refusal = RefusalOf(serverPath, RemoveServerPath(serverPath, remoteFolder));
    if (!refusal.empty()) {
      ZqPrintWarning("%s: %s", __PRETTY_FUNCTION__, refusal.c_str());
      return {false, refusal};
    }
  }
  for (size_t i = mCurrentFileIndex; i < files.size(); ++i) {
    if (cancel()) return {false, "Cancelled"};
    const auto& [serverPath, size] = files[i];
    if (!mFileStream->IsWithinFileSizeLimit(size))
      return {false, "Too large file to download for the current filesystem"};
    mCurrentFileIndex = i;
    auto client = mManager->Create(mSecure, mHost, mPort,
                                   mEndpoint + "/?path=" + EncodeQueryValue(serverPath) + "&hashmethod=" +
                                       EncodeQueryValue(mHashMethod) + "&filepos=" + std::to_string(mCurrentFilePos));
    client->Connect();
    const std::string name = RemoveServerPath(serverPath, remoteFolder);
    auto stream = mFileStream->CreateStream(name, ZqStream::ReadAppend);
    // What the partial file may hold at most: its listed size, within the file size limit.
    const int64_t allowed = std::min<int64_t>(size, mFileStream->GetMaximumFileSize());
    int64_t onDisk = stream->Length();
    for (;;) {
      if (cancel()) return {false, "Cancelled"};
      const auto message = client->ReadData(-1);
      if (!message) continue;
      if (message->IsOfType(ZqWebSocketData::Binary)) {
        const ZqKeyValueList list = LoadList(*message);
        const auto block = list.Get("dataBlock").GetData();
        const int64_t bytes = block ? static_cast<int64_t>(block->Size()) : 0;
        if (onDisk + bytes > allowed) {
          ZqPrintWarning("%s: %s grows past its %lld bytes", __PRETTY_FUNCTION__, serverPath.c_str(),
                         static_cast<long long>(size));
          return {false, "The server sent more data than the file holds"};
        }
        if (!StoreBinaryBlob(list, *stream)) continue;
        onDisk += bytes;
        mCurrentFilePos = GetCurrentFilePos(list);
        const double fraction =
            total > 0 ? (GetCurrentFileProgress(list) * static_cast<double>(size) + static_cast<double>(done)) /
                            static_cast<double>(total)
                      : 1.0;
        progress(fraction, CreateProgressString(fraction));
        continue;
      }
      if (!message->IsOfType(ZqWebSocketData::Text)) continue;
      stream->Close();
      stream.reset();
      client.reset();
      progress(0.0, "Verifying hash");
      const auto verified =
          VerifyHash(name, message->GetString(), GetHashtypeFromString(mHashMethod), progress, cancel);
      if (!verified.first) return {false, "Verification failed"};
      const std::vector<std::string> parts = SplitPath(name);
      if (files.size() == 1 && parts.size() == 2) {
        mSingleHash = verified.second;
      } else {
        std::string rest;
        for (size_t part = 2; part < parts.size(); ++part) rest += (rest.empty() ? "" : "/") + parts[part];
        mVerifiedHashes.emplace_back(rest, verified.second);
      }
      mCurrentFilePos = 0;
      done += size;
      break;
    }
  }
  if (mFileStream->Finalize()) return {true, "Done"};
  return {false, "Cannot download file, there might be a problem with the file"};
}

ZqWebsocketDownload::Outcome ZqWebsocketDownload::VerifyHash(const std::string& name, std::string expected,
                                                             ZqHashTypes method, const Progress& progress,
                                                             const Cancel& cancel) {
  if (method == ZqHashTypes::None) return {true, ""};
  auto stream = mFileStream->CreateStream(name, ZqStream::Read);
  const auto hashes = ZqCryptoUtils::CalculateHash(
      stream, method, [&progress](double fraction) { progress(fraction, "Verifying hash"); }, 0.0, 1.0,
      [&cancel] { return !cancel(); });
  stream->Close();
  // Stopped by the cancel check: no hash, and the attempt ends by exception.
  const std::string computed = hashes.at(method)->HexValue();
  if (computed != expected) return {false, computed};
  progress(1.0, "Hash verified");
  return {true, computed};
}

std::string ZqWebsocketDownload::GetHashFromVerification() const {
  if (!mSingleHash.empty()) return mSingleHash;
  std::string text;
  for (const auto& [name, hash] : mVerifiedHashes) text += hash + " " + name + "\n";
  return text;
}

ZqWebsocketDownload::Outcome ZqWebsocketDownload::DoRetryIfConnectionLost(const std::function<Outcome()>& operation) {
  int fruitless = 0;
  auto mark = std::make_pair(mCurrentFileIndex, mCurrentFilePos);
  for (;;) {
    try {
      return operation();
    } catch (const std::exception& e) {
      ZqPrintWarning("Error in file download: %s. Retrying.", e.what());
    }
    const auto now = std::make_pair(mCurrentFileIndex, mCurrentFilePos);
    fruitless = now == mark ? fruitless + 1 : 1;
    mark = now;
    if (fruitless >= kMaximumFruitlessAttempts) return {false, "Connection to server lost"};
    ZqMonotonicClock::SleepFor(std::chrono::seconds(1));
  }
}

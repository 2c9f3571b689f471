/*
 * Answers one request per websocket connection: a listing of recordings, or the bytes of one file
 * followed by its digest. HandleWebsocket obtains a place from a bounded list, lets Answer choose
 * between listing and file by query parameter, closes the connection and gives the place back.
 * Binary messages go out through WriteBlock, which marks in the place since when the write has
 * been waiting; TakePlace reads these marks to decide whose connection to close when the list is
 * full. Connections share the list, the marks and the refusal count under mMutex.
 */
#include "FileDownloadServlet.h"

#include "RecordingFiles.h"

#include <modules/server/passthrough/ServerStreamsProvider.h>

#include <core/serverclient/files/ZqWebsocketDownload.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr const char* kDownloadLogName = "FileDownload:";

// Silence that the client would take for a lost server: it pings, and nothing here answers.
constexpr std::chrono::seconds kKeepAliveInterval{1};

std::shared_ptr<const ZqDataBlock> BinaryMessage(const ZqKeyValueList& list) {
  auto stream = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
  ZqKeyValueBinaryStore().Store(list, stream);
  return stream->GetContents();
}

// One block of the file: `count` bytes from `at`.
std::shared_ptr<const ZqDataBlock> BlockMessage(const char* data, int64_t at, int64_t count, int64_t size) {
  // The bytes are copied, so SendFile can refill its one buffer for the next block. Progress
  // counts from the start of the file, not from the requested offset: a download resumed at 300000
  // of 600000 bytes begins above 0.5. A size of zero gives 1.0 instead of a division by zero.
  return BinaryMessage(ZqKeyValueList{
      {"dataBlock", ZqValue(ZqHeapDataBlock::CreateByCopyingData(data, static_cast<unsigned long>(count)))},
      {"byteOffsetWithinCurrentFile", ZqValue(static_cast<long long>(at))},
      {"chunkSize", ZqValue(static_cast<long long>(count))},
      {"totalProgress", ZqValue(size > 0 ? static_cast<double>(at + count) / static_cast<double>(size) : 1.0)}});
}

// The path as it may go into the log and into an answer.
std::string ShownText(const std::string& path) {
  return RecordingFiles::IsPlainPath(path) ? path : std::string("(a path with control characters, or too long)");
}

std::string DownloadRefusal(const std::string& path) {
  return "Refused " + ShownText(path) + ": not an indexed recording of a storage location";
}

// A byte offset written in decimal digits alone; none for anything else.
std::optional<int64_t> ByteOffset(const std::string& text) {
  // from_chars alone would take a leading minus, so "-5" is refused here, as are "12x" and an
  // empty text. A number beyond int64_t, such as 9223372036854775808, passes this test and fails
  // in from_chars.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr const char* kTooManyDownloads = "Too many downloads at once";
constexpr uint16_t kDownloadTryAgainLater = 1013;

}  // namespace

// HandleWebsocket keeps its own reference, so WriteBlock can still set the mark after TakePlace
// has erased the place from the list.
struct FileDownloadServlet::Place {
  ZqWebSocketServer* server;  // while the place is listed
  std::string address;
  // Since when the block being written waits for the peer (under the servlet's mutex).
  std::optional<std::chrono::steady_clock::time_point> writingSince;
};

std::shared_ptr<FileDownloadServlet::Place> FileDownloadServlet::TakePlace(ZqWebSocketServer& server) {
  auto place = std::make_shared<Place>(Place{&server, server.GetRemoteAddress(), std::nullopt});
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPlaces.size() >= static_cast<size_t>(kMaximumDownloads)) {
    const auto now = std::chrono::steady_clock::now();
    auto givesUp = mPlaces.end();
    for (auto it = mPlaces.begin(); it != mPlaces.end(); ++it) {
      const auto& since = (*it)->writingSince;
      // Skips downloads that are between writes or have waited less than kStalledAfter; among the
      // others the earliest mark wins.
      if (!since || now - *since < kStalledAfter) continue;
      if (givesUp == mPlaces.end() || *since < *(*givesUp)->writingSince) givesUp = it;
    }
    if (givesUp == mPlaces.end()) {
      std::map<std::string, size_t> counts;
      for (const auto& held : mPlaces) ++counts[held->address];
      size_t most = 0;
      for (const auto& [_, count] : counts) most = std::max(most, count);
      // With 10 places held by A and 6 by B, a newcomer from B takes A's oldest place, as 10 >= 6
      // + 2. With 16 addresses holding one each, a new address is refused, as 1 < 0 + 2. The
      // margin of two keeps two addresses from taking one place back and forth.
      if (most >= counts[place->address] + 2) {
        givesUp = std::find_if(mPlaces.begin(), mPlaces.end(),
                               [&](const std::shared_ptr<Place>& held) { return counts[held->address] == most; });
      }
    }
    if (givesUp == mPlaces.end()) {
      ++mRefusedUnlogged;
      // At most one warning in ten seconds. The first refusal is logged as 1; if four more follow
      // at once, they are only counted, and the next refusal after the interval reports 5.
      if (!mRefusalLogged || now - *mRefusalLogged >= std::chrono::seconds(10)) {
        ZqPrintWarning("%s Refused %llu requests (the latest from %s): %d are answered at once", kDownloadLogName,
                       static_cast<unsigned long long>(mRefusedUnlogged), place->address.c_str(), kMaximumDownloads);
        mRefusedUnlogged = 0;
        mRefusalLogged = now;
      }
      return nullptr;
    }
    ZqPrintWarning("%s The request of %s gives its place to one of %s", kDownloadLogName, (*givesUp)->address.c_str(),
                   place->address.c_str());
    // Listed, so its servlet call still runs: it ends once the close has gone or failed.
    (*givesUp)->server->CloseWith(kDownloadTryAgainLater, kTooManyDownloads);
    (*givesUp)->server = nullptr;
    // Erased here rather than when its servlet call ends, so the list stays within
    // kMaximumDownloads once the newcomer is added.
    mPlaces.erase(givesUp);
  }
  mPlaces.push_back(place);
  return place;
}

void FileDownloadServlet::ReleasePlace(const std::shared_ptr<Place>& place) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Removes nothing if TakePlace has already given this place to another request.
  mPlaces.remove(place);
}

void FileDownloadServlet::WriteBlock(Place& place, ZqWebSocketServer& server,
                                     std::shared_ptr<const ZqDataBlock> block) {
  {
    // The lock covers only the mark, not the write: a slow peer would otherwise block every other
    // request, and TakePlace could not see how long it has waited. If the write throws, the mark
    // stays until HandleWebsocket releases the place.
    std::lock_guard<std::mutex> lock(mMutex);
    place.writingSince = std::chrono::steady_clock::now();
  }
  server.WriteBinary(std::move(block));
  std::lock_guard<std::mutex> lock(mMutex);
  place.writingSince.reset();
}

void FileDownloadServlet::HandleWebsocket(ZqWebSocketServer& server) {
  std::shared_ptr<Place> place;
  try {
    place = TakePlace(server);
    if (!place) {
      server.WriteString(kTooManyDownloads);
    } else {
      Answer(server, *place);
    }
    // Closing happens inside the try and before the release, so a failing close is logged like a
    // failing write and the place stays taken until the close returns.
    if (server.IsOpen()) server.Close();
  } catch (const std::exception& error) {
    // The client went, the request gave its place up, or the port is being taken down.
    ZqPrintMessage("%s The request ends: %s", kDownloadLogName, error.what());
  }
  if (place) ReleasePlace(place);
}

void FileDownloadServlet::Answer(ZqWebSocketServer& server, Place& place) {
  const HttpServletRequest& request = server.GetRequest();
  const std::string listed = ServerStreamsProvider::RelayQueryParameter(request, "listFiles");
  // A request with both parameters gets the listing; "path" is then not looked at.
  if (!listed.empty()) {
    ListFiles(server, place, listed);
    return;
  }
  const std::string path = ServerStreamsProvider::RelayQueryParameter(request, "path");
  if (!path.empty()) {
    SendFile(server, place, path, ServerStreamsProvider::RelayQueryParameter(request, "hashmethod"),
             ServerStreamsProvider::RelayQueryParameter(request, "filepos"));
    return;
  }
  ZqPrintWarning("%s A request from %s names no file", kDownloadLogName, server.GetRemoteAddress().c_str());
  server.WriteString("Refused: the request names no file (listFiles or path)");
}

void FileDownloadServlet::ListFiles(ZqWebSocketServer& server, Place& place, const std::string& path) {
  // No value means the path is refused, while an empty list is still a valid answer and is sent.
  const std::optional<RecordingFiles::FileList> files = mFiles.ListFiles(path);
  if (!files) {
    ZqPrintWarning("%s %s", kDownloadLogName, DownloadRefusal(path).c_str());
    server.WriteString(DownloadRefusal(path));
    return;
  }
  ZqKeyValueList entries;
  for (const auto& [name, size] : *files) entries.Add({name, ZqValue(static_cast<long long>(size))});
  ZqPrintMessage("%s listing %s: %zu files", kDownloadLogName, path.c_str(), files->size());
  server.SetAuthenticated();
  WriteBlock(place, server, BinaryMessage(ZqKeyValueList{{"files", ZqValue(std::move(entries))}}));
}

void FileDownloadServlet::SendFile(ZqWebSocketServer& server, Place& place, const std::string& path,
                                   const std::string& method, const std::string& position) {
  const std::optional<std::filesystem::path> file = mFiles.FindFile(path);
  if (!file) {
    ZqPrintWarning("%s %s", kDownloadLogName, DownloadRefusal(path).c_str());
    server.WriteString(DownloadRefusal(path));
    return;
  }
  const std::optional<int64_t> offset = ByteOffset(position);
  if (!offset) {
    const std::string refusal = "Refused filepos " + ShownText(position) + ": not a byte offset";
    ZqPrintWarning("%s %s", kDownloadLogName, refusal.c_str());
    server.WriteString(refusal);
    return;
  }
  ZqPrintMessage("%s sending %s from filepos=%lld", kDownloadLogName, path.c_str(), static_cast<long long>(*offset));
  // Comes after both refusals, so a bad path or offset leaves the connection unauthenticated, and
  // before the digesting, which can take long.
  server.SetAuthenticated();
  const ZqHashTypes kind = ZqWebsocketDownload::GetHashtypeFromString(method);
  ZqCryptoUtils::IncrementalSha hash(kind);
  const auto stream = ZqFileIoStream::Open(*file, ZqStream::Read);
  // The length is read once, so bytes appended to the file during the download are neither sent
  // nor digested.
  const int64_t size = stream->Length();
  std::vector<char> buffer(kBlockBytes);
  auto lastSent = std::chrono::steady_clock::now();
  for (int64_t at = 0; at < size;) {
    // The bytes before the offset count for the digest alone; the first block sent begins at it.
    int64_t count = std::min<int64_t>(static_cast<int64_t>(kBlockBytes), size - at);
    // Splits a block at the offset. For 600000 bytes and offset 300000, the reads are 262144 and
    // 37856 for the digest alone, then 262144 and 37856 that are also sent.
    if (at < *offset) count = std::min(count, *offset - at);
    stream->Read(buffer.data(), count);
    hash.AppendData(buffer.data(), static_cast<size_t>(count));
    if (at >= *offset) {
      WriteBlock(place, server, BlockMessage(buffer.data(), at, count, size));
    } else if (std::chrono::steady_clock::now() - lastSent >= kKeepAliveInterval) {
      // Digesting a long part before the offset: an empty block, which the client passes over,
      // keeps the connection alive.
      WriteBlock(place, server, BlockMessage(buffer.data(), std::min(*offset, size), 0, size));
      lastSent = std::chrono::steady_clock::now();
    }
    at += count;
  }
  stream->Close();
  const std::shared_ptr<ZqCryptoValue> digest = hash.Finalize();
  // Without a digest an empty text is sent, so the client still gets the text message that ends
  // the transfer.
  server.WriteString(digest ? digest->HexValue() : std::string());
}

/*
 * Asks a remote server for its recordings, their attributes, time ranges and thumbnails, and hands
 * the answers to callbacks. Most requests are websocket commands on one shared connection object,
 * and free functions here turn the replies into result values; thumbnails instead use a TCP socket
 * of their own, opened from a command queued on that connection. Listing files is a chain: the
 * file list, then the exports, then a metadata request per recording, gathered in a shared holder
 * that calls back once. Listing ranges falls back on that chain when a reply brings no usable
 * ranges.
 */
#include <core/serverclient/archive/RemoteArchive.h>

#include <core/recording/index/RecordingCache.h>
#include <core/serverclient/archive/RemoteArchiveWebsocketConnection.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/tcp/ZqTcpSocket.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Put in front of the exception text when a range cannot be read; the attributes signature is used
// the same way, while the two handler texts go to the log only.
constexpr const char* kRangesSignature =
    "ZqListResult<ZqSourceRange>::ZqListResult(const ZqKeyValueList &, const std::string &) [RetType = "
    "ZqSourceRange]";
constexpr const char* kAttributesSignature =
    "ZqValueResult<ZqSourceAttributes>::ZqValueResult(const ZqKeyValueList &, const std::string &) [RetType = "
    "ZqSourceAttributes]";
constexpr const char* kAttributesHandler =
    "auto RemoteArchive::GetSourceAttributes(const ZqSourceFile &, std::function<void (ZqValueResult<"
    "ZqSourceAttributes>)>)::(anonymous class)::operator()(const ZqKeyValueList &, "
    "std::shared_ptr<RemoteArchiveWebsocketConnection>) const";
constexpr const char* kMetaDataHandler =
    "auto RemoteArchive::ListSourceFiles(RemoteArchiveWebsocketConnection &, ZqTimestamp, ZqTimestamp, "
    "std::function<void (ZqListResult<ZqSourceFile>)>)::(anonymous class)::operator()(const ZqKeyValueList &, "
    "std::shared_ptr<RemoteArchiveWebsocketConnection>) const";
// A head of more lines than this is no thumbnail reply.
constexpr int kMaxHeadLines = 256;

// Guards sSettings; Get and Set copy the whole struct under it, so a reader never sees half of an
// update.
std::mutex sSettingsMutex;
RemoteArchiveSettings sSettings;

std::string StatusOf(const ZqKeyValueList& reply) {
  return reply.HasKey("status") ? reply.Get("status").GetString() : std::string("failed");
}

std::string FailureText(const ZqKeyValueList& reply) {
  // An exception entry wins over an error entry, and the command is appended when the reply
  // carries one.
  if (reply.HasKey("exception")) {
    const std::string command = reply.HasKey("command") ? reply.Get("command").ConvertToString() : std::string();
    return reply.Get("exception").ConvertToString() + " " + command;
  }
  return reply.HasKey("error") ? reply.Get("error").ConvertToString() : std::string("unknown");
}

template <typename T>
ZqListResult<T> Failed(std::string error) {
  return ZqListResult<T>{{}, false, std::move(error)};
}

// The error of a reply that stands for no answer, else empty.
std::string TransportFailure(const ZqKeyValueList& reply) {
  // An empty result means that the server did answer; the callers test for exactly that and then
  // look at the reply itself.
  if (!RemoteArchiveWebsocketConnection::IsTransportFailure(reply)) return {};
  return reply.Get("error").ConvertToString();
}

bool IsRecordingListingType(const std::string& type) {
  return type == "Recording" || type == "EncryptedFile" || type == "exportedVideo";
}

// The shared state of one file listing; `done` once the callback ran.
struct ResultHolder {
  // Guards the fields below. It is not recursive, so it must not be held when calling Settle or
  // Fail, and the callback, which runs under it, must not call back into the holder.
  std::mutex mutex;
  // Entries not yet settled; set to the full count before the first metadata request is queued.
  unsigned remaining = 0;
  std::vector<ZqSourceFile> files;
  bool done = false;
  std::function<void(ZqListResult<ZqSourceFile>)> callback;

  // Marks one entry as dealt with, whether or not it added a file; the last one delivers the list.
  // The test for zero keeps the unsigned counter from wrapping round.
  void Settle() {
    std::lock_guard<std::mutex> lock(mutex);
    if (done || remaining == 0) return;
    if (--remaining == 0) {
      done = true;
      callback(ZqListResult<ZqSourceFile>{files, true, ""});
    }
  }
  // The first failure ends the listing at once and drops the files already gathered; later replies
  // find done set and deliver nothing.
  void Fail(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    done = true;
    callback(Failed<ZqSourceFile>(error));
  }
};

struct ListedEntry {
  std::string type;
  std::string filename;
};

// The entries of a listing reply's `key`; throws for an entry without a text "type" or "filename".
void AppendEntries(const ZqKeyValueList& reply, const char* key, std::vector<ListedEntry>& entries) {
  for (const ZqValue& value : reply.Get(key).GetValueList()) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    entries.push_back({entry.Get("type").GetString(), entry.Get("filename").GetString()});
  }
}

// Whole seconds and their fraction apart, so that the fraction keeps its nanoseconds.
ZqTimestamp TimestampOfSeconds(double seconds) {
  // A count such as 1.7e18 nanoseconds exceeds the 53 bits a double holds exactly, so the whole
  // part is multiplied as an integer. 1700000000.25 gives 1700000000 s plus 250000000 ns; with
  // trunc negatives add up too, -1.25 being -1 s and -250000000 ns.
  const double whole = std::trunc(seconds);
  return ZqTimestamp(static_cast<long long>(whole) * 1'000'000'000LL +
                     static_cast<long long>(std::llround((seconds - whole) * 1e9)));
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The identifier of a recording listed under its standard name,
// "<folder>//<start>UTC_to_<end>UTC_<identifier>.zql", ".zqls" or ".zqld", with the times as
// "YYYY-MM-DDThh.mm.ss" and the identifier as eight lowercase hexadecimal digits; empty for any
// other name. In the form, '9' stands for a digit and 'x' for a hexadecimal digit; the folder
// holds no line break.
std::string StandardNameIdentifier(const std::string& filename) {
  constexpr std::string_view kForm = "//9999-99-99T99.99.99UTC_to_9999-99-99T99.99.99UTC_xxxxxxxx.zql";
  constexpr size_t kIdentifierLength = 8;
  // A final 's' or 'd' counts in the length but is left out of the comparison. The form has 63
  // characters, so a name ending in .zqls is matched from 64 characters before its end, and the
  // identifier begins 51 characters into the match.
  const bool typed = !filename.empty() && (filename.back() == 's' || filename.back() == 'd');
  const size_t tail = kForm.size() + (typed ? 1 : 0);
  if (filename.size() < tail) return "";
  const size_t at = filename.size() - tail;
  if (filename.find_first_of("\n\r") < at) return "";
  if (!ZqStringUtils::MatchesForm(std::string_view(filename).substr(at, kForm.size()), kForm)) return "";
  return filename.substr(at + kForm.find('x'), kIdentifierLength);
}

}  // namespace

RemoteArchiveSettings RemoteArchiveSettings::Get() {
  std::lock_guard<std::mutex> lock(sSettingsMutex);
  return sSettings;
}

void RemoteArchiveSettings::Set(const RemoteArchiveSettings& settings) {
  std::lock_guard<std::mutex> lock(sSettingsMutex);
  sSettings = settings;
}

ZqValueResult<ZqSourceAttributes> SourceAttributesResultFromReply(const ZqKeyValueList& reply, const std::string& key) {
  // This check sits outside the try block, so anything it throws reaches the caller;
  // GetSourceAttributes catches it.
  if (StatusOf(reply) != "success") return ZqValueResult<ZqSourceAttributes>(nullptr, false, FailureText(reply));
  try {
    // An empty key means that the reply itself holds the attributes.
    const ZqKeyValueList& list = key.empty() ? reply : reply.Get(key).GetKeyValueList();
    return ZqValueResult<ZqSourceAttributes>(
        std::make_shared<ZqSourceAttributes>(SourceAttributesFromKeyValueList(list)), true, "");
  } catch (const std::exception& error) {
    return ZqValueResult<ZqSourceAttributes>(nullptr, false, std::string(kAttributesSignature) + error.what());
  }
}

ZqSourceRange SourceRangeFromKeyValueList(const ZqKeyValueList& list) {
  ZqSourceRange range;
  range.start = list.Get("start").GetTimeStamp();
  range.end = list.Get("end").GetTimeStamp();
  for (const ZqValue& source : list.Get("sources").GetValueList()) {
    range.sourceFiles.emplace_back(source.GetKeyValueList());
  }
  return range;
}

ZqListResult<ZqSourceRange> SourceRangesResultFromReply(const ZqKeyValueList& reply, const std::string& key) {
  ZqListResult<ZqSourceRange> result;
  // A reply without a success status is still read when it holds the key; only lacking both is a
  // failure straight away.
  if (StatusOf(reply) != "success" && !reply.HasKey(key)) return Failed<ZqSourceRange>(FailureText(reply));
  try {
    for (const ZqValue& range : reply.Get(key).GetValueList()) {
      result.values.push_back(SourceRangeFromKeyValueList(range.GetKeyValueList()));
    }
  } catch (const std::exception& error) {
    // Ranges read before the bad one stay in values, so callers must go by success.
    result.success = false;
    result.error = std::string(kRangesSignature) + error.what();
  }
  return result;
}

ZqSourceFile SourceFileFromMetaData(const ZqKeyValueList& metaData, const std::string& filename,
                                    const std::string& listingType, const std::string& host) {
  ZqSourceFile file;
  const double recordTime = metaData.HasKey("recordTime") ? metaData.Get("recordTime").ConvertToDouble() : 0.0;
  const double length = metaData.Get("lengthInSeconds").ConvertToDouble();
  file.start = TimestampOfSeconds(recordTime);
  file.end = TimestampOfSeconds(recordTime + length);
  // A sourceType in the metadata wins; the listing type decides only when it is absent.
  if (metaData.HasKey("sourceType")) {
    try {
      file.type = ZqSourceFile::TypeFromName(metaData.Get("sourceType").GetString());
    } catch (const std::out_of_range&) {
      throw std::runtime_error("Unknown type string");
    }
  } else if (listingType == "Recording") {
    file.type = ZqSourceType::ZqlArrayRecording;
  } else if (listingType == "exportedVideo") {
    file.type = ZqSourceType::OtherVideoFile;
  } else if (listingType == "EncryptedFile") {
    file.type = ZqSourceType::EncryptedFile;
  } else {
    file.type = ZqSourceType::BrokenOrUnknownFile;
  }
  file.host = host;
  file.filePath = filename;
  file.uniqueIdentifier = StandardNameIdentifier(filename);
  return file;
}

std::string ThumbnailRequest(const std::string& filePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path;
  for (const char c : filePath) {
    // A line end would close the request line early and turn the rest of the path into headers, so
    // it is refused and not encoded. In GetThumbnail the exception ends as a failed result.
    if (c == '\r' || c == '\n' || c == '\0') {
      throw std::invalid_argument("Thumbnail path with a line end or NUL refused");
    }
    // isalnum is undefined for negative values other than EOF, and the hex digits below need a
    // byte from 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      path += c;
    } else {
      // Other bytes become a percent sign and two hex digits: a space gives %20, and % itself
      // gives %25, so the path must arrive unencoded.
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 0x0f];
    }
  }
  return std::string("GET ") + RemoteArchive::kThumbnailPath + path + " HTTP/1.1\r\nConnection: Close\r\n\r\n";
}

// Reads the head line by line, then the announced number of body bytes. The two functions passed
// in stand for the transport: readLine must return lines without their line end, since an empty
// string closes the head, and read may deliver less than asked and returns 0 at the end of the
// data.
ThumbnailReply ReadThumbnailReply(const std::function<std::string()>& readLine,
                                  const std::function<std::size_t(void*, std::size_t)>& read, std::size_t maxBytes) {
  ThumbnailReply reply;
  bool badLength = false;
  int lines = 0;
  for (std::string line = readLine(); !line.empty(); line = readLine()) {
    if (++lines > kMaxHeadLines) {
      reply.outcome = ThumbnailReply::Outcome::BadLength;
      return reply;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "content-length") continue;
    // The value ends at a second colon, so 12:34 reads as 12.
    const auto next = line.find(':', colon + 1);
    const std::string value = Trimmed(line.substr(colon + 1, next == std::string::npos ? next : next - colon - 1));
    int length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be a number that fits an int: empty text, 12k and 3000000000 are
    // refused. If the header is repeated, the last one decides.
    badLength = value.empty() || error != std::errc() || end != value.data() + value.size();
    reply.contentLength = badLength ? -1 : length;
  }
  // Tested before the check for zero or less, as an unreadable length is stored as -1 and would
  // pass for a missing one.
  if (badLength) {
    reply.outcome = ThumbnailReply::Outcome::BadLength;
    return reply;
  }
  if (reply.contentLength <= 0) {
    reply.outcome = ThumbnailReply::Outcome::NoLength;
    return reply;
  }
  // Comes after the check for zero or less, so the conversion to unsigned cannot wrap, and before
  // the allocation, so a length above the limit reserves no memory.
  if (static_cast<unsigned long long>(reply.contentLength) > maxBytes) {
    reply.outcome = ThumbnailReply::Outcome::TooLarge;
    return reply;
  }
  auto body = ZqHeapDataBlock::Create(static_cast<unsigned long>(reply.contentLength));
  const std::size_t wanted = static_cast<std::size_t>(reply.contentLength);
  std::size_t got = 0;
  // One read may bring only part: if 600 of 1000 bytes come first, the next call asks for 400 at
  // offset 600.
  while (got < wanted) {
    const std::size_t count = read(static_cast<char*>(body->Data()) + got, wanted - got);
    if (count == 0) break;
    got += count;
  }
  if (got < wanted) {
    reply.outcome = ThumbnailReply::Outcome::ShortBody;
    return reply;
  }
  reply.outcome = ThumbnailReply::Outcome::Image;
  reply.image = std::move(body);
  return reply;
}

RemoteArchive::RemoteArchive(std::shared_ptr<ZqServerConnection> serverConnection)
    : mConnection(std::make_shared<RemoteArchiveWebsocketConnection>(std::move(serverConnection))) {
  mConnection->SubscribeToUpdates();
}

RemoteArchive::~RemoteArchive() = default;

ZqConnection RemoteArchive::ConnectToUpdateSignal(const ZqSlot<void()>& slot) {
  return mConnection->ConnectToUpdateSignal(slot);
}

void RemoteArchive::GetThumbnail(const ZqSourceFile& file,
                                 std::function<void(ZqValueResult<JpegImage>)> callback) const {
  // A weak pointer, so that a queued command does not keep the connection alive. If the connection
  // is gone by the time the command runs, the callback is not called at all.
  const std::weak_ptr<RemoteArchiveWebsocketConnection> weak = mConnection;
  mConnection->EnqueueCommand([weak, file, callback = std::move(callback)] {
    const std::shared_ptr<RemoteArchiveWebsocketConnection> connection = weak.lock();
    if (!connection) return;
    const auto fail = [&callback](const std::string& why) {
      callback(ZqValueResult<JpegImage>(nullptr, false, "Failed to retrieve thumbnail, " + why));
    };
    // Read when the command runs, so a change made while it waited still applies; this one copy
    // serves the timeouts, the size limit and the error text.
    const RemoteArchiveSettings settings = RemoteArchiveSettings::Get();
    ThumbnailReply reply;
    try {
      const std::string request = ThumbnailRequest(file.filePath);
      ZqTcpSocket socket(false);
      socket.SetReuseAddress(true);
      const std::string address =
          ResolveHostToIpv4(connection->GetHostName(), std::to_string(RemoteArchive::kThumbnailPort));
      if (address.empty()) throw std::runtime_error("cannot resolve " + connection->GetHostName());
      socket.Connect(address, RemoteArchive::kThumbnailPort);
      socket.SetTimeoutRcv(settings.thumbnailSocketTimeoutMilliseconds);
      socket.SetTimeoutSnd(settings.thumbnailSocketTimeoutMilliseconds);
      socket.WriteLoop(request.data(), request.size());
      reply = ReadThumbnailReply([&socket] { return socket.ReadLine(); },
                                 [&socket](void* buffer, std::size_t count) -> std::size_t {
                                   try {
                                     return socket.Read(buffer, count);
                                   } catch (const ZqTcpConnectionClosedException&) {
                                     // A closed connection counts as the end of the data, so the
                                     // reader reports a short body, which is passed on below with
                                     // the word "timeout".
                                     return 0;
                                   }
                                 },
                                 settings.maxThumbnailBytes);
      socket.Close();
    } catch (const ZqTcpConnectionTimeoutException&) {
      fail("timeout");
      return;
    } catch (const std::exception& error) {
      fail(error.what());
      return;
    }
    // Outside the try block, so an exception thrown by the callback is not taken for a failed
    // download and answered with a second call.
    switch (reply.outcome) {
      case ThumbnailReply::Outcome::Image:
        callback(ZqValueResult<JpegImage>(std::make_shared<JpegImage>(JpegImage{reply.image}), true, ""));
        break;
      case ThumbnailReply::Outcome::ShortBody:
        fail("timeout");
        break;
      case ThumbnailReply::Outcome::NoLength:
        fail("no content");
        break;
      case ThumbnailReply::Outcome::BadLength:
        fail("unreadable Content-Length");
        break;
      case ThumbnailReply::Outcome::TooLarge:
        fail("Content-Length " + std::to_string(reply.contentLength) + " above the limit of " +
             std::to_string(settings.maxThumbnailBytes) + " bytes");
        break;
    }
  });
}

void RemoteArchive::GetSourceAttributes(const ZqSourceFile& file,
                                        std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const {
  mConnection->EnqueueWebSocketCommand(
      "GetSourceAttributes", ZqKeyValueList("filepath", ZqValue(file.filePath)),
      [callback = std::move(callback)](const ZqKeyValueList& reply, std::shared_ptr<RemoteArchiveWebsocketConnection>) {
        // Starts out as a failure that carries the transport error; an empty error text means
        // there is a reply to read.
        ZqValueResult<ZqSourceAttributes> result(nullptr, false, TransportFailure(reply));
        if (result.error.empty()) {
          try {
            ZqKeyValueList copy = reply;
            // Without an error entry the reply is marked as a success, whatever status it had,
            // because SourceAttributesResultFromReply refuses any other. The reply is const, hence
            // the copy.
            if (!copy.HasKey("error")) {
              if (copy.HasKey("status")) copy.Remove("status");
              copy.Add({"status", ZqValue("success")});
            }
            result = SourceAttributesResultFromReply(copy, "");
          } catch (const std::exception& error) {
            ZqPrintError("%s: api not supported", kAttributesHandler);
            result = ZqValueResult<ZqSourceAttributes>(nullptr, false, error.what());
          }
        }
        // An exception from the callback is logged and stops here, so it does not reach the
        // connection.
        try {
          callback(std::move(result));
        } catch (const std::exception&) {
          ZqPrintError("%s: api not supported", kAttributesHandler);
        }
      });
}

void RemoteArchive::ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const {
  ListSourceFiles(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), std::move(callback));
}

void RemoteArchive::ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                                    std::function<void(ZqListResult<ZqSourceFile>)> callback) const {
  ListSourceFiles(*mConnection, start, end, std::move(callback));
}

void RemoteArchive::ListSourceFiles(RemoteArchiveWebsocketConnection& connection, ZqTimestamp start, ZqTimestamp end,
                                    std::function<void(ZqListResult<ZqSourceFile>)> callback) {
  // Works on the connection passed in and uses no archive object, so the reply handler of
  // ListSourceRanges can start a listing without holding a RemoteArchive.
  const ZqKeyValueList request{{"start", ZqValue(start)}, {"end", ZqValue(end)}, {"drive", ZqValue("*")}};
  connection.EnqueueWebSocketCommand(
      "ListFiles", request,
      [callback = std::move(callback)](const ZqKeyValueList& files,
                                       std::shared_ptr<RemoteArchiveWebsocketConnection> connection) {
        const std::string failure = TransportFailure(files);
        if (!failure.empty() || !files.HasKey("files")) {
          callback(Failed<ZqSourceFile>("ListFiles failed: " + (failure.empty() ? FailureText(files) : failure)));
          return;
        }
        // The exports are asked for without the time range. The file list is carried along so that
        // both lists are read together once the second reply is in.
        connection->EnqueueWebSocketCommand(
            "ListExports", ZqKeyValueList(),
            [callback, files](const ZqKeyValueList& exports, std::shared_ptr<RemoteArchiveWebsocketConnection> link) {
              const std::string exportFailure = TransportFailure(exports);
              if (!exportFailure.empty()) {
                callback(Failed<ZqSourceFile>("ListExports failed: " + exportFailure));
                return;
              }
              std::vector<ListedEntry> entries;
              try {
                AppendEntries(files, "files", entries);
                // A reply without this key adds no exports and is not a failure.
                if (exports.HasKey("exportedfiles")) AppendEntries(exports, "exportedfiles", entries);
              } catch (const std::exception& error) {
                callback(Failed<ZqSourceFile>(std::string("Unreadable file list: ") + error.what()));
                return;
              }
              auto holder = std::make_shared<ResultHolder>();
              // Set before any metadata request goes out, or an early reply could bring the count
              // to zero while others are pending. Of three entries with one of another type, that
              // one settles without a request, and the two replies bring the count to zero.
              holder->remaining = static_cast<unsigned>(entries.size());
              holder->callback = callback;
              // Settle does nothing at a count of zero, so the empty list is delivered here.
              if (entries.empty()) {
                holder->done = true;
                callback(ZqListResult<ZqSourceFile>{{}, true, ""});
                return;
              }
              for (const ListedEntry& entry : entries) {
                if (!IsRecordingListingType(entry.type)) {
                  holder->Settle();
                  continue;
                }
                link->EnqueueWebSocketCommand(
                    "GetMetaData", ZqKeyValueList("filename", ZqValue(entry.filename)),
                    [holder, entry](const ZqKeyValueList& metaData,
                                    std::shared_ptr<RemoteArchiveWebsocketConnection> origin) {
                      const std::string metaFailure = TransportFailure(metaData);
                      if (!metaFailure.empty()) {
                        // A transport failure fails the whole listing, whereas an error or
                        // unreadable metadata for one entry only drops that entry with a warning.
                        holder->Fail("GetMetaData failed: " + metaFailure);
                        return;
                      }
                      if (metaData.HasKey("error")) {
                        ZqPrintWarning("Got error from GetMetaData command: %s",
                                       metaData.Get("error").ConvertToString().c_str());
                      } else {
                        try {
                          ZqSourceFile file =
                              SourceFileFromMetaData(metaData, entry.filename, entry.type, origin->GetHostName());
                          // Released at the end of the try block, before Settle takes the same
                          // mutex. Files are added in the order in which replies are handled,
                          // which need not be the listing order.
                          std::lock_guard<std::mutex> lock(holder->mutex);
                          holder->files.push_back(std::move(file));
                        } catch (const std::exception& error) {
                          ZqPrintWarning("Failed to get recording metadata: %s\n\t^^^^- %s", error.what(),
                                         kMetaDataHandler);
                        }
                      }
                      holder->Settle();
                    });
              }
            });
      });
}

void RemoteArchive::ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                                     std::function<void(ZqListResult<ZqSourceRange>)> callback) const {
  const ZqKeyValueList request{{"start", ZqValue(start)}, {"end", ZqValue(end)}};
  mConnection->EnqueueWebSocketCommand(
      "ListSourceRanges", request,
      [start, end, callback = std::move(callback)](const ZqKeyValueList& reply,
                                                   std::shared_ptr<RemoteArchiveWebsocketConnection> connection) {
        const std::string failure = TransportFailure(reply);
        // A transport failure is final; the fallback below serves only replies that arrived
        // without usable ranges.
        if (!failure.empty()) {
          callback(Failed<ZqSourceRange>("ListSourceRanges failed: " + failure));
          return;
        }
        ZqListResult<ZqSourceRange> ranges;
        try {
          ranges = SourceRangesResultFromReply(reply, "ranges");
        } catch (const std::exception& error) {
          ranges = Failed<ZqSourceRange>(error.what());
        }
        if (ranges.success) {
          callback(std::move(ranges));
          return;
        }
        // Builds the ranges from the plain file list for the same start and end. If that listing
        // fails too, its error is the one reported, not the error from reading the ranges.
        ListSourceFiles(*connection, start, end, [callback](ZqListResult<ZqSourceFile> files) {
          if (!files.success) {
            callback(Failed<ZqSourceRange>(files.error));
            return;
          }
          callback(ZqListResult<ZqSourceRange>{ZqSourceRangesOf(std::move(files.values)), true, ""});
        });
      });
}

/*
 * Serves files from a root folder and aliased folders over one HTTP connection, plain or TLS, one
 * request at a time. ReadRequest leads to OnRead and HandleRequest, which maps the target to a
 * file and answers through a write session; the session reports to OnWriteDone, which reads the
 * next request or closes. Small compressed answers and errors go through a Beast serializer, other
 * file contents through a reusable file writer that uses sendfile on plain sockets. Connection
 * state has no mutex, because the handlers are bound to one strand. A single timer serves both the
 * keep-alive limit and the limit on stalled writes.
 */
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
#include "zqf/network/socket/internal/ZqSigpipeHeld.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/http/error.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>

namespace http = boost::beast::http;

namespace {

// The cast is valid only for a stream whose executor belongs to an io_context, since the query
// itself yields just the execution_context base.
template <typename Stream>
boost::asio::io_context& ContextOf(Stream& stream) {
  return static_cast<boost::asio::io_context&>(
      boost::asio::query(stream.get_executor(), boost::asio::execution::context));
}

// "/" and the non-empty segments of a URL's path as written (nothing is percent-decoded).
std::string CleanedPath(std::string_view path) {
  // For "/a//b/" the empty segments are skipped and the result is "/a/b". The trailing slash is
  // lost, so callers that care about it must look at the path as it was written.
  std::string cleaned;
  cleaned.reserve(path.size() + 1);
  size_t begin = 0;
  while (begin < path.size()) {
    const size_t end = std::min(path.find('/', begin), path.size());
    if (end > begin) {
      cleaned += '/';
      cleaned.append(path.substr(begin, end - begin));
    }
    // When no further "/" exists, `end` was clamped to the size, so this steps past the end and
    // stops the loop.
    begin = end + 1;
  }
  if (cleaned.empty()) cleaned = "/";
  return cleaned;
}

// The path of a target that begins with "/", as ZqURL::ParseURLComponents splits it: after the
// authority of a target that begins with "//", up to the query or the fragment.
std::string_view TargetPath(std::string_view target) {
  size_t position = 0;
  // For "//host/a?x" the search from index 2 stops at 6, and the result is "/a". For "//host" it
  // runs to the end and the path is empty.
  if (target.compare(0, 2, "//") == 0) position = std::min(target.find_first_of("/?#", 2), target.size());
  const size_t end = std::min(target.find_first_of("?#", position), target.size());
  return target.substr(position, end - position);
}

// The extension of a path's file name as std::filesystem::path::extension gives it: from the
// name's last ".", none for a name that begins with its only "." and for "." and "..".
std::string_view ExtensionOf(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  // Names of one or two characters that begin with a dot have no extension, which covers ".", ".."
  // and names like ".a". Otherwise "b.tar.gz" gives ".gz", and ".profile" gives none because its
  // only dot is at index 0.
  if (name.size() <= 2 && !name.empty() && name[0] == '.') return {};
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// Ignores case, so ".PNG" finds "image/png". The returned reference points into static storage and
// stays valid after the call.
const std::string& MimeTypeOfExtension(std::string_view extension) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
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
  static const std::string kOther = "application/text";
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = kTypes.find(lower);
  return found != kTypes.end() ? found->second : kOther;
}

void AppendNumber(std::string& out, uint64_t number) {
  // The largest uint64_t, 18446744073709551615, has exactly 20 digits, so to_chars always has room
  // and its error code need not be checked.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// The header of a file's answer as the message types write it: the fields in the order the
// answer sets them, "Connection" where setting its keep-alive puts one, "Keep-Alive" last.
// `contentRange` is empty for a whole file.
void AppendFileHeader(std::string& out, unsigned version, std::string_view type, uint64_t length,
                      std::string_view contentRange, bool keepAlive, const std::string& tag) {
  out += "HTTP/";
  // The version is two digits in one number: 11 gives '1' from the division and '1' from the
  // remainder, 10 gives "1.0".
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += contentRange.empty() ? " 200 OK\r\n" : " 206 Partial Content\r\n";
  out += "Content-Type: ";
  out += type;
  out += "\r\nAccept-Ranges: bytes\r\nContent-Length: ";
  AppendNumber(out, length);
  out += "\r\n";
  if (!contentRange.empty()) {
    out += "Content-Range: ";
    out += contentRange;
    out += "\r\n";
  }
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so the field is written
  // only where the answer departs from the default of its version.
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  out += "Cache-Control: no-cache\r\nETag: ";
  out += tag;
  out += "\r\n";
  if (keepAlive) {
    out += "Keep-Alive: timeout=";
    AppendNumber(out, static_cast<uint64_t>(AsioStaticHttpServer<Websocket::TcpSocket>::kKeepAliveSeconds));
    out += "\r\n";
  }
  out += "\r\n";
}

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again: "<&" becomes "&lt;&amp;".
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
  // Both sides must exist to be resolved; a missing folder or file gives an error and counts as
  // outside.
  const std::filesystem::path folder = std::filesystem::canonical(base, error);
  if (error) return false;
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) return false;
  auto f = file.begin();
  // Compares whole path components rather than text, so "/srv/www2/a" is not taken to lie in
  // "/srv/www": the second component differs.
  for (auto b = folder.begin(); b != folder.end(); ++b, ++f) {
    if (f == file.end() || *f != *b) return false;
  }
  return true;
}

// The entity tag of a file: the SHA-1 of its modification time (whole seconds) as text, its size,
// and the device and inode that hold it, so that a file replaced by another of the same size and
// time under its name gets a tag of its own. Each I/O thread keeps the tags it has computed.
const std::string& EntityTag(const struct stat& status) {
  struct Identity {
    int64_t seconds;
    int64_t size;
    uint64_t device;
    uint64_t inode;
    bool operator==(const Identity& other) const {
      return seconds == other.seconds && size == other.size && device == other.device && inode == other.inode;
    }
  };
  struct Hash {
    size_t operator()(const Identity& identity) const {
      size_t hash = std::hash<int64_t>()(identity.seconds);
      for (const uint64_t part : {static_cast<uint64_t>(identity.size), identity.device, identity.inode}) {
        hash = hash * 1099511628211ULL ^ std::hash<uint64_t>()(part);
      }
      return hash;
    }
  };
  // One map per thread needs no lock. References into it survive later insertions, but not the
  // clearing below.
  thread_local std::unordered_map<Identity, std::string, Hash> tags;
  const Identity identity{static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int64_t>(status.st_size),
                          static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  const auto found = tags.find(identity);
  if (found != tags.end()) return found->second;
  // Bounds the memory of each thread by starting afresh at 4096 tags. That ends references
  // returned earlier on the same thread, so a caller must copy or finish with a tag before asking
  // for another.
  if (tags.size() >= 4096) tags.clear();
  std::string text =
      ZqTimestamp(static_cast<long long>(identity.seconds) * 1'000'000'000LL).GetFormattedString(3, false, false);
  for (const uint64_t part : {static_cast<uint64_t>(identity.size), identity.device, identity.inode}) {
    // The space keeps neighbouring numbers apart: size 12 with device 3 must not read the same as
    // size 1 with device 23.
    text += ' ';
    AppendNumber(text, part);
  }
  return tags.emplace(identity, ZqCryptoUtils::CalculateSHA1(text)->HexValue()).first->second;
}

// Opens a path relative to `folder`, while the kernel refuses any step that would leave that
// folder, including links with absolute targets. It is called through syscall with a zeroed
// open_how, because fields left with stray values would be rejected. Returns -1 with errno set on
// failure.
int OpenBeneath(int folder, const std::string& relative, uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long descriptor = -1;
  // A signal may interrupt the call before it has opened anything, so EINTR means trying again,
  // not failure.
  do {
    descriptor = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof(how));
  } while (descriptor < 0 && errno == EINTR);
  return static_cast<int>(descriptor);
}

int OpenPath(const std::string& path, int flags) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// The folders that files are resolved beneath, each held open by each I/O thread for a second
// at most, so that a folder replaced under its name is seen soon after.
class HeldFolders {
 public:
  HeldFolders() = default;
  // The destructor closes the descriptors, so a copy would close them a second time.
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (const auto& [path, folder] : mFolders) ::close(folder.descriptor);
  }

  // The folder's descriptor (owned here), or -1 with errno set.
  static int Get(const std::string& path) {
    // Each thread has its own instance, so no lock is needed, and the descriptors are closed when
    // the thread ends. The result must not be closed by the caller, and a later Get on the same
    // thread may close it.
    thread_local HeldFolders held;
    return held.Find(path);
  }

 private:
  struct Folder {
    int descriptor = -1;
    std::chrono::steady_clock::time_point opened;
  };

  int Find(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    const auto found = mFolders.find(path);
    if (found != mFolders.end()) {
      // An entry is reused for one second after it was opened, not after its last use. An older
      // one is closed and opened anew on the next request for it, even if it is in steady use.
      if (now - found->second.opened < std::chrono::seconds(1)) return found->second.descriptor;
      ::close(found->second.descriptor);
      mFolders.erase(found);
    }
    // O_PATH gives a handle that serves only as a starting point for OpenBeneath, so the folder
    // itself need not be readable. A failure is not stored, and the next call tries again.
    const int descriptor = OpenPath(path, O_PATH | O_DIRECTORY);
    if (descriptor < 0) return -1;
    // At 64 folders all are closed and forgotten. The new descriptor is not in the map yet, so it
    // survives and becomes the first entry.
    if (mFolders.size() >= 64) {
      for (const auto& [name, folder] : mFolders) ::close(folder.descriptor);
      mFolders.clear();
    }
    mFolders.emplace(path, Folder{descriptor, now});
    return descriptor;
  }

  std::unordered_map<std::string, Folder> mFolders;
};

// The file a request names, found without following any link out of its folder: resolved
// beneath the folder when every link on the way stays below it, else (a link with an absolute
// target) by comparing the canonical paths of the folder and the file.
class ServedFile {
 public:
  ServedFile() = default;
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;
  ~ServedFile() {
    if (mOpened >= 0) ::close(mOpened);
  }

  // Whether `file` is a regular file inside the folder `folder`; both live as long as this.
  bool Find(const std::string& folder, const std::string& file) {
    mPath = &file;
    // The folder must be a prefix that ends at a path separator. For folder "/srv/www", the file
    // "/srv/www/a" passes, but "/srv/wwwa" goes on to the canonical comparison below.
    if (!folder.empty() && file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
        (folder.back() == '/' || file[folder.size()] == '/')) {
      // Leaves a path without a leading slash, as a path resolved beneath a folder must be. With
      // "/srv/www" the search starts at index 8, with "/srv/www/" also at 8, and both give
      // "a.html" for "/srv/www/a.html".
      mRelative = file.substr(file.find_first_not_of('/', folder.size() - (folder.back() == '/' ? 1 : 0)));
      mFolder = HeldFolders::Get(folder);
      if (mFolder < 0) return false;
      // Opened for reading at once (without blocking on a pipe or a device); a file that may
      // not be read is looked at without opening it, for its tag.
      mOpened = OpenBeneath(mFolder, mRelative, kReadFlags);
      // The status is read from the open descriptor, so it describes the very file that Open hands
      // out later, whatever happens to the name meanwhile.
      if (mOpened >= 0) {
        mFolder = -1;
        return ::fstat(mOpened, &mStatus) == 0 && S_ISREG(mStatus.st_mode);
      }
      // O_PATH needs no read permission on the file, so its status can still be had. mFolder stays
      // set, and Open later makes the real attempt beneath the same folder and reports its errno.
      if (errno == EACCES || errno == EPERM) {
        const int found = OpenBeneath(mFolder, mRelative, O_PATH);
        if (found < 0) return false;
        const bool regular = ::fstat(found, &mStatus) == 0 && S_ISREG(mStatus.st_mode);
        ::close(found);
        return regular;
      }
      // ENOSYS: an older kernel; EXDEV: a link with an absolute target; EAGAIN: a rename raced.
      if (errno != EXDEV && errno != ENOSYS && errno != EAGAIN) return false;
      mFolder = -1;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || !LiesIn(folder, file)) return false;
    // Records the device and inode that were checked, for Open to compare with, as this branch
    // does not keep the file open.
    return ::stat(file.c_str(), &mStatus) == 0 && S_ISREG(mStatus.st_mode);
  }

  // The found file's status.
  const struct stat& Status() const { return mStatus; }

  // The found file opened for reading, owned by the caller; -1 with errno set when that fails,
  // ENOENT when another file took its place.
  int Open() {
    // Ownership passes to the caller, and the -1 left behind keeps the destructor from closing the
    // descriptor as well.
    if (mOpened >= 0) return std::exchange(mOpened, -1);
    const int descriptor = mFolder >= 0 ? OpenBeneath(mFolder, mRelative, kReadFlags) : OpenPath(*mPath, kReadFlags);
    if (descriptor < 0) return -1;
    struct stat status {};
    // The name was checked earlier and is opened only now, so it may lead to another file. Device
    // and inode must match those recorded by Find, otherwise the checks would apply to a file that
    // is not the one being sent.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != mStatus.st_dev ||
        status.st_ino != mStatus.st_ino) {
      ::close(descriptor);
      // Set after the close, because close may change errno.
      errno = ENOENT;
      return -1;
    }
    return descriptor;
  }

 private:
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal of the process when it
  // is opened, before fstat can tell that it is not a regular file.
  static constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

  const std::string* mPath = nullptr;
  std::string mRelative;
  int mFolder = -1;  // held by HeldFolders
  // Owned here until Open gives it away.
  int mOpened = -1;
  struct stat mStatus {};
};

int64_t RangeNumber(const std::string& text) {
  // As std::stoi reads it: leading white space and a sign, trailing characters ignored.
  return std::stoi(text);
}

}  // namespace

// The strand is built on the stream's own io_context and the timer on the strand, so timer
// handlers never run at the same time as the read and write handlers. The connection counted here
// is taken off again in the destructor.
template <typename Stream>
AsioStaticHttpServer<Stream>::AsioStaticHttpServer(std::shared_ptr<Stream> stream, std::string root,
                                                   std::map<std::string, std::string> aliases,
                                                   AsioHttpConnectionOptions options)
    : mStream(std::move(stream)),
      mRoot(std::move(root)),
      mAliases(std::move(aliases)),
      mOptions(options),
      mStrand(boost::asio::make_strand(ContextOf(*mStream).get_executor())),
      mTimer(mStrand) {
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

// The object must already be owned by a shared_ptr, since the dispatched handler takes a
// reference. `close` is stored before the dispatch because the work may begin at once, even inside
// this call.
template <typename Stream>
void AsioStaticHttpServer<Stream>::Start(CloseFunction close) {
  mClose = std::move(close);
  boost::asio::dispatch(mStrand, [self = this->shared_from_this()] { self->ReadRequest(); });
}

// Answers 503 without reading a request. "Connection: close" makes keep_alive() false, so the
// write ends in CloseStream rather than in ReadRequest.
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
void AsioStaticHttpServer<Stream>::ReadRequest() {
  // Each exchange reads from an empty buffer.
  mReadBuffer.clear();
  // A Beast parser handles a single message, so each request needs a new one, and both limits have
  // to be set on it again.
  mParser.emplace();
  mParser->header_limit(kHeaderLimitBytes);
  mParser->body_limit(kBodyLimitBytes);
  // One deadline covers the idle wait and the receipt of the whole request. Bytes that trickle in
  // do not extend it.
  SetDeadline(Phase::reading, Clock::now() + std::chrono::seconds(kKeepAliveSeconds));
  AsioHttpIo::AsyncRead(*mStream, mReadBuffer, *mParser, false, mStrand,
                        [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                          self->OnRead(error, bytes);
                        });
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
    // The keep-alive time-out came first: it closed the connection.
    if (mClosed) return;
    // Takes the read deadline away before the request is handled; the writers set their own for
    // each step. Done later, it would wipe out a deadline that a writer had just set.
    SetDeadline(Phase::answering, Clock::time_point::max());
    if (error) {
      // A peer that closes the connection, between requests or within one, is an ordinary end and
      // is not logged.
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
void AsioStaticHttpServer<Stream>::SetDeadline(Phase phase, Clock::time_point deadline) {
  mPhase = phase;
  mDeadline = deadline;
  // A timer that fires before the deadline finds it later and waits again: moving a waiting
  // timer costs a completion, setting the deadline of each exchange nothing.
  if (deadline < mTimerExpiry) ArmTimer(deadline);
}

// Setting a new expiry cancels a pending wait, whose handler then gets operation_aborted. The
// handler holds a reference to the server, which therefore lives at least until the wait ends.
template <typename Stream>
void AsioStaticHttpServer<Stream>::ArmTimer(Clock::time_point expiry) {
  mTimerExpiry = expiry;
  mTimer.expires_at(expiry);
  mTimer.async_wait(
      [self = this->shared_from_this()](const boost::system::error_code& error) { self->OnTimer(error); });
}

// The writers call this before each step that may wait for the socket and TransferProgressed after
// it. The limit thus applies to one step without progress, not to the whole answer, and a slow but
// steady client is not cut off.
template <typename Stream>
void AsioStaticHttpServer<Stream>::WatchTransfer() {
  SetDeadline(Phase::writing, Clock::now() + mOptions.transferTimeout);
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::TransferProgressed() {
  SetDeadline(Phase::answering, Clock::time_point::max());
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::OnTimer(const boost::system::error_code& error) {
  try {
    // An aborted wait was replaced by a newer one or ended by CloseStream. It must return before
    // mTimerExpiry is reset below, or the record of the newer wait would be lost.
    if (error == boost::asio::error::operation_aborted || mClosed) return;
    mTimerExpiry = Clock::time_point::max();
    if (error) {
      ZqPrintError("%s got error: %s. Closing connection.", __PRETTY_FUNCTION__, error.message().c_str());
      CloseStream();
      return;
    }
    // While a request is being handled there is no deadline, and the timer stays idle until
    // SetDeadline arms it again.
    if (mDeadline == Clock::time_point::max()) return;
    if (Clock::now() < mDeadline) {
      ArmTimer(mDeadline);
      return;
    }
    // In this phase a writer still has an operation pending, so only the socket is closed here.
    // That operation then fails, the writer reports false to OnWriteDone, and CloseStream runs
    // from there once the writer has finished.
    if (mPhase == Phase::writing) {
      // The writer's step fails on the closed socket and ends the answer.
      SetDeadline(Phase::answering, Clock::time_point::max());
      ZqPrintMessage("AsioStaticHttpServer:: No progress for %lld ms, closing connection.",
                     static_cast<long long>(mOptions.transferTimeout.count()));
      boost::system::error_code ignored;
      boost::beast::get_lowest_layer(*mStream).close(ignored);
      return;
    }
    // No complete request within the keep-alive time.
    CloseStream();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

// Expects a path from CleanedPath, which begins with "/". `base` is pointed at a string held by
// this server, the folder the result must lie in. The first matching alias wins, and the root is
// used when none matches.
template <typename Stream>
std::string AsioStaticHttpServer<Stream>::MapCleanedPath(const std::string& cleaned, const std::string** base) const {
  for (const auto& [prefix, folder] : mAliases) {
    if (cleaned.compare(0, prefix.size(), prefix) != 0) continue;
    *base = &folder;
    // With the prefix "/img" mapped to "/data/pics", "/img/a.png" becomes "/data/pics/a.png".
    return folder + cleaned.substr(prefix.size());
  }
  *base = &mRoot;
  // As std::filesystem::path's "/" joins them.
  std::string path;
  path.reserve(mRoot.size() + cleaned.size());
  path = mRoot;
  // With root "/srv/www", "/a/b.css" becomes "/srv/www/a/b.css"; the append below skips the
  // leading slash of `cleaned`. An empty root gets no slash, so the path stays relative.
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(cleaned, 1);
  return path;
}

template <typename Stream>
std::filesystem::path AsioStaticHttpServer<Stream>::MapTargetToPath(const ZqURL& url,
                                                                    std::filesystem::path* base) const {
  const std::string* folder = nullptr;
  std::filesystem::path path = MapCleanedPath(CleanedPath(url.path), &folder);
  // `base` may be null when the caller does not need the folder. Otherwise it receives a copy,
  // independent of the server's own strings.
  if (base != nullptr) *base = *folder;
  return path;
}

template <typename Stream>
std::string AsioStaticHttpServer<Stream>::MimeTypeForPath(const std::filesystem::path& path) {
  return MimeTypeOfExtension(path.extension().native());
}

// Gives the first and last byte, both inclusive, or nothing without a Range field, and throws when
// the field cannot be met. For 1000 bytes, "bytes=0-99" gives 0 and 99, "bytes=200-" gives 200 and
// 999, and "bytes=-100" gives 900 and 999.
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
  // Several ranges in one field end here: "0-1,5-9" splits into "0", "1,5" and "9". A value
  // without "-" gives one part and is refused too.
  if (parts.size() != 2) throw std::runtime_error("Error in range request format");
  const auto total = static_cast<int64_t>(size);
  int64_t first = 0;
  int64_t last = 0;
  if (!parts[0].empty()) {
    first = RangeNumber(parts[0]);
    last = parts[1].empty() ? total - 1 : RangeNumber(parts[1]);
  } else {
    // A leading "-" leaves the first part empty. If the second is empty as well, as in "bytes=-",
    // the conversion throws.
    const int64_t suffix = RangeNumber(parts[1]);
    last = total - 1;
    // A suffix longer than the file asks for all of it.
    first = std::max<int64_t>(0, total - suffix);
  }
  // An empty file refuses each range, since no start is below 0 bytes. A suffix of 0 is refused as
  // well, because it starts at the file's end.
  if (first < 0 || first >= total || last < first) {
    throw ZqException(ZqErrorKind::InvalidInput, "Range not satisfiable: " + std::string(field->value()));
  }
  // An end beyond the file is cut back, so "900-2000" of 1000 bytes gives 900 and 999.
  return std::make_pair(first, std::min(last, total - 1));
}

// Decides the answer in a fixed order: method, target, redirect, file lookup, unchanged tag, open,
// then HEAD, compressed, range or whole file. Each branch starts exactly one answer and returns,
// because a second one would interleave with the first on the same stream.
template <typename Stream>
void AsioStaticHttpServer<Stream>::HandleRequest() {
  const Request& request = mParser->get();
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    HandleErrorInRequest(http::status::bad_request, "Unknown HTTP-method");
    return;
  }
  const std::string target(request.target());
  // ".." is refused anywhere in the target, even in a query, so the mapping below never has to
  // resolve it. A null byte would cut the path short where it is passed to the system as a C
  // string.
  if (target.empty() || target[0] != '/' || target.find("..") != std::string::npos ||
      target.find('\0') != std::string::npos) {
    HandleErrorInRequest(http::status::bad_request, "Illegal request-target");
    return;
  }
  // ZqURL refuses a fragment with a line break (which the parser lets through to no target).
  if (target.find('#') != std::string::npos) ZqURL::ParseURLComponents(target);
  // A view into `target`, which must stay unchanged while this is in use.
  const std::string_view urlPath = TargetPath(target);
  const std::string* base = nullptr;
  std::string path = MapCleanedPath(CleanedPath(urlPath), &base);
  // A path without an extension is taken for a folder. "/docs" is redirected to "/docs/", and
  // "/docs/" is answered with its index.html.
  if (ExtensionOf(path).empty()) {
    // Looks at the path as written, since the cleaned one has lost its trailing slash. Redirecting
    // lets relative links in the index page resolve inside the folder rather than beside it.
    if (urlPath.empty() || urlPath.back() != '/') {
      ZqURL url = ZqURL::ParseURLComponents(target);
      url.path += "/";
      HandleErrorInRequest(http::status::moved_permanently, url.ToString());
      return;
    }
    if (path.empty() || path.back() != '/') path += '/';
    path += "index.html";
  }
  // Only regular files inside the served folder: no folder, device or pipe, and no symbolic
  // link that leads out of it.
  ServedFile served;
  if (!served.Find(*base, path)) {
    HandleErrorInRequest(http::status::not_found, target);
    return;
  }
  // The tag needs only the file's status, so an unchanged file is answered with 304 before Open is
  // called, even one that cannot be read.
  const std::string& tag = EntityTag(served.Status());
  const auto match = request.find(http::field::if_none_match);
  if (match != request.end() && match->value() == tag) {
    WriteResponse(http::response<http::string_body>(http::status::not_modified, request.version()));
    return;
  }
  const int descriptor = served.Open();
  if (descriptor < 0) {
    // ENOENT here means that the file vanished or was replaced after Find, which is answered like
    // a file that never existed.
    if (errno == ENOENT) {
      HandleErrorInRequest(http::status::not_found, target);
    } else {
      HandleErrorInRequest(http::status::internal_server_error, std::generic_category().message(errno));
    }
    return;
  }
  // Closes the file on each early return and on an exception. The branches that pass the
  // descriptor on first put -1 here, so it has one owner at a time.
  struct Closing {
    int descriptor;
    ~Closing() {
      if (descriptor >= 0) ::close(descriptor);
    }
  } file{descriptor};
  const auto size = static_cast<uint64_t>(served.Status().st_size);
  const std::string& type = MimeTypeOfExtension(ExtensionOf(path));
  // Placed after Open, so HEAD reports a missing or unreadable file just as GET does. The length
  // is that of the uncompressed file, and the empty body sends none of it.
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
  // Checked before the range, so a file below the limit requested with both fields is sent whole
  // and compressed, with status 200.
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
    // The length on the wire is that of the compressed bytes, not the file's size.
    response.content_length(deflated->size);
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::etag, tag);
    // The bytes are copied into the response, so the asynchronous write does not depend on
    // `deflated`, which goes away when this function returns.
    response.body().assign(reinterpret_cast<const char*>(deflated->data.data()), deflated->size);
    WriteResponse(std::move(response));
    return;
  }
  if (request.find(http::field::range) != request.end()) {
    AnswerRange(std::exchange(file.descriptor, -1), type, tag, size);
    return;
  }
  const bool keepAlive = request.keep_alive();
  // FileWriter empties the shared buffer before the header is written into it. The descriptor is
  // given up only in the next statement, so `file` still closes it if building the header throws.
  AppendFileHeader(FileWriter().Header(), request.version(), type, size, {}, keepAlive, tag);
  WriteFileResponse(std::exchange(file.descriptor, -1), 0, size, keepAlive);
}

// Owns `descriptor` from the call on: it is closed when the range is refused and otherwise passes
// to the file writer.
template <typename Stream>
void AsioStaticHttpServer<Stream>::AnswerRange(int descriptor, const std::string& type, const std::string& tag,
                                               uint64_t size) {
  const Request& request = mParser->get();
  std::optional<std::pair<int64_t, int64_t>> range;
  try {
    range = ParseRange(request, size);
  } catch (const std::exception& e) {
    ::close(descriptor);
    ZqPrintError("%s", e.what());
    HandleErrorInRequest(http::status::range_not_satisfiable, "bytes */" + std::to_string(size));
    return;
  }
  const auto [first, last] = *range;
  // Both ends are inclusive, so bytes 200 to 999 make 800. The matching field reads "bytes
  // 200-999/1000".
  const auto length = static_cast<uint64_t>(last - first + 1);
  const std::string contentRange =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  const bool keepAlive = request.keep_alive();
  AppendFileHeader(FileWriter().Header(), request.version(), type, length, contentRange, keepAlive, tag);
  WriteFileResponse(descriptor, static_cast<uint64_t>(first), length, keepAlive);
}

// The meaning of `text` depends on the status: the new location for 301, the Content-Range value
// for 416, the request target for 404, and a message for 400 and 500.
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
      // The target is the client's own text placed in an HTML page, so its markup characters are
      // escaped.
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
  // Must follow the body, because it derives Content-Length from it. On a connection that stays
  // open, the client needs that length to find the end of the answer.
  response.prepare_payload();
  WriteResponse(std::move(response));
}

template <typename Stream>
template <typename Body>
void AsioStaticHttpServer<Stream>::WriteResponse(http::response<Body>&& response) {
  if (response.keep_alive()) response.set(http::field::keep_alive, "timeout=" + std::to_string(kKeepAliveSeconds));
  auto self = this->shared_from_this();
  // The response moves into a session on the heap because the serializer refers to it until the
  // last write is done. The pending handlers keep the session alive, and no member of the server
  // does.
  auto session = std::make_shared<StaticServerWriteSession<Stream, Body>>(mStream, self, mStrand, std::move(response));
  session->Write([self](bool keepAlive) { self->OnWriteDone(keepAlive); });
}

// The writer is made for the first file answer and reused for later ones on this connection. Its
// buffer comes back empty, ready for the header of the next answer.
template <typename Stream>
StaticServerFileWriteSession<Stream>& AsioStaticHttpServer<Stream>::FileWriter() {
  if (!mFileWriter) mFileWriter = std::make_shared<StaticServerFileWriteSession<Stream>>(mStream, mStrand);
  mFileWriter->Header().clear();
  return *mFileWriter;
}

// FileWriter must have been called first, as it creates mFileWriter and provides the buffer that
// now holds the header.
template <typename Stream>
void AsioStaticHttpServer<Stream>::WriteFileResponse(int descriptor, uint64_t offset, uint64_t length, bool keepAlive) {
  mFileWriter->Write(this->shared_from_this(), descriptor, offset, length, keepAlive);
}

// The end of each answer, from either kind of writer. An answer that failed arrives as false,
// since the client can no longer tell where the next one would begin.
template <typename Stream>
void AsioStaticHttpServer<Stream>::OnWriteDone(bool keepAlive) {
  try {
    if (!keepAlive) {
      CloseStream();
      return;
    }
    if (!mClosed) ReadRequest();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
    HandleException();
  }
}

template <typename Stream>
void AsioStaticHttpServer<Stream>::CloseStream() {
  if (mClosed) return;
  // Set before the callback runs, so a call that comes back here returns at once and mClose is
  // called at most once. Cancelling the timer releases the reference its handler holds.
  mClosed = true;
  mTimer.cancel();
  if (mClose) mClose(mStream);
}

// Called from catch blocks of the handlers, so a further std::exception from the close callback is
// logged here and does not escape into the io_context.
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
                                                                 std::shared_ptr<AsioStaticHttpServer<Stream>> server,
                                                                 typename AsioStaticHttpServer<Stream>::Strand strand,
                                                                 Response&& response)
    : mStream(std::move(stream)),
      mServer(std::move(server)),
      mStrand(std::move(strand)),
      mResponse(std::move(response)),
      mSerializer(mResponse) {}

template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::Write(std::function<void(bool keepAlive)> done) {
  mDone = std::move(done);
  WriteSome();
}

// Writes one part and returns. Watching each part separately lets the timer measure the time since
// the last progress instead of the length of the whole answer.
template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::WriteSome() {
  mServer->WatchTransfer();
  AsioHttpIo::AsyncWriteSome(*mStream, mSerializer, mStrand,
                             [self = this->shared_from_this()](const boost::system::error_code& error,
                                                               std::size_t bytes) { self->OnWrite(error, bytes); });
}

template <typename Stream, typename Body>
void StaticServerWriteSession<Stream, Body>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
    // Comes before the error check, so that the write deadline is gone however the step ended.
    mServer->TransferProgressed();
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

template <typename Stream>
StaticServerFileWriteSession<Stream>::StaticServerFileWriteSession(std::shared_ptr<Stream> stream,
                                                                   typename AsioStaticHttpServer<Stream>::Strand strand)
    : mStream(std::move(stream)), mStrand(std::move(strand)) {}

template <typename Stream>
StaticServerFileWriteSession<Stream>::~StaticServerFileWriteSession() {
  // Covers a session destroyed before Finish has closed the file.
  if (mFile >= 0) ::close(mFile);
}

// Expects the header in mBuffer already and takes ownership of `descriptor`. The reference to the
// server forms a cycle with the server's mFileWriter for the length of one answer, and Finish
// breaks it.
template <typename Stream>
void StaticServerFileWriteSession<Stream>::Write(std::shared_ptr<AsioStaticHttpServer<Stream>> server, int descriptor,
                                                 uint64_t offset, uint64_t length, bool keepAlive) {
  mServer = std::move(server);
  mBufferSent = 0;
  mFile = descriptor;
  mOffset = offset;
  mRemaining = length;
  mKeepAlive = keepAlive;
  // A small file is read in behind its header, so both leave in one write. When ReadPiece fails it
  // has already called Finish, so nothing more may be done here.
  if (mRemaining <= kInlineBodyBytes && !ReadPiece(mRemaining)) return;
  // sendfile copies from the file straight into the socket, which suits only the plain one; TLS
  // has to encrypt the bytes in user space first.
  if constexpr (std::is_same_v<Stream, Websocket::TcpSocket>) {
    boost::system::error_code error;
    // SendPlain calls send and sendfile directly on the socket. In blocking mode, a slow client
    // would hold up the whole I/O thread.
    if (!mStream->native_non_blocking()) mStream->native_non_blocking(true, error);
    if (error) {
      ZqPrintError("%s cannot write without blocking: %s", __PRETTY_FUNCTION__, error.message().c_str());
      Finish(false);
      return;
    }
    SendPlain();
  } else {
    WriteBuffer();
  }
}

// Appends exactly `bytes` bytes from mOffset to the buffer: after a header of 300 bytes, a file of
// 500 makes 800 and leaves mRemaining at 0. On false, Finish has already run and the caller must
// stop.
template <typename Stream>
bool StaticServerFileWriteSession<Stream>::ReadPiece(uint64_t bytes) {
  const std::size_t start = mBuffer.size();
  mBuffer.resize(start + bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // pread may return less than asked, so the loop goes on from what has arrived, with mOffset
    // moved along.
    const ssize_t got = ::pread(mFile, mBuffer.data() + start + filled, bytes - filled, static_cast<off_t>(mOffset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank or cannot be read: the answer cannot be completed.
      ZqPrintError("%s cannot read the file: %s", __PRETTY_FUNCTION__,
                   got < 0 ? std::generic_category().message(errno).c_str() : "it ended early");
      Finish(false);
      return false;
    }
    filled += static_cast<std::size_t>(got);
    mOffset += static_cast<uint64_t>(got);
  }
  mRemaining -= bytes;
  return true;
}

// Sends what is left of the buffer: if 400 of 1000 bytes were taken, the next write starts at 400
// with 600. The buffer must not change until OnWrite runs, because the pending write reads from
// it.
template <typename Stream>
void StaticServerFileWriteSession<Stream>::WriteBuffer() {
  mServer->WatchTransfer();
  AsioHttpIo::AsyncWriteSome(*mStream,
                             {boost::asio::buffer(mBuffer.data() + mBufferSent, mBuffer.size() - mBufferSent)}, mStrand,
                             [self = this->shared_from_this()](const boost::system::error_code& error,
                                                               std::size_t bytes) { self->OnWrite(error, bytes); });
}

template <typename Stream>
void StaticServerFileWriteSession<Stream>::OnWrite(const boost::system::error_code& error, std::size_t bytes) {
  try {
    AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
    mServer->TransferProgressed();
    if (error) {
      ZqPrintError("%s got error while handling request: %s", __PRETTY_FUNCTION__, error.message().c_str());
      Finish(false);
      return;
    }
    mBufferSent += bytes;
    if (mBufferSent < mBuffer.size()) {
      WriteBuffer();
      return;
    }
    if (mRemaining == 0) {
      Finish(mKeepAlive);
      return;
    }
    // The buffer is reused for the next piece, so a large file over TLS never needs more than
    // kPieceBytes of contents in memory at once. A large file's first buffer holds only the
    // header.
    mBuffer.clear();
    mBufferSent = 0;
    if (ReadPiece(std::min(mRemaining, kPieceBytes))) WriteBuffer();
  } catch (const std::exception& e) {
    ZqPrintError("%s got exception while handling request: %s", __PRETTY_FUNCTION__, e.what());
    Finish(false);
  }
}

// Sends until the socket takes no more, then waits for it to become writable and calls itself
// again. Progress is kept in mBufferSent, mOffset and mRemaining, so each call resumes where the
// last one stopped.
template <typename Stream>
void StaticServerFileWriteSession<Stream>::SendPlain() {
  if constexpr (std::is_same_v<Stream, Websocket::TcpSocket>) {
    const int socket = mStream->native_handle();
    std::optional<ZqSigpipeHeld> held;
    // send can be told not to raise SIGPIPE through MSG_NOSIGNAL, but sendfile has no such flag.
    // `held` is therefore needed only while file contents remain, and as a local it is gone before
    // the wait for the socket begins.
    if (mRemaining > 0) held.emplace();
    while (mBufferSent < mBuffer.size() || mRemaining > 0) {
      ssize_t sent = 0;
      if (mBufferSent < mBuffer.size()) {
        // The header waits for the file's first bytes when they follow.
        sent = ::send(socket, mBuffer.data() + mBufferSent, mBuffer.size() - mBufferSent,
                      MSG_NOSIGNAL | (mRemaining > 0 ? MSG_MORE : 0));
        if (sent > 0) mBufferSent += static_cast<std::size_t>(sent);
      } else {
        // sendfile advances this local copy, while mOffset moves by the returned count. One call
        // is capped at 1073741824 bytes, and the loop asks for the rest.
        auto offset = static_cast<off_t>(mOffset);
        sent = ::sendfile(socket, mFile, &offset, std::min<uint64_t>(mRemaining, 1 << 30));
        if (sent > 0) {
          mOffset += static_cast<uint64_t>(sent);
          mRemaining -= static_cast<uint64_t>(sent);
        } else if (sent == 0) {
          ZqPrintError("%s cannot read the file: it ended early", __PRETTY_FUNCTION__);
          Finish(false);
          return;
        }
      }
      if (sent > 0) {
        AsioGlobalTcpConnectionStats::ReportBytesWritten(static_cast<std::size_t>(sent));
        continue;
      }
      // Saved at once, since the calls that follow may change errno.
      const int failure = errno;
      if (failure == EINTR) continue;
      if (failure != EAGAIN && failure != EWOULDBLOCK) {
        if (failure == EPIPE && held) held->BrokenPipe();
        ZqPrintError("%s got error while handling request: %s", __PRETTY_FUNCTION__,
                     std::generic_category().message(failure).c_str());
        Finish(false);
        return;
      }
      // The deadline starts only when the socket is full. If it passes, OnTimer closes the socket,
      // this wait completes with an error, and the answer ends through Finish(false).
      mServer->WatchTransfer();
      mStream->async_wait(boost::asio::socket_base::wait_write,
                          boost::asio::bind_executor(
                              mStrand, [self = this->shared_from_this()](const boost::system::error_code& error) {
                                self->mServer->TransferProgressed();
                                if (error) {
                                  ZqPrintError("%s got error while handling request: %s", __PRETTY_FUNCTION__,
                                               error.message().c_str());
                                  self->Finish(false);
                                  return;
                                }
                                self->SendPlain();
                              }));
      return;
    }
    Finish(mKeepAlive);
  }
}

// Ends one answer and does nothing when called again, as mServer is then null. Error paths can
// therefore call it without knowing whether it has already run.
template <typename Stream>
void StaticServerFileWriteSession<Stream>::Finish(bool keepAlive) {
  if (!mServer) return;
  if (mFile >= 0) {
    ::close(mFile);
    mFile = -1;
  }
  // An idle connection keeps the buffer of a small answer only.
  if (mBuffer.capacity() > kKeptBufferBytes) std::string().swap(mBuffer);
  // The member is emptied before OnWriteDone, which may go on to the next request, so the writer
  // no longer holds its owner. The local reference keeps the server alive through the call.
  const std::shared_ptr<AsioStaticHttpServer<Stream>> server = std::move(mServer);
  mServer = nullptr;
  server->OnWriteDone(keepAlive);
}

// The template bodies are defined in this source file, so the stream types used elsewhere must be
// instantiated here. A further stream type would need its own lines.
template class AsioStaticHttpServer<Websocket::TcpSocket>;
template class AsioStaticHttpServer<Websocket::TlsStream>;
template class StaticServerFileWriteSession<Websocket::TcpSocket>;
template class StaticServerFileWriteSession<Websocket::TlsStream>;

#include <core/classifierconfig/TemporaryFileScope.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ZqException(ZqErrorKindFromErrno(errno),
                        std::string("Temporary file write failed: ") + std::strerror(errno));
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Copies the stream into the file in chunks, refusing more than the limit.
void Copy(ZqInputStream& stream, int fd) {
  const std::string tooLong =
      "Stream is longer than " + std::to_string(TemporaryFileScope::kMaxBytes) + " bytes: " + stream.GetId();
  const int64_t length = stream.Length();
  if (length >= 0 && static_cast<uint64_t>(length) > TemporaryFileScope::kMaxBytes) {
    throw ZqException(ZqErrorKind::InvalidInput, tooLong);
  }
  std::vector<char> chunk(TemporaryFileScope::kChunkBytes);
  uint64_t copied = 0;
  for (;;) {
    int64_t got = TemporaryFileScope::kChunkBytes;
    if (length >= 0) {
      got = std::min<int64_t>(got, length - static_cast<int64_t>(copied));
      if (got == 0) break;
      stream.Read(chunk.data(), got);
    } else {
      try {
        stream.Read(chunk.data(), got);
      } catch (const ZqEndOfStreamException& end) {
        got = end.GetBytesRead();
        if (got == 0) break;
      }
    }
    copied += static_cast<uint64_t>(got);
    if (copied > TemporaryFileScope::kMaxBytes) {
      throw ZqException(ZqErrorKind::InvalidInput, tooLong);
    }
    WriteAll(fd, chunk.data(), static_cast<size_t>(got));
    if (got < TemporaryFileScope::kChunkBytes && length < 0) break;
  }
}

}  // namespace

TemporaryFileScope::TemporaryFileScope(const std::shared_ptr<ZqInputStream>& stream,
                                       const std::filesystem::path& folder) {
  // The platform's temporary folder (the runtime folder, else the state folder) may not have
  // been made yet; it is made private to the user.
  std::error_code error;
  if (std::filesystem::create_directories(folder, error)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  std::string name = (folder / "zqclassifier-XXXXXX.tflite").string();
  // Created exclusively with mode 0600 under a name nobody else holds.
  const int fd = ::mkostemps(name.data(), 7, O_CLOEXEC);
  if (fd < 0) {
    throw ZqException(ZqErrorKindFromErrno(errno),
                      "Temporary file could not be made in " + folder.string() + ": " + std::strerror(errno));
  }
  mPath = name;
  bool open = true;
  try {
    Copy(*stream, fd);
    open = false;
    if (::close(fd) != 0) {
      throw ZqException(ZqErrorKind::Io, std::string("Temporary file could not be closed: ") + std::strerror(errno));
    }
  } catch (...) {
    if (open) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(mPath, ignored);
    throw;
  }
}

TemporaryFileScope::~TemporaryFileScope() {
  try {
    std::filesystem::remove(mPath);
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception in dtor: %s", "TemporaryFileScope::~TemporaryFileScope()", e.what());
  }
}

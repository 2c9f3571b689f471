/*
 * Provides file streams over descriptors opened with open(2), so that files are not inherited by
 * programs started through exec. Open maps the stream mode to flags and wraps the descriptor in a
 * buffer; each stream owns that buffer and reports a failed open or close through failbit.
 */
#include <zqf/filesystem/ZqFstream.h>

#include <ext/stdio_filebuf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

using FileBuffer = __gnu_cxx::stdio_filebuf<char>;

// The open(2) flags of a stream open mode, as the standard file streams map them.
int OpenFlags(std::ios::openmode mode) {
  const bool in = (mode & std::ios::in) != 0;
  const bool out = (mode & std::ios::out) != 0 || (mode & std::ios::app) != 0;
  int flags = in && out ? O_RDWR : out ? O_WRONLY : O_RDONLY;
  if (out) {
    flags |= O_CREAT;
    if ((mode & std::ios::app) != 0) {
      // Appending wins over truncating. Writing alone empties the file, while reading and writing
      // together keep its contents unless trunc is given.
      flags |= O_APPEND;
    } else if ((mode & std::ios::trunc) != 0 || !in) {
      flags |= O_TRUNC;
    }
  }
  return flags | O_CLOEXEC;
}

// The buffer over the opened file; nothing when it does not open.
std::unique_ptr<std::streambuf> Open(const std::filesystem::path& path, std::ios::openmode mode) {
  const int fd = ::open(path.c_str(), OpenFlags(mode), 0666);
  if (fd < 0) return nullptr;
  // From here on the buffer owns the descriptor and closes it when destroyed. The ate flag is
  // removed because the seek below does its work.
  auto buffer = std::make_unique<FileBuffer>(fd, mode & ~std::ios::ate, static_cast<size_t>(BUFSIZ));
  if (!buffer->is_open()) {
    ::close(fd);
    return nullptr;
  }
  if ((mode & std::ios::ate) != 0) buffer->pubseekoff(0, std::ios::end, mode);
  return buffer;
}

bool IsOpen(const std::unique_ptr<std::streambuf>& buffer) {
  // The cast is valid because Open creates no other buffer type.
  return buffer && static_cast<const FileBuffer&>(*buffer).is_open();
}

// Closes the buffer's file; false when flushing or closing fails.
bool Close(std::unique_ptr<std::streambuf>& buffer) {
  if (!IsOpen(buffer)) return false;
  return static_cast<FileBuffer&>(*buffer).close() != nullptr;
}

}  // namespace

ZqIfstream::ZqIfstream(const std::filesystem::path& path, std::ios::openmode mode)
    : std::istream(nullptr), mBuffer(Open(path, mode | std::ios::in)) {
  // rdbuf resets the error state, so failbit has to be set after it.
  rdbuf(mBuffer.get());
  if (!mBuffer) setstate(std::ios::failbit);
}

ZqIfstream::~ZqIfstream() = default;

bool ZqIfstream::is_open() const { return IsOpen(mBuffer); }

void ZqIfstream::close() {
  // Closing a second time sets failbit, because the buffer is no longer open.
  if (!Close(mBuffer)) setstate(std::ios::failbit);
}

ZqOfstream::ZqOfstream(const std::filesystem::path& path, std::ios::openmode mode)
    : std::ostream(nullptr), mBuffer(Open(path, mode | std::ios::out)) {
  rdbuf(mBuffer.get());
  if (!mBuffer) setstate(std::ios::failbit);
}

ZqOfstream::~ZqOfstream() = default;

bool ZqOfstream::is_open() const { return IsOpen(mBuffer); }

void ZqOfstream::close() {
  if (!Close(mBuffer)) setstate(std::ios::failbit);
}

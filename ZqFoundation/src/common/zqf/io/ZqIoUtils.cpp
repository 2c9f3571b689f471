/*
 * Gathers helpers for zip archives, entry names and whole-file reads and writes. The readers open
 * a stream, take its content in one go and put the read position back, except for special files,
 * which are read until the stream reports its end. WriteStringToFile and WriteDataBlockToFile
 * truncate the target in place, while ReplaceFile writes a temporary neighbour and renames it over
 * the target, so a failed write leaves the old file as it was.
 */
#include <zqf/io/ZqIoUtils.h>

#include "zqf/io/ZipArchiveReader.h"
#include "zqf/io/ZipArchiveWriter.h"

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

std::shared_ptr<ZqIoUtils::ArchiveWriter> ZqIoUtils::CreateZipArchive() { return std::make_shared<ZipArchiveWriter>(); }

std::shared_ptr<ZqIoUtils::FileArchiveWriter> ZqIoUtils::CreateZipFileArchive(const std::string& path) {
  return std::make_shared<FileZipArchiveWriter>(path);
}

std::shared_ptr<ZqIoUtils::ArchiveReader> ZqIoUtils::OpenZipArchive(const std::string& path) {
  return ZipArchiveReader::Open(path);
}

std::shared_ptr<ZqIoUtils::ArchiveReader> ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock> block) {
  return ZipArchiveReader::Open(std::move(block));
}

// Joins the entry name to the folder after refusing an empty name, a leading separator and a ".."
// component. Both '/' and '\\' count as separators, so "a\\..\\b" is refused too, whereas "a..b"
// passes because whole components are compared.
std::filesystem::path ZqIoUtils::GetExtractionPath(const std::filesystem::path& folder, const std::string& entryName) {
  // Made only when thrown: it captures the stack.
  auto unsafe = [&entryName] {
    return ZqException(ZqErrorKind::InvalidInput, "Zip entry name leaves the target folder: " + entryName);
  };
  if (entryName.empty() || entryName.front() == '/' || entryName.front() == '\\') {
    throw unsafe();
  }
  size_t start = 0;
  // With start equal to the size, the last component is empty; the next step sets start to size +
  // 1, which ends the loop.
  while (start <= entryName.size()) {
    const size_t end = entryName.find_first_of("/\\", start);
    const size_t stop = end == std::string::npos ? entryName.size() : end;
    if (entryName.compare(start, stop - start, "..") == 0) {
      throw unsafe();
    }
    start = stop + 1;
  }
  return folder / entryName;
}

// Stricter than GetExtractionPath about characters, and it answers with false instead of throwing:
// a backslash or a zero byte anywhere rules the name out, so '/' is the one separator left to
// split on.
bool ZqIoUtils::IsContainedEntryName(std::string_view entryName) {
  // The length 2 is needed: without it the view would end before the zero byte and only the
  // backslash would be searched for.
  if (entryName.empty() || entryName.front() == '/' ||
      entryName.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= entryName.size()) {
    const size_t end = entryName.find('/', start);
    const size_t stop = end == std::string_view::npos ? entryName.size() : end;
    if (entryName.substr(start, stop - start) == "..") {
      return false;
    }
    start = stop + 1;
  }
  return true;
}

std::string ZqIoUtils::GetFileContentAsString(const std::string& path) {
  return GetStreamContentAsString(ZqFileIoStream::Open(path, ZqStream::Mode::Read));
}

// Returns the whole stream whatever its read position is, and then restores that position for the
// caller.
std::string ZqIoUtils::GetStreamContentAsString(std::shared_ptr<ZqInputStream> stream) {
  const int64_t position = stream->GetReadPosition();
  std::string text(static_cast<size_t>(stream->Length()), '\0');
  stream->SetReadPosition(0);
  stream->Read(text.data(), static_cast<int64_t>(text.size()));
  stream->SetReadPosition(position);
  return text;
}

std::shared_ptr<ZqDataBlock> ZqIoUtils::GetFileContentAsDatablock(const std::string& path) {
  return GetStreamContentAsDatablock(ZqFileIoStream::Open(path, ZqStream::Mode::Read), 0, -1);
}

// A length below 1 means everything from offset to the end: offset 10 in a stream of 100 bytes
// gives a block of 90. The range check applies to positive lengths and comes before the read
// position is touched.
std::shared_ptr<ZqDataBlock> ZqIoUtils::GetStreamContentAsDatablock(std::shared_ptr<ZqInputStream> stream,
                                                                    int64_t offset, int64_t length) {
  if (length > 0 && stream->Length() < offset + length) {
    throw ZqEndOfStreamException(*stream, 0);
  }
  const int64_t position = stream->GetReadPosition();
  stream->SetReadPosition(offset);
  if (length < 1) {
    length = stream->Length() - offset;
  }
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  stream->Read(block->Data(), length);
  stream->SetReadPosition(position);
  return block;
}

void ZqIoUtils::WriteStringToFile(std::string_view text, const std::string& path) {
  auto stream = ZqFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate);
  stream->Write(text.data(), static_cast<int64_t>(text.size()));
  stream->Close();  // a failed flush reaches the caller
}

void ZqIoUtils::WriteDataBlockToFile(std::shared_ptr<const ZqDataBlock> block, const std::string& path) {
  auto stream = ZqFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate);
  stream->Write(block->Data(), static_cast<int64_t>(block->Size()));
  // Closed explicitly for the same reason as in WriteStringToFile.
  stream->Close();
}

namespace {

// Shared by ReplaceFile, which builds the names, and RemoveAbandonedPartialFiles, which recognises
// them; both must keep the form ".<name>.partial-<pid>-<number>".
constexpr const char* kPartialMark = ".partial-";

// The temporary files of earlier writes of `path` whose processes have ended: a write cut short
// leaves its file, and nobody renames it any more.
void RemoveAbandonedPartialFiles(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + kPartialMark;
  std::error_code error;
  // A bare file name has an empty parent path, which cannot be iterated, so the current folder is
  // named explicitly.
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    // The text before the first dash must be digits and nothing else: "123-0" has its dash at 3
    // and its first non-digit at 3 as well, while "12x-0" has 3 and 2 and is skipped.
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    const long long writer = std::stoll(rest.substr(0, dash));
    // Signal 0 sends nothing and just probes the process. Only ESRCH proves that the writer is
    // gone; EPERM, for one, means it exists under another user. This process's own files are
    // skipped because another call may still be writing them.
    if (writer == ::getpid() || writer <= 0 || ::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

// The caller's function fills the temporary file, which is closed and given the old file's mode
// before the rename makes it visible under path. If a step throws, the temporary file is removed
// and the error passed on.
void ZqIoUtils::ReplaceFile(const std::filesystem::path& path,
                            const std::function<void(const std::shared_ptr<ZqOutputStream>&)>& write) {
  static std::atomic<uint64_t> counter{0};
  RemoveAbandonedPartialFiles(path);
  // It lies in the target's folder so that the rename stays within one directory. The process id
  // separates processes, and the counter separates calls within one.
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + kPartialMark + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)));
  const auto removeTemporary = [&temporary] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  try {
    const std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(temporary, ZqStream::Mode::WriteTruncate);
    write(stream);
    stream->Close();  // a failed flush reaches the caller
    struct stat replaced {};
    // The permission, set-id and sticky bits are carried over only from an existing regular file;
    // for a new path the temporary file keeps the mode it was created with.
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::chmod(temporary.c_str(), replaced.st_mode & 07777) != 0) {
      throw ZqIoException(temporary.string(),
                          std::string("cannot take the mode of the file it replaces: ") + std::strerror(errno));
    }
  } catch (...) {
    removeTemporary();
    throw;
  }
  if (!ZqFileSystemUtils::Rename(temporary, path, true)) {
    removeTemporary();
    throw ZqIoException(path.string(), "cannot replace the file with " + temporary.string());
  }
}

void ZqIoUtils::ReplaceFileWithString(std::string_view text, const std::filesystem::path& path) {
  ReplaceFile(path, [&text](const std::shared_ptr<ZqOutputStream>& stream) {
    stream->Write(text.data(), static_cast<int64_t>(text.size()));
  });
}

// Does not ask for Length() but reads blocks of 4096 until the stream ends, for files whose
// reported length cannot be relied on.
std::string ZqIoUtils::GetFileContentForSpecialFiles(const std::string& path) {
  constexpr uint32_t kReadSize = 4096;
  auto stream = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
  std::vector<char> buffer(kReadSize, 0);
  uint32_t offset = 0;
  for (;;) {
    // offset grows in steps of 4096 and the buffer doubles from 4096, so after this check at least
    // one full block fits behind offset.
    if (offset >= buffer.size()) {
      buffer.resize(buffer.size() * 2, 0);
    }
    try {
      stream->Read(buffer.data() + offset, kReadSize);
      offset += kReadSize;
    } catch (const ZqEndOfStreamException& e) {
      // The final block is usually partial: after one full block and 100 more bytes the size
      // becomes 4096 + 100 + 1. The extra zero ends the text, since the string below is built up
      // to the first zero byte.
      buffer.resize(offset + static_cast<size_t>(e.GetBytesRead()) + 1);
      buffer.back() = 0;
      break;
    }
  }
  return std::string(buffer.data());
}

/*
 * Unpacks a gzip-compressed tar archive below an existing folder, taking one member at a time from
 * ZqTarGzReader. Extract checks a member against the limits before it touches the disk, then walks
 * to the parent folder by descriptors and makes the folder or file there. Archive contents that
 * break a rule end in RefuseUnpacking, failed system calls in FailUnpacking. Either one throws,
 * and what was unpacked up to then stays on disk.
 */
#include <zqf/io/ZqTarGzExtractor.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqTarGzReader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t kDiskBlockBytes = 4096;
constexpr size_t kUnpackPieceBytes = 64 * 1024;

[[noreturn]] void RefuseUnpacking(const std::string& reason) { throw ZqException(ZqErrorKind::InvalidInput, reason); }

[[noreturn]] void FailUnpacking(const std::string& path, const char* what) {
  // Taken first, because building the message may change errno.
  const int error = errno;
  ZqThrowErrno(error, "\"" + path + "\" cannot be " + what + ": " + std::strerror(error));
}

// Closes the descriptor when it goes.
class UnpackDescriptor {
 public:
  explicit UnpackDescriptor(int fd) : mFd(fd) {}
  ~UnpackDescriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  UnpackDescriptor(const UnpackDescriptor&) = delete;
  UnpackDescriptor& operator=(const UnpackDescriptor&) = delete;
  UnpackDescriptor(UnpackDescriptor&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
  UnpackDescriptor& operator=(UnpackDescriptor&& other) noexcept {
    // The old descriptor moves into `other` and is closed when that one goes; in OpenFolderBelow
    // this closes the parent folder at the end of each round.
    std::swap(mFd, other.mFd);
    return *this;
  }
  int Get() const { return mFd; }
  // Closes it now; false with errno set when the close reports an error (of a delayed write).
  bool Close() {
    // The member is cleared before the close, so the destructor cannot close the same number
    // again, even after an error.
    const int fd = mFd;
    mFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int mFd;
};

// "a/b" gives "a" and "b". An empty path gives one empty component, so the result is never empty
// and size() - 1 cannot wrap.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> components;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    components.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return components;
}

// Opens (making it when missing) the folder of `count` components below `root`, never following
// a link.
UnpackDescriptor OpenFolderBelow(int root, const std::vector<std::string>& components, size_t count,
                                 const std::string& path) {
  // A duplicate, so the caller owns the result even when `count` is 0, and `root` stays open for
  // the next member.
  UnpackDescriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (folder.Get() < 0) FailUnpacking(path, "unpacked");
  for (size_t i = 0; i < count; ++i) {
    // EEXIST says nothing about what stands there; the openat below accepts it only if it is a
    // real folder.
    if (::mkdirat(folder.Get(), components[i].c_str(), 0755) != 0 && errno != EEXIST) FailUnpacking(path, "unpacked");
    UnpackDescriptor next(
        ::openat(folder.Get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        RefuseUnpacking("\"" + path + "\" lies below a file or link, not a folder");
      }
      FailUnpacking(path, "unpacked");
    }
    folder = std::move(next);
  }
  return folder;
}

}  // namespace

ZqTarGzExtractor::Result ZqTarGzExtractor::Extract(const std::filesystem::path& archive,
                                                   const std::filesystem::path& folder, const Limits& limits) {
  const std::unique_ptr<ZqTarGzReader> reader = ZqTarGzReader::OpenFile(archive);
  // The target folder must exist and may itself be a link; O_NOFOLLOW applies to what lies below
  // it.
  UnpackDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) FailUnpacking(folder.string(), "opened");
  Result result;
  std::vector<char> piece(kUnpackPieceBytes);
  while (const std::optional<ZqTarGzReader::Member> member = reader->Next()) {
    const std::string& path = member->path;
    // The added slash makes this a test of whole components: with the top folder "app", "app/x"
    // passes and "apple/x" does not.
    if (!limits.topFolder.empty() && path != limits.topFolder && path.rfind(limits.topFolder + "/", 0) != 0) {
      RefuseUnpacking("\"" + path + "\" lies outside the folder \"" + limits.topFolder + "\"");
    }
    if (++result.members > limits.maxMembers) {
      RefuseUnpacking("the archive holds more than " + std::to_string(limits.maxMembers) + " members");
    }
    const bool file = member->kind == ZqTarGzReader::Member::Kind::File;
    const uint64_t blocks = file ? member->size / kDiskBlockBytes + (member->size % kDiskBlockBytes != 0) : 0;
    // result.bytes never passes maxBytes, and blocks + 1 cannot overflow.
    if (blocks + 1 > (limits.maxBytes - result.bytes) / kDiskBlockBytes) {
      RefuseUnpacking("unpacking \"" + path + "\" (" + std::to_string(member->size) + " bytes) passes the limit of " +
                      std::to_string(limits.maxBytes) + " bytes");
    }
    // The extra block charges for the member itself, so folders and empty files use up the limit
    // too. A file of 5000 bytes costs (2 + 1) * 4096 = 12288, a folder 4096.
    result.bytes += (blocks + 1) * kDiskBlockBytes;

    const std::vector<std::string> components = PathComponents(path);
    UnpackDescriptor parent = OpenFolderBelow(root.Get(), components, components.size() - 1, path);
    const std::string& name = components.back();
    if (!file) {
      // A folder may already be there, for instance made by OpenFolderBelow for a member inside it
      // that came earlier.
      if (::mkdirat(parent.Get(), name.c_str(), 0755) != 0) {
        if (errno != EEXIST) FailUnpacking(path, "unpacked");
        struct stat existing {};
        if (::fstatat(parent.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(existing.st_mode)) {
          RefuseUnpacking("\"" + path + "\" cannot be a folder: a file or link of that name is there");
        }
      }
      continue;
    }
    // O_EXCL refuses a name that exists, whether this archive made it or it was there before. The
    // file stays at 0600 until its data is in; then 0444 from the archive becomes 0644, and 04777
    // becomes 0755.
    UnpackDescriptor out(
        ::openat(parent.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
      if (errno == EEXIST) RefuseUnpacking("\"" + path + "\" appears twice");
      FailUnpacking(path, "written");
    }
    while (const size_t count = reader->ReadData(piece.data(), piece.size())) {
      size_t written = 0;
      while (written < count) {
        // A write may take fewer bytes than asked, so the rest is offered again.
        const ssize_t done = ::write(out.Get(), piece.data() + written, count - written);
        if (done < 0) {
          if (errno == EINTR) continue;
          FailUnpacking(path, "written");
        }
        written += static_cast<size_t>(done);
      }
    }
    // Never set-id, sticky or writable by others; always the owner's to read and write.
    if (::fchmod(out.Get(), (member->mode & 0755) | 0600) != 0) FailUnpacking(path, "written");
    // Closed by hand because the destructor would drop the error of a delayed write.
    if (!out.Close()) FailUnpacking(path, "written");
  }
  return result;
}

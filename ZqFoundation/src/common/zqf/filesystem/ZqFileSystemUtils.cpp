/*
 * Queries, lists, reads, creates, moves, copies and flushes files through std::filesystem and
 * POSIX calls, and takes path text apart without touching the disk. The helpers keep no state
 * between calls. Failures surface in different ways: as an exception, as a logged message with a
 * false or empty result, or as a plain fallback value, so callers must know which one applies to
 * the helper they use. FlushToDisk serves folder creation and both move helpers, which flush the
 * entry before the move and the folder with its new name after it.
 */
#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// These texts prefix log and exception messages. Nothing ties them to the declarations, so a
// changed signature has to be repeated here by hand.
constexpr const char* kIsFolderEmptySignature =
    "static bool ZqFileSystemUtils::IsFolderEmpty(const std::filesystem::path &)";
constexpr const char* kCreateFolderSignature =
    "static bool ZqFileSystemUtils::CreateFolder(const std::filesystem::path &, bool)";
constexpr const char* kRenameSignature =
    "static bool ZqFileSystemUtils::Rename(const std::filesystem::path &, const std::filesystem::path &, bool)";
constexpr const char* kRenameWithoutReplacingSignature =
    "static bool ZqFileSystemUtils::RenameWithoutReplacing(const std::filesystem::path &, const "
    "std::filesystem::path &, bool)";
constexpr const char* kSyncSignature =
    "static bool ZqFileSystemUtils::SyncFileAndWholeFileSystem(const std::filesystem::path &)";
constexpr const char* kRealpathSignature =
    "static std::filesystem::path ZqFileSystemUtils::Realpath(const std::filesystem::path &)";
constexpr const char* kCleanPathSignature =
    "static std::filesystem::path ZqFileSystemUtils::GetCleanPath(const std::filesystem::path &)";

// Opens the path read-only and flushes it; 0 or the errno of the failing step.
int FlushToDisk(const fs::path& path) {
  // Read-only access is enough for fsync and also works for folders, which cannot be opened for
  // writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The errno of fsync is kept before close can overwrite it; a close error counts only when the
  // flush itself succeeded.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

// Adds up file sizes recursively. A folder that cannot be opened adds 0, and an error while
// stepping through one ends that folder with the sum reached so far, so the total is a best effort
// and no error reaches the caller.
uint64_t SizeBelow(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entryError;
    // The status of the entry itself, not of a link's target, decides on recursion, so links to
    // folders are not entered.
    const fs::file_status own = it->symlink_status(entryError);
    if (entryError) {
      continue;
    }
    if (fs::is_directory(own)) {
      total += SizeBelow(it->path());
      continue;
    }
    // A link counts with the size of the file it names; a link to a folder counts nothing
    // (a link back up the tree would never end).
    struct stat info {};
    if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  return total;
}

// The space of the volume holding the path; zeros after the warning on failure.
fs::space_info VolumeSpace(const fs::path& path, const char* warning) {
  std::error_code error;
  const fs::space_info space = fs::space(path, error);
  // The warning must be a format with two %s, the path first and the error text second.
  if (error) {
    ZqPrintWarning(warning, path.c_str(), error.message().c_str());
    return fs::space_info{0, 0, 0};
  }
  return space;
}

}  // namespace

// Follows links, so a link whose target is missing counts as absent. Unlike IsFile and IsFolder,
// which answer false on an error, this overload throws when the path cannot be examined.
bool ZqFileSystemUtils::FileExists(const fs::path& path) { return fs::exists(path); }

bool ZqFileSystemUtils::IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool ZqFileSystemUtils::IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool ZqFileSystemUtils::IsFolderEmpty(const fs::path& path) {
  // The check is needed because is_empty also accepts files, where it would tell whether the size
  // is zero.
  if (!IsFolder(path)) {
    throw std::invalid_argument(std::string(kIsFolderEmptySignature) + " The supplied path is not a directory.");
  }
  return fs::is_empty(path);
}

// Returns 0 when the path cannot be examined, which looks the same as an empty file. Since stat
// follows links, a link to a folder passed in directly is summed like the folder, while such links
// found further down count nothing.
uint64_t ZqFileSystemUtils::GetFileSize(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return 0;
  }
  return S_ISDIR(info.st_mode) ? SizeBelow(path) : static_cast<uint64_t>(info.st_size);
}

uint64_t ZqFileSystemUtils::GetFreeSpace(const fs::path& path) {
  // Takes the space available to ordinary processes, which can be less than all free space because
  // a file system may reserve blocks.
  return VolumeSpace(path, "Failed to get free space for %s: %s").available;
}

uint64_t ZqFileSystemUtils::GetTotalDiscSpace(const fs::path& path) {
  return VolumeSpace(path, "Failed to get total space for %s: %s").capacity;
}

ZqTimestamp ZqFileSystemUtils::GetLastModifiedTimestamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return ZqTimestamp(std::string());
  }
  // Only whole seconds go into the nanosecond value, so two changes within the same second give
  // equal timestamps.
  return ZqTimestamp(static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL);
}

std::optional<ZqTimestamp> ZqFileSystemUtils::GetLastStatusChangeTimestamp(const fs::path& path) {
  struct stat info {};
  // Reads the link itself rather than its target, unlike GetLastModifiedTimestamp.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one count: 5 s and 7 ns give 5000000007.
  return ZqTimestamp(static_cast<long long>(info.st_ctim.tv_sec) * 1'000'000'000LL +
                     static_cast<long long>(info.st_ctim.tv_nsec));
}

// Returns bare names, not full paths, in the order in which the file system delivers them; callers
// that need a stable order must sort.
std::vector<std::string> ZqFileSystemUtils::ListFolderContents(const fs::path& path, bool includeHidden) {
  if (!IsFolder(path)) {
    throw ZqException(ZqErrorKind::NotFound,
                      "ZqFileSystemUtils::ListFolderContents() Path is not a directory entry: '" + path.string() + "'");
  }
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    // Saved first, because building the message allocates memory and may change errno.
    const int error = errno;
    ZqThrowErrno(error, "ZqFileSystemUtils::ListFolderContents() Got error: '" + std::string(std::strerror(error)) +
                            "', when trying to read directory '" + path.string() + "'");
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    // The entries for the folder itself and its parent are dropped even when hidden names are
    // wanted.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || (!includeHidden && name[0] == '.')) {
      continue;
    }
    names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

std::vector<char> ZqFileSystemUtils::ReadContentsOfFile(const fs::path& path, bool binary) {
  // libstdc++ opens the file with fopen, which leaves its errno (0 when nothing set one).
  errno = 0;
  ZqIfstream file(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
  if (!file) {
    const int error = errno;
    ZqThrowErrno(error, "ZqFileSystemUtils::ReadContensOfFile() failed to read file: " + path.string());
  }
  // The size comes from seeking to the end, so the file must be seekable; a negative position
  // means that the seek failed.
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) {
    throw ZqException(ZqErrorKind::Io, "ZqFileSystemUtils::ReadContensOfFile() failed to read file: " + path.string());
  }
  file.seekg(0, std::ios::beg);
  // One extra zero char follows the data, so the result can be used as a C string. A 5-byte file
  // gives 6 elements, and callers must subtract one to get the file's length.
  std::vector<char> contents(static_cast<size_t>(size) + 1, 0);
  file.read(contents.data(), size);
  return contents;
}

// Compares from the last dot on, so the ending must include its dot and can have only one:
// "a.tar.gz" matches ".gz" but not ".tar.gz". A name without a dot matches only an empty ending,
// and an empty name matches nothing.
bool ZqFileSystemUtils::VerifyFileName(const std::string& name, const std::string& ending) {
  if (name.empty()) {
    return false;
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? ending.empty() : name.compare(dot, std::string::npos, ending) == 0;
}

bool ZqFileSystemUtils::CreateFolder(const fs::path& path, bool sync) {
  // False means that no folder was made, as when it already exists; real failures throw. A failed
  // flush below is only logged, since the folder exists by then.
  const bool created = fs::create_directories(path);
  if (created && sync) {
    if (const int error = FlushToDisk(path); error != 0) {
      ZqPrintError("%s Error syncing dir: '%s' path: '%s'", kCreateFolderSignature, std::strerror(error), path.c_str());
    }
  }
  return created;
}

// Makes the folder with access for its owner only and returns true if it is new. An existing
// folder is narrowed to the same rights and gives false. Missing parents are made with the default
// rights.
bool ZqFileSystemUtils::CreatePrivateFolder(const fs::path& path) {
  // A trailing slash has to go first: the parent of "a/b/" is "a/b", so create_directories would
  // make the private folder itself with default rights.
  const fs::path folder = path.has_filename() ? path : path.parent_path();
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path());
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    return true;
  }
  const int error = errno;
  // mkdir reports EEXIST for a file of that name too; that case is turned into ENOTDIR, so the
  // error tells that something other than a folder is in the way.
  if (error != EEXIST || !IsFolder(folder)) {
    ZqThrowErrno(error == EEXIST ? ENOTDIR : error, "Failed to create folder: " + folder.string());
  }
  if (::chmod(folder.c_str(), 0700) != 0) {
    const int chmodError = errno;
    ZqPrintWarning("Unable to make folder %s private: %s", folder.c_str(), std::strerror(chmodError));
  }
  return false;
}

void ZqFileSystemUtils::CreatePrivateFile(const fs::path& path) {
  // O_EXCL makes the call fail when the name is taken, even by a dangling link, so the file is new
  // and has mode 0600 from the start.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ZqThrowErrno(error, "Failed to create file: " + path.string());
  }
  ::close(fd);
}

void ZqFileSystemUtils::CreateFile(const fs::path& path) {
  // An existing file is emptied and keeps its rights; mode 0666, reduced by the umask, applies
  // only to a new one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    ZqThrowErrno(error, "Failed to create file: " + path.string());
  }
  ::close(fd);
}

// Removes a link itself, not its target. False covers every failure, a missing file included, and
// nothing is logged.
bool ZqFileSystemUtils::DeleteFile(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// Removes only an empty folder: one with contents throws, and a missing one gives false.
bool ZqFileSystemUtils::DeleteFolder(const fs::path& path) { return fs::remove(path); }

// The count of removed entries is 0 when the path does not exist, so that case gives false; other
// failures throw.
bool ZqFileSystemUtils::DeleteFolderRecursivly(const fs::path& path) { return fs::remove_all(path) > 0; }

bool ZqFileSystemUtils::Rename(const fs::path& from, const fs::path& to, bool sync) {
  // The entry's data reach the disk before its new name does: after a power cut the target then
  // holds the old or the new content, never a file that lost its data. A missing entry is left
  // to the rename to report.
  if (sync) {
    const int error = FlushToDisk(from);
    // EINVAL means that this kind of entry cannot be flushed, which is no reason to refuse the
    // move.
    if (error != 0 && error != EINVAL && error != ENOENT) {
      ZqPrintError("%s Error syncing dir: '%s' path: '%s'", kRenameSignature, std::strerror(error), from.c_str());
      return false;
    }
  }
  // An existing target file is replaced in one step. A target on another file system fails,
  // because rename does not copy data.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ZqPrintError("%s Error '%s' src: '%s' target: '%s'", kRenameSignature, std::strerror(errno), from.c_str(),
                 to.c_str());
    return false;
  }
  if (!sync) {
    return true;
  }
  // Then the folder, which holds the new name.
  const fs::path folder = to.parent_path();
  // A bare target such as "new.txt" has no parent path, so the current folder is flushed instead.
  const int error = FlushToDisk(folder.empty() ? fs::path(".") : folder);
  if (error == 0) {
    return true;
  }
  // A file system that offers no flush loses nothing by it; any other failure may have lost
  // the data that was just moved into place.
  if (error == EINVAL) {
    ZqPrintMessage("%s Error syncing dir: '%s' path: '%s'", kRenameSignature, std::strerror(error), to.c_str());
    return true;
  }
  // The move is not undone here: after this false the entry already has its new name, unlike the
  // earlier failures, which leave the old one.
  ZqPrintError("%s Error syncing dir: '%s' path: '%s'", kRenameSignature, std::strerror(error), to.c_str());
  return false;
}

// Returns false only when the target name is taken; every other failure to move throws
// std::system_error. Callers can therefore treat false as a name clash and try another name.
bool ZqFileSystemUtils::RenameWithoutReplacing(const fs::path& from, const fs::path& to, bool sync) {
  // Only builds the exception, the caller throws it. The error code is passed by value, so errno
  // is read before the message is put together.
  const auto failure = [&](int error, const std::string& step) {
    return std::system_error(error, std::generic_category(),
                             std::string(kRenameWithoutReplacingSignature) + " " + step + " '" + from.string() +
                                 "' to '" + to.string() + "'");
  };
  if (sync) {
    // As in Rename: a missing entry is left to the move to report.
    const int error = FlushToDisk(from);
    if (error != 0 && error != EINVAL && error != ENOENT) throw failure(error, "cannot flush");
  }
  // With this flag the kernel checks the target and moves the entry in one step, so no other
  // process can take the name in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    // File systems without the flag (some network and FUSE ones) say EINVAL: a hard link makes the
    // new name of a file without replacing anything; a folder cannot be linked and moves after a
    // check, which leaves a short window.
    if (error != EINVAL && error != ENOSYS) throw failure(error, "cannot move");
    struct stat own {};
    // The entry itself is examined, so a link to a folder takes the hard link branch below and not
    // the folder branch.
    if (::lstat(from.c_str(), &own) != 0) throw failure(errno, "cannot move");
    if (S_ISDIR(own.st_mode)) {
      struct stat taken {};
      // lstat also finds a dangling link, which counts as a taken name.
      if (::lstat(to.c_str(), &taken) == 0) return false;
      if (::rename(from.c_str(), to.c_str()) != 0) throw failure(errno, "cannot move");
    } else {
      // The link call fails with EEXIST if the name is taken, so it does the check and the claim
      // together.
      if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw failure(errno, "cannot move");
      }
      // For a moment the file has both names. If the old one cannot be removed, the new one is
      // taken back, so that a failed move leaves the file where it was.
      if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());
        throw failure(unlinkError, "cannot move");
      }
    }
  }
  if (sync) {
    const fs::path folder = to.parent_path();
    // The move is complete by now, so a failed flush is logged but the result stays true; Rename
    // returns false in that case.
    const int error = FlushToDisk(folder.empty() ? fs::path(".") : folder);
    if (error != 0 && error != EINVAL) {
      ZqPrintError("%s Error syncing dir: '%s' path: '%s'", kRenameWithoutReplacingSignature, std::strerror(error),
                   to.c_str());
    }
  }
  return true;
}

bool ZqFileSystemUtils::CopyDirectory(const fs::path& from, const fs::path& to) {
  try {
    if (!fs::exists(from) || !fs::is_directory(from)) {
      ZqPrintError("Source directory %s does not exist or is not a directory.", from.c_str());
      return false;
    }
    // The target must not exist, so nothing is merged or overwritten. This holds for the nested
    // folders as well, because the method calls itself for them.
    if (fs::exists(to)) {
      ZqPrintError("Destination directory %s already exists.", to.c_str());
      return false;
    }
    if (!fs::create_directory(to)) {
      ZqPrintError("Unable to create destination directory %s", to.c_str());
      return false;
    }
  } catch (const fs::filesystem_error& error) {
    ZqPrintError("%s", error.what());
    return false;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    try {
      const fs::path target = to / entry.path().filename();
      // Links are followed: a link to a folder arrives in the copy as a real folder with its
      // contents.
      if (fs::is_directory(entry.path())) {
        // A nested folder that cannot be set up ends the whole copy, and what was copied before
        // stays in place.
        if (!CopyDirectory(entry.path(), target)) {
          return false;
        }
      } else {
        fs::copy_file(entry.path(), target);
      }
    } catch (const fs::filesystem_error& error) {
      ZqPrintError("%s", error.what());
    }
  }
  return true;
}

// The opened path only selects the file system; syncfs then writes out everything pending on it,
// which can take long on a busy volume.
bool ZqFileSystemUtils::SyncFileAndWholeFileSystem(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZqPrintError("%s Error syncing dir(open): '%s' path: '%s'", kSyncSignature, std::strerror(errno), path.c_str());
    return false;
  }
  if (::syncfs(fd) != 0) {
    // Logged before the descriptor is closed, since close may change errno.
    ZqPrintError("%s Error syncing dir(syncfs): '%s' path: '%s'", kSyncSignature, std::strerror(errno), path.c_str());
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    ZqPrintError("%s Error syncing dir(close): '%s' path: '%s'", kSyncSignature, std::strerror(errno), path.c_str());
    return false;
  }
  return true;
}

// Takes the text after the last dot and drops a query part behind it. For "photo.jpg?w=2" the dot
// is at 5 and the question mark at 9, so the result is "jpg", or ".jpg" with the dot.
std::string ZqFileSystemUtils::GetEndingForString(const fs::path& path, bool withDot) {
  const std::string& text = path.native();
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos) {
    return {};
  }
  const size_t question = text.find('?');
  const size_t end = question != std::string::npos && question > dot ? question : text.size();
  const size_t begin = withDot ? dot : dot + 1;
  return text.substr(begin, end - begin);
}

std::string ZqFileSystemUtils::GetFileNameFromPath(const fs::path& path) {
  const std::string& text = path.native();
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    return text;
  }
  // A query part behind the last slash is cut off: in "/a/b.txt?x=1" the slash is at 2 and the
  // question mark at 8, which leaves the 5 characters "b.txt". A path ending in a slash gives an
  // empty name.
  const size_t question = text.find('?');
  const size_t end = question != std::string::npos && question > slash ? question : text.size();
  return text.substr(slash + 1, end - slash - 1);
}

fs::path ZqFileSystemUtils::GetParentPath(const fs::path& path) { return path.parent_path(); }

fs::path ZqFileSystemUtils::ConvertPathToGlobalPathIfRelative(const fs::path& path, const fs::path& base) {
  // The parts are only joined, so ".." elements stay in the result; GetCleanPath can resolve them.
  return path.has_root_directory() ? path : base / path;
}

// Removes only the last ending: "a.tar.gz" becomes "a.tar".
std::string ZqFileSystemUtils::StripFileEnding(const std::string& text) {
  const size_t dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(0, dot);
}

fs::path ZqFileSystemUtils::Realpath(const fs::path& path) {
  // With a null buffer, realpath allocates the result, which must be freed after the copy. It
  // resolves links and fails if an element does not exist; the caller then gets an empty path.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    ZqPrintError("%s realpath failed", kRealpathSignature);
    return {};
  }
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

// Works on the text alone, so links are not resolved and the path need not exist. "/a/./b//../c/"
// keeps a and b, drops b at "..", adds c and gives "/a/c/".
fs::path ZqFileSystemUtils::GetCleanPath(const fs::path& path) {
  const std::string& text = path.native();
  // Only a leading "/" makes the result absolute: a relative path whose elements cancel out
  // ("x/../") must not turn into the root.
  const bool absolute = text.starts_with('/');
  std::vector<std::string> kept;
  size_t begin = 0;
  // The bound includes the size so that the element after the last slash is handled too; begin
  // then becomes size + 1 and the loop ends.
  while (begin <= text.size()) {
    size_t slash = text.find('/', begin);
    if (slash == std::string::npos) {
      slash = text.size();
    }
    const std::string_view element(text.data() + begin, slash - begin);
    if (element == "..") {
      // There is nothing left to step out of, so "../a" throws, and so does "/..".
      if (kept.empty()) {
        throw std::invalid_argument(std::string(kCleanPathSignature) + "cannot clean up path, '..' is unresolveable");
      }
      kept.pop_back();
    } else if (!element.empty() && element != ".") {
      kept.emplace_back(element);
    }
    begin = slash + 1;
  }
  // A leading "./" is kept as well: "./a/../b" becomes "./b".
  std::string result = absolute ? "/" : (text.starts_with("./") ? "./" : "");
  // Leaving here keeps the step for the trailing slash from turning "/" into "//".
  if (kept.empty()) {
    return result;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      result += '/';
    }
    result += kept[i];
  }
  if (text.ends_with('/')) {
    result += '/';
  }
  return result;
}

// Removes a single slash, so "a//" becomes "a/".
fs::path ZqFileSystemUtils::RemoveTrailingSeparator(const fs::path& path) {
  const std::string& text = path.native();
  return text.ends_with('/') ? fs::path(text.substr(0, text.size() - 1)) : path;
}

// Replaces each '%' with a random hex digit, so "tmp-%%%%" can give 65536 names. Whether the name
// is already taken is not checked.
fs::path ZqFileSystemUtils::UniquePath(const fs::path& model) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string text = model.native();
  for (char& c : text) {
    if (c == '%') {
      // The mask limits the number to 0 to 15, the valid indexes of the digits.
      c = kDigits[device() & 0xF];
    }
  }
  return text;
}

// Looks for a free name by counting up from 2: if "report.txt" is taken, "report-2.txt" is tried,
// then "report-3.txt". The check is made with the postfix appended, but the returned name lacks
// it, so the caller must append it again. No file is created.
fs::path ZqFileSystemUtils::CreateUniquePostFixIfFileExists(const fs::path& path, const std::string& postfix) {
  const std::string ending = GetEndingForString(path, false);
  const std::string& text = path.native();
  // A path without an ending gets the counter at its end.
  const bool hasEnding = text.find('.') != std::string::npos;
  const std::string stem = hasEnding ? text.substr(0, text.size() - std::min(text.size(), ending.size() + 1)) : text;
  std::string candidate = text;
  for (unsigned long counter = 2; FileExists(candidate + postfix); ++counter) {
    candidate = stem + "-" + std::to_string(counter) + (hasEnding ? "." + ending : "");
  }
  return candidate;
}

std::string ZqFileSystemUtils::GetFormattedFileSize(long long bytes, bool decimal) {
  static constexpr const char* kDecimalUnits[] = {"bytes", "kB", "MB", "GB", "TB"};
  static constexpr const char* kBinaryUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  const double step = decimal ? 1000.0 : 1024.0;
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The value must exceed the step to move up, so 1536 bytes give "1.5 KiB" but exactly 1024 give
  // "1024.0 bytes". The last unit takes all larger values, and negative ones stay in bytes. Both
  // unit tables must have the same length, as one bound serves both.
  while (value > step && unit + 1 < std::size(kDecimalUnits)) {
    value /= step;
    ++unit;
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << value << " " << (decimal ? kDecimalUnits : kBinaryUnits)[unit];
  return text.str();
}

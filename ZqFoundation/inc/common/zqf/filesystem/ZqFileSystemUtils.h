#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The system's file and folder operations. Stateless; any thread. Each operation reports
// trouble in the one way its comment names: a logged line with a false or zero result, a thrown
// runtime or invalid-argument error with a fixed text, or the std::filesystem error passed on.
// Operations marked "text" work on the path's characters, anywhere in the whole text.
class ZqFileSystemUtils {
 public:
  // True when the path names anything; a dangling link counts as absent. Other errors throw.
  static bool FileExists(const std::filesystem::path& path);
  // A regular file / a folder, links followed; false when the path cannot be examined.
  static bool IsFile(const std::filesystem::path& path);
  static bool IsFolder(const std::filesystem::path& path);
  // Throws std::invalid_argument when the path is not a folder.
  static bool IsFolderEmpty(const std::filesystem::path& path);
  // A folder: the sum over everything below it, hidden entries included (links to folders are
  // not followed inside it); else the size, links followed. 0 when it cannot be examined.
  static uint64_t GetFileSize(const std::filesystem::path& path);
  // Bytes available to the caller / capacity of the volume holding the path; 0 after a logged
  // warning on failure.
  static uint64_t GetFreeSpace(const std::filesystem::path& path);
  static uint64_t GetTotalDiscSpace(const std::filesystem::path& path);
  // Whole seconds. A path that cannot be examined throws std::invalid_argument.
  static ZqTimestamp GetLastModifiedTimestamp(const std::filesystem::path& path);
  // When the entry itself (a link, not what it names) last changed: made, written, renamed or
  // given other permissions; to the nanosecond. Unlike the modification time, a copy cannot
  // take it over from its source. None when the path cannot be examined.
  static std::optional<ZqTimestamp> GetLastStatusChangeTimestamp(const std::filesystem::path& path);
  // Entry names in the system's order, without "." and ".."; hidden names only when asked.
  // Throws ZqException when the path is no folder (NotFound) or cannot be read (the errno's kind).
  static std::vector<std::string> ListFolderContents(const std::filesystem::path& path, bool includeHidden);
  // The whole file plus one 0 byte. Throws ZqException when it cannot be opened (the errno's
  // kind) or measured (Io).
  static std::vector<char> ReadContentsOfFile(const std::filesystem::path& path, bool binary);
  // Text: whether the part of `name` from its last "." equals `ending` (".mp4").
  static bool VerifyFileName(const std::string& name, const std::string& ending);

  // Creates the folder and missing parents; true when it did not exist. With `sync` a new
  // folder is flushed to disk (a failure is logged). Creation errors throw.
  static bool CreateFolder(const std::filesystem::path& path, bool sync);
  // Creates the folder readable by its owner alone (mode 0700 from its creation on, the umask
  // permitting) and missing parents as CreateFolder does; an existing folder is narrowed to 0700
  // (a failure is logged). True when it did not exist. Throws ZqException of the errno's kind,
  // std::filesystem_error for the parents.
  static bool CreatePrivateFolder(const std::filesystem::path& path);
  // A new empty file readable and writable by its owner alone (mode 0600 from its creation on).
  // Throws ZqException of the errno's kind (AlreadyExists when the path names anything).
  static void CreatePrivateFile(const std::filesystem::path& path);
  // An empty file, truncating an existing one. Throws ZqException of the errno's kind on failure.
  static void CreateFile(const std::filesystem::path& path);
  // Removes a file (never a folder); false on any failure, an absent file included, never
  // logged: callers need no existence check first.
  static bool DeleteFile(const std::filesystem::path& path);
  // Removes a file or an empty folder; false when nothing was there; other errors throw.
  static bool DeleteFolder(const std::filesystem::path& path);
  // Removes everything below and the path itself; true when anything was removed; errors throw.
  static bool DeleteFolderRecursivly(const std::filesystem::path& path);
  // Renames within one volume, replacing a target file. False after a logged error when the
  // move fails. With `sync` the entry is flushed to disk before it moves (a failure is logged
  // and false returned; nothing moved) and its new folder after; when that flush fails with an
  // error that can lose data, it is logged and false is returned although the entry has moved,
  // so that callers do not report an unsaved write as done.
  static bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool sync);
  // Renames within one volume unless `to` names anything (a dangling link too): then false, and
  // nothing moved or logged. With `sync` the entry is flushed to disk before it moves and its new
  // folder after. A failure of the first flush or of the move throws std::system_error and moves
  // nothing; a failure of the folder's flush is logged (the entry has moved).
  static bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, bool sync);
  // Copies a folder tree into a new folder; true when every entry was handled. Failures are
  // logged; a folder whose listing fails throws.
  static bool CopyDirectory(const std::filesystem::path& from, const std::filesystem::path& to);
  // Flushes the whole file system holding the path to permanent storage. Each failing step is
  // logged; returns whether the flush was done.
  static bool SyncFileAndWholeFileSystem(const std::filesystem::path& path);

  // Text: after the last "." (from it with `withDot`), cut before a "?" that follows it.
  static std::string GetEndingForString(const std::filesystem::path& path, bool withDot);
  // Text: after the last "/", cut before a "?" that follows it; the whole text without "/".
  static std::string GetFileNameFromPath(const std::filesystem::path& path);
  // Without its last element: /a/b gives /a, /a/b/ gives /a/b, / gives /.
  static std::filesystem::path GetParentPath(const std::filesystem::path& path);
  // `path` when it has a root folder, else base / path.
  static std::filesystem::path ConvertPathToGlobalPathIfRelative(const std::filesystem::path& path,
                                                                 const std::filesystem::path& base);
  // Text: everything before the last ".".
  static std::string StripFileEnding(const std::string& text);
  // Absolute, every link, "." and ".." resolved; the empty path after a logged error.
  static std::filesystem::path Realpath(const std::filesystem::path& path);
  // Text: "." and ".." resolved without the file system. Throws std::invalid_argument when
  // ".." climbs above the start.
  static std::filesystem::path GetCleanPath(const std::filesystem::path& path);
  static std::filesystem::path RemoveTrailingSeparator(const std::filesystem::path& path);
  // The model with every "%" replaced by a random lower-case hexadecimal digit.
  static std::filesystem::path UniquePath(const std::filesystem::path& model);
  // The first of path, stem-2.ending, stem-3.ending, ... whose text followed by `postfix` names
  // nothing yet.
  static std::filesystem::path CreateUniquePostFixIfFileExists(const std::filesystem::path& path,
                                                               const std::string& postfix);
  // "512.0 bytes", "1.5 kB", "1.0 MiB": one decimal, units of 1000 or (not `decimal`) 1024.
  static std::string GetFormattedFileSize(long long bytes, bool decimal);
};

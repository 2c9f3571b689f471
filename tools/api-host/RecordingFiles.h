#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The files that the recording server's file faces hand out: the indexed recordings of the
// storage locations, by the rule the relay and the server sessions apply (the check given:
// ServerStreamsProvider::CheckRecordingPath), and the regular files inside an indexed recording
// folder (a bundle). A path is taken only when it is absolute, holds no "." or ".." step and no
// control character, and has at most kMaximumPathBytes bytes; below the recording no link is
// followed, and listings leave links out. Any thread; the check must be callable from any.
class RecordingFiles {
 public:
  // The canonical path of the indexed recording the path names, or none.
  using RecordingCheck = std::function<std::optional<std::string>(const std::string& path)>;
  // (path, size in bytes) of each file.
  using FileList = std::vector<std::pair<std::string, int64_t>>;

  static constexpr size_t kMaximumPathBytes = 4096;
  static constexpr size_t kMaximumListedFiles = 10000;

  explicit RecordingFiles(RecordingCheck check);

  // The files of the indexed recording the path names: the recording file itself, or every
  // regular file below the recording folder in byte order of its relative path, each named by
  // the path as asked (repeated and trailing "/" dropped), "/" and that relative path. None for
  // any other path, for a folder that cannot be read whole or holds more than
  // kMaximumListedFiles files.
  std::optional<FileList> ListFiles(const std::string& path) const;
  // Where on disk the file lies that the path names: an indexed recording file, or a regular
  // file inside an indexed recording folder reached without links. None for any other path.
  std::optional<std::filesystem::path> FindFile(const std::string& path) const;
  // The path as asked (normalised as for ListFiles) when it names an indexed recording itself;
  // none otherwise.
  std::optional<std::string> RecordingPath(const std::string& path) const;

  // The text with its "%XX" escapes decoded; none for a "%" without two hex digits. A "+" stays.
  static std::optional<std::string> PercentDecoded(const std::string& text);
  // Whether the path may be looked at (and logged): not empty, at most kMaximumPathBytes bytes,
  // no control character.
  static bool IsPlainPath(const std::string& path);

 private:
  struct Located {
    std::string asked;                // the path as asked, normalised
    std::filesystem::path recording;  // the recording's canonical path
    std::vector<std::string> inside;  // the steps below the recording
  };
  std::optional<Located> Locate(const std::string& path) const;

  RecordingCheck mCheck;
};

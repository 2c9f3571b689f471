/*
 * Resolves a requested path to an indexed recording or to something inside it. Locate() is the
 * shared gate: it checks the text, splits it into steps and asks the given check about ever longer
 * leading parts until one is taken. The public lookups start from its result: FindFile() accepts
 * further steps below the recording, while RecordingPath() and ListFiles() want none. Those two
 * name files by the path as asked, while the files themselves are reached through the canonical
 * one.
 */
#include "RecordingFiles.h"

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Both cases are taken, so 'b' and 'B' give 11; -1 marks a character that is no hex digit.
int EscapeDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The steps of an absolute path, empty ones dropped; none for a relative path or a "." or ".."
// step.
std::optional<std::vector<std::string>> PathSteps(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> steps;
  size_t begin = 0;
  // "/a//b/" gives the steps "a" and "b". "/" alone gives an empty list, which Locate() turns down
  // itself.
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) {
      std::string step = path.substr(begin, end - begin);
      if (step == "." || step == "..") return std::nullopt;
      steps.push_back(std::move(step));
    }
    begin = end + 1;
  }
  return steps;
}

// The steps a, b and c with a count of 2 give "/a/b".
std::string JoinedSteps(const std::vector<std::string>& steps, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + steps[i];
  return path.empty() ? "/" : path;
}

}  // namespace

RecordingFiles::RecordingFiles(RecordingCheck check) : mCheck(std::move(check)) {}

std::optional<std::string> RecordingFiles::PercentDecoded(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // The bounds are tested before each digit is read, so a text ending in "%" or "%4" is refused.
    // "%2F" gives 2 * 16 + 15 = 47, which is "/".
    const int high = i + 1 < text.size() ? EscapeDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? EscapeDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Decoded characters are not looked at again: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return decoded;
}

bool RecordingFiles::IsPlainPath(const std::string& path) {
  if (path.empty() || path.size() > kMaximumPathBytes) return false;
  // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
  // signed and count as control characters.
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

std::optional<RecordingFiles::Located> RecordingFiles::Locate(const std::string& path) const {
  // Calling an empty std::function would throw, so without a check nothing is located.
  if (!IsPlainPath(path) || !mCheck) return std::nullopt;
  const auto steps = PathSteps(path);
  if (!steps || steps->empty()) return std::nullopt;
  // The recording is the shortest leading part that the rule takes: it lies directly in a
  // storage location, so nothing longer can be one as well.
  for (size_t count = 1; count <= steps->size(); ++count) {
    const std::string part = JoinedSteps(*steps, count);
    std::error_code error;
    // A missing part ends the search, since nothing longer can exist below it. A link counts as
    // existing here; whether it may lead to a recording is left to the check.
    if (!fs::exists(fs::symlink_status(part, error))) return std::nullopt;
    const std::optional<std::string> recording = mCheck(part);
    if (!recording) continue;
    // If the check takes "/data/rec", then "/data//rec/a.bin" gives "/data/rec/a.bin" as asked and
    // "a.bin" as the one step inside.
    return Located{JoinedSteps(*steps, steps->size()), fs::path(*recording),
                   std::vector<std::string>(steps->begin() + static_cast<std::ptrdiff_t>(count), steps->end())};
  }
  return std::nullopt;
}

std::optional<fs::path> RecordingFiles::FindFile(const std::string& path) const {
  const std::optional<Located> located = Locate(path);
  if (!located) return std::nullopt;
  std::error_code error;
  fs::path file = located->recording;
  for (size_t i = 0; i < located->inside.size(); ++i) {
    // Each folder is tested before the next step is added, because symlink_status() spares only
    // the last part of a path: a link further up would be followed.
    if (!fs::is_directory(fs::symlink_status(file, error))) return std::nullopt;
    file /= located->inside[i];
  }
  // The recording itself is no link (the rule's); nor is anything below it.
  if (!fs::is_regular_file(fs::symlink_status(file, error)) || error) return std::nullopt;
  return file;
}

std::optional<std::string> RecordingFiles::RecordingPath(const std::string& path) const {
  const std::optional<Located> located = Locate(path);
  if (!located || !located->inside.empty()) return std::nullopt;
  return located->asked;
}

std::optional<RecordingFiles::FileList> RecordingFiles::ListFiles(const std::string& path) const {
  const std::optional<Located> located = Locate(path);
  if (!located || !located->inside.empty()) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(located->recording, error);
  if (error) return std::nullopt;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(located->recording, error);
    if (error) return std::nullopt;
    return FileList{{located->asked, static_cast<int64_t>(size)}};
  }
  if (!fs::is_directory(status)) return std::nullopt;
  FileList files;
  // Links, to files or folders, are neither followed nor listed.
  fs::recursive_directory_iterator entry(located->recording, fs::directory_options::none, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const fs::file_status entryStatus = entry->symlink_status(error);
    if (error) break;
    if (!fs::is_regular_file(entryStatus)) continue;
    const std::string relative = entry->path().lexically_relative(located->recording).generic_string();
    // The joined path must pass the same test as a request, length included, so that each listed
    // name can be asked for in turn.
    if (!IsPlainPath(located->asked + "/" + relative)) {
      ZqPrintWarning("RecordingFiles: a file of %s with control characters in its name is not listed",
                     located->asked.c_str());
      continue;
    }
    const auto size = entry->file_size(error);
    if (error) break;
    // Tested before adding: 10000 files are still listed, and one more refuses the whole list.
    if (files.size() == kMaximumListedFiles) {
      ZqPrintWarning("RecordingFiles: %s holds more than %zu files; it is not listed", located->asked.c_str(),
                     kMaximumListedFiles);
      return std::nullopt;
    }
    files.emplace_back(located->asked + "/" + relative, static_cast<int64_t>(size));
  }
  if (error) {
    ZqPrintWarning("RecordingFiles: %s cannot be listed: %s", located->asked.c_str(), error.message().c_str());
    return std::nullopt;
  }
  // The iterator's order is unspecified. Pairs compare by path first, and all paths here share one
  // prefix, so the relative path decides.
  std::sort(files.begin(), files.end());
  return files;
}

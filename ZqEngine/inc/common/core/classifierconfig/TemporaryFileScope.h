#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

class ZqInputStream;

// A private temporary file (mode 0600, made exclusively under a fresh name) holding the whole of
// a stream, removed when the scope ends; a failed removal is logged, never thrown.
class TemporaryFileScope {
 public:
  // Streams longer than this are refused.
  static constexpr uint64_t kMaxBytes = uint64_t{256} * 1024 * 1024;
  static constexpr int64_t kChunkBytes = 1024;

  // Copies the stream into a new file in the folder, made (mode 0700) when missing. Throws std::runtime_error
  // "Temporary file could not be made in <folder>: <reason>", "Stream is longer than <kMaxBytes> bytes: <stream id>"
  // and the stream's and the file's errors; no file is left then.
  TemporaryFileScope(const std::shared_ptr<ZqInputStream>& stream, const std::filesystem::path& folder);
  ~TemporaryFileScope();
  TemporaryFileScope(const TemporaryFileScope&) = delete;
  TemporaryFileScope& operator=(const TemporaryFileScope&) = delete;

  const std::filesystem::path& GetPath() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

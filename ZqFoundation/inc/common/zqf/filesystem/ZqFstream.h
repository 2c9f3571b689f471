#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

// std::ifstream and std::ofstream whose file is opened with O_CLOEXEC, so that a program started
// while one is open (by this process's other threads) never holds the file: the standard streams
// open theirs without it. They take the same paths and open modes (std::ios::binary changes
// nothing on Linux; std::ios::ate moves to the end once open) and report a failed opening as
// they do, with failbit. Files are made with mode 0666 less the umask. Not copyable.
class ZqIfstream : public std::istream {
 public:
  explicit ZqIfstream(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in);
  ~ZqIfstream() override;
  ZqIfstream(const ZqIfstream&) = delete;
  ZqIfstream& operator=(const ZqIfstream&) = delete;

  bool is_open() const;
  // Closes the file; a failure sets failbit.
  void close();

 private:
  std::unique_ptr<std::streambuf> mBuffer;
};

class ZqOfstream : public std::ostream {
 public:
  // std::ios::out is implied; without std::ios::app or std::ios::in the file is truncated.
  explicit ZqOfstream(const std::filesystem::path& path, std::ios::openmode mode = std::ios::out);
  // Flushes and closes the file; a failure is lost, as with std::ofstream: call close() to learn of it.
  ~ZqOfstream() override;
  ZqOfstream(const ZqOfstream&) = delete;
  ZqOfstream& operator=(const ZqOfstream&) = delete;

  bool is_open() const;
  // Flushes and closes the file; a failure sets failbit.
  void close();

 private:
  std::unique_ptr<std::streambuf> mBuffer;
};

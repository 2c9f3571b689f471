/*
 * Stores where an unfinished download came from, in small files beside it, and removes them
 * together with the data. A state is written under a temporary name and read under its final one,
 * as three texts with their lengths in front and no field names, so writer and reader must agree
 * on the order.
 */
#include <core/serverclient/files/ZqDownloadState.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>

#include <cstdint>

namespace {

void WriteText(ZqIoStream& stream, const std::string& text) {
  uint8_t length[8];
  const uint64_t size = text.size();
  // The lowest byte goes first, whatever the machine's byte order: a length of 300 is written as
  // 44, 1 and six zeros. An empty text is just eight zeros.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(size >> (8 * i));
  stream.Write(length, 8);
  if (!text.empty()) stream.Write(text.data(), static_cast<int64_t>(text.size()));
}

std::string ReadText(ZqIoStream& stream) {
  uint8_t length[8];
  stream.Read(length, 8);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | length[i];
  // A length beyond the file's end is a cut-off file, not a request for memory.
  const int64_t left = stream.Length() - stream.GetReadPosition();
  if (size > static_cast<uint64_t>(left)) throw ZqEndOfStreamException(stream, stream.GetReadPosition());
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) stream.Read(text.data(), static_cast<int64_t>(size));
  return text;
}

void RemoveIfThere(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at a link itself, so a link whose target is gone still counts as there
  // and is removed.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("Cannot read the state of", path, error);
  }
  if (!std::filesystem::exists(status)) return;
  std::filesystem::remove_all(path);
}

}  // namespace

std::filesystem::path ZqDownloadState::GetStateFilePath(const std::filesystem::path& path) {
  // The ending is appended, not exchanged: "clip.mp4" gives "clip.mp4.inprogress".
  return path.string() + ".inprogress";
}

std::filesystem::path ZqDownloadState::GetTmpFilePath(const std::filesystem::path& path) {
  return path.string() + ".tmpprogress";
}

bool ZqDownloadState::HasStateForFile(const std::filesystem::path& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(GetStateFilePath(path)));
}

void ZqDownloadState::StoreStateInstance(const std::filesystem::path& path, const Instance& instance) {
  auto stream = ZqFileIoStream::Open(GetTmpFilePath(path), ZqStream::ReadWriteTruncate);
  stream->SetFinalPath(GetStateFilePath(path), false);
  WriteText(*stream, instance.hostName);
  WriteText(*stream, instance.protocol);
  WriteText(*stream, instance.remotePath);
  stream->Close();
}

ZqDownloadState::Instance ZqDownloadState::GetStateInstance(const std::filesystem::path& path) {
  auto stream = ZqFileIoStream::Open(GetStateFilePath(path), ZqStream::Read);
  Instance instance;
  instance.hostName = ReadText(*stream);
  instance.protocol = ReadText(*stream);
  instance.remotePath = ReadText(*stream);
  stream->Close();
  return instance;
}

// Removes the data at path as well as the state files, so callers pass the temporary download, not
// the finished file. If one removal throws, the later ones do not happen.
void ZqDownloadState::Cleanup(const std::filesystem::path& path) {
  RemoveIfThere(GetStateFilePath(path));
  RemoveIfThere(GetTmpFilePath(path));
  RemoveIfThere(path);
}

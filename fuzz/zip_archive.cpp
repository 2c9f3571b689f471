// Feeds arbitrary bytes to the zip reader as an archive in memory: lists the entries, then reads
// each one whole and through its stream (at most 1 MiB of it). When both ways read an entry to
// its end, they must give the same bytes.
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxEntries = 64;
constexpr int64_t kPieceSize = 64 * 1024;
constexpr size_t kMaxStreamed = 1024 * 1024;

// The entry's bytes read through its stream, or nothing when the stream fails or goes on past
// kMaxStreamed.
std::optional<std::string> Streamed(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  std::string bytes;
  try {
    const std::shared_ptr<ZqInputStream> stream = archive.ExtractFileToStream(name);
    std::vector<char> piece(kPieceSize);
    while (bytes.size() < kMaxStreamed) {
      try {
        stream->Read(piece.data(), kPieceSize);
      } catch (const ZqEndOfStreamException& end) {
        bytes.append(piece.data(), static_cast<size_t>(end.GetBytesRead()));
        return bytes;
      }
      bytes.append(piece.data(), piece.size());
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<ZqIoUtils::ArchiveReader> archive;
  std::vector<std::string> names;
  try {
    archive = ZqIoUtils::OpenZipArchive(ZqHeapDataBlock::CreateByCopyingData(data, size));
    names = archive->GetFileNames();
  } catch (const std::exception&) {
    return 0;
  }
  if (names.size() > kMaxEntries) names.resize(kMaxEntries);
  for (const std::string& name : names) {
    try {
      archive->IsDirectory(name);
    } catch (const std::exception&) {
    }
    std::optional<std::string> whole;
    try {
      const std::shared_ptr<ZqDataBlock> block = archive->ExtractFile(name);
      whole.emplace(static_cast<const char*>(block->Data()), block->Size());
    } catch (const std::exception&) {
    }
    const std::optional<std::string> streamed = Streamed(*archive, name);
    if (whole && streamed && *whole != *streamed) __builtin_trap();
  }
  return 0;
}

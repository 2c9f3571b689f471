// Feeds arbitrary bytes as a recording server's reply to a thumbnail request to the remote
// archive's reply reader: the head line by line (each without its line end, as the socket gives
// it), then the body. The reader never takes more bytes than the reply holds, never allocates
// beyond its bound, and an image is exactly the announced number of bytes after the head.
#include <core/serverclient/archive/RemoteArchive.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kBound = 4096;

struct EndOfReply : std::runtime_error {
  EndOfReply() : std::runtime_error("end of the reply") {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::size_t position = 0;
  const auto readLine = [&] {
    const std::size_t end = reply.find('\n', position);
    if (end == std::string::npos) throw EndOfReply();
    std::string line = reply.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  const auto read = [&](void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, reply.size() - position);
    std::memcpy(buffer, reply.data() + position, n);
    position += n;
    return n;
  };
  try {
    const ThumbnailReply result = ReadThumbnailReply(readLine, read, kBound);
    if (position > reply.size()) __builtin_trap();
    if (result.outcome == ThumbnailReply::Outcome::Image) {
      if (!result.image || result.contentLength <= 0 || static_cast<std::size_t>(result.contentLength) > kBound ||
          result.image->Size() != static_cast<uint64_t>(result.contentLength) ||
          std::memcmp(result.image->Data(), reply.data() + position - result.image->Size(), result.image->Size()) !=
              0) {
        __builtin_trap();
      }
    } else if (result.image) {
      __builtin_trap();
    }
  } catch (const EndOfReply&) {
    // A head without its empty line.
  }
  return 0;
}

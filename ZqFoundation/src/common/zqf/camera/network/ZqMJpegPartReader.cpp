#include <zqf/camera/network/ZqMJpegPartReader.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

bool IsClientErrorStatus(const std::string& line) {
  return line.size() >= 10 && (line.compare(0, 10, "HTTP/1.0 4") == 0 || line.compare(0, 10, "HTTP/1.1 4") == 0);
}

}  // namespace

ZqMJpegPartReader::ZqMJpegPartReader(std::string lengthHeader, int64_t maxImageLength)
    : mLengthHeader(std::move(lengthHeader)), mMaxImageLength(maxImageLength) {}

std::shared_ptr<ZqDataBlock> ZqMJpegPartReader::ReadPart(Source& source) const {
  // A line too long to keep is no header: picture bytes of a part that was skipped or cut, or
  // noise. It is passed over like any other line that is not looked for.
  const auto readLine = [&source](std::string& line) {
    try {
      line = source.ReadLine();
      return true;
    } catch (const ZqException& error) {
      if (error.GetKind() != ZqErrorKind::InvalidInput) throw;
      return false;
    }
  };
  while (true) {
    std::string line;
    if (!readLine(line)) continue;
    if (line.size() < 16 || line.compare(0, mLengthHeader.size(), mLengthHeader) != 0) {
      if (IsClientErrorStatus(line)) throw std::runtime_error("ReadNextVideoFrame ERROR: " + line);
      continue;
    }
    long long length = 0;
    std::istringstream(line.substr(mLengthHeader.size())) >> length;
    source.LengthHeaderArrived();
    // The part's other headers, in whatever order, end with the blank line.
    while (!readLine(line) || !line.empty()) {
    }
    if (length < 0 || length > mMaxImageLength) {
      ZqPrintError("ReadNextVideoFrame ERROR: image length %lld out of range (0 to %lld)", length,
                   static_cast<long long>(mMaxImageLength));
      continue;
    }
    auto image = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(length), std::nullopt);
    if (length > 0) source.Read(static_cast<uint8_t*>(image->Data()), static_cast<std::size_t>(length));
    return image;
  }
}

// Feeds arbitrary bytes to the motion-JPEG part reader as a camera's reply, with both vendors'
// length headers, reading parts until the bytes run out. Every picture must lie within the
// reply and within the reader's length limit, and the reader must never take more bytes than
// the reply holds.
#include <zqf/camera/network/ZqMJpegPartReader.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr int64_t kLimit = int64_t{1} << 20;
constexpr std::size_t kMaxLine = 4096;

// The reply as a connection that closes after its last byte.
class Bytes : public ZqMJpegPartReader::Source {
 public:
  struct Closed {};

  Bytes(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

  std::string ReadLine() override {
    const auto* begin = mData + mAt;
    const auto* end = mData + mSize;
    const auto* feed = std::find(begin, end, '\n');
    if (feed == end) {
      mAt = mSize;
      throw Closed{};
    }
    const std::size_t length = static_cast<std::size_t>(feed - begin);
    mAt += length + 1;
    if (length > kMaxLine) throw ZqException(ZqErrorKind::InvalidInput, "line too long");
    std::string line(reinterpret_cast<const char*>(begin), length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  void Read(uint8_t* destination, std::size_t count) override {
    if (count > mSize - mAt) {
      mAt = mSize;
      throw Closed{};
    }
    std::memcpy(destination, mData + mAt, count);
    mAt += count;
  }
  std::size_t Remaining() const { return mSize - mAt; }

 private:
  const uint8_t* mData;
  std::size_t mSize;
  std::size_t mAt = 0;
};

void ReadAll(const ZqMJpegPartReader& reader, const uint8_t* data, std::size_t size) {
  Bytes source(data, size);
  for (int part = 0; part < 1000; ++part) {
    const std::size_t before = source.Remaining();
    try {
      const auto image = reader.ReadPart(source);
      if (!image || static_cast<int64_t>(image->Size()) > kLimit) __builtin_trap();
      if (image->Size() > before) __builtin_trap();
    } catch (const Bytes::Closed&) {
      return;
    } catch (const std::exception&) {
      // A client-error status ends the reply.
      return;
    }
    if (source.Remaining() >= before) __builtin_trap();  // every part consumes bytes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAll(ZqMJpegPartReader("Content-Length: ", kLimit), data, size);
  ReadAll(ZqMJpegPartReader("Content-length: ", kLimit), data, size);
  return 0;
}

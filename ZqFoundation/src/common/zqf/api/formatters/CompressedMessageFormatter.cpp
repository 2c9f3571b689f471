#include <zqf/api/formatters/CompressedMessageFormatter.h>

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace Api {

namespace {

constexpr size_t kBufferBytes = 4096;
// zlib's window bits plus 16: a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

std::string CompressedMessageFormatter::KeyValueListToString(const ZqKeyValueList& message,
                                                             const ZqKeyValueList& context) {
  return mInner->KeyValueListToString(message, context);
}

ZqKeyValueList CompressedMessageFormatter::StringToKeyValueList(const std::string& text,
                                                                const ZqKeyValueList& context) {
  ZqKeyValueList inner = context;
  if (IsGzipCompressed(text)) {
    inner.AddOrOverwrite({"compress", true});
    return mInner->StringToKeyValueList(Decompress(text), inner);
  }
  inner.AddOrOverwrite({"compress", false});
  return mInner->StringToKeyValueList(text, inner);
}

bool CompressedMessageFormatter::IsGzipCompressed(const std::string& text) {
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1F && static_cast<unsigned char>(text[1]) == 0x8B;
}

std::string CompressedMessageFormatter::Compress(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("CompressedMessageFormatter::Compress: Failed to compress message.");
  }
  std::string output;
  std::vector<unsigned char> buffer(kBufferBytes);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  int result = Z_OK;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_ERROR) break;
    output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  } while (result != Z_STREAM_END);
  deflateEnd(&stream);
  if (result != Z_STREAM_END)
    throw std::runtime_error("CompressedMessageFormatter::Compress: Failed to compress message.");
  return output;
}

std::string CompressedMessageFormatter::Decompress(const std::string& text) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    throw std::runtime_error("CompressedMessageFormatter::Decompress: Failed to decompress message.");
  }
  std::string output;
  std::vector<unsigned char> buffer(kBufferBytes);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  bool failed = false;
  bool tooLarge = false;
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = buffer.size() - stream.avail_out;
    if (output.size() + produced > kMaxDecompressedBytes) {
      tooLarge = true;
      break;
    }
    output.append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (result == Z_STREAM_END) {
      // Members may follow one another.
      if (stream.avail_in == 0) break;
      if (inflateReset(&stream) != Z_OK) {
        failed = true;
        break;
      }
      continue;
    }
    if (result != Z_OK || (produced == 0 && stream.avail_in == 0)) {
      // Corrupt data, or input that ends inside a member.
      failed = true;
      break;
    }
  }
  inflateEnd(&stream);
  if (tooLarge) {
    throw std::runtime_error(
        "CompressedMessageFormatter::Decompress: Decompressed message larger than 30000000 bytes.");
  }
  if (failed) throw std::runtime_error("CompressedMessageFormatter::Decompress: Failed to decompress message.");
  return output;
}

}  // namespace Api

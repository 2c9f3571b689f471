#include <zqf/codec/PngCodec.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqBufferIoStream.h>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What the libpng callbacks share with the decoder. libpng reports failures by a long jump,
// so the functions that call into it own no object with a destructor.
struct ReadContext {
  ZqBufferIoStream* stream = nullptr;
  char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp text) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->message[0] == '\0') {
    std::snprintf(context->message, sizeof(context->message), "%s", text);
  }
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromStream(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    context->stream->Read(data, static_cast<int64_t>(length));
  } catch (const std::exception& e) {
    std::snprintf(context->message, sizeof(context->message), "%s", e.what());
    failed = true;
  }
  if (failed) {
    png_error(png, context->message);
  }
}

// What libpng may allocate for one ancillary chunk (text, colour profile, unknown chunks) and
// how many such chunks it keeps: libpng's own conservative values.
constexpr png_alloc_size_t kMaxChunkBytes = 8000000;
constexpr png_uint_32 kMaxCachedChunks = 1000;

// libpng refuses a header with a side longer than the pixel limit (no side can be longer), and
// never one whose RGBA row would not fit the image's 32-bit row stride.
void SetLimits(png_structp png) {
  const auto side = static_cast<png_uint_32>(
      std::min<uint64_t>(ZqPictureSizeLimit::MaxPixels(), static_cast<uint64_t>(INT32_MAX) / 4));
  png_set_user_limits(png, side, side);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  png_size_t rowBytes = 0;
};

// Reads the chunks before the pixels.
bool ReadHeader(png_structp png, png_infop info, Header& header) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  return png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType, nullptr, nullptr,
                      nullptr) != 0;
}

// Sets up the expansion to 8-bit RGBA; libpng allocates its row buffers here.
bool SetUpExpansion(png_structp png, png_infop info, Header& header) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  const int bitDepth = header.bitDepth, colorType = header.colorType;
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header.rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadPixels(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_image(png, rows);
  return true;
}

// Frees libpng's structures on every way out.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

}  // namespace

std::shared_ptr<ZqDataBlock> PngCodec::EncodeYUVToPng(std::shared_ptr<const YUVImage>, float) {
  throw ZqException(ZqErrorKind::Unsupported, "Unimplemented function");
}

std::shared_ptr<ZqDataBlock> PngCodec::EncodeRawToPng(std::shared_ptr<const RawRgbImage>, float) {
  throw ZqException(ZqErrorKind::Unsupported, "Unimplemented function");
}

std::shared_ptr<RawRgbImage> PngCodec::DecodePngToRaw(std::shared_ptr<const ZqDataBlock> data) {
  // Data shorter than the signature ends the read with the stream's end-of-stream error.
  auto stream = ZqBufferIoStream::Open(std::move(data));
  png_byte signature[8];
  stream->Read(signature, sizeof(signature));
  if (png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
    return nullptr;
  }
  ReadContext context;
  context.stream = stream.get();
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (reader.png == nullptr) {
    return nullptr;
  }
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    return nullptr;
  }
  png_set_read_fn(reader.png, &context, ReadFromStream);
  SetLimits(reader.png);
  Header header;
  if (!ReadHeader(reader.png, reader.info, header)) {
    return nullptr;
  }
  ZqPictureSizeLimit::Check("PngCodec", header.width, header.height);
  if (!SetUpExpansion(reader.png, reader.info, header)) {
    return nullptr;
  }
  const auto width = static_cast<int32_t>(header.width);
  const auto height = static_cast<int32_t>(header.height);
  if (header.rowBytes != static_cast<png_size_t>(width) * 4) {
    throw std::runtime_error("PngCodec: unexpected row size after expansion to RGBA");
  }
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height});
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int32_t row = 0; row < height; ++row) {
    rows[static_cast<size_t>(row)] = image->Data() + static_cast<size_t>(row) * static_cast<size_t>(image->rowStride);
  }
  if (!ReadPixels(reader.png, rows.data())) {
    // The data comes from a block in memory: a failed read is a cut image as much as bad pixels.
    throw ZqException(ZqErrorKind::InvalidInput, std::string("PngCodec: ") + context.message);
  }
  return image;
}

std::shared_ptr<YUVImage> PngCodec::DecodePngToYUV(std::shared_ptr<const ZqDataBlock> png) {
  auto image = DecodePngToRaw(std::move(png));
  if (!image) {
    return nullptr;
  }
  return YUVImage::CreateFromRgb(std::move(image), YUVImage::YUV_422);
}

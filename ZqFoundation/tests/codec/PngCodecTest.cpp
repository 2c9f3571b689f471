/*
 * Checks PngCodec with two sources of files: PNGs assembled byte by byte here, and a set written
 * by a Python script with Pillow. The hand-made ones come from Chunk, which frames and checksums
 * each part, so the plain tests run without Python. The fixture class runs the script once and its
 * tests compare decoded pixels with the RGBA bytes stored beside each PNG. Refusals come in two
 * forms that callers must tell apart: a null image when no header can be read, and an exception
 * for truncated signatures, damaged data or too many pixels.
 */
#include "codec/CodecTestSupport.h"
#include "support/ZqErrorText.h"

#include <zqf/codec/PngCodec.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/image/YUVImage.h>

#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace png_codec_test {

using namespace codec_test;

namespace {

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// Computes the CRC that PNG chunks carry, bit by bit with the reflected polynomial. It starts from
// all ones and inverts the result, so empty input gives 0 and "IEND" gives 0xAE426082. Bytes are
// read as unsigned char, since a negative char would set the upper bits of crc.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in for set bits without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The braces build the string from exactly four characters, zero bytes included: 7 becomes 00 00
// 00 07.
std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The length counts the data alone, while the CRC covers type and data. The type must have four
// characters; empty data is fine and gives the 12 bytes of an IEND chunk.
std::string Chunk(const std::string& type, const std::string& data) {
  return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// The header of an 8-bit RGBA picture.
std::string Ihdr(uint32_t width, uint32_t height) {
  // The five bytes are bit depth 8, colour type 6 (RGBA), then compression, filter and interlace
  // methods of 0. With the two sizes they make the 13 bytes of the header.
  return Chunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\x06\0\0\0", 5));
}

// A valid header claiming the size, followed by pixel data for almost nothing.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  // A valid zlib stream holding no bytes: header, one final stored block of length 0 with its
  // complement, and the checksum 1. The file has 68 bytes whatever size it claims.
  const std::string emptyStoredZlib("\x78\x01\x01\x00\x00\xFF\xFF\x00\x00\x00\x01", 11);
  return kSignature + Ihdr(width, height) + Chunk("IDAT", emptyStoredZlib) + Chunk("IEND", "");
}

// Values step by 7 and wrap at 256, so byte 36 is 252 and byte 37 is 3. Neighbouring pixels differ
// and alpha varies too, which exposes swapped channels or shifted rows.
std::string RgbaPixels(int width, int height) {
  std::string pixels;
  for (int i = 0; i < width * height * 4; ++i) pixels += static_cast<char>(i * 7);
  return pixels;
}

// A complete RGBA PNG whose pixels are stored uncompressed.
std::string RgbaPng(int width, int height) {
  const std::string pixels = RgbaPixels(width, height);
  std::string rows;
  // Each row starts with a filter byte, and 0 means unfiltered. A 7 x 5 picture gives 5 rows of 1
  // + 28 bytes, 145 in all.
  for (int y = 0; y < height; ++y) rows += '\0' + pixels.substr(static_cast<size_t>(y * width * 4), width * 4);
  // The Adler-32 checksum that ends a zlib stream. It covers the uncompressed rows, filter bytes
  // included, and b must add the already updated a.
  uint32_t a = 1, b = 0;
  for (unsigned char byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block keeps its length in 16 bits, so the rows may take at most 65535 bytes in this
  // single block.
  const auto length = static_cast<uint16_t>(rows.size());
  const auto inverse = static_cast<uint16_t>(~length);
  // Unlike PNG's own numbers, these go low byte first: a length of 145 is 91 00, followed by its
  // complement 6E FF.
  const std::string stored = {'\x01', static_cast<char>(length), static_cast<char>(length >> 8),
                              static_cast<char>(inverse), static_cast<char>(inverse >> 8)};
  const std::string zlib = std::string("\x78\x01", 2) + stored + rows + BigEndian((b << 16) | a);
  return kSignature + Ihdr(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) + Chunk("IDAT", zlib) +
         Chunk("IEND", "");
}

// Writes PNG files of several kinds with Pillow (and one 16-bit RGB file by hand, which
// Pillow cannot write), each next to the RGBA bytes the file stands for.
constexpr const char* kMakePngs = R"PY(
import struct, sys, zlib
from PIL import Image
out = sys.argv[1]
def save(name, image, **options):
    image.save(f"{out}/{name}.png", **options)
    open(f"{out}/{name}.rgba", "wb").write(Image.open(f"{out}/{name}.png").convert("RGBA").tobytes())
w, h = 7, 5
rgb = Image.new("RGB", (w, h))
rgb.putdata([(x * 36, y * 60, (x * y * 9) % 256) for y in range(h) for x in range(w)])
save("rgb", rgb)
rgba = rgb.copy(); rgba.putalpha(Image.new("L", (w, h), 99)); save("rgba", rgba)
palette = Image.new("P", (w, h)); palette.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
palette.putdata([(x + y) % 4 for y in range(h) for x in range(w)])
save("palette_trns", palette, transparency=2)
bits = Image.new("1", (w, h)); bits.putdata([255 if (x ^ y) & 1 else 0 for y in range(h) for x in range(w)])
save("grey1", bits)
grey = Image.new("L", (w, h)); grey.putdata([x * 30 + y for y in range(h) for x in range(w)]); save("grey8", grey)
la = Image.merge("LA", (grey, Image.new("L", (w, h), 7))); save("grey_alpha", la)
save("interlaced", rgb, interlace=1)
rows = b"".join(b"\0" + b"".join(struct.pack(">HHH", x * 9000, y * 16000 + 255, 65535) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(f"{out}/rgb16.png", "wb").write(png)
open(f"{out}/rgb16.rgba", "wb").write(bytes(v for y in range(h) for x in range(w)
    for v in ((x * 9000) >> 8, (y * 16000 + 255) >> 8, 255, 255)))
)PY";

// Gives its tests the files of the Pillow script. Folder and the result of MakeFixtures are
// static, so all tests of the class share one set of files and must treat them as read-only.
class PngCodecTest : public ::testing::Test {
 protected:
  // Works after SetUp has succeeded, because the files do not exist before the script has run.
  static std::shared_ptr<const ZqDataBlock> File(const std::string& name) {
    return BlockOf(ZqTestTempFolder::ReadFile(Folder() / name));
  }
  static ZqTestTempFolder& Folder() {
    // Created at the first call and kept until the program exits, so the files outlast the single
    // test that wrote them.
    static ZqTestTempFolder folder;
    return folder;
  }
  // The fixtures, written once by Pillow's script.
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("PIL");
    // A fatal failure in SetUp keeps googletest from running the test body, which would otherwise
    // look for missing files.
    ASSERT_TRUE(MakeFixtures()) << "the script that writes the PNG files with Pillow failed";
  }
  static bool MakeFixtures() {
    // The lambda runs once per process, at the first call. A failure is remembered as well, so
    // later tests fail at once instead of running the script again.
    static const bool made = [] {
      ZqTestTempFolder::WriteFile(Folder() / "make.py", kMakePngs);
      return RunTool(std::string(kPython) + " '" + (Folder() / "make.py").string() + "' '" + Folder().Path().string() +
                     "'") == 0;
    }();
    return made;
  }
};

TEST_F(PngCodecTest, DecodesPillowFilesToTheSameRgbaPixels) {
  // The expected bytes come from Pillow reading back its own file, except for rgb16, where the
  // script keeps the high byte of each sample. In its first row green is 255, which must become 0;
  // rounding to the nearest 8-bit value would give 1.
  for (const char* name : {"rgb", "rgba", "palette_trns", "grey1", "grey8", "grey_alpha", "interlaced", "rgb16"}) {
    const auto image = PngCodec::DecodePngToRaw(File(std::string(name) + ".png"));
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->size.width, 7) << name;
    EXPECT_EQ(image->size.height, 5) << name;
    EXPECT_EQ(image->pixelSize, 4) << name;
    EXPECT_EQ(image->rowStride, 28) << name;
    EXPECT_EQ(BytesOf(*File(std::string(name) + ".rgba")),
              std::string(reinterpret_cast<const char*>(image->Data()), image->SizeInBytes()))
        << name;
  }
}

TEST_F(PngCodecTest, PaletteTransparencyAndOneBitGreyExpand) {
  const auto palette = PngCodec::DecodePngToRaw(File("palette_trns.png"));
  for (int i = 0; i < 35; ++i) {
    // The script's rule (x + y) % 4, with x = i % 7 and y = i / 7. Pixel 8 is (1, 1), has index 2
    // and must be transparent, as that is the entry saved with transparency.
    const int index = (i % 7 + i / 7) % 4;
    EXPECT_EQ(palette->Data()[i * 4 + 3], index == 2 ? 0 : 255) << i;
  }
  const auto bits = PngCodec::DecodePngToRaw(File("grey1.png"));
  for (int i = 0; i < 35; ++i) {
    const uint8_t* p = bits->Data() + i * 4;
    // One-bit grey has to be stretched to the full range: a set bit becomes 255, not 1.
    EXPECT_TRUE(p[0] == 0 || p[0] == 255);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_EQ(p[3], 255);
  }
}

TEST_F(PngCodecTest, YuvOfAPngKeepsTheDecodedImage) {
  const auto yuv = PngCodec::DecodePngToYUV(File("rgb.png"));
  ASSERT_TRUE(yuv);
  EXPECT_EQ(yuv->GetSubsampling(), YUVImage::YUV_422);
  const auto rgba = yuv->GetRgbImage();
  EXPECT_EQ(rgba->pixelSize, 4);
  // Exact equality is the point: 4:2:2 shares chroma between neighbouring pixels, so this
  // colourful picture would not survive a conversion to YUV and back unchanged.
  EXPECT_EQ(BytesOf(*File("rgb.rgba")), std::string(reinterpret_cast<const char*>(rgba->Data()), rgba->SizeInBytes()));
}

TEST_F(PngCodecTest, DamagedDataAfterTheHeaderIsAnError) {
  const std::string whole = BytesOf(*File("rgb.png"));
  // The last 12 bytes are the IEND chunk, so cutting 30 also removes the CRC of the pixel chunk
  // and the end of its data.
  const auto cut = BlockOf(whole.substr(0, whole.size() - 30));
  EXPECT_THROW(PngCodec::DecodePngToRaw(cut), std::runtime_error);
  std::string corrupt = whole;
  // Before IEND come the 4 bytes of the chunk's CRC, so this byte belongs to the checksum ending
  // the pixel stream. The length stays the same; just the content is wrong.
  corrupt[corrupt.size() - 20] ^= 0x5A;
  EXPECT_THROW(PngCodec::DecodePngToRaw(BlockOf(corrupt)), std::runtime_error);
}

TEST(PngCodecPlainTest, OtherDataGivesNoImage) {
  // This input and the next are longer than the 8-byte signature, so the codec can read enough to
  // see that they are not PNG and answers with null. Shorter input ends in the exception tested
  // below.
  EXPECT_EQ(PngCodec::DecodePngToRaw(BlockOf("\xFF\xD8\xFF\xE0 this is a JPEG header")), nullptr);
  EXPECT_EQ(PngCodec::DecodePngToYUV(BlockOf("GIF89a.........")), nullptr);
  // A signature followed by nothing: no header.
  EXPECT_EQ(PngCodec::DecodePngToRaw(BlockOf(kSignature)), nullptr);
  // Shorter than the signature, down to nothing: the stream's end-of-stream error.
  for (size_t length = 0; length < kSignature.size(); ++length) {
    EXPECT_THROW(PngCodec::DecodePngToRaw(BlockOf(kSignature.substr(0, length))), ZqEndOfStreamException) << length;
    EXPECT_THROW(PngCodec::DecodePngToYUV(BlockOf(kSignature.substr(0, length))), ZqEndOfStreamException) << length;
  }
}

TEST(PngCodecPlainTest, DecodesAHandMadeFile) {
  // Also shows that RgbaPng builds a valid file, which the limit test further down relies on.
  const auto image = PngCodec::DecodePngToRaw(BlockOf(RgbaPng(7, 5)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size.width, 7);
  EXPECT_EQ(image->size.height, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->Data()), image->SizeInBytes()), RgbaPixels(7, 5));
}

TEST(PngCodecPlainTest, RefusesPicturesAboveThePixelLimitBeforeAllocating) {
  // The messages below spell out 67108864, so the default limit must be in force here.
  ASSERT_EQ(ZqPictureSizeLimit::MaxPixels(), 64u * 1024 * 1024);
  struct Case {
    uint32_t width, height;
    std::string error;  // empty: no readable header
  };
  // In the first three rows each side is below the limit and the product is above it, up to 10^12,
  // which does not fit in 32 bits. In the last two a side alone exceeds it, and the result is null
  // instead of an exception.
  const Case cases[] = {
      {1000000, 1000000, "PngCodec: a picture of 1000000 x 1000000 pixels exceeds the limit of 67108864 pixels"},
      {16000, 16000, "PngCodec: a picture of 16000 x 16000 pixels exceeds the limit of 67108864 pixels"},
      {8193, 8192, "PngCodec: a picture of 8193 x 8192 pixels exceeds the limit of 67108864 pixels"},
      {0x7FFFFFFF, 0x7FFFFFFF, ""},  // each side alone above the limit: libpng refuses the header
      {100000000, 1, ""},
  };
  for (const Case& c : cases) {
    // The whole file is under 100 bytes; decoding it would take width x height x 4.
    const auto file = BlockOf(PngHeaderOnly(c.width, c.height));
    const std::string row = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.error.empty()) {
      EXPECT_EQ(PngCodec::DecodePngToRaw(file), nullptr) << row;
    } else {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { PngCodec::DecodePngToRaw(file); }), c.error) << row;
      EXPECT_EQ(ZqErrorKindText([&] { PngCodec::DecodePngToYUV(file); }), "InvalidInput") << row;
    }
  }
}

TEST(PngCodecPlainTest, PixelLimitIsInclusiveAndSettable) {
  const auto file = BlockOf(RgbaPng(7, 5));
  {
    // 7 x 5 is 35 pixels, so 35 passes and 34 below is refused. Each limit has its own block so
    // that it ends before the next one is set.
    ZqPictureSizeLimit::Scoped limit(35);
    EXPECT_TRUE(PngCodec::DecodePngToRaw(file));
  }
  {
    ZqPictureSizeLimit::Scoped limit(34);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { PngCodec::DecodePngToRaw(file); }),
              "PngCodec: a picture of 7 x 5 pixels exceeds the limit of 34 pixels");
  }
  {
    ZqPictureSizeLimit::Scoped limit(6);  // shorter than the 7-pixel row: libpng refuses the header
    EXPECT_EQ(PngCodec::DecodePngToRaw(file), nullptr);
  }
  // Leaving the scopes must have brought back the default; otherwise later tests would run with a
  // tiny limit.
  EXPECT_EQ(ZqPictureSizeLimit::MaxPixels(), ZqPictureSizeLimit::kDefaultMaxPixels);
  EXPECT_TRUE(PngCodec::DecodePngToRaw(file));
}

TEST(PngCodecPlainTest, EncodingIsNotProvided) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { PngCodec::EncodeRawToPng(Picture(2, 2), 1.0f); }),
            "Unimplemented function");
  // A null image gives the same text, so the refusal does not depend on the picture passed in.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { PngCodec::EncodeYUVToPng(nullptr, 1.0f); }), "Unimplemented function");
}

}  // namespace

}  // namespace png_codec_test

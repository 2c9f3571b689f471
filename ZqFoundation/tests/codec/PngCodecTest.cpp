#include "codec/CodecTestSupport.h"
#include "support/ZqErrorText.h"

#include <zqf/codec/PngCodec.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/image/YUVImage.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace codec_test;

namespace {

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

class PngCodecTest : public ::testing::Test {
 protected:
  static std::shared_ptr<const ZqDataBlock> File(const std::string& name) {
    return BlockOf(ZqTestTempFolder::ReadFile(Folder() / name));
  }
  static ZqTestTempFolder& Folder() {
    static ZqTestTempFolder folder;
    return folder;
  }
  static bool MakeFixtures() {
    static const bool made = [] {
      if (!PillowAvailable()) return false;
      ZqTestTempFolder::WriteFile(Folder() / "make.py", kMakePngs);
      return RunTool(std::string(kPython) + " '" + (Folder() / "make.py").string() + "' '" +
                                 Folder().Path().string() + "'") == 0;
    }();
    return made;
  }
};

TEST_F(PngCodecTest, DecodesPillowFilesToTheSameRgbaPixels) {
  if (!MakeFixtures()) GTEST_SKIP() << "python3-pil is not installed";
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
  if (!MakeFixtures()) GTEST_SKIP() << "python3-pil is not installed";
  const auto palette = PngCodec::DecodePngToRaw(File("palette_trns.png"));
  for (int i = 0; i < 35; ++i) {
    const int index = (i % 7 + i / 7) % 4;
    EXPECT_EQ(palette->Data()[i * 4 + 3], index == 2 ? 0 : 255) << i;
  }
  const auto bits = PngCodec::DecodePngToRaw(File("grey1.png"));
  for (int i = 0; i < 35; ++i) {
    const uint8_t* p = bits->Data() + i * 4;
    EXPECT_TRUE(p[0] == 0 || p[0] == 255);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_EQ(p[3], 255);
  }
}

TEST_F(PngCodecTest, YuvOfAPngKeepsTheDecodedImage) {
  if (!MakeFixtures()) GTEST_SKIP() << "python3-pil is not installed";
  const auto yuv = PngCodec::DecodePngToYUV(File("rgb.png"));
  ASSERT_TRUE(yuv);
  EXPECT_EQ(yuv->GetSubsampling(), YUVImage::YUV_422);
  const auto rgba = yuv->GetRgbImage();
  EXPECT_EQ(rgba->pixelSize, 4);
  EXPECT_EQ(BytesOf(*File("rgb.rgba")), std::string(reinterpret_cast<const char*>(rgba->Data()), rgba->SizeInBytes()));
}

TEST_F(PngCodecTest, DamagedDataAfterTheHeaderIsAnError) {
  if (!MakeFixtures()) GTEST_SKIP() << "python3-pil is not installed";
  const std::string whole = BytesOf(*File("rgb.png"));
  const auto cut = BlockOf(whole.substr(0, whole.size() - 30));
  EXPECT_THROW(PngCodec::DecodePngToRaw(cut), std::runtime_error);
  std::string corrupt = whole;
  corrupt[corrupt.size() - 20] ^= 0x5A;
  EXPECT_THROW(PngCodec::DecodePngToRaw(BlockOf(corrupt)), std::runtime_error);
}

TEST(PngCodecPlainTest, OtherDataGivesNoImage) {
  EXPECT_EQ(PngCodec::DecodePngToRaw(BlockOf("\xFF\xD8\xFF\xE0 this is a JPEG header")), nullptr);
  EXPECT_EQ(PngCodec::DecodePngToYUV(BlockOf("GIF89a.........")), nullptr);
  // A signature followed by nothing: no header.
  EXPECT_EQ(PngCodec::DecodePngToRaw(BlockOf(std::string("\x89PNG\r\n\x1a\n", 8))), nullptr);
  EXPECT_THROW(PngCodec::DecodePngToRaw(BlockOf("\x89PNG")), ZqEndOfStreamException);
}

TEST(PngCodecPlainTest, EncodingIsNotProvided) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { PngCodec::EncodeRawToPng(Picture(2, 2), 1.0f); }),
            "Unimplemented function");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { PngCodec::EncodeYUVToPng(nullptr, 1.0f); }), "Unimplemented function");
}

}  // namespace

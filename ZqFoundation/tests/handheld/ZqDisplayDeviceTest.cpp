#include <zqf/handheld/ZqDisplayDevice.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The unit's pictures folder in the resources of the test's XDG data folder, with pictures
// that python3-pil writes.
class ZqDisplayDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_PYTHON_MODULE("PIL");
    fs::create_directories(mFolder);
  }

  // Writes <name>.png of `mode` ("RGB", "RGBA", "P", "L") whose pixel (x, y) has the channels
  // (x * 40 + c * 7 + y * 3) % 256; answers PIL's reading of it back as RGBA, one line per
  // pixel "r g b a".
  std::string WritePicture(const std::string& name, const std::string& mode, int width, int height) {
    const fs::path file = mFolder / (name + ".png");
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "mode, w, h, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
        "rgba = Image.new('RGBA', (w, h))\n"
        "rgba.putdata([tuple((x * 40 + c * 7 + y * 3) % 256 for c in range(4)) for y in range(h) for x in range(w)])\n"
        "image = rgba.convert(mode) if mode != 'P' else rgba.convert('RGB').quantize(8)\n"
        "image.save(path)\n"
        "for pixel in Image.open(path).convert('RGBA').getdata(): print(*pixel)\n";
    ZqTestTempFolder::WriteFile(mXdg.Path() / "make.py", script);
    const auto result = zqtest::RunForOutput("/usr/bin/python3 " + zqtest::Quoted((mXdg.Path() / "make.py").string()) +
                                             " " + mode + " " + std::to_string(width) + " " + std::to_string(height) +
                                             " " + zqtest::Quoted(file.string()));
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
  }

  // The image's pixels as WritePicture gives PIL's.
  static std::string Pixels(const ZqImg::DynamicImage& image) {
    std::ostringstream out;
    const size_t plane = size_t(image.dimensions.width) * image.dimensions.height;
    for (size_t at = 0; at < plane; ++at) {
      for (size_t channel = 0; channel < image.dimensions.ChannelCount(); ++channel) {
        out << (channel == 0 ? "" : " ") << int(image.pixels[channel * plane + at]);
      }
      out << "\n";
    }
    return out.str();
  }

  ZqScopedXdgFolders mXdg;
  const fs::path mFolder = mXdg.Path() / "data" / "Brellix" / "Resources" / "RecorderUnit_gfx";
};

// Pictures of every colour type load as RGBA with the pixels PIL reads; pngcheck finds the
// files sound.
TEST_F(ZqDisplayDeviceTest, LoadsThePicturesOfTheResourcesAsPilReadsThem) {
  ZQ_REQUIRE_TOOL("pngcheck");
  struct Case {
    const char* name;
    const char* mode;
    int width, height;
  };
  const Case cases[] = {
      {"Debug_icon_16x16", "RGBA", 16, 16}, {"logo", "RGB", 7, 3}, {"palette", "P", 5, 4}, {"grey", "L", 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = WritePicture(c.name, c.mode, c.width, c.height);
    EXPECT_EQ(
        zqtest::Run("pngcheck -q " + zqtest::Quoted((mFolder / (std::string(c.name) + ".png")).string())).exitCode, 0);
    const ZqImg::DynamicImage image = ZqDisplayDevice::LoadPng(c.name);
    EXPECT_EQ(image.dimensions, (ZqImg::Dimensions{uint32_t(c.width), uint32_t(c.height), ZqImg::ColorChannels::RGBA}));
    EXPECT_EQ(Pixels(image), expected);
  }
}

// Every call reads the file anew.
TEST_F(ZqDisplayDeviceTest, ReadsThePictureAgainAtEveryCall) {
  WritePicture("logo", "RGB", 2, 2);
  EXPECT_EQ(ZqDisplayDevice::LoadPng("logo").dimensions.width, 2u);
  const std::string expected = WritePicture("logo", "RGB", 4, 1);
  const ZqImg::DynamicImage image = ZqDisplayDevice::LoadPng("logo");
  EXPECT_EQ(image.dimensions.width, 4u);
  EXPECT_EQ(Pixels(image), expected);
}

TEST_F(ZqDisplayDeviceTest, DecodesThePngBytesOfTheCaller) {
  const std::string expected = WritePicture("bytes", "RGBA", 3, 2);
  const std::string png = ZqTestTempFolder::ReadFile(mFolder / "bytes.png");
  const ZqImg::DynamicImage image = ZqDisplayDevice::LoadPng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  EXPECT_EQ(Pixels(image), expected);
  const std::string text = "no picture at all";
  EXPECT_EQ(ZqErrorText([&] { ZqDisplayDevice::LoadPng(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }),
            "ZqDisplayDevice::LoadPng Failed to decode a png of 17 bytes");
}

TEST_F(ZqDisplayDeviceTest, FailsForAPictureThatIsMissingEmptyOrNoPng) {
  EXPECT_NE(
      ZqErrorText([] { ZqDisplayDevice::LoadPng("missing"); }).find("Failed to open file: No such file or directory"),
      std::string::npos);
  ZqTestTempFolder::WriteFile(mFolder / "empty.png", "");
  EXPECT_EQ(ZqErrorText([] { ZqDisplayDevice::LoadPng("empty"); }),
            "ZqDisplayDevice::LoadPng Failed to load a png called 'empty'");
  ZqTestTempFolder::WriteFile(mFolder / "text.png", "a text that only claims to be a picture");
  EXPECT_EQ(ZqErrorText([] { ZqDisplayDevice::LoadPng("text"); }),
            "ZqDisplayDevice::LoadPng Failed to load a png called 'text'");
  // A picture cut short in its pixel data.
  WritePicture("good", "RGBA", 64, 64);
  const std::string good = ZqTestTempFolder::ReadFile(mFolder / "good.png");
  ZqTestTempFolder::WriteFile(mFolder / "damaged.png", good.substr(0, good.size() / 2));
  EXPECT_EQ(ZqErrorText([] { ZqDisplayDevice::LoadPng("damaged"); }).rfind("PngCodec: ", 0), 0u)
      << ZqErrorText([] { ZqDisplayDevice::LoadPng("damaged"); });
}

}  // namespace

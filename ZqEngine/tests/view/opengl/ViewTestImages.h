#pragma once

// Frames of the view tests as PNG files: written beside the test results (build/test-output/view)
// and compared with the golden images in tests/data/view/golden by scripts/compare-images.py
// (python3-pil); pngcheck checks every file written. ZQ_UPDATE_GOLDEN=1 in the environment makes
// a test write its frame as the new golden image instead.
#include "support/ZqTestTools.h"
#include "view/image/ViewPngFiles.h"

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace view_test {

// build/test-output/view beside the test programs in build/bin.
inline std::filesystem::path OutputFolder() {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path folder = program.parent_path().parent_path() / "test-output" / "view";
  std::filesystem::create_directories(folder);
  return folder;
}

// Written aside and renamed into place, so that copies of a test running at once never read a
// file another copy is still writing.
inline std::filesystem::path WritePng(const std::string& name, const RawRgbImage& image, bool bottomUp) {
  const std::filesystem::path path = OutputFolder() / (name + ".png");
  const std::filesystem::path aside = OutputFolder() / (name + ".png." + std::to_string(::getpid()) + ".part");
  WritePngFile(aside, image, bottomUp);
  std::filesystem::rename(aside, path);
  return path;
}

struct GoldenTolerance {
  int channel = 8;
  double differingFraction = 0.001;
};

// Writes the frame and checks it against the golden image of the name with pngcheck and the
// comparison script. A read-back from GL is bottom-up.
inline void ExpectMatchesGolden(const std::string& name, const RawRgbImage& image, bool bottomUp = true,
                                GoldenTolerance tolerance = {}) {
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  const std::filesystem::path written = WritePng(name, image, bottomUp);
  const zqtest::CommandResult check = zqtest::Run("pngcheck -q " + zqtest::Quoted(written.string()));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const std::filesystem::path golden = std::filesystem::path(ZQ_TEST_DATA_DIR) / "view" / "golden" / (name + ".png");
  const std::string script = std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/compare-images.py ";
  const char* update = std::getenv("ZQ_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    const zqtest::CommandResult result =
        zqtest::Run(script + "--update " + zqtest::Quoted(golden.string()) + " " + zqtest::Quoted(written.string()));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden))
      << "no golden image " << golden << "; review " << written << " and run with ZQ_UPDATE_GOLDEN=1";
  const zqtest::CommandResult result =
      zqtest::Run(script + "--channel-tolerance " + std::to_string(tolerance.channel) + " --max-differing " +
                  std::to_string(tolerance.differingFraction) + " " + zqtest::Quoted(golden.string()) + " " +
                  zqtest::Quoted(written.string()));
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output << " (frame written to " << written << ")";
}

// The pixel (x, y) of a bottom-up read-back, y counted from the bottom.
struct Rgb {
  int r;
  int g;
  int b;
  bool operator==(const Rgb&) const = default;
};

inline Rgb PixelAt(const RawRgbImage& image, int x, int y) {
  const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * image.pixelSize;
  return {p[0], p[1], p[2]};
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
  return out << "(" << rgb.r << ", " << rgb.g << ", " << rgb.b << ")";
}

inline bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace view_test

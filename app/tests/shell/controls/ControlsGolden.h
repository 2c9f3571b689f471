#pragma once

// Pictures of the controls (and other views) as PNG files: written beside the test results
// (build/test-output/<folder>) over a fixed dark background, checked with pngcheck and compared
// with the golden images in tests/data/<folder>/golden by ImageMagick's compare (absolute error
// count with a small fuzz; the folder is "controls" unless given). ZQ_UPDATE_GOLDEN=1 in the environment makes a test
// write its picture as the new golden image instead.
#include "support/ZqTestTools.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace controls_test {

inline std::filesystem::path GoldenOutputFolder(const std::string& group = "controls") {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path folder = program.parent_path().parent_path() / "test-output" / group;
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::filesystem::path GoldenFile(const std::string& name, const std::string& group = "controls") {
  return std::filesystem::path(ZQ_TEST_DATA_DIR) / group / "golden" / (name + ".png");
}

// The widget drawn over the background at one pixel per point.
inline QImage Render(QWidget& widget, QColor background = QColor(48, 52, 56)) {
  QImage image(widget.size(), QImage::Format_RGB32);
  image.fill(background);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

inline void ExpectPngcheckPasses(const std::filesystem::path& file) {
  ZQ_REQUIRE_TOOL("pngcheck");
  const zqtest::CommandResult check = zqtest::Run("pngcheck -q " + zqtest::Quoted(file.string()));
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

// At most `maximumDiffering` pixels may differ by more than the fuzz.
inline void ExpectMatchesGolden(const std::string& name, const QImage& picture, int maximumDiffering = 4,
                                const std::string& group = "controls") {
  const std::filesystem::path written = GoldenOutputFolder(group) / (name + ".png");
  ASSERT_TRUE(picture.save(QString::fromStdString(written.string()), "PNG"));
  ExpectPngcheckPasses(written);
  const std::filesystem::path golden = GoldenFile(name, group);
  const char* update = std::getenv("ZQ_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden))
      << "no golden image " << golden << "; review " << written << " and run with ZQ_UPDATE_GOLDEN=1";
  ExpectPngcheckPasses(golden);
  const QImage goldenPicture(QString::fromStdString(golden.string()));
  ASSERT_EQ(goldenPicture.size(), picture.size()) << name;
  ZQ_REQUIRE_TOOL("compare");
  // compare prints the count on standard error and exits 1 when the pictures differ.
  const zqtest::CommandResult result = zqtest::Run("compare -metric AE -fuzz 6% " + zqtest::Quoted(golden.string()) +
                                                   " " + zqtest::Quoted(written.string()) + " null:");
  ASSERT_NE(result.exitCode, 2) << name << ": " << result.output;
  double differing = -1;
  try {
    differing = std::stod(result.output);
  } catch (const std::exception&) {
    FAIL() << name << ": compare said " << result.output;
  }
  EXPECT_LE(differing, maximumDiffering) << name << ": " << differing << " pixels differ (picture written to "
                                         << written << ")";
}

}  // namespace controls_test

#pragma once

#include <gtest/gtest.h>
#include <zqf/handheld/MenuController.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/handheld/ZqViewController.h>
#include <zqf/image/ZqImgDrawing.h>

#include "handheld/ZqScreenFixtures.h"
#include "handheld/ZqTestDisplayDevice.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A root screen: black with a white square, so that slides show where it is. On the Fendral it
// counts the held power button's progress requests.
template <typename Hardware>
class ZqTestRootScreen : public ZqViewController<Hardware> {
 public:
  using typename ZqViewController<Hardware>::Frame;
  void Init(ZqDisplayDevice&, typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction,
            std::function<void()> close, std::function<void()> redraw) override {
    close_ = std::move(close);
    redraw_ = std::move(redraw);
    ++inits;
  }
  void HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) override {
    events.emplace_back(static_cast<int>(button), event);
  }
  void RenderFrame(Frame& frame, ZqDisplayDevice&) override {
    ZqImg::DrawRectangle(frame.View(), {10, 10, 29, 29}, {255, 255, 255}, 1.0f);
    ++renders;
  }
  void ExitView(ZqDisplayDevice&) override { ++exits; }
  void ShowPowerButtonHeldProgressBar(ZqDisplayDevice&) { ++powerProgress; }

  int inits = 0;
  int renders = 0;
  int exits = 0;
  int powerProgress = 0;
  std::vector<std::pair<int, ZqHardwareEvent>> events;
  std::function<void()> close_;
  std::function<void()> redraw_;
};

// A navigation controller with a test root on the test display, on the display's virtual clock.
template <typename Hardware>
struct ZqScreenRig {
  ZqTestDisplayDevice<Hardware> display;
  std::shared_ptr<ZqTestRootScreen<Hardware>> root = std::make_shared<ZqTestRootScreen<Hardware>>();
  std::shared_ptr<NavigationController<Hardware>> navigation = std::make_shared<NavigationController<Hardware>>(
      root, [this] { return std::chrono::steady_clock::time_point(display.Now()); });

  ZqScreenRig() {
    display.SetFramePeriod(std::chrono::milliseconds(20));
    display.SetScreenController(navigation);
    display.RunPending();
  }
  void Press(int button) {
    display.Button(typename Hardware::Button{button}, ZqHardwareEvent::Press);
    display.Button(typename Hardware::Button{button}, ZqHardwareEvent::Release);
    display.RunPending();
  }
  void Push(std::shared_ptr<ZqViewController<Hardware>> screen, bool animated = false) {
    navigation->PushController(display, std::move(screen), animated);
    display.RunPending();
  }
  const ZqScreenFrame<Hardware>& LastFrame() const { return *display.Frames().back(); }
};

template <typename Hardware>
ZqImg::Color PixelAt(const ZqScreenFrame<Hardware>& frame, int x, int y) {
  constexpr size_t kPlane = size_t(Hardware::kDisplayWidth) * Hardware::kDisplayHeight;
  const size_t at = size_t(y) * Hardware::kDisplayWidth + size_t(x);
  return {frame.pixels[at], frame.pixels[kPlane + at], frame.pixels[2 * kPlane + at]};
}

inline bool IsColour(ZqImg::Color colour, uint8_t red, uint8_t green, uint8_t blue) {
  return colour.red == red && colour.green == green && colour.blue == blue;
}

// Writes the planar RGB picture as a PNG, through Pillow.
inline void WritePng(ZqImg::BasicImageView<const unsigned char> view, const std::filesystem::path& target) {
  ZqTestTempFolder folder;
  const std::filesystem::path raw = folder.Path() / "frame.planar";
  ZqTestTempFolder::WriteFile(raw, std::string(view.pixels.begin(), view.pixels.end()));
  const auto result =
      zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/quillback/rgb565_frame_to_png.py planar " +
                  std::to_string(view.dimensions.width) + " " + std::to_string(view.dimensions.height) + " " +
                  zqtest::Quoted(raw.string()) + " " + zqtest::Quoted(target.string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

inline std::filesystem::path GoldenPath(const std::string& name) {
  return std::filesystem::path(ZQ_TEST_DATA_DIR) / "handheld" / (name + ".png");
}

// The goldens hold the built-in font of CImg 3.2.1 (Debian 12's cimg-dev), whose glyphs other
// versions draw differently. "" when dpkg reports that version of cimg-dev; otherwise why the
// goldens do not hold, naming the version found. Asked once for each PATH, so that a test can put
// a dpkg-query of its own first.
inline std::string GoldenFontMismatch() {
  static std::mutex mutex;
  static std::map<std::string, std::string> answers;
  const char* path = std::getenv("PATH");
  std::lock_guard<std::mutex> lock(mutex);
  const auto [answer, asked] = answers.try_emplace(path ? path : "");
  if (!asked) return answer->second;
  const zqtest::CommandResult version = zqtest::RunForOutput("dpkg-query -W -f='${Version}' cimg-dev");
  if (version.exitCode != 0 || version.output.empty()) {
    answer->second = "the goldens hold the font of CImg 3.2.1, and dpkg reports no cimg-dev";
    return answer->second;
  }
  // The upstream version: no epoch, no Debian revision, no repack suffix ("3.2.1+dfsg-1").
  std::string upstream = version.output.substr(version.output.find(':') + 1);
  upstream = upstream.substr(0, upstream.find_first_of("+~-"));
  if (upstream != "3.2.1") {
    answer->second = "the goldens hold the font of CImg 3.2.1, and cimg-dev " + version.output + " is installed";
  }
  return answer->second;
}

// The frame equals the golden "tests/data/handheld/<name>.png" pixel for pixel. With
// ZQ_UPDATE_GOLDENS=1 the golden is rewritten instead; on a mismatch the frame and a picture of
// the differing pixels (white) are written to "golden-failures" in the working folder. Another
// CImg than the goldens' fails the comparison.
template <uint32_t W, uint32_t H>
void ExpectMatchesGolden(const ZqImg::Image<W, H, ZqImg::ColorChannels::RGB>& frame, const std::string& name) {
  const std::string mismatch = GoldenFontMismatch();
  ASSERT_TRUE(mismatch.empty()) << "golden " << name << ": " << mismatch;
  const std::filesystem::path golden = GoldenPath(name);
  const char* update = std::getenv("ZQ_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    WritePng(frame.View(), golden);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing; run with ZQ_UPDATE_GOLDENS=1";
  const std::string bytes = ZqTestTempFolder::ReadFile(golden);
  const ZqImg::DynamicImage expected =
      ZqDisplayDevice::LoadPng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(expected.dimensions.width, W);
  ASSERT_EQ(expected.dimensions.height, H);
  constexpr size_t kPlane = size_t(W) * H;
  ZqImg::Image<W, H, ZqImg::ColorChannels::RGB> difference;
  size_t differing = 0;
  for (size_t at = 0; at < kPlane; ++at) {
    bool same = true;
    for (size_t channel = 0; channel < 3; ++channel) {
      same = same && expected.pixels[channel * kPlane + at] == frame.pixels[channel * kPlane + at];
    }
    if (!same) {
      ++differing;
      for (size_t channel = 0; channel < 3; ++channel) difference.pixels[channel * kPlane + at] = 255;
    }
  }
  EXPECT_EQ(differing, 0u) << "pixels differ from " << golden;
  if (differing != 0) {
    const std::filesystem::path out = std::filesystem::current_path() / "golden-failures";
    std::filesystem::create_directories(out);
    WritePng(frame.View(), out / (name + ".actual.png"));
    WritePng(difference.View(), out / (name + ".difference.png"));
  }
}

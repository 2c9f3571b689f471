// The product's choice of a window and its signal handling.
#include <shell/application/RuvodezuCameraProduct.h>

#include "support/ZqScopedEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

namespace ruvodezu_camera_product_test {

namespace {

// Both tests control the three display variables through scoped objects, first to check the window
// decision against a table, then to run a product with none of them given and a stop already
// requested.
TEST(RuvodezuCameraProductTest, RunsWithAWindowOnlyWhereADisplayCanBeOpened) {
  struct Case {
    std::optional<std::string> display, wayland, platform;
    bool expected;
  };
  // An empty value counts like an absent one, and one filled variable is enough: ":0" in DISPLAY
  // alone gives true.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::string(""), std::string(""), std::string(""), false},
      {std::string(":0"), std::nullopt, std::nullopt, true},
      {std::nullopt, std::string("wayland-0"), std::nullopt, true},
      {std::nullopt, std::nullopt, std::string("offscreen"), true},
  };
  for (const Case& c : cases) {
    // All three are covered in every pass, so the caller's own desktop session cannot decide a
    // row.
    const ZqScopedEnvironment display("DISPLAY", c.display);
    const ZqScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
    const ZqScopedEnvironment platform("QT_QPA_PLATFORM", c.platform);
    // "-" marks an absent value, which tells the first row from the empty strings of the second.
    EXPECT_EQ(RuvodezuCameraProduct::HasDisplay(), c.expected)
        << c.display.value_or("-") << " " << c.wayland.value_or("-") << " " << c.platform.value_or("-");
  }
}

TEST(RuvodezuCameraProductTest, AStopAskedBeforeTheRunEndsItAtOnce) {
  const ZqScopedEnvironment display("DISPLAY", std::nullopt);
  const ZqScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  const ZqScopedEnvironment platform("QT_QPA_PLATFORM", std::nullopt);
  RuvodezuCameraProduct product;
  // Called directly, with no real signal raised; the product must remember the request until Run,
  // and losing it would show as a hang, not a failed expectation.
  product.HandleSignal(SIGTERM);
  product.Run();  // returns: the signal was not ignored
  SUCCEED();
}

}  // namespace

}  // namespace ruvodezu_camera_product_test

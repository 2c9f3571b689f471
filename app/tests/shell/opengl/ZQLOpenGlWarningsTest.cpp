#include "GlTestApplication.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A context made current on a thread it does not belong to ends the program (Qt's fatal message);
// the test that did it fails first, naming the message and the stack that raised it.
TEST(ZQLOpenGlWarningsDeathTest, AContextMadeCurrentOnAnotherThreadFailsTheTestWithItsStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string unavailable = gl_test::Unavailable();
  ZQ_REQUIRE_PROVIDED(unavailable.empty(), unavailable);
  QOpenGLContext context;
  ASSERT_TRUE(context.create());
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  EXPECT_DEATH(
      {
        std::thread other([&] { context.makeCurrent(&surface); });
        other.join();
      },
      "Qt: Cannot make QOpenGLContext current in a different thread.*raised on this stack");
}

}  // namespace

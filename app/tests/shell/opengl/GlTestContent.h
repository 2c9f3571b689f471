#pragma once

// A content for the OpenGL view's tests: it records what it is told and fills a rectangle of
// view pixels (origin bottom-left) in its colour; as the main content it clears to black first.
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/image/RawRgbImage.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace gl_test {

using Log = std::vector<std::string>;

// Records what it is told and fills a rectangle of view pixels (origin bottom-left) in its
// colour; as the main content it clears to black first.
class TestContent : public OpenGlContent {
 public:
  TestContent(std::string name, Log& log) : mName(std::move(name)), mLog(log) {}
  ~TestContent() override {
    mLog.push_back(mName + " deleted");
    if (mDeleted) *mDeleted = true;
  }

  void GLInit(OpenGlView& view) override {
    mView = &view;
    glThreads.push_back(QThread::currentThread());
    mLog.push_back(mName + " GLInit");
  }
  void GLDestroy() override {
    glThreads.push_back(QThread::currentThread());
    mLog.push_back(mName + " GLDestroy");
  }
  void GLViewSizeUpdated(ZqSize2<float> size) override {
    mLog.push_back(mName + " size " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
  }
  void GLDraw() override {
    mLog.push_back(mName + " GLDraw");
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    if (clears) {
      gl->glClearColor(0, 0, 0, 1);
      gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    if (rectangle[2] <= 0 || mView == nullptr) return;
    ZqGlPipeline& pipeline = ZqGlPipeline::Current();
    pipeline.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
    pipeline.LoadIdentity();
    pipeline.Ortho(0, mView->GetViewWidth(), 0, mView->GetViewHeight(), -1, 1);
    pipeline.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
    pipeline.LoadIdentity();
    pipeline.Color4f(color[0], color[1], color[2], 1.0f);
    pipeline.Begin(ZqGlPipeline::Primitive::Quads);
    pipeline.Vertex2f(rectangle[0], rectangle[1]);
    pipeline.Vertex2f(rectangle[0] + rectangle[2], rectangle[1]);
    pipeline.Vertex2f(rectangle[0] + rectangle[2], rectangle[1] + rectangle[3]);
    pipeline.Vertex2f(rectangle[0], rectangle[1] + rectangle[3]);
    pipeline.End();
  }
  bool IsHidden() override { return hidden; }
  void HandleAnimationTick(int64_t, int64_t total) override { ticks.push_back(total); }
  bool HandleMousePressed(MouseButton button, int x, int y) override {
    mLog.push_back(mName + " pressed " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y));
    if (onPress) onPress();
    return consumes;
  }
  bool HandleMouseReleased(MouseButton button, int, int) override {
    mLog.push_back(mName + " released " + std::to_string(button));
    return consumes;
  }
  bool HandleMouseScroll(MouseScrollDirection direction, int, int) override {
    mLog.push_back(mName + " scroll " + std::to_string(direction));
    return consumes;
  }
  bool HandlePanning(float, float) override {
    mLog.push_back(mName + " panning");
    return consumes;
  }

  OpenGlView* view() const { return mView; }

  bool clears = false;
  bool hidden = false;
  bool consumes = false;
  bool* mDeleted = nullptr;
  std::array<float, 4> rectangle{0, 0, 0, 0};
  std::array<float, 3> color{1, 1, 1};
  std::vector<int64_t> ticks;
  // The threads of its GLInit and GLDestroy calls, in order.
  std::vector<QThread*> glThreads;
  std::function<void()> onPress;

 private:
  std::string mName;
  Log& mLog;
  OpenGlView* mView = nullptr;
};

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }

// Pixel (x, y) with y counted from the bottom, as the read-back delivers the rows.
inline Rgb PixelAt(const RawRgbImage& image, int x, int y) {
  const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * image.pixelSize;
  return {p[0], p[1], p[2]};
}

}  // namespace gl_test

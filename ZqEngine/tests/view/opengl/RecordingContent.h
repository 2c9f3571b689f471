/*
 * Appends an entry to a log owned by the test for each GL callback and animation tick, so several
 * contents sharing one log show the order in which they were called. GLInit supplies the view,
 * GLDraw takes the projection's size from it, and GLDestroy drops it again. Until SetRectangle
 * gives a positive width, a draw is logged and may clear, but puts no shape on the surface.
 */
#pragma once

// A content for the surface tests: records every call it gets and draws a rectangle of its
// colour in window pixels (the main content clears first).
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <string>
#include <vector>

namespace view_test {

class RecordingContent : public OpenGlContent {
 public:
  // Only a reference to the log is kept, so the log must outlive this object.
  RecordingContent(std::string name, std::vector<std::string>& log) : mName(std::move(name)), mLog(log) {}

  void GLInit(OpenGlView& view) override {
    mView = &view;
    mLog.push_back(mName + " GLInit");
  }
  void GLDestroy() override {
    mView = nullptr;
    mLog.push_back(mName + " GLDestroy");
  }
  void GLDraw() override {
    mLog.push_back(mName + " GLDraw");
    if (mClears) {
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    // Tested after the log entry and the clear, so both happen even without a rectangle or a view.
    if (mWidth <= 0 || mView == nullptr) return;
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
    gl.LoadIdentity();
    gl.Ortho(0, mView->GetViewWidth(), 0, mView->GetViewHeight(), -1, 1);
    gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
    gl.LoadIdentity();
    gl.Color4f(mColor[0], mColor[1], mColor[2], 1.0f);
    gl.Begin(ZqGlPipeline::Primitive::Quads);
    // Counter-clockwise from the bottom-left corner.
    gl.Vertex2f(mX, mY);
    gl.Vertex2f(mX + mWidth, mY);
    gl.Vertex2f(mX + mWidth, mY + mHeight);
    gl.Vertex2f(mX, mY + mHeight);
    gl.End();
  }
  void HandleAnimationTick(int64_t first, int64_t second) override {
    mLog.push_back(mName + " Tick " + std::to_string(first) + " " + std::to_string(second));
  }
  // Leaves no log entry, unlike the callbacks above.
  bool IsHidden() override { return mHidden; }

  // The rectangle in window pixels, origin bottom-left.
  void SetRectangle(float x, float y, float width, float height, float r, float g, float b) {
    mX = x;
    mY = y;
    mWidth = width;
    mHeight = height;
    mColor[0] = r;
    mColor[1] = g;
    mColor[2] = b;
  }
  void SetClears(bool clears) { mClears = clears; }
  void SetHidden(bool hidden) { mHidden = hidden; }
  OpenGlView* View() const { return mView; }

 private:
  std::string mName;
  std::vector<std::string>& mLog;
  OpenGlView* mView = nullptr;
  bool mClears = false;
  bool mHidden = false;
  float mX = 0, mY = 0, mWidth = 0, mHeight = 0;
  float mColor[3] = {1, 1, 1};
};

}  // namespace view_test

#pragma once

// An OpenGL view for the main view's tests: it keeps its content and layers as a window's view
// does (it owns the content and deletes it when the content changes) but draws nothing.
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlView.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqColor.h>

#include <algorithm>
#include <list>
#include <memory>
#include <thread>

class FakeOpenGlView : public OpenGlView {
 public:
  ~FakeOpenGlView() override { delete content; }
  int GetViewWidth() override { return 640; }
  int GetViewHeight() override { return 480; }
  int GetScaleFactor() override { return 1; }
  ZqColor GetBackgroundColor() override { return ZqColor(0.15f, 0.15f, 0.15f, 1.0f); }
  void RequestRedraw() override {}
  void SetAnimationEnabled(bool) override {}
  void SetFrameRate(float) override {}
  void SetContent(OpenGlContent* newContent) override {
    contentThread = std::this_thread::get_id();
    if (newContent == content) return;
    for (OpenGlContent* layer : layers) delete layer;
    layers.clear();
    delete content;
    content = newContent;
  }
  void PushLayer(OpenGlContent* layer) override { layers.push_back(layer); }
  void RemoveLayer(OpenGlContent* layer) override { layers.remove(layer); }
  std::shared_ptr<RawRgbImage> ReadPixelBuffer(int) override { return readBack; }

  OpenGlContent* content = nullptr;
  // The thread of the last SetContent.
  std::thread::id contentThread;
  std::list<OpenGlContent*> layers;
  // What a read-back gives (rows bottom-up, as OpenGL reads them).
  std::shared_ptr<RawRgbImage> readBack;
};

#pragma once

#include <core/view/opengl/OpenGlView.h>

#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

class OpenGlContent;
class RawRgbImage;
class ZqGlPipeline;
struct OffscreenOpenGlPlatformContext;

// An OpenGlView without a window: a private OpenGL 3.3 core context on EGL (Mesa's surfaceless
// platform, so no display server is needed) with a framebuffer object of a fixed size. It hosts
// one main content and a stack of layers and renders them only when its pixels are read: a read
// renders a fresh frame when a redraw was requested since the last one, or while animation is
// enabled. It owns none of its contents: they must outlive it or be removed first.
//
// Threads: everything runs on the calling thread, one thread at a time (RequestRedraw and
// SetAnimationEnabled may come from any thread); the context is current
// only inside an operation, and the context current before it (if any) is current again after
// it. Only the layer list has a lock.
class OffscreenOpenGlContext : public OpenGlView {
 public:
  // Creates the context, its framebuffer and renderbuffer names and the drawing pipeline, with
  // the viewport at the whole size. Throws ZqException (Unavailable) "OffscreenOpenGlContext::
  // InitContext() ..." when no OpenGL 3.3 core context can be made.
  OffscreenOpenGlContext(int width, int height);
  // GLDestroy on the content and on every initialised layer, with the context current; then the
  // GL objects and the context go. Deletes neither the content nor the layers.
  ~OffscreenOpenGlContext() override;
  OffscreenOpenGlContext(const OffscreenOpenGlContext&) = delete;
  OffscreenOpenGlContext& operator=(const OffscreenOpenGlContext&) = delete;

  int GetViewWidth() override { return mWidth; }
  int GetViewHeight() override { return mHeight; }
  int GetScaleFactor() override { return mScaleFactor; }
  // Textures and fonts are made at the scale factor a content sees when it is initialised: set
  // it before attaching contents.
  void SetScaleFactor(int scaleFactor) { mScaleFactor = scaleFactor; }
  // (0.15, 0.15, 0.15, 1).
  ZqColor GetBackgroundColor() override;
  // Marks the next read for rendering; draws nothing. Any thread.
  void RequestRedraw() override { mRedrawRequested = true; }
  // While true, every read renders. Any thread.
  void SetAnimationEnabled(bool enabled) override { mAnimationEnabled = enabled; }
  // No effect.
  void SetFrameRate(float) override {}
  // Stores the content and calls its GLInit with the context current (no size update, no
  // visibility call); the previous content is neither destroyed nor deleted.
  void SetContent(OpenGlContent* content) override;
  // Appends the layer, initialised at its first render.
  void PushLayer(OpenGlContent* layer) override;
  // Removes the first entry of the layer, if any, without GLDestroy.
  void RemoveLayer(OpenGlContent* layer) override;
  // A new image of the context's size filled by ReadPixelBufferInto: 3 bytes per pixel for 3
  // channels, 4 for any other value; rows of pixel size x width bytes, bottom row first.
  std::shared_ptr<RawRgbImage> ReadPixelBuffer(int channels) override;

  // Renders when due (see the class comment) and reads the framebuffer into the image, bottom
  // row first. Throws std::invalid_argument "OffscreenOpenGlContext::ReadPixelBufferInto() Image
  // dimensions does not match" for another size, std::invalid_argument "OffscreenOpenGlContext::
  // ReadPixelBufferInto() Image layout not readable" for a pixel size other than 3 or 4 or rows
  // that are not pixel size x width bytes, std::runtime_error "OffscreenOpenGlContext::
  // ReadPixelBufferInto width must be a multiplum of 32" when the width is not, and
  // std::runtime_error "OffscreenOpenGlContext::ReadPixelBuffer() failed to set up offscreeen
  // OpenGL context." for an incomplete framebuffer; a content's exception passes on. Nothing is
  // rendered after a refusal.
  void ReadPixelBufferInto(std::shared_ptr<RawRgbImage> image);

  // The two halves of a read, so that the caller works on while the renderer (Mesa's threads)
  // draws: RenderAhead renders when due and sets the drawing going without waiting for it;
  // ReadRenderedPixelsInto reads the frame the last render left, bottom row first, and never
  // renders (it waits only for a drawing not yet done). Between the two the caller may change
  // the contents freely: the frame holds what they were when it rendered. Same refusals as
  // ReadPixelBufferInto; a content's exception passes on.
  void RenderAhead();
  void ReadRenderedPixelsInto(std::shared_ptr<RawRgbImage> image);

  // Runs work on the calling thread with the context and its pipeline current, as a window's
  // surface dispatches input: the matrices and viewport are those the last frame left. The
  // work's exception passes on.
  void RunWithContextCurrent(const std::function<void()>& work);

  // The time the animation ticks are measured against; before the first frame it also becomes
  // the start and the last render time.
  void SetCurrentTime(const ZqTimestamp& time);

 private:
  // Context current: animation tick, content, then layers (initialised when new), no hidden
  // checks.
  void Render();
  // Context current: binds the framebuffer; throws for an incomplete one.
  void BindFramebuffer();
  static void CheckReadable(const RawRgbImage* image, int width, int height);
  void InitContext();
  void DestroyContext();

  struct Layer {
    OpenGlContent* layer;
    bool initialised;
  };

  const int mWidth;
  const int mHeight;
  int mScaleFactor = 1;
  // Contents ask for frames from their own threads (a camera picture arrived).
  std::atomic<bool> mRedrawRequested{true};
  std::atomic<bool> mAnimationEnabled{false};
  OpenGlContent* mContent = nullptr;
  std::list<Layer> mLayers;
  bool mRendered = false;
  ZqTimestamp mStartTime;
  ZqTimestamp mLastRenderTime;
  ZqTimestamp mCurrentTime;
  uint32_t mFramebuffer = 0;
  uint32_t mRenderbuffer = 0;
  std::mutex mLayerMutex;
  std::shared_ptr<OffscreenOpenGlPlatformContext> mContext;
  std::unique_ptr<ZqGlPipeline> mPipeline;
};

/*
 * Draws a content and its layers into an off-screen renderbuffer, using an EGL context without a
 * window, and copies the pixels into images. GL work runs inside an OffscreenOpenGlContextScope,
 * which makes the context current on the calling thread for one operation. A read has two halves:
 * RenderAhead draws a frame if one is due, and ReadRenderedPixelsInto fetches what the
 * renderbuffer holds; ReadPixelBufferInto runs both. As the renderbuffer lives as long as the
 * object, a read with no frame due returns the previous picture.
 */
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// The EGL objects of one context.
struct OffscreenOpenGlPlatformContext {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

namespace {

std::string EglErrorText(const char* what) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%04x", static_cast<unsigned>(eglGetError()));
  return std::string("OffscreenOpenGlContext::InitContext() ") + what + " (EGL error " + code + ")";
}

// Mesa's surfaceless platform, initialised once for the process and never terminated: contexts
// of other threads may still use it.
EGLDisplay SurfacelessDisplay() {
  static const EGLDisplay display = [] {
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
      throw ZqException(ZqErrorKind::Unavailable,
                        "OffscreenOpenGlContext::InitContext() EGL has no eglGetPlatformDisplayEXT");
    }
    EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (candidate == EGL_NO_DISPLAY || eglInitialize(candidate, &major, &minor) != EGL_TRUE) {
      throw ZqException(ZqErrorKind::Unavailable, EglErrorText("cannot open the surfaceless EGL display"));
    }
    return candidate;
  }();
  return display;
}

int64_t RoundedMicroseconds(const ZqTimeInterval& interval) {
  return static_cast<int64_t>(std::llround(static_cast<double>(interval.GetNanoSeconds()) / 1000.0));
}

}  // namespace

// Makes the context and its pipeline current for one operation. On every way out the
// framebuffer is unbound and the context that was current before (usually none) is current again.
class OffscreenOpenGlContextScope {
 public:
  explicit OffscreenOpenGlContextScope(const OffscreenOpenGlPlatformContext& context)
      : mContext(context),
        mPreviousDisplay(eglGetCurrentDisplay()),
        mPreviousContext(eglGetCurrentContext()),
        mPreviousDraw(eglGetCurrentSurface(EGL_DRAW)),
        mPreviousRead(eglGetCurrentSurface(EGL_READ)) {
    if (eglMakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context.context) != EGL_TRUE) {
      throw ZqException(ZqErrorKind::Unavailable, "OffscreenOpenGlContext::MakeContextCurrent() failed");
    }
  }
  ~OffscreenOpenGlContextScope() {
    // Lets go of the pipeline while this context is still current; left to member destruction, it
    // would go after the switch back.
    mPipeline.reset();
    // If the work switched to another context, the unbinding below would hit that one, so it is
    // left alone.
    if (eglGetCurrentContext() != mContext.context) {
      return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // A scope opened while this same context is current leaves none current, so scopes of one
    // context must follow one another rather than nest.
    if (mPreviousContext != EGL_NO_CONTEXT && mPreviousContext != mContext.context) {
      eglMakeCurrent(mPreviousDisplay, mPreviousDraw, mPreviousRead, mPreviousContext);
    } else {
      eglMakeCurrent(mContext.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  OffscreenOpenGlContextScope(const OffscreenOpenGlContextScope&) = delete;
  OffscreenOpenGlContextScope& operator=(const OffscreenOpenGlContextScope&) = delete;

  void SetPipeline(ZqGlPipeline* pipeline) { mPipeline.emplace(pipeline); }

 private:
  const OffscreenOpenGlPlatformContext& mContext;
  EGLDisplay mPreviousDisplay;
  EGLContext mPreviousContext;
  EGLSurface mPreviousDraw;
  EGLSurface mPreviousRead;
  std::optional<ZqGlPipeline::ScopedCurrent> mPipeline;
};

OffscreenOpenGlContext::OffscreenOpenGlContext(int width, int height) : mWidth(width), mHeight(height) {
  InitContext();
  OffscreenOpenGlContextScope scope(*mContext);
  GLuint names[1] = {0};
  glGenFramebuffers(1, names);
  mFramebuffer = names[0];
  glGenRenderbuffers(1, names);
  mRenderbuffer = names[0];
  glViewport(0, 0, width, height);
  // The storage is made once: a frame rendered ahead is still there when it is read.
  glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, mRenderbuffer);
  // Colour is the sole attachment: with no depth buffer here, depth testing has no effect on what
  // is drawn into it.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, mWidth, mHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, mRenderbuffer);
  mPipeline = std::make_unique<ZqGlPipeline>();
}

// Contents and initialised layers release their GL objects while context and pipeline are current,
// then the pipeline and the framebuffer go, and the context last. Exceptions are logged, since one
// leaving a destructor would end the process.
OffscreenOpenGlContext::~OffscreenOpenGlContext() {
  try {
    OffscreenOpenGlContextScope scope(*mContext);
    scope.SetPipeline(mPipeline.get());
    if (mContent != nullptr) {
      mContent->GLDestroy();
    }
    {
      std::lock_guard<std::mutex> lock(mLayerMutex);
      for (const Layer& entry : mLayers) {
        if (entry.initialised) {
          entry.layer->GLDestroy();
        }
      }
    }
    mPipeline.reset();
    GLuint framebuffer = mFramebuffer;
    GLuint renderbuffer = mRenderbuffer;
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
  } catch (const std::exception& error) {
    ZqPrintError("OffscreenOpenGlContext::~OffscreenOpenGlContext() %s", error.what());
  }
  DestroyContext();
}

ZqColor OffscreenOpenGlContext::GetBackgroundColor() { return ZqColor(0.15f, 0.15f, 0.15f, 1.0f); }

// The pointer is kept for later frames and for the destructor, so the content must outlive this
// object or be replaced first. GLInit runs at once, unlike a layer's.
void OffscreenOpenGlContext::SetContent(OpenGlContent* content) {
  mContent = content;
  if (content != nullptr) {
    OffscreenOpenGlContextScope scope(*mContext);
    scope.SetPipeline(mPipeline.get());
    content->GLInit(*this);
  }
}

// Makes no GL call, so no context is needed: the first Render afterwards runs the layer's GLInit.
// Layers draw in the order pushed, later ones over earlier ones.
void OffscreenOpenGlContext::PushLayer(OpenGlContent* layer) {
  std::lock_guard<std::mutex> lock(mLayerMutex);
  mLayers.push_back(Layer{layer, false});
}

// Removes the first matching entry and ignores an unknown layer. Render holds the same lock while
// it draws layers, so this waits for that loop to end. GLDestroy is not called here.
void OffscreenOpenGlContext::RemoveLayer(OpenGlContent* layer) {
  std::lock_guard<std::mutex> lock(mLayerMutex);
  for (auto entry = mLayers.begin(); entry != mLayers.end(); ++entry) {
    if (entry->layer == layer) {
      mLayers.erase(entry);
      return;
    }
  }
}

std::shared_ptr<RawRgbImage> OffscreenOpenGlContext::ReadPixelBuffer(int channels) {
  const int pixelSize = channels == 3 ? 3 : 4;
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{mWidth, mHeight}, pixelSize, pixelSize * mWidth);
  ReadPixelBufferInto(image);
  return image;
}

void OffscreenOpenGlContext::CheckReadable(const RawRgbImage* image, int width, int height) {
  if (image == nullptr || image->size.width != width || image->size.height != height) {
    throw std::invalid_argument("OffscreenOpenGlContext::ReadPixelBufferInto() Image dimensions does not match");
  }
  // glReadPixels writes pixel size x width bytes per row at the default pack alignment of 4.
  if ((image->pixelSize != 3 && image->pixelSize != 4) || image->rowStride != image->pixelSize * width) {
    throw std::invalid_argument("OffscreenOpenGlContext::ReadPixelBufferInto() Image layout not readable");
  }
  // At a multiple of 32 an RGB row needs no padding: 32 pixels take 96 bytes, divisible by 4. At
  // 33 they take 99, and GL would step 100 per row, past the packed layout.
  if (width % 32 != 0) {
    throw std::runtime_error("OffscreenOpenGlContext::ReadPixelBufferInto width must be a multiplum of 32");
  }
}

void OffscreenOpenGlContext::BindFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, mRenderbuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    throw std::runtime_error("OffscreenOpenGlContext::ReadPixelBuffer() failed to set up offscreeen OpenGL context.");
  }
}

void OffscreenOpenGlContext::ReadPixelBufferInto(std::shared_ptr<RawRgbImage> image) {
  CheckReadable(image.get(), mWidth, mHeight);
  RenderAhead();
  ReadRenderedPixelsInto(std::move(image));
}

void OffscreenOpenGlContext::RenderAhead() {
  // Refused where a read of this context would be, before anything renders.
  if (mWidth % 32 != 0) {
    throw std::runtime_error("OffscreenOpenGlContext::ReadPixelBufferInto width must be a multiplum of 32");
  }
  OffscreenOpenGlContextScope scope(*mContext);
  scope.SetPipeline(mPipeline.get());
  BindFramebuffer();
  // A request that comes while this frame renders asks for the next one.
  if (mRedrawRequested.exchange(false) || mAnimationEnabled) {
    Render();
  }
  // Hands the frame to the renderer's threads; the read waits for them.
  glFlush();
}

void OffscreenOpenGlContext::ReadRenderedPixelsInto(std::shared_ptr<RawRgbImage> image) {
  CheckReadable(image.get(), mWidth, mHeight);
  OffscreenOpenGlContextScope scope(*mContext);
  BindFramebuffer();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, mFramebuffer);
  // GL waits here until the frame is finished, and delivers rows from the bottom up: the image's
  // first row is the lowest one.
  glReadPixels(0, 0, mWidth, mHeight, image->pixelSize == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image->Data());
}

// Relies on RenderAhead for the current context, the pipeline and the bound framebuffer.
void OffscreenOpenGlContext::Render() {
  // The tick gets the time since the start and since the last tick: start 10 s, last tick 10.02 s,
  // now 10.04 s gives 40000 and 20000. After the first frame the last tick moves only here, so a
  // pause in animation counts into the next step.
  if (mAnimationEnabled && mContent != nullptr) {
    mContent->HandleAnimationTick(RoundedMicroseconds(mCurrentTime - mStartTime),
                                  RoundedMicroseconds(mCurrentTime - mLastRenderTime));
    mLastRenderTime = mCurrentTime;
  }
  // A content may bind framebuffers of its own; it leaves ours bound when it returns.
  if (mContent != nullptr) {
    mContent->GLDraw();
  }
  {
    // Held through the layers' GL calls, so a layer must not call PushLayer or RemoveLayer from
    // GLInit or GLDraw: it would wait for itself.
    std::lock_guard<std::mutex> lock(mLayerMutex);
    for (Layer& entry : mLayers) {
      if (!entry.initialised) {
        entry.layer->GLInit(*this);
        entry.initialised = true;
      }
      entry.layer->GLDraw();
    }
  }
  mRendered = true;
}

void OffscreenOpenGlContext::RunWithContextCurrent(const std::function<void()>& work) {
  OffscreenOpenGlContextScope scope(*mContext);
  scope.SetPipeline(mPipeline.get());
  work();
}

// Until the first frame the start follows the clock, so animation begins at 0. Times 5 s, then 8
// s, then a frame, then 9 s give an elapsed 1 s.
void OffscreenOpenGlContext::SetCurrentTime(const ZqTimestamp& time) {
  mCurrentTime = time;
  if (!mRendered) {
    mStartTime = time;
    mLastRenderTime = time;
  }
}

void OffscreenOpenGlContext::InitContext() {
  // The deleter also cleans up when a throw below leaves a half-filled object, hence its test for
  // a missing context. The shared display stays open.
  auto context = std::shared_ptr<OffscreenOpenGlPlatformContext>(
      new OffscreenOpenGlPlatformContext, [](OffscreenOpenGlPlatformContext* platform) {
        if (platform->context != EGL_NO_CONTEXT) {
          eglDestroyContext(platform->display, platform->context);
        }
        delete platform;
      });
  context->display = SurfacelessDisplay();
  // The API binding is per thread and starts as OpenGL ES, so it must precede eglCreateContext to
  // get a desktop OpenGL context.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    throw ZqException(ZqErrorKind::Unavailable, EglErrorText("cannot bind the OpenGL API"));
  }
  const EGLint attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  context->context = eglCreateContext(context->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context->context == EGL_NO_CONTEXT) {
    throw ZqException(ZqErrorKind::Unavailable, EglErrorText("cannot create an OpenGL 3.3 core context"));
  }
  mContext = std::move(context);
}

void OffscreenOpenGlContext::DestroyContext() { mContext.reset(); }

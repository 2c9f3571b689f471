#pragma once

#include <zqf/image/ZqColor.h>

#include <memory>

class OpenGlContent;
class RawRgbImage;

// A drawing surface: it owns the GL context, decides when to draw, and stacks one main content
// and any number of layers above it (drawn in push order after the content). Layers are
// initialised lazily, right before their first size update or frame. RequestRedraw may be called
// from any thread; whether the other operations may depends on the surface.
class OpenGlView {
 public:
  virtual ~OpenGlView() = default;

  // Drawable size in device pixels.
  virtual int GetViewWidth() = 0;
  virtual int GetViewHeight() = 0;
  // Device pixels per point.
  virtual int GetScaleFactor() = 0;
  // The colour the surrounding user interface uses behind the drawing.
  virtual ZqColor GetBackgroundColor() = 0;
  // Asks for one more frame; never draws inside the call.
  virtual void RequestRedraw() = 0;
  // Asks for a frame for a new item of the content that sets the pace (the live sound map): a
  // surface may hold other requests back for the next such frame while these keep coming, so
  // that it draws no faster than that content changes. Any thread.
  virtual void RequestPacedRedraw() { RequestRedraw(); }
  // While true, frames are drawn continuously at the frame rate.
  virtual void SetAnimationEnabled(bool enabled) = 0;
  virtual void SetFrameRate(float framesPerSecond) = 0;
  // Sets or clears (null) the main content.
  virtual void SetContent(OpenGlContent* content) = 0;
  virtual void PushLayer(OpenGlContent* layer) = 0;
  virtual void RemoveLayer(OpenGlContent* layer) = 0;
  // Renders one frame and returns its pixels: 3 channels give RGB, any other value RGBA, 8 bits
  // each, rows of channels x width bytes, the first row being the bottom row of the drawing.
  virtual std::shared_ptr<RawRgbImage> ReadPixelBuffer(int channels) = 0;
};

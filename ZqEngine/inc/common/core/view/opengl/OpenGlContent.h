#pragma once

#include <zqf/geometry/ZqSize2.h>

#include <cstdint>

class OpenGlView;

// Something drawn with OpenGL on a surface (OpenGlView): it makes its GL objects in GLInit and
// releases them in GLDestroy (both with the surface's context current; GLDestroy may come more
// than once and again before a new GLInit), draws a frame in GLDraw and may answer pointer input.
// Destructors make no GL calls.
//
// Coordinates: sizes and positions are device pixels of the surface; pointer positions have
// their origin at the top-left corner with y down; drawing uses GL's window convention, origin
// bottom-left with y up. An input handler returns true when it handled the event; the surface
// then offers it to nothing below. Every operation runs on the surface's drawing thread.
class OpenGlContent {
 public:
  enum MouseButton : int32_t { LeftButton = 0, LeftButtonDoubleClick = 1, OtherButton = 2, RightButton = 3 };
  enum MouseScrollDirection : int32_t { ScrollUp = 0, ScrollDown = 1, ScrollLeft = 2, ScrollRight = 3 };

  virtual ~OpenGlContent() = default;

  // The content keeps the view until GLDestroy. A content that needs its size asks the view
  // here: surfaces deliver GLViewSizeUpdated only on a later resize, or never.
  virtual void GLInit(OpenGlView& view) = 0;
  virtual void GLDestroy() = 0;
  virtual void GLViewSizeUpdated(ZqSize2<float> size);
  // One frame; the main content clears the frame, layers draw over it. The content sets the
  // projection and state it needs and leaves the framebuffer it found bound.
  virtual void GLDraw() = 0;
  virtual void GLViewVisibilityChanged(bool visible);
  // A hidden layer is neither drawn nor offered events; a hidden main content is only not drawn.
  virtual bool IsHidden();
  virtual void HandleAnimationTick(int64_t frameMicroseconds, int64_t totalMicroseconds);
  // `available` unchanged unless overridden.
  virtual ZqSize2<float> GetPreferredSize(ZqSize2<float> available);
  virtual bool HandleKeyPressed(unsigned short keyCode, int x, int y);
  virtual bool HandleMousePressed(MouseButton button, int x, int y);
  virtual bool HandleMouseReleased(MouseButton button, int x, int y);
  // (downX, downY) is where the last press of any button happened.
  virtual bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY);
  virtual void HandleMouseDragCancelled();
  virtual bool HandleMouseScroll(MouseScrollDirection direction, int x, int y);
  virtual bool HandleMouseHover(int x, int y);
  virtual void HandleMouseExited();
  // magnification: the platform's relative magnification of this pinch event (positive enlarges).
  virtual bool HandleZoomToPoint(int x, int y, float magnification);
  virtual bool HandlePanning(float deltaX, float deltaY);
};

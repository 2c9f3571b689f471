/*
 * Gives OpenGlContent neutral behaviour: size, visibility and animation notifications do nothing,
 * the key, mouse, zoom and panning handlers that return a value answer false whatever their
 * arguments, and the content counts as not hidden.
 */
#include <core/view/opengl/OpenGlContent.h>

void OpenGlContent::GLViewSizeUpdated(ZqSize2<float>) {}
void OpenGlContent::GLViewVisibilityChanged(bool) {}
bool OpenGlContent::IsHidden() { return false; }
void OpenGlContent::HandleAnimationTick(int64_t, int64_t) {}
// The offered size comes back unchanged, so with 640 by 480 available the preferred size is 640 by
// 480.
ZqSize2<float> OpenGlContent::GetPreferredSize(ZqSize2<float> available) { return available; }
bool OpenGlContent::HandleKeyPressed(unsigned short, int, int) { return false; }
bool OpenGlContent::HandleMousePressed(MouseButton, int, int) { return false; }
bool OpenGlContent::HandleMouseReleased(MouseButton, int, int) { return false; }
bool OpenGlContent::HandleMouseDragged(MouseButton, int, int, int, int) { return false; }
void OpenGlContent::HandleMouseDragCancelled() {}
bool OpenGlContent::HandleMouseScroll(MouseScrollDirection, int, int) { return false; }
bool OpenGlContent::HandleMouseHover(int, int) { return false; }
void OpenGlContent::HandleMouseExited() {}
bool OpenGlContent::HandleZoomToPoint(int, int, float) { return false; }
bool OpenGlContent::HandlePanning(float, float) { return false; }

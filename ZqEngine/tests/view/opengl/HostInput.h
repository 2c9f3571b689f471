#pragma once

// Pointer input as a window's surface hands it to what it shows: with the context current, to
// the layers from the last pushed to the first (hidden ones skipped) until one handles it, and
// to the main content when none did. Positions are device pixels from the top-left corner; the
// press position is remembered as the start of every drag.
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>

#include <zqf/geometry/ZqRectangle2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace view_test {

// The middle of a rectangle in view pixels (y up) as a pointer position (y down) on a view of the
// height.
inline std::pair<int, int> PointerAt(const ZqRectangle2<float>& rectangle, int viewHeight) {
  return {static_cast<int>(std::floor(rectangle.GetCenterX())),
          viewHeight - static_cast<int>(std::floor(rectangle.GetCenterY()))};
}

class HostInput {
 public:
  HostInput(OffscreenOpenGlContext& context, OpenGlContent& content) : mContext(context), mContent(content) {}

  // Pushes the layer onto the surface too.
  void Push(OpenGlContent& layer) {
    mContext.PushLayer(&layer);
    mLayers.push_back(&layer);
  }
  void Remove(OpenGlContent& layer) {
    mContext.RemoveLayer(&layer);
    mLayers.erase(std::remove(mLayers.begin(), mLayers.end(), &layer), mLayers.end());
  }

  // Each returns the content or layer that handled the event (the main content when no layer did).
  OpenGlContent* Press(OpenGlContent::MouseButton button, int x, int y) {
    mDownX = x;
    mDownY = y;
    return Dispatch([&](OpenGlContent& content) { return content.HandleMousePressed(button, x, y); });
  }
  OpenGlContent* Drag(OpenGlContent::MouseButton button, int x, int y) {
    return Dispatch([&](OpenGlContent& content) { return content.HandleMouseDragged(button, x, y, mDownX, mDownY); });
  }
  OpenGlContent* Release(OpenGlContent::MouseButton button, int x, int y) {
    return Dispatch([&](OpenGlContent& content) { return content.HandleMouseReleased(button, x, y); });
  }
  OpenGlContent* Hover(int x, int y) {
    return Dispatch([&](OpenGlContent& content) { return content.HandleMouseHover(x, y); });
  }
  OpenGlContent* Scroll(OpenGlContent::MouseScrollDirection direction, int x, int y) {
    return Dispatch([&](OpenGlContent& content) { return content.HandleMouseScroll(direction, x, y); });
  }
  // A left click: press and release at the point.
  OpenGlContent* Click(int x, int y) {
    OpenGlContent* pressed = Press(OpenGlContent::LeftButton, x, y);
    Release(OpenGlContent::LeftButton, x, y);
    return pressed;
  }
  // Press at the first point, a drag through every further one, release at the last.
  OpenGlContent* DragAlong(const std::vector<std::pair<int, int>>& points) {
    OpenGlContent* pressed = Press(OpenGlContent::LeftButton, points.front().first, points.front().second);
    for (size_t i = 1; i < points.size(); ++i) Drag(OpenGlContent::LeftButton, points[i].first, points[i].second);
    Release(OpenGlContent::LeftButton, points.back().first, points.back().second);
    return pressed;
  }

 private:
  OpenGlContent* Dispatch(const std::function<bool(OpenGlContent&)>& handler) {
    OpenGlContent* handledBy = &mContent;
    mContext.RunWithContextCurrent([&] {
      for (auto layer = mLayers.rbegin(); layer != mLayers.rend(); ++layer) {
        if (!(*layer)->IsHidden() && handler(**layer)) {
          handledBy = *layer;
          return;
        }
      }
      handler(mContent);
    });
    return handledBy;
  }

  OffscreenOpenGlContext& mContext;
  OpenGlContent& mContent;
  std::vector<OpenGlContent*> mLayers;
  int mDownX = 0;
  int mDownY = 0;
};

}  // namespace view_test

#pragma once

#include <core/view/opengl/OpenGlContent.h>

#include <string>

// A content that belongs to a camera view and is known to it by a reverse-domain id
// ("com.brellix.ui.<class>" or "com.brellix.videocamera.<class>"). Layers register with their
// camera view when they are built; registration makes them findable and resettable, not drawn:
// they are drawn once pushed onto the same surface as the camera view.
class CameraViewLayer : public OpenGlContent {
 public:
  // The layer's fixed id.
  virtual std::string GetId() = 0;
  // Back to the layer's initial interactive state (CameraView::ResetUI); nothing by default.
  virtual void ResetLayer();
};

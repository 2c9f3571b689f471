#pragma once

#include <memory>

class CameraView;
class OpenGlView;

// One OpenGL view of the main window's video area with its camera view: the camera view is the
// view's content (the view owns it from then on). Main thread.
class VideoSourceView {
 public:
  // Makes the camera view with the running product's idle image and gives it to the view as
  // content. An engine must exist.
  explicit VideoSourceView(OpenGlView& view);
  // Clears the view's content, which deletes the camera view.
  ~VideoSourceView();
  VideoSourceView(const VideoSourceView&) = delete;
  VideoSourceView& operator=(const VideoSourceView&) = delete;

  CameraView* GetCameraView() const { return mCameraView; }
  OpenGlView& GetOpenGlView() const { return mView; }

 private:
  OpenGlView& mView;
  bool mPlottingControllerPushed = false;
  CameraView* mCameraView;
};

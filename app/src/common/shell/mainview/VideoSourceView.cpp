#include <shell/mainview/VideoSourceView.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>

VideoSourceView::VideoSourceView(OpenGlView& view) : mView(view), mCameraView(new CameraView()) {
  mCameraView->SetIdleImage(ZqEngine::GetMainModule().GetConfigParameters().idleImageName);
  mView.SetContent(mCameraView);
}

VideoSourceView::~VideoSourceView() {
  (void)mPlottingControllerPushed;
  mView.SetContent(nullptr);
}

/*
 * Resetting a plain CameraViewLayer does nothing; CameraView::ResetUI makes the call.
 */
#include <core/view/camera/CameraViewLayer.h>

void CameraViewLayer::ResetLayer() {}

/*
 * Shows one camera stream in an OpenGL view and converts between view pixels and points in the
 * room. Setters and mouse handlers change pan, zoom or rotation, mark the video quad dirty and
 * request a redraw; GLDraw then steps the rotation animation, rebuilds a dirty quad and draws the
 * image plane. The quad is the viewport's four corners projected onto mRoomPlane, handed to the
 * image plane and to the observers. ConnectTo picks a video stream from a group and, where the
 * group has a suitable motion sensor, subscribes to it so that the picture can follow the camera's
 * roll. Rotation state is guarded by mRotationMutex. GLInit has to come before drawing, and
 * GLDestroy before destruction.
 */
#include <core/view/camera/CameraView.h>

#include <core/scene/ZqVideoLayoutState.h>
#include <core/sensor/SensorStreamOrientationCalculator.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqOrientation.h>
#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr double kSecondsPerMetre = 0.002911208151382824;  // 1 / 343.5 m/s
constexpr float kPanFactor = 0.01f;
constexpr float kRotationAnimationFrameRate = 60.0f;
constexpr double kTiltLimitDegrees = 75.0;
// Compared with radians in SetViewRotation, so turns of less than about 0.57 degrees are ignored.
constexpr float kRotationTolerance = 0.01f;

// Using floor rather than a remainder brings negative angles into the positive turn as well: -90
// becomes -90 + 360 = 270, and 370 becomes 10.
float WrapDegrees(float degrees) { return degrees - 360.0f * std::floor(degrees / 360.0f); }

// NaN is caught first because std::clamp compares with it, finds neither bound exceeded and would
// hand it back unchanged.
float ClampedZoom(float zoom) {
  if (std::isnan(zoom)) {
    return CameraView::kMinZoom;
  }
  return std::clamp(zoom, CameraView::kMinZoom, CameraView::kMaxZoom);
}

ZqGlViewport CurrentViewport() { return ZqGlPipeline::Current().GetViewport(); }

}  // namespace

// What the G-sensor subscription holds: the orientation calculator and the view.
struct CameraView::SensorConsumer {
  SensorStreamOrientationCalculator calculator;
  // Not owned. The destructor unsubscribes the callback through DisconnectSensorStream, so the
  // subscription must not be set up in a way that bypasses mSensorStream.
  CameraView* view;
};

CameraView::CameraView()
    : mImagePlane(std::make_shared<CameraImagePlane>(this)),
      mSubscriptionSuffix(ZqStringUtils::GenerateRandomString(10)) {
  // Each pan, zoom or rotation change that raises panZoomChangedSignal is thereby also reported as
  // a change of the layout state, so the setters need not send both signals.
  mPanZoomConnection =
      ZqScopedConnection::Create(panZoomChangedSignal.connect([this] { stateChangedSignal("ZqVideoLayoutState"); }));
}

CameraView::~CameraView() {
  DisconnectSensorStream();
  if (mView != nullptr) {
    ZqPrintError("CameraView::~CameraView() GLDestroy has not been called");
  }
  // Replaced by an empty connection before the members are destroyed, because the connected lambda
  // uses this.
  mPanZoomConnection = ZqScopedConnection();
}

// The view pointer is stored first and the image plane is initialised before it is listened to.
// The size update in between also sets mAspect, which SetRoomProjection divides by.
void CameraView::GLInit(OpenGlView& view) {
  mView = &view;
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  GLint sampleBuffers = 0;
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_SAMPLES, &samples);
  if (sampleBuffers == 1 && samples > 1) {
    glEnable(GL_MULTISAMPLE);
  }
  GLViewSizeUpdated(ZqSize2<float>(static_cast<float>(view.GetViewWidth()), static_cast<float>(view.GetViewHeight())));
  mImagePlane->GLInit();
  mImagePlane->AddFrameUpdateListener(*this);
  if (!mIdleImageName.empty()) {
    mIdleTexture.Load(mIdleImageName, view);
  }
  // GLViewSizeUpdated returns early when the size equals the last one, for example on a second
  // GLInit, so the quad is set here in any case, now that the image plane is initialised.
  UpdateVideoQuad();
}

// Undoes GLInit in the opposite order, taking this view off the listener list before the image
// plane gives up its GL objects. Clearing mView at the end makes a second call do nothing and
// tells the destructor that the cleanup was done.
void CameraView::GLDestroy() {
  if (mView == nullptr) {
    return;
  }
  mImagePlane->RemoveFrameUpdateListener(*this);
  mImagePlane->GLDestroy();
  if (mIdleTexture.GetTextureName() != 0) {
    mIdleTexture.Unload();
  }
  mView = nullptr;
}

void CameraView::GLViewSizeUpdated(ZqSize2<float> size) {
  if (size == mLastViewSize) {
    return;
  }
  glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  mAspect = size.width / size.height;
  mLastViewSize = size;
  mImagePlane->GLViewSizeUpdated(size);
  UpdateVideoQuad();
}

void CameraView::GLDraw() {
  // Has to come before the dirty test, because a rotation step marks the quad dirty and should
  // show in this same frame.
  AdvanceRotationAnimation();
  // exchange reads and clears the flag in one step and before the work, so a change that arrives
  // during the update sets it again and is picked up by the next frame.
  if (mVideoQuadDirty.exchange(false)) {
    UpdateVideoQuad();
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // UpdateVideoQuad loads this projection too, but frames with an unchanged quad skip that call.
  SetRoomProjection();
  mImagePlane->GLDraw();
}

// Gives the smallest 4:3 size that covers the available area, not one that fits inside it. 800 x
// 500 gives 800 x 600, since 0.75 * 800 = 600 is at least 500; 800 x 700 gives about 933 x 700.
ZqSize2<float> CameraView::GetPreferredSize(ZqSize2<float> available) {
  if (0.75f * available.width >= available.height && available.width >= 0.0f) {
    return {available.width, 0.75f * available.width};
  }
  return {available.height * 1.3333334f, available.height};
}

// Builds the frustum from the lens's horizontal field of view, or 90 degrees without a usable
// lens, and derives the vertical extent from mAspect. Pan and zoom go into the projection,
// rotation into the modelview matrix, which is left as the current mode.
void CameraView::SetRoomProjection() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
  gl.LoadIdentity();
  const std::shared_ptr<const CameraLens> lens = mImagePlane->GetCameraLens();
  const float fieldOfView = lens && lens->HasProjection() ? lens->GetHorizontalFieldOfView(ZqAngle<float>::Radians)
                                                          : static_cast<float>(M_PI_2);
  const float h = kNearPlane * std::tan(fieldOfView / 2.0f);
  mFrustum.right = h;
  mFrustum.left = -h;
  mFrustum.top = h / mAspect;
  mFrustum.bottom = -mFrustum.top;
  const ZqPoint2<float> pan = mPanZoom.GetPan();
  if (mPanZoom.GetZoom() == 1.0f && pan.x == 0.0f && pan.y == 0.0f) {
    // A lens wider than 90 degrees starts zoomed so that the picture fills the view.
    const float enlargement = static_cast<float>(fieldOfView * 0.6366197723675814);
    if (enlargement > 1.0f) {
      // A 120 degree lens gives 120 / 90, a zoom of about 1.33. With such a lens a zoom of exactly
      // 1 without pan is therefore replaced at the next call. Writing to mPanZoom directly avoids
      // the dirty flag and the signal that CameraView::SetZoom would raise during drawing.
      mPanZoom.SetZoom(enlargement);
    }
  }
  const float z = mPanZoom.GetZoom();
  // Dividing by z narrows the window, while the pan shift stays h * pan whatever the zoom. With h
  // = 1, z = 2 and pan.x = 0.25 the window runs from (-1 - 0.5) / 2 = -0.75 to (1 - 0.5) / 2 =
  // 0.25, so the picture moves right. The y sign is opposite, so a positive pan.y moves the
  // picture down.
  gl.Frustum((mFrustum.left - h * z * pan.x) / z, (mFrustum.right - h * z * pan.x) / z,
             (mFrustum.bottom + h * z * pan.y) / z, (mFrustum.top + h * z * pan.y) / z, kNearPlane, kFarPlane);
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
  gl.LoadIdentity();
  const float lensRotation = lens ? lens->GetCameraRotationAroundZBeforeOrientation().Deg() : 0.0f;
  gl.Rotate(GetCurrentRotation().Deg() + lensRotation, 0, 0, 1);
  // OpenGL looks along negative z; mirroring the axis puts room points with positive z in front of
  // the camera.
  gl.Scale(1, 1, -1);
}

void CameraView::UpdateVideoQuad() {
  SetRoomProjection();
  // The converter reads the matrices when it is constructed, so it has to be made after
  // SetRoomProjection. The corners are already counted from the bottom as OpenGL does, hence no y
  // flip.
  const ViewToCameraCoordinateConverter converter(mRoomPlane);
  mVideoQuad = ZqQuad3<float>(converter.UnprojectViewPoint(converter.GetViewPortTopLeft(), false),
                              converter.UnprojectViewPoint(converter.GetViewPortTopRight(), false),
                              converter.UnprojectViewPoint(converter.GetViewPortBottomRight(), false),
                              converter.UnprojectViewPoint(converter.GetViewPortBottomLeft(), false));
  mImagePlane->SetImageQuad(mVideoQuad);
  // Held while the observers run, so an observer must not add or remove observers from
  // VideoQuadUpdated: that would lock the same mutex again.
  std::lock_guard<std::mutex> lock(mVideoQuadObserverMutex);
  for (VideoQuadObserver* observer : mVideoQuadObservers) {
    observer->VideoQuadUpdated(mVideoQuad);
  }
}

CameraView::CameraToViewCoordinateConverter& CameraView::PushOrthogonal2dProjection() {
  // The room matrices are read before they are replaced, so the returned converter can still place
  // room points in the view while the caller draws in pixels. It is a member, which the next call
  // overwrites.
  mSavedProjection.LoadMatrices();
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  OpenGlView* view = mView;
  const double width = view != nullptr ? view->GetViewWidth() : mLastViewSize.width;
  const double height = view != nullptr ? view->GetViewHeight() : mLastViewSize.height;
  gl.PushBothMatricesAsIdentity();
  // Maps pixels to the range -1 to 1. With a width of 800, x = 0 becomes (0 - 400) * 2 / 800 = -1
  // and x = 800 becomes 1. Each call needs a matching PopOrthogonal2dProjection.
  gl.Scale(2.0 / width, 2.0 / height, 1.0);
  gl.Translate(-width / 2.0, -height / 2.0, 0.0);
  return mSavedProjection;
}

void CameraView::PopOrthogonal2dProjection() { ZqGlPipeline::Current().PopBothMatrices(); }

// Takes whatever matrices are current, so it gives room coordinates only while the room projection
// is loaded, not between the push and pop of the 2D projection.
CameraView::ViewToCameraCoordinateConverter CameraView::GetViewToCameraProjection() const {
  return ViewToCameraCoordinateConverter(mRoomPlane);
}

CameraView::ViewToCameraCoordinateConverter::ViewToCameraCoordinateConverter(const ZqPlane3<float>& plane)
    : mPlane(plane) {
  LoadMatrices();
}

// Uses a plane at the given distance along z that faces back towards the camera, instead of the
// view's room plane.
CameraView::ViewToCameraCoordinateConverter::ViewToCameraCoordinateConverter(float distance)
    : mPlane({0.0f, 0.0f, distance}, {0.0f, 0.0f, -1.0f}) {
  LoadMatrices();
}

void CameraView::ViewToCameraCoordinateConverter::LoadMatrices() {
  const ZqGlPipeline& gl = ZqGlPipeline::Current();
  mModelview = gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview);
  mProjection = gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection);
  mViewport = CurrentViewport();
}

// Turns a pixel into a ray and returns where that ray meets the plane. flipY is for points counted
// from the top: in a viewport 600 high, y = 0 becomes 600.
ZqPoint3<float> CameraView::ViewToCameraCoordinateConverter::UnprojectViewPoint(ZqPoint2<float> point,
                                                                                bool flipY) const {
  const double y = flipY ? mViewport.height - point.y : point.y;
  // The depth 0.5 is arbitrary. The modelview only rotates and mirrors about the eye, so the
  // points behind one pixel lie on one line through the origin, and one of them is enough to fix
  // it.
  const std::optional<ZqGlProjection::Window> object =
      ZqGlProjection::UnProject(point.x, y, 0.5, mModelview, mProjection, mViewport);
  if (!object) {
    throw std::runtime_error("CameraView::ViewToCameraCoordinateConverter::UnprojectViewPoint() gluUnProject failed");
  }
  const ZqPoint3<float> through(static_cast<float>(object->x), static_cast<float>(object->y),
                                static_cast<float>(object->z));
  return mPlane.IntersectionPoint(ZqLine3<float>(through));
}

ZqPoint2<float> CameraView::ViewToCameraCoordinateConverter::GetViewPortTopLeft() const {
  return {GetViewPortX(), GetViewPortY() + GetViewPortHeight()};
}
ZqPoint2<float> CameraView::ViewToCameraCoordinateConverter::GetViewPortTopRight() const {
  return {GetViewPortX() + GetViewPortWidth(), GetViewPortY() + GetViewPortHeight()};
}
ZqPoint2<float> CameraView::ViewToCameraCoordinateConverter::GetViewPortBottomRight() const {
  return {GetViewPortX() + GetViewPortWidth(), GetViewPortY()};
}
ZqPoint2<float> CameraView::ViewToCameraCoordinateConverter::GetViewPortBottomLeft() const {
  return {GetViewPortX(), GetViewPortY()};
}

void CameraView::CameraToViewCoordinateConverter::LoadMatrices() {
  const ZqGlPipeline& gl = ZqGlPipeline::Current();
  mModelview = gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview);
  mProjection = gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection);
  mViewport = CurrentViewport();
}

// The result is in OpenGL window coordinates, with y counted from the bottom. A failed projection
// gives NaN in both parts instead of an exception, so test with std::isnan, as NaN does not equal
// itself.
ZqPoint2<float> CameraView::CameraToViewCoordinateConverter::ProjectCameraPointToView(ZqPoint3<float> point) const {
  const std::optional<ZqGlProjection::Window> window =
      ZqGlProjection::Project(point.x, point.y, point.z, mModelview, mProjection, mViewport);
  if (!window) {
    return {std::nanf(""), std::nanf("")};
  }
  return {static_cast<float>(window->x), static_cast<float>(window->y)};
}

// Layers.

void CameraView::RegistrerLayer(CameraViewLayer& layer, std::string id) { mLayers[std::move(id)] = &layer; }

// The map holds plain pointers, so a layer has to be taken out before it is destroyed. An id that
// is not registered is ignored here, whereas GetLayer throws for it.
void CameraView::DeleteLayer(std::string id) { mLayers.erase(id); }

CameraViewLayer* CameraView::GetLayer(std::string id) {
  const auto found = mLayers.find(id);
  if (found == mLayers.end()) {
    throw std::range_error("CameraView::GetLayer() could not find layer: " + id);
  }
  return found->second;
}

void CameraView::ResetUI() {
  mImagePlane->ClearVideo();
  for (const auto& [id, layer] : mLayers) {
    layer->ResetLayer();
  }
  mPanZoom.Reset();
  {
    // Released before panZoomChangedSignal is raised: a slot that reads the state through GetState
    // ends up in GetViewRotation, which locks the same mutex.
    std::lock_guard<std::mutex> lock(mRotationMutex);
    mRotation = ZqAngle<float>();
  }
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
}

// A new frame changes the picture but not the geometry, so a redraw is enough and the quad stays
// valid.
void CameraView::VideoFrameUpdated() {
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

void CameraView::LensUpdated() {
  // A new lens can change the field of view and its built-in rotation. The quad is only marked
  // here, because recomputing it loads matrices, which is left to GLDraw.
  mVideoQuadDirty = true;
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
  lensUpdatedSignal();
}

// Cameras.

void CameraView::ConnectTo(std::shared_ptr<InputStreamGroup> group, std::string uniqueIdentifier) {
  DisconnectSensorStream();
  // The parameter was passed by value, so callers can hand in mUniqueIdentifier itself and still
  // find it intact below.
  mUniqueIdentifier.clear();
  mSelectedStream = StreamIdentifier{0, 0};
  // Runs before mAutomaticRotationPossible is cleared, since it turns the picture back to 0 only
  // if the former group could rotate it automatically.
  ResetPanZoomRotation();
  mCameraCount = 0;
  if (group) {
    mAutomaticRotationPossible = false;
    mUniqueIdentifier = std::move(uniqueIdentifier);
    std::vector<std::shared_ptr<BlockInputStream>> cameras;
    for (const std::shared_ptr<BlockInputStream>& stream : group->GetBlockInputStreams()) {
      if (stream->GetType() == "VideoStream") {
        cameras.push_back(stream);
      }
    }
    mCameraCount = cameras.size();
    // The chosen index carries over to the new group if that has enough cameras. Index 2 with two
    // cameras falls back to 0, as does any index when there are none; the image plane then stays
    // hidden.
    if (mSelectedCameraIndex >= mCameraCount) {
      mSelectedCameraIndex = 0;
    }
    mImagePlane->SetIsHidden(true);
    if (!cameras.empty()) {
      mSelectedStream = cameras[mSelectedCameraIndex]->GetStreamIdentifier();
      mImagePlane->Connect(group, mSelectedStream);
      mImagePlane->SetIsHidden(false);
    }
    ConnectSensorStream(group);
  } else {
    mImagePlane->Connect(nullptr, StreamIdentifier{0, 0});
  }
  mStreamGroup = group;
  stateChangedSignal("ZqVideoLayoutState");
  mVideoQuadDirty = true;
}

// The index is not checked here; ConnectTo sets one that is too large to 0. Reconnecting also
// resets pan, zoom and automatic rotation.
void CameraView::SelectCameraIndex(size_t index) {
  if (index == mSelectedCameraIndex) {
    return;
  }
  mSelectedCameraIndex = index;
  ConnectTo(LockedGroup(), mUniqueIdentifier);
  mViewChangedSignal(false);
}

void CameraView::SelectNextCamera() {
  // Wraps after the last camera: with three cameras index 2 goes to 0. With no camera the test
  // fails too and gives 0.
  mSelectedCameraIndex = mSelectedCameraIndex + 1 < mCameraCount ? mSelectedCameraIndex + 1 : 0;
  ConnectTo(LockedGroup(), mUniqueIdentifier);
  mViewChangedSignal(false);
}

StreamIdentifier CameraView::GetSelectedCameraStreamIdentifier() const {
  if (const std::shared_ptr<InputStreamGroup> group = LockedGroup()) {
    if (const std::shared_ptr<BlockInputStream> stream =
            group->GetBlockInputStreamOfTypeAndIndex("VideoStream", mSelectedCameraIndex)) {
      return stream->GetStreamIdentifier();
    }
  }
  return StreamIdentifier{0, 0};
}

// Answers 0 for an unknown stream, a missing group or a single camera, so a stored layout whose
// camera is gone selects the first one.
size_t CameraView::ConvertStreamIdentiferToCameraIndex(StreamIdentifier stream) const {
  const std::shared_ptr<InputStreamGroup> group = LockedGroup();
  if (mCameraCount <= 1 || !group) {
    return 0;
  }
  const std::vector<std::shared_ptr<BlockInputStream>> cameras = group->GetBlockInputStreamsOfType("VideoStream");
  for (size_t index = 0; index < cameras.size(); ++index) {
    if (cameras[index]->GetStreamIdentifier() == stream) {
      return index;
    }
  }
  return 0;
}

std::shared_ptr<const CameraLens> CameraView::GetCameraLens() const { return mImagePlane->GetCameraLens(); }

// Pan, zoom and rotation.

void CameraView::MarkDirtyAndRedraw(bool redraw) {
  // Set before the redraw request so that the requested frame finds it. Without a redraw the
  // change waits for the next frame drawn for another reason.
  mVideoQuadDirty = true;
  if (OpenGlView* view = mView; view != nullptr && redraw) {
    view->RequestRedraw();
  }
}

void CameraView::SetZoom(float zoom) {
  if (zoom == mPanZoom.GetZoom()) {
    return;
  }
  mPanZoom.SetZoom(zoom);
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
}

void CameraView::SetPan(ZqPoint2<float> pan) {
  if (pan == mPanZoom.GetPan()) {
    return;
  }
  mPanZoom.SetPan(pan);
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
}

// Before GLInit the last known size stands in for the view's. Unlike SetZoom it signals even if
// the zoom stays the same, as when scrolling on at a limit.
void CameraView::ZoomTo(float zoom, ZqPoint2<int> viewPoint) {
  OpenGlView* view = mView;
  const float width = view != nullptr ? static_cast<float>(view->GetViewWidth()) : mLastViewSize.width;
  const float height = view != nullptr ? static_cast<float>(view->GetViewHeight()) : mLastViewSize.height;
  mPanZoom.ZoomTo(zoom, ZqPanZoom::GetPointInViewCoordinates(viewPoint, width, height), false);
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
  mViewChangedSignal(false);
}

void CameraView::UpdatedPanZoom(bool redraw) {
  MarkDirtyAndRedraw(redraw);
  panZoomChangedSignal();
}

void CameraView::ResetPanZoomRotation() {
  mPanZoom.SetZoom(1.0f);
  mPanZoom.SetPan(ZqPoint2<float>(0.0f, 0.0f));
  const bool wasEnabled = mAutomaticRotationEnabled.exchange(false);
  // Only a rotation made by the sensor is undone here; one set by hand stays. ResetViewLayout
  // turns the picture back in both cases.
  if (wasEnabled && mAutomaticRotationPossible) {
    SetViewRotation(ZqAngle<float>::Deg(0.0f), true, true);
  }
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
}

void CameraView::ResetViewLayout() {
  ResetPanZoomRotation();
  SetViewRotation(ZqAngle<float>::Deg(0.0f), true, true);
}

void CameraView::SetViewRotation(const ZqAngle<float>& angle, bool animate, bool redraw) {
  bool startAnimation = false;
  {
    std::lock_guard<std::mutex> lock(mRotationMutex);
    // A running animation is not interrupted: requests that arrive meanwhile are dropped,
    // including those without animation.
    if (mAnimating || std::fabs((mRotation - angle).Rad()) < kRotationTolerance) {
      return;
    }
    // mRotation can be above 360 after an earlier turn, so both angles are wrapped before being
    // compared. From 350 to 10 the target becomes 370 and the picture turns 20 degrees forward;
    // from 10 to 350 the start becomes 370 and it turns 20 degrees back.
    float start = WrapDegrees(mRotation.Deg());
    float target = WrapDegrees(angle.Deg());
    // The shortest way round.
    if (target > 180.0f && target - start > 180.0f) {
      start += 360.0f;
    } else if (start - target > 180.0f) {
      target += 360.0f;
    }
    if (animate) {
      mAnimating = true;
      mAnimationStart = ZqTimestamp::Now();
      mRotationStart = ZqAngle<float>::Deg(start);
      mRotationTarget = ZqAngle<float>::Deg(target);
      startAnimation = true;
    } else {
      mAnimating = false;
      mRotation = ZqAngle<float>::Deg(target);
    }
  }
  OpenGlView* view = mView;
  if (startAnimation && view != nullptr) {
    view->SetAnimationEnabled(true);
    view->SetFrameRate(kRotationAnimationFrameRate);
  }
  MarkDirtyAndRedraw(redraw);
  panZoomChangedSignal();
}

void CameraView::AdvanceRotationAnimation() {
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mRotationMutex);
    if (!mAnimating) {
      return;
    }
    // The factor makes x reach 1 after 250 ms; 125 ms gives 0.5.
    const double x = static_cast<double>((ZqTimestamp::Now() - mAnimationStart).GetNanoSeconds()) * 4e-9;
    if (x >= 1.0) {
      // Set exactly, because the curve below ends near 1.0004 and not at 1.
      mRotation = mRotationTarget;
      mAnimating = false;
      finished = true;
    } else {
      // Eases in from 0, passes the target by 4 percent at x of about 0.89, then swings back. At x
      // = 0.5 it has covered about 62 percent of the turn.
      const float t = 0.52f - 0.52f * std::cos(1.125f * static_cast<float>(M_PI) * static_cast<float>(x));
      mRotation = mRotationStart + (mRotationTarget - mRotationStart) * t;
    }
  }
  mVideoQuadDirty = true;
  if (OpenGlView* view = mView; finished && view != nullptr) {
    view->SetAnimationEnabled(false);
  }
}

// During an animation this returns the angle being turned to, so a layout saved halfway holds the
// final angle. GetCurrentRotation gives the angle now drawn.
ZqAngle<float> CameraView::GetViewRotation() const {
  std::lock_guard<std::mutex> lock(mRotationMutex);
  return mAnimating ? mRotationTarget : mRotation;
}

ZqAngle<float> CameraView::GetCurrentRotation() const {
  std::lock_guard<std::mutex> lock(mRotationMutex);
  return mRotation;
}

bool CameraView::IsRotationAnimating() const {
  std::lock_guard<std::mutex> lock(mRotationMutex);
  return mAnimating;
}

void CameraView::SetAutomaticRotationEnabled(bool enabled) {
  // The wish is stored even where no sensor allows it, but then the picture is not turned.
  const bool previous = mAutomaticRotationEnabled.exchange(enabled);
  if (!mAutomaticRotationPossible || previous == enabled) {
    return;
  }
  ZqAngle<float> target;
  if (enabled) {
    // The lock covers only the copy, because SetViewRotation takes the same mutex. The angle is
    // the latest from the sensor, recorded even while automatic rotation is off.
    std::lock_guard<std::mutex> lock(mRotationMutex);
    target = mSensorRotation;
  }
  SetViewRotation(target, true, true);
}

void CameraView::ConnectSensorStream(std::shared_ptr<InputStreamGroup> group) {
  // Each early return leaves mAutomaticRotationPossible false, as ConnectTo set it, so only an
  // array whose sensor has an IMU enables the feature.
  if (!group || group->GetType() != "MicrophoneArray") {
    return;
  }
  const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArraySensor");
  if (!stream) {
    return;
  }
  const std::shared_ptr<const SensorDescription> description = stream->GetSensorDescription();
  if (!description || !description->IsImuAvailable()) {
    return;
  }
  mAutomaticRotationPossible = true;
  // Shared so that copies of the callback use one calculator, which carries its state from block
  // to block.
  auto consumer = std::make_shared<SensorConsumer>(SensorConsumer{
      SensorStreamOrientationCalculator(description, ZqAngle<double>::Deg(0.5), ZqTimeInterval(5'000'000), 10), this});
  stream->Subscribe(
      "G-sensor control " + mSubscriptionSuffix,
      [consumer](std::shared_ptr<StreamDataBlock> block) {
        if (const std::optional<ZqOrientation<double>> orientation =
                consumer->calculator.UpdateAndReturnOrientation(std::move(block))) {
          consumer->view->ApplySensorOrientation(*orientation);
        }
      },
      BlockInputStream::Lossy);
  mSensorStream = stream;
}

void CameraView::ApplySensorOrientation(const ZqOrientation<double>& orientation) {
  // The sign is reversed so that the picture turns against the camera: a roll of 5 degrees gives
  // -5.
  const ZqAngle<float> rotation = ZqAngle<float>::Rad(static_cast<float>(-orientation.GetRoll().Rad()));
  {
    std::lock_guard<std::mutex> lock(mRotationMutex);
    mSensorRotation = rotation;
  }
  if (!mAutomaticRotationEnabled) {
    return;
  }
  // Pointing almost straight up or down, the camera has no meaningful roll, so the picture is held
  // at 0. A tilt of 80 or -80 degrees takes this branch.
  if (std::fabs(orientation.GetTilt().Deg()) > kTiltLimitDegrees) {
    SetViewRotation(ZqAngle<float>::Deg(0.0f), false, false);
  } else {
    SetViewRotation(rotation, false, false);
  }
}

void CameraView::DisconnectSensorStream() {
  // If the stream is already gone there is nothing to unsubscribe. The name must match the one
  // used in ConnectSensorStream.
  if (const std::shared_ptr<BlockInputStream> stream = mSensorStream.lock()) {
    stream->UnSubscribe("G-sensor control " + mSubscriptionSuffix);
  }
  mSensorStream.reset();
}

// Input.

bool CameraView::HandleMousePressed(MouseButton button, int x, int y) {
  OpenGlView* view = mView;
  if (button == RightButton && view != nullptr) {
    mPanZoom.MoveStart(
        ZqPanZoom::GetPointInViewCoordinates(ZqPoint2<int>(x, y), static_cast<float>(view->GetViewWidth()), -1.0f));
  }
  if (view != nullptr) {
    view->RequestRedraw();
  }
  return true;
}

bool CameraView::HandleMouseReleased(MouseButton, int, int) {
  mViewChangedSignal(false);
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
  return true;
}

bool CameraView::HandleMouseDragged(MouseButton button, int x, int y, int, int) {
  OpenGlView* view = mView;
  // Only the right button pans. MoveTo continues from the point given to MoveStart at the press;
  // other buttons are still reported as handled.
  if (button == RightButton && view != nullptr) {
    mPanZoom.MoveTo(
        ZqPanZoom::GetPointInViewCoordinates(ZqPoint2<int>(x, y), static_cast<float>(view->GetViewWidth()), -1.0f));
    MarkDirtyAndRedraw(true);
    panZoomChangedSignal();
  }
  return true;
}

bool CameraView::HandleMouseScroll(MouseScrollDirection direction, int x, int y) {
  float zoom = mPanZoom.GetZoom();
  if (direction == ScrollUp) {
    zoom += kZoomStep;
  } else if (direction == ScrollDown) {
    zoom -= kZoomStep;
  }
  ZoomTo(ClampedZoom(zoom), ZqPoint2<int>(x, y));
  return true;
}

bool CameraView::HandleZoomToPoint(int x, int y, float magnification) {
  // The magnification is added, not multiplied: 2.0 and 0.5 give 2.5, then limited to the allowed
  // range.
  ZoomTo(ClampedZoom(mPanZoom.GetZoom() + magnification), ZqPoint2<int>(x, y));
  return true;
}

bool CameraView::HandlePanning(float deltaX, float deltaY) {
  mPanZoom.SetPan(mPanZoom.GetPan() + ZqPoint2<float>(kPanFactor * deltaX, kPanFactor * deltaY));
  MarkDirtyAndRedraw(true);
  panZoomChangedSignal();
  mViewChangedSignal(false);
  return true;
}

// Video settings.

void CameraView::SetImageFreeze(bool freeze) {
  mImageFreeze = freeze;
  mImagePlane->SetImageFreeze(freeze);
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

void CameraView::SetGrayscale(bool grayscale) {
  mGrayscale = grayscale;
  mImagePlane->SetGrayscale(grayscale);
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

void CameraView::HeightUpdated(double distance) {
  mDistance = distance;
  mVideoQuadDirty = true;
  UpdateFrameDelay();
}

void CameraView::SetShouldCalculateFrameDelay(bool calculate) {
  if (calculate == mCalculateFrameDelay) {
    return;
  }
  mCalculateFrameDelay = calculate;
  UpdateFrameDelay();
}

void CameraView::DistributeDelay() { UpdateFrameDelay(); }

void CameraView::UpdateFrameDelay() {
  // Delays the picture by the time sound needs for the distance, so that the two match: 10 m gives
  // about 0.029 s. With the calculation off the delay is 0.
  mImagePlane->SetFrameDelay(mCalculateFrameDelay ? mDistance * kSecondsPerMetre : 0.0);
}

void CameraView::SetLimitationPolygon(ZqPolygon<ZqPoint3<float>> polygon) {
  {
    // Released before the image plane is told, so code reached from there can call
    // GetLimitationPolygon, which takes the same mutex.
    std::lock_guard<std::mutex> lock(mPolygonMutex);
    mLimitationPolygon = std::move(polygon);
  }
  mImagePlane->LimitationPolygonChanged();
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

ZqPolygon<ZqPoint3<float>> CameraView::GetLimitationPolygon() const {
  std::lock_guard<std::mutex> lock(mPolygonMutex);
  return mLimitationPolygon;
}

void CameraView::AddVideoQuadObserver(VideoQuadObserver& observer) {
  std::lock_guard<std::mutex> lock(mVideoQuadObserverMutex);
  // Observers are not owned and have to be removed before they are destroyed. Adding one twice
  // makes it notified twice, and a single removal drops both entries.
  mVideoQuadObservers.push_back(&observer);
}

void CameraView::RemoveVideoQuadObserver(VideoQuadObserver& observer) {
  std::lock_guard<std::mutex> lock(mVideoQuadObserverMutex);
  mVideoQuadObservers.remove(&observer);
}

// Layout state.

std::shared_ptr<ZqVideoLayoutState> CameraView::GetState() const {
  ZqVideoLayoutState::VideoSource source;
  source.uniqueIdentifier = mUniqueIdentifier;
  source.streamGroupIndex = mSelectedStream.groupIndex;
  source.streamIndex = mSelectedStream.streamIndex;
  source.pan = mPanZoom.GetPan();
  source.zoom = mPanZoom.GetZoom();
  source.rotation = GetViewRotation();
  source.autorotate = mAutomaticRotationEnabled;
  source.grayScale = mGrayscale;
  source.videoProjectionPresentation = 0;
  return std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                              std::vector<ZqVideoLayoutState::VideoSource>{source});
}

void CameraView::SetState(std::shared_ptr<const ZqVideoLayoutState> state) {
  // A missing or empty state leaves the view as it is; from a layout with several sources only the
  // first is used.
  if (!state || state->GetVideoSources().empty()) {
    return;
  }
  const ZqVideoLayoutState::VideoSource source = state->GetVideoSources().front();
  SetGrayscale(source.grayScale);
  SetZoom(source.zoom);
  SetPan(source.pan);
  SetAutomaticRotationEnabled(source.autorotate);
  SelectCameraIndex(ConvertStreamIdentiferToCameraIndex(StreamIdentifier{source.streamGroupIndex, source.streamIndex}));
  // With automatic rotation the sensor decides the angle, so the stored one is applied only when
  // that is off or the image plane reports manual push.
  if (!source.autorotate || mImagePlane->ManualPushEnabled()) {
    SetViewRotation(source.rotation, false, false);
  }
}

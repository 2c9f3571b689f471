#pragma once

#include <core/stream/block/StreamIdentifier.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/ZqGlMatrix4.h>
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPanZoom.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqPolygon.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class BlockInputStream;
class CameraLens;
class CameraViewLayer;
class InputStreamGroup;
class OpenGlView;
class ZqVideoLayoutState;
template <typename T>
class ZqOrientation;

// The main content of every surface that shows the acoustic camera picture: the selected camera
// of a video stream group drawn through its lens under a perspective projection that follows the
// lens (the room projection), with the user's pan, zoom and rotation. It keeps a registry of its
// layers by id (they are pushed onto the surface separately and drawn after it), computes the
// quad in camera space that the visible picture covers (the video quad) for the image plane and
// its observers, offers converters between view pixels and camera space, rotates the picture
// from the array's inertial sensor when asked, delays the video by the sound's travel time, and
// saves and restores its layout as a ZqVideoLayoutState.
//
// Threads: the GL operations, the converters, pan, zoom, the layer registry and the settings run
// on the thread that drives the surface. The image plane calls VideoFrameUpdated and LensUpdated
// from its threads; the sensor consumer sets the rotation on the sensor stream's delivery thread
// (the rotation is guarded), where panZoomChangedSignal and stateChangedSignal then fire.
class CameraView : public OpenGlContent, public CameraImagePlane::FrameUpdateListener {
 public:
  class VideoQuadObserver {
   public:
    virtual ~VideoQuadObserver() = default;
    virtual void VideoQuadUpdated(ZqQuad3<float> quad) = 0;
  };

  // View pixels to camera space, with the matrices and viewport current when it was built.
  class ViewToCameraCoordinateConverter {
   public:
    explicit ViewToCameraCoordinateConverter(const ZqPlane3<float>& plane);
    // The plane through (0, 0, distance) facing the camera.
    explicit ViewToCameraCoordinateConverter(float distance);
    void LoadMatrices();
    // Where the ray from the camera through the pixel meets the plane; flipY turns top-down
    // pointer rows into GL's bottom-up ones. Throws std::runtime_error
    // "CameraView::ViewToCameraCoordinateConverter::UnprojectViewPoint() gluUnProject failed"
    // for singular matrices.
    ZqPoint3<float> UnprojectViewPoint(ZqPoint2<float> point, bool flipY) const;
    const ZqPlane3<float>& GetPlane() const { return mPlane; }
    float GetViewPortX() const { return static_cast<float>(mViewport.x); }
    float GetViewPortY() const { return static_cast<float>(mViewport.y); }
    float GetViewPortWidth() const { return static_cast<float>(mViewport.width); }
    float GetViewPortHeight() const { return static_cast<float>(mViewport.height); }
    ZqPoint2<float> GetViewPortTopLeft() const;
    ZqPoint2<float> GetViewPortTopRight() const;
    ZqPoint2<float> GetViewPortBottomRight() const;
    ZqPoint2<float> GetViewPortBottomLeft() const;

   private:
    ZqPlane3<float> mPlane;
    ZqGlMatrix4 mModelview;
    ZqGlMatrix4 mProjection;
    ZqGlViewport mViewport;
  };

  // Camera space to view pixels (bottom-left origin).
  class CameraToViewCoordinateConverter {
   public:
    CameraToViewCoordinateConverter() = default;
    void LoadMatrices();
    ZqPoint2<float> ProjectCameraPointToView(ZqPoint3<float> point) const;

   private:
    ZqGlViewport mViewport;
    ZqGlMatrix4 mModelview;
    ZqGlMatrix4 mProjection;
  };

  // The room projection's frustum at the near plane, before pan and zoom.
  struct Frustum {
    float left = -1.0f;
    float right = 1.0f;
    float bottom = -1.0f;
    float top = 1.0f;
  };

  static constexpr float kMinZoom = 0.5f;
  static constexpr float kMaxZoom = 10.0f;
  static constexpr float kZoomStep = 0.04f;
  static constexpr float kNearPlane = 0.01f;
  static constexpr float kFarPlane = 500.0f;

  CameraView();
  // Disconnects the sensor stream. A view still attached logs "CameraView::~CameraView() GLDestroy
  // has not been called" and makes no GL call.
  ~CameraView() override;
  CameraView(const CameraView&) = delete;
  CameraView& operator=(const CameraView&) = delete;

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  void GLViewVisibilityChanged(bool visible) override { mVisible = visible; }
  // 4:3: (width, 0.75 width) when that fits, else (1.3333334 height, height).
  ZqSize2<float> GetPreferredSize(ZqSize2<float> available) override;
  bool HandleMousePressed(MouseButton button, int x, int y) override;
  bool HandleMouseReleased(MouseButton button, int x, int y) override;
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override;
  bool HandleMouseScroll(MouseScrollDirection direction, int x, int y) override;
  bool HandleZoomToPoint(int x, int y, float magnification) override;
  bool HandlePanning(float deltaX, float deltaY) override;

  virtual void RegistrerLayer(CameraViewLayer& layer, std::string id);
  virtual void DeleteLayer(std::string id);
  // Throws std::range_error "CameraView::GetLayer() could not find layer: " and the id.
  virtual CameraViewLayer* GetLayer(std::string id);
  void VideoFrameUpdated() override;
  void LensUpdated() override;
  // Clears the plane's video, resets every registered layer (id order), pan, zoom and rotation.
  virtual void ResetUI();

  // Shows the camera of the group at the selected index (0 when the group has fewer), follows
  // its array's inertial sensor when there is one, and resets pan, zoom and automatic rotation.
  // A null group keeps the last picture.
  void ConnectTo(std::shared_ptr<InputStreamGroup> group, std::string uniqueIdentifier);
  void SelectCameraIndex(size_t index);
  void SelectNextCamera();
  size_t GetSelectedCameraIndex() const { return mSelectedCameraIndex; }
  size_t GetCameraCount() const { return mCameraCount; }
  bool MultiCameraSupport() const { return mCameraCount > 1; }
  StreamIdentifier GetSelectedCameraStreamIdentifier() const;
  size_t ConvertStreamIdentiferToCameraIndex(StreamIdentifier stream) const;
  std::shared_ptr<CameraImagePlane> GetPrimaryCameraImagePlane() const { return mImagePlane; }
  std::shared_ptr<const CameraLens> GetCameraLens() const;

  float GetZoom() const { return mPanZoom.GetZoom(); }
  ZqPoint2<float> GetPan() const { return mPanZoom.GetPan(); }
  float GetMinZoom() const { return kMinZoom; }
  float GetMaxZoom() const { return kMaxZoom; }
  void SetZoom(float zoom);
  void SetPan(ZqPoint2<float> pan);
  // Zooms about the pointer (no clamping).
  void ZoomTo(float zoom, ZqPoint2<int> viewPoint);
  void UpdatedPanZoom(bool redraw);
  void ResetPanZoomRotation();
  // What the view's reset and home controls do: ResetPanZoomRotation, and a rotation set by hand
  // turned back upright too (animated), so that the view is as a new source shows it.
  void ResetViewLayout();
  // Turns to the angle the shortest way, animated over 0.25 s at 60 frames per second or at
  // once; refused while an animation runs and when within 0.01 rad of the current rotation.
  void SetViewRotation(const ZqAngle<float>& angle, bool animate, bool redraw);
  // The animation's target while it runs, else the current rotation.
  ZqAngle<float> GetViewRotation() const;
  // The rotation drawn now.
  ZqAngle<float> GetCurrentRotation() const;
  bool IsRotationAnimating() const;
  void SetAutomaticRotationEnabled(bool enabled);
  bool AutomaticRotationEnabled() const { return mAutomaticRotationEnabled; }
  bool AutomaticRotationPossible() const { return mAutomaticRotationPossible; }
  void ConnectSensorStream(std::shared_ptr<InputStreamGroup> group);
  void DisconnectSensorStream();

  // Drawing thread, with the surface's context current.
  void SetRoomProjection();
  void UpdateVideoQuad();
  const ZqQuad3<float>& GetVideoQuad() const { return mVideoQuad; }
  Frustum GetFrustum() const { return mFrustum; }
  // Saves the current matrices and viewport and switches to view pixels (origin bottom-left);
  // the returned converter places camera-space points. PopOrthogonal2dProjection restores.
  CameraToViewCoordinateConverter& PushOrthogonal2dProjection();
  void PopOrthogonal2dProjection();
  ViewToCameraCoordinateConverter GetViewToCameraProjection() const;

  // Takes effect at the next GLInit.
  void SetIdleImage(std::string name) { mIdleImageName = std::move(name); }
  ZqOpenGlTextureBase& GetIdleTexture() { return mIdleTexture; }
  void SetImageFreeze(bool freeze);
  bool GetImageFreeze() const { return mImageFreeze; }
  void SetGrayscale(bool grayscale);
  bool IsGrayscale() const { return mGrayscale; }
  // The target distance in metres: the video is delayed by the sound's travel time to it.
  void HeightUpdated(double distance);
  void SetShouldCalculateFrameDelay(bool calculate);
  bool GetShouldCalculateFrameDelay() const { return mCalculateFrameDelay; }
  void DistributeDelay();
  // Camera space; the picture is darkened outside it from the next frame on.
  void SetLimitationPolygon(ZqPolygon<ZqPoint3<float>> polygon);
  ZqPolygon<ZqPoint3<float>> GetLimitationPolygon() const;
  int GetVideoWidth() const { return 4; }
  int GetVideoHeight() const { return 3; }

  void AddVideoQuadObserver(VideoQuadObserver& observer);
  void RemoveVideoQuadObserver(VideoQuadObserver& observer);
  OpenGlView* GetOpenGlView() const { return mView; }
  ZqSignal<void(bool)>& GetViewChangedSignal() { return mViewChangedSignal; }
  void NotifyViewChanges(bool changed) { mViewChangedSignal(changed); }

  // Layout type 1 with one entry of the selected stream, pan, zoom and rotation.
  std::shared_ptr<ZqVideoLayoutState> GetState() const;
  void SetState(std::shared_ptr<const ZqVideoLayoutState> state);

  ZqSignal<void()> lensUpdatedSignal;
  ZqSignal<void()> panZoomChangedSignal;
  ZqSignal<void(std::string)> stateChangedSignal;

 private:
  struct SensorConsumer;

  void MarkDirtyAndRedraw(bool redraw);
  void AdvanceRotationAnimation();
  void ApplySensorOrientation(const ZqOrientation<double>& orientation);
  void UpdateFrameDelay();
  std::shared_ptr<InputStreamGroup> LockedGroup() const { return mStreamGroup.lock(); }

  std::string mIdleImageName;
  ZqOpenGlRectangularTexture mIdleTexture;
  std::atomic<bool> mGrayscale{false};
  CameraToViewCoordinateConverter mSavedProjection;
  ZqQuad3<float> mVideoQuad;
  std::shared_ptr<CameraImagePlane> mImagePlane;
  const ZqPlane3<float> mRoomPlane{{0.0f, 0.0f, 0.7f}, {0.0f, 0.0f, -1.0f}};
  std::list<VideoQuadObserver*> mVideoQuadObservers;
  std::mutex mVideoQuadObserverMutex;
  std::map<std::string, CameraViewLayer*> mLayers;
  ZqSize2<float> mLastViewSize{-1.0f, -1.0f};
  double mDistance = 0.0;
  std::atomic<OpenGlView*> mView{nullptr};
  bool mVisible = false;
  std::atomic<bool> mVideoQuadDirty{true};
  bool mCalculateFrameDelay = true;
  float mAspect = 1.0f;
  ZqPanZoom mPanZoom;
  std::atomic<bool> mAutomaticRotationEnabled{false};
  std::atomic<bool> mAutomaticRotationPossible{false};
  bool mImageFreeze = false;
  std::weak_ptr<BlockInputStream> mSensorStream;
  Frustum mFrustum;
  mutable std::mutex mPolygonMutex;
  ZqPolygon<ZqPoint3<float>> mLimitationPolygon;

  // The rotation, written by the sensor consumer and read by the drawing thread.
  mutable std::mutex mRotationMutex;
  ZqAngle<float> mRotation;
  ZqAngle<float> mRotationTarget;
  ZqAngle<float> mRotationStart;
  bool mAnimating = false;
  ZqTimestamp mAnimationStart;
  ZqAngle<float> mSensorRotation;

  ZqScopedConnection mPanZoomConnection;
  std::string mUniqueIdentifier;
  StreamIdentifier mSelectedStream;
  std::string mSubscriptionSuffix;
  size_t mSelectedCameraIndex = 0;
  size_t mCameraCount = 0;
  std::weak_ptr<InputStreamGroup> mStreamGroup;

  ZqSignal<void(bool)> mViewChangedSignal;
};

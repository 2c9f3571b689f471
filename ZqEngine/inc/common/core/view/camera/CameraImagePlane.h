#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CameraLens;
class CameraView;
class InputStreamGroup;
class RawRgbImage;
class StreamDataBlock;
class VideoDataBlock;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// The picture of one camera inside a camera view. It subscribes to the video streams of a
// stream group, keeps the newest block of the chosen stream, decodes it on its thread "Camera
// processing thread", holds each picture back by the frame delay when one is set (tasks
// "ImagePlaneDelayer" on the Internal pool) and hands it to the drawing thread, which uploads it
// at the next frame and draws it on a finely divided quad whose texture coordinates come from
// the lens, darkened outside the view's limitation polygon. While a lens is known but no picture
// has come, the lens's angular grid is drawn (500 ms after the lens was set); while nothing is
// connected, a black picture. Exporters push pictures themselves (manual push).
//
// Owned by a std::shared_ptr before a lens is set (lens changes take a weak reference).
//
// Threads and locks: DataReady runs on the streams' delivery threads and only tries the pending
// lock, so a stream never waits for decoding; the drawing operations (GLInit, GLDraw, GLDestroy,
// GLViewSizeUpdated, UpdateVideoQuadVBO, GetAlphaForPoint) run on the view's drawing thread with
// its context current; the rest on controlling threads. Lock order: stream lock, then the frame,
// listener or (tried) pending lock; pending lock, then the listener lock. The lens has a lock of
// its own that is held only to copy the pointer, under any of the others. Listener callbacks run with the listener lock
// held on the thread that handed over the picture or changed the lens.
class CameraImagePlane : public BlockInputStream::StreamBlockConsumer,
                         public std::enable_shared_from_this<CameraImagePlane> {
 public:
  class FrameUpdateListener {
   public:
    virtual ~FrameUpdateListener() = default;
    virtual void VideoFrameUpdated() = 0;
    virtual void LensUpdated() = 0;
  };

  using FrameTap = void(std::shared_ptr<const RawRgbImage>, std::shared_ptr<const CameraLens>);

  // Starts the processing thread; nothing is connected.
  explicit CameraImagePlane(CameraView* view);
  // Stops taking lens tasks, disconnects, stops the thread and waits for the delayed hand-overs.
  // Logs "CameraImagePlane::~CameraImagePlane() WARNING GLDestroy() has not been called,
  // resources might have been leaked" when GLDestroy is missing; makes no GL call.
  ~CameraImagePlane() override;
  CameraImagePlane(const CameraImagePlane&) = delete;
  CameraImagePlane& operator=(const CameraImagePlane&) = delete;

  // Subscribes to every video stream of the group (the others only fill the block cache, so a
  // switch shows their last picture at once) and shows `stream`. Nothing happens when the group
  // and stream are those in use. A group without that stream gets a rectilinear lens; a null
  // group disconnects and keeps the last picture shown.
  void Connect(std::shared_ptr<InputStreamGroup> group, StreamIdentifier stream);
  void Disconnect();
  // Disconnects and forgets the picture waiting for upload, the texture and the lens grid.
  void ClearVideo();
  // Connected, or manual push, or a lens is set.
  bool IsConnected() const;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  // The picture becomes the next to upload (replacing one not yet uploaded); the listeners are
  // told. Any thread; also the entry of manual push.
  void GiveFrameForDrawing(std::shared_ptr<const RawRgbImage> picture);
  // Nothing when it is the lens in use. Otherwise the listeners are told and, unless manual
  // push is on, the lens grid is allowed 500 ms later. Throws std::bad_weak_ptr when the plane
  // is not owned by a shared pointer (manual push off).
  void SetCameraLens(std::shared_ptr<const CameraLens> lens);
  std::shared_ptr<const CameraLens> GetCameraLens() const;
  // Every decoded picture with the lens in force, on the processing thread while the pending
  // lock is held (a slow callback makes the plane drop blocks).
  ZqScopedConnection ConnectToVideoFrameTap(std::function<FrameTap> callback);

  // Clears the lens: the caller sets its own afterwards.
  void SetManualPushEnabled(bool enabled);
  bool ManualPushEnabled() const;
  void SetExporting(bool exporting) { mExporting = exporting; }
  // A frozen plane decodes no block. Thawing drops a block that came while it was frozen, so the
  // first picture after the thaw is that of the next block.
  void SetImageFreeze(bool freeze);
  void SetIsHidden(bool hidden) { mHidden = hidden; }
  bool IsHidden() const { return mHidden; }
  // Seconds each picture is held back; 0 for none.
  void SetFrameDelay(double seconds) { mFrameDelay = seconds; }
  double GetFrameDelay() const { return mFrameDelay; }
  void SetImageQuad(ZqQuad3<float> quad);
  ZqQuad3<float> GetImageQuad() const;
  // The view's limitation polygon changed: the next frame shows the new one.
  void LimitationPolygonChanged();
  // The shown picture is uploaded again at the next frame, in grey or in colour.
  void SetGrayscale(bool grayscale);
  // Width over height of the last upload; 1 before.
  float GetVideoAspect() const { return mVideoAspect; }
  void GLViewSizeUpdated(ZqSize2<float> size);

  void AddFrameUpdateListener(FrameUpdateListener& listener);
  void RemoveFrameUpdateListener(FrameUpdateListener& listener);

  // The OpenGL side, on the drawing thread with the context current.
  void GLInit();
  // Uploads a waiting picture and draws it, or the lens grid, or nothing; a plane that was not
  // initialised initialises first. The vertex buffer's errors (texts in the source) and the
  // lens's projection error pass on.
  void GLDraw();
  void GLDestroy();
  // Divides the image quad into 2^level x 2^level quads (the level follows the view size) and
  // writes their vertices with texture coordinates from the lens and brightness from
  // GetAlphaForPoint.
  void UpdateVideoQuadVBO();
  // 1 inside the view's limitation polygon (or without one), else 0.05 over the distance to its
  // boundary in the plane of the point, at least 0 (values above 1 draw as 1).
  float GetAlphaForPoint(ZqPoint3<float> point);
  // The texture coordinate of a camera-space point: from the lens, (x, y) without one.
  ZqPoint2<float> TextureCoordinateForRoom(ZqPoint3<float> point) const;
  // Whether the picture shows the camera-space point: it lies in front of the camera and inside
  // the picture's edges through the lens, at the shape of the last picture uploaded (square
  // before the first). True without a lens. Drawing thread.
  bool ShowsCameraPoint(ZqPoint3<float> point) const;

  int GetQuadCount() const { return mQuadCount; }
  // Whether the texture carries mipmaps for the shown picture (made only while it is minified).
  bool HasMipmaps() const { return mMipmapsValid; }
  // Whether the last frame drew the image quad whole: its texture coordinates are affine over
  // the quad and nothing darkens it, so the division would draw the same pixels.
  bool DrawsWholeQuad() const { return mDrawWholeQuad; }
  // Whether the last frame drew the picture without blending: it is opaque, drawn whole and not
  // minified, and its filter stays inside it at every pixel, so the blend with the transparent
  // border would draw the same pixels, to the rounding of the filter. Allowed unless switched off
  // (to compare the two).
  bool DrawsOpaque() const { return mDrawOpaque; }
  // Where the filter stays inside the picture only away from the view's edges: the width in
  // pixels of the ring along them that the last frame blended, the inside drawn without
  // blending; 0 when the frame drew the picture all opaque or all blended.
  int BlendedRingWidth() const { return mBlendedRing; }
  void SetOpaqueDrawingAllowed(bool allowed) { mOpaqueAllowed = allowed; }
  bool HasTexture() const { return mHasTexture; }
  bool IsLensGridReady() const { return mLensGridReady; }

 private:
  void Init();
  void RunThread();
  // Drawing thread.
  void UploadPicture(const RawRgbImage& picture);
  void StoreLens(std::shared_ptr<const CameraLens> lens);
  bool TextureCoordinatesAreAffine(const ZqQuad3<float>& quad) const;
  // Whether the whole quad, drawn with the current matrices and viewport, samples the texture at
  // least half a texel inside its edges at every pixel centre it may cover at least `inset`
  // pixels inside the viewport: the bilinear filter then never reaches the border there.
  bool WholeQuadStaysInsideTexture(int inset = 0) const;
  void DrawLensGrid();

  std::atomic<float> mViewWidth{0.0f};
  std::atomic<float> mViewHeight{0.0f};

  std::mutex mFrameMutex;
  std::shared_ptr<const RawRgbImage> mLatestFrame;
  std::shared_ptr<const RawRgbImage> mShownFrame;
  ZqSignal<FrameTap> mVideoFrameTap;

  int mQuadCount = 0;
  // Quads the buffer object has storage for; 0 for a buffer made by the last GLInit.
  int mBufferQuads = 0;
  uint32_t mVertexBuffer = 0;
  std::atomic<bool> mQuadDirty{true};
  std::atomic<bool> mPolygonChanged{false};
  uint32_t mTexture = 0;
  float mWidthScale = 1.0f;
  float mTextureAspect = 1.0f;
  // The texture's storage as last specified (width, height, grey), kept so that a picture of the
  // same shape is written into it instead of a new one (0 width: none).
  int mTextureWidth = 0;
  int mTextureHeight = 0;
  bool mTextureGrey = false;
  // Whether every texel is opaque (a picture without alpha, or grey).
  bool mTextureOpaque = false;
  // Texels per view pixel across the visible picture, from the last vertex buffer; above 1 the
  // picture is minified and needs its mipmaps.
  float mTexelsPerPixel = 1.0f;
  bool mMipmapsValid = false;
  // The whole image quad as one quad, drawn instead of the divided one when both give the same
  // pixels (see UpdateVideoQuadVBO).
  uint32_t mWholeQuadBuffer = 0;
  bool mDrawWholeQuad = false;
  ZqQuad3<float> mWholeQuad;
  bool mDrawOpaque = false;
  int mBlendedRing = 0;
  bool mOpaqueAllowed = true;
  std::atomic<float> mVideoAspect{1.0f};

  mutable std::recursive_mutex mStreamMutex;
  std::shared_ptr<InputStreamGroup> mStreamGroup;
  // Guards the lens pointer alone (a leaf lock, held only to copy it).
  mutable std::mutex mLensMutex;
  std::shared_ptr<const CameraLens> mCameraLens;
  std::atomic<bool> mManualPush{false};
  std::atomic<bool> mConnected{false};

  mutable std::mutex mImageQuadMutex;
  ZqQuad3<float> mImageQuad;
  float mCachedDepth = 0.0f;
  std::vector<ZqPoint2<float>> mProjectedPolygon;

  std::atomic<bool> mGlInitialised{false};
  std::atomic<bool> mGrayscale{false};
  std::atomic<bool> mImageFreeze{false};
  std::atomic<bool> mHasTexture{false};

  std::list<FrameUpdateListener*> mListeners;
  std::mutex mListenerMutex;

  std::unique_ptr<ZqThread> mProcessingThread;
  std::atomic<bool> mRunning{false};
  ZqWaitCondition mWakeUp;
  // A block became pending since the processing thread last looked; under the wake-up's mutex.
  bool mWakePending = false;

  std::mutex mPendingMutex;
  std::shared_ptr<StreamDataBlock> mPendingBlock;
  std::map<StreamIdentifier, std::shared_ptr<VideoDataBlock>> mBlockCache;

  std::atomic<double> mFrameDelay{0.0};
  CameraView* const mView;
  // Delayed hand-overs still waiting on the pool.
  std::mutex mDelayedMutex;
  std::condition_variable mDelayedDone;
  int64_t mDelayedFrames = 0;

  std::atomic<bool> mLensGridReady{false};
  // Ends the lens-grid tasks' wait when the plane goes.
  std::mutex mLensGridMutex;
  std::condition_variable mLensGridCancel;
  bool mLensGridCancelled = false;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mUpdateQueue;

  std::atomic<bool> mExporting{false};
  mutable std::mutex mCurrentStreamMutex;
  StreamIdentifier mCurrentStream;
  std::weak_ptr<BlockInputStream> mConnectedStream;
  std::vector<std::weak_ptr<BlockInputStream>> mOtherVideoStreams;
  std::atomic<bool> mHidden{false};
};

/*
 * Takes video blocks and lenses from the streams of a group and hands the newest picture and lens
 * to the drawing side and to listeners. DataReady stores a block of the current stream and wakes
 * the processing thread, RunThread gets the picture out and passes it on, after a delay if one is
 * set, and GiveFrameForDrawing publishes it in mLatestFrame. Connect and Disconnect change the
 * stream under the recursive mStreamMutex, while smaller mutexes guard the pending block, the
 * frame, the lens and the listeners.
 */
#include <core/view/camera/CameraImagePlane.h>

#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

namespace {

constexpr auto kLensGridDelay = std::chrono::milliseconds(500);

ZqSharedThreadPool& InternalPool() { return ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType(0)); }

}  // namespace

CameraImagePlane::CameraImagePlane(CameraView* view) : mView(view) {
  mProcessingThread =
      std::make_unique<ZqThread>([this] { RunThread(); }, "Camera processing thread", ZqThreadPoolType(0));
  Init();
  // Set before the start, because RunThread leaves its loop at once if mRunning is still false;
  // Init has by then set the state the thread reads.
  mRunning = true;
  mProcessingThread->Start();
}

void CameraImagePlane::Init() {
  mUpdateQueue = InternalPool().CreateQueue("UpdateVideoView", 1);
  mGlInitialised = false;
  mGrayscale = false;
  mImageFreeze = false;
  mHasTexture = false;
  mVideoAspect = 1.0f;
  mFrameDelay = 0.0;
  mQuadCount = 0;
  mVertexBuffer = 0;
  mManualPush = false;
  mConnected = false;
  mLensGridReady = false;
  mCachedDepth = 0.0f;
  mExporting = false;
  mHidden = false;
  SetImageQuad(ZqQuad3<float>({-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}));
}

CameraImagePlane::~CameraImagePlane() {
  {
    // Lens tasks wait on this condition for up to half a second; cancelling lets them return at
    // once before the queue is dropped.
    std::lock_guard<std::mutex> lock(mLensGridMutex);
    mLensGridCancelled = true;
  }
  mLensGridCancel.notify_all();
  mUpdateQueue.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(mStreamMutex);
    if (mStreamGroup) {
      Disconnect();
    }
  }
  {
    std::unique_lock<std::mutex> lock(mWakeUp.GetMutex());
    // Changed under the wake-up mutex, so the thread cannot test mRunning and then fall asleep
    // after the broadcast has passed.
    mRunning = false;
    mWakeUp.Broadcast(lock);
  }
  mProcessingThread->Join();
  {
    // After the join no new delayed frame can be started, so the count can just fall. Those tasks
    // use this plane and must finish before its members go.
    std::unique_lock<std::mutex> lock(mDelayedMutex);
    mDelayedDone.wait(lock, [this] { return mDelayedFrames == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mFrameMutex);
    mLatestFrame.reset();
  }
  if (mGlInitialised) {
    ZqPrintError(
        "CameraImagePlane::~CameraImagePlane() WARNING GLDestroy() has not been called, resources might have been "
        "leaked");
  }
}

void CameraImagePlane::DataReady(std::shared_ptr<StreamDataBlock> block) {
  const std::shared_ptr<VideoDataBlock> video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
  // Tries the lock so that the delivering stream does not wait: a block that arrives while the
  // lock is held is dropped.
  std::unique_lock<std::mutex> pending(mPendingMutex, std::try_to_lock);
  if (!pending.owns_lock()) {
    return;
  }
  // Blocks of the streams not shown are kept as well, one per stream, so that Connect can show a
  // picture at once after a switch.
  mBlockCache[block->GetStreamIdentifier()] = video;
  StreamIdentifier current;
  {
    std::lock_guard<std::mutex> lock(mCurrentStreamMutex);
    current = mCurrentStream;
  }
  if (block->GetStreamIdentifier() == current) {
    SetCameraLens(video->GetCameraLens());
    // Overwrites a block not yet processed, so the thread works on the newest one.
    mPendingBlock = block;
    std::unique_lock<std::mutex> wake(mWakeUp.GetMutex());
    mWakePending = true;
    mWakeUp.Signal(wake);
  }
}

void CameraImagePlane::SetImageFreeze(bool freeze) {
  // Blocks go on arriving during a freeze; the last of them is dropped here, so that a picture
  // from the frozen time does not appear after the release.
  if (!freeze) {
    std::lock_guard<std::mutex> pending(mPendingMutex);
    mPendingBlock.reset();
  }
  mImageFreeze = freeze;
}

void CameraImagePlane::RunThread() {
  while (mRunning) {
    {
      std::unique_lock<std::mutex> wake(mWakeUp.GetMutex());
      // The flag covers spurious wake-ups and a signal that came while the thread was busy and not
      // waiting.
      while (!mWakePending && mRunning) {
        mWakeUp.Wait(wake);
      }
      mWakePending = false;
    }
    if (!mRunning) {
      break;
    }
    if (mImageFreeze) {
      continue;
    }
    try {
      std::shared_ptr<const RawRgbImage> picture;
      {
        std::lock_guard<std::mutex> pending(mPendingMutex);
        if (!mPendingBlock) {
          continue;
        }
        const std::shared_ptr<VideoDataBlock> video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(mPendingBlock);
        picture = video->GetDataAs<RawRgbImage>();
        if (picture) {
          // Runs with mPendingMutex held, so blocks that arrive while a tap callback is busy are
          // dropped by DataReady.
          mVideoFrameTap(picture, GetCameraLens());
        }
      }
      if (!picture) {
        continue;
      }
      const double delay = mFrameDelay;
      if (delay > 0.0) {
        {
          std::lock_guard<std::mutex> lock(mDelayedMutex);
          // Counted before the task is handed over, so the destructor also waits for frames whose
          // task has not started yet.
          ++mDelayedFrames;
        }
        // Fixed now, so time spent waiting for a pool thread counts towards the delay; 0.5 seconds
        // becomes 500,000,000 nanoseconds.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(delay * 1e9)));
        InternalPool().RunFunction(
            [this, picture, deadline] {
              std::this_thread::sleep_until(deadline);
              GiveFrameForDrawing(picture);
              // Notified under the lock: the destructor, which waits for the count, cannot go on
              // (and destroy the condition) before this task has let go of the plane.
              std::lock_guard<std::mutex> lock(mDelayedMutex);
              --mDelayedFrames;
              mDelayedDone.notify_all();
            },
            "ImagePlaneDelayer");
      } else {
        GiveFrameForDrawing(picture);
      }
    } catch (const std::exception& error) {
      // A failure costs one frame; the thread goes on with the next block.
      ZqPrintError("CameraImagePlane::RunThread() got exception %s", error.what());
    }
  }
}

void CameraImagePlane::GiveFrameForDrawing(std::shared_ptr<const RawRgbImage> picture) {
  {
    std::lock_guard<std::mutex> lock(mFrameMutex);
    mLatestFrame = std::move(picture);
  }
  // Listeners are called with mListenerMutex held and must not add or remove a listener from the
  // callback, which would lock it twice.
  std::lock_guard<std::mutex> lock(mListenerMutex);
  for (FrameUpdateListener* listener : mListeners) {
    listener->VideoFrameUpdated();
  }
}

void CameraImagePlane::SetCameraLens(std::shared_ptr<const CameraLens> lens) {
  {
    std::lock_guard<std::mutex> lock(mLensMutex);
    // Pointers are compared, so another lens object with equal contents counts as a change.
    if (lens == mCameraLens) {
      return;
    }
    mCameraLens = lens;
  }
  if (!mManualPush) {
    // Needs the plane to be owned by a shared_ptr. The task holds a weak pointer, so a queued lens
    // change does not keep the plane alive.
    const std::weak_ptr<CameraImagePlane> weak = weak_from_this();
    if (weak.expired()) {
      throw std::bad_weak_ptr();
    }
    if (mUpdateQueue) {
      mUpdateQueue->EmplaceWork([this, weak] {
        {
          std::unique_lock<std::mutex> lock(mLensGridMutex);
          if (mLensGridCancel.wait_for(lock, kLensGridDelay, [this] { return mLensGridCancelled; })) {
            return;
          }
        }
        if (const std::shared_ptr<CameraImagePlane> plane = weak.lock()) {
          mLensGridReady = true;
          // GLDestroy takes the lock too: once it has run, the surface may go, and no redraw
          // request reaches it from here.
          std::lock_guard<std::mutex> lock(mLensGridMutex);
          OpenGlView* view = mGlInitialised && mView != nullptr ? mView->GetOpenGlView() : nullptr;
          if (view != nullptr) {
            view->RequestRedraw();
          }
        }
      });
    }
  }
  std::lock_guard<std::mutex> lock(mListenerMutex);
  for (FrameUpdateListener* listener : mListeners) {
    listener->LensUpdated();
  }
}

std::shared_ptr<const CameraLens> CameraImagePlane::GetCameraLens() const {
  std::lock_guard<std::mutex> lock(mLensMutex);
  return mCameraLens;
}

// Changes the lens without queueing a task or telling the listeners. Disconnect depends on this
// when the destructor calls it, because weak_from_this has expired by then and SetCameraLens could
// throw.
void CameraImagePlane::StoreLens(std::shared_ptr<const CameraLens> lens) {
  std::lock_guard<std::mutex> lock(mLensMutex);
  mCameraLens = std::move(lens);
}

ZqScopedConnection CameraImagePlane::ConnectToVideoFrameTap(std::function<FrameTap> callback) {
  return ZqScopedConnection::Create(mVideoFrameTap.connect(std::move(callback)));
}

void CameraImagePlane::SetManualPushEnabled(bool enabled) {
  std::lock_guard<std::recursive_mutex> lock(mStreamMutex);
  mManualPush = enabled;
  StoreLens(nullptr);
}

bool CameraImagePlane::ManualPushEnabled() const { return mManualPush; }

bool CameraImagePlane::IsConnected() const { return mConnected || mManualPush || GetCameraLens() != nullptr; }

void CameraImagePlane::SetImageQuad(ZqQuad3<float> quad) {
  {
    std::lock_guard<std::mutex> lock(mImageQuadMutex);
    mImageQuad = quad;
  }
  mQuadDirty = true;
}

ZqQuad3<float> CameraImagePlane::GetImageQuad() const {
  std::lock_guard<std::mutex> lock(mImageQuadMutex);
  return mImageQuad;
}

void CameraImagePlane::LimitationPolygonChanged() {
  mPolygonChanged = true;
  mQuadDirty = true;
}

void CameraImagePlane::SetGrayscale(bool grayscale) {
  mGrayscale = grayscale;
  std::lock_guard<std::mutex> lock(mFrameMutex);
  // Hands the frame on screen over again, so the new mode can show without a new block, also
  // during a freeze.
  mLatestFrame = mShownFrame;
}

void CameraImagePlane::GLViewSizeUpdated(ZqSize2<float> size) {
  mViewWidth = size.width;
  mViewHeight = size.height;
}

void CameraImagePlane::AddFrameUpdateListener(FrameUpdateListener& listener) {
  std::lock_guard<std::mutex> lock(mListenerMutex);
  // The raw pointer is kept, so a listener has to be removed before it is destroyed.
  mListeners.push_back(&listener);
}

void CameraImagePlane::RemoveFrameUpdateListener(FrameUpdateListener& listener) {
  std::lock_guard<std::mutex> lock(mListenerMutex);
  mListeners.remove(&listener);
}

void CameraImagePlane::Connect(std::shared_ptr<InputStreamGroup> group, StreamIdentifier stream) {
  std::lock_guard<std::recursive_mutex> lock(mStreamMutex);
  {
    const std::shared_ptr<BlockInputStream> connected = mConnectedStream.lock();
    // Connecting again to the same group and stream leaves everything as it is, picture and lens
    // included.
    if (group && group == mStreamGroup && connected && connected->GetStreamIdentifier() == stream) {
      return;
    }
  }
  if (mStreamGroup) {
    Disconnect();
  }
  mStreamGroup = group;
  {
    std::lock_guard<std::mutex> current(mCurrentStreamMutex);
    // Set before the cached block goes through DataReady, which compares the block's stream with
    // mCurrentStream.
    mCurrentStream = stream;
  }
  std::shared_ptr<VideoDataBlock> cached;
  {
    std::lock_guard<std::mutex> pending(mPendingMutex);
    const auto found = mBlockCache.find(stream);
    if (found != mBlockCache.end()) {
      cached = found->second;
    }
  }
  // Done after mPendingMutex is released, since DataReady takes it itself.
  if (cached) {
    GiveFrameForDrawing(cached->GetDataAs<RawRgbImage>());
    DataReady(cached);
  }
  if (group) {
    std::shared_ptr<BlockInputStream> chosen;
    for (const std::shared_ptr<BlockInputStream>& candidate : group->GetBlockInputStreams()) {
      if (candidate->GetType() != "VideoStream") {
        continue;
      }
      if (candidate->GetStreamIdentifier() == stream) {
        chosen = candidate;
      } else {
        // The other video streams are consumed too, which is what fills mBlockCache for them.
        candidate->AddConsumer(*this, BlockInputStream::Lossy);
        mOtherVideoStreams.push_back(candidate);
      }
    }
    if (chosen) {
      mConnectedStream = chosen;
      SetCameraLens(chosen->GetCameraLens());
      chosen->AddConsumer(*this, BlockInputStream::Lossy);
    } else {
      SetCameraLens(std::make_shared<const CameraLens>("Rectilinear"));
    }
    mConnected = true;
    mHasTexture = false;
    {
      std::lock_guard<std::mutex> frame(mFrameMutex);
      // Otherwise SetGrayscale could bring back a frame of the stream shown before.
      mShownFrame.reset();
    }
    mQuadDirty = true;
    mPolygonChanged = true;
  } else {
    StoreLens(nullptr);
    mConnected = false;
    StoreLens(std::make_shared<const CameraLens>("Rectilinear"));
    mQuadDirty = true;
  }
}

void CameraImagePlane::Disconnect() {
  std::lock_guard<std::recursive_mutex> lock(mStreamMutex);
  if (mStreamGroup) {
    // Every stream is asked, also after one failed: none may keep the plane as a consumer.
    bool warned = false;
    const auto remove = [&](const std::shared_ptr<BlockInputStream>& stream) {
      try {
        stream->RemoveConsumer(*this);
      } catch (const std::exception&) {
        if (!warned) {
          ZqPrintWarning("Takedown warning, source is probably already down");
          warned = true;
        }
      }
    };
    if (const std::shared_ptr<BlockInputStream> connected = mConnectedStream.lock()) {
      mConnectedStream.reset();
      remove(connected);
    }
    for (const std::weak_ptr<BlockInputStream>& weak : mOtherVideoStreams) {
      if (const std::shared_ptr<BlockInputStream> other = weak.lock()) {
        remove(other);
      }
    }
    mOtherVideoStreams.clear();
  }
  StoreLens(nullptr);
  mStreamGroup.reset();
  mQuadDirty = true;
  mConnected = false;
}

void CameraImagePlane::ClearVideo() {
  // The stream lock before the frame lock, the order GLDraw takes them in.
  std::lock_guard<std::recursive_mutex> stream(mStreamMutex);
  std::lock_guard<std::mutex> frame(mFrameMutex);
  // Called with mFrameMutex held, which is not recursive, so Disconnect must not take it.
  Disconnect();
  mLensGridReady = false;
  mLatestFrame.reset();
  mHasTexture = false;
}

#pragma once

#include <core/scenemodel/ZqScene.h>

#include <functional>
#include <memory>
#include <mutex>

class RawRgbImage;
class SeekableStreamGroupSource;
class StreamDataBlock;
class StreamsSelection;

// One scene of the scenes pane's list: the scene's information (shared with the scene manager)
// and its thumbnail, made from one video frame of the recording in the scene's range, or the
// picture "merrowRecPreview" (an omni-audio recorder's recording) or "no-video" for a recording
// without video. The recording is held weakly.
//
// Threads: made and asked on the main thread; the frame is read on the selection's thread and
// drawn on the shared pool, after which the observer is told, on that thread. A decoded H.264
// frame whose lens's table is built is drawn on the selection's thread, which then tells the
// observer.
class ZQLSceneModel : public std::enable_shared_from_this<ZQLSceneModel> {
 public:
  static constexpr int kThumbnailWidth = 800;
  static constexpr int kThumbnailHeight = 600;
  using ThumbnailObserver = std::function<void(const std::shared_ptr<ZQLSceneModel>&)>;

  ZQLSceneModel(const std::shared_ptr<SeekableStreamGroupSource>& source,
                std::shared_ptr<ZqScene::ZqSceneInformation> information);
  ~ZQLSceneModel();
  ZQLSceneModel(const ZQLSceneModel&) = delete;
  ZQLSceneModel& operator=(const ZQLSceneModel&) = delete;

  const std::shared_ptr<ZqScene::ZqSceneInformation>& cppScene() const { return mInformation; }
  // The full scene is loaded.
  bool isLoaded() const { return mInformation->scene != nullptr; }
  // Loaded and empty: made from a time range and not captured yet.
  bool needsCapturing() const;
  // Empty once the recording is gone.
  std::shared_ptr<SeekableStreamGroupSource> sceneStreamGroupSource() const { return mSource.lock(); }

  // Starts the thumbnail; the observer hears of it once it is there (a placeholder at once,
  // before this returns). Nothing happens when the recording is gone.
  void loadThumbnail(ThumbnailObserver observer);
  // Ends a running read of frames.
  void cancelThumbnailLoading();
  // 800 x 600, 3 bytes per pixel; empty until made.
  std::shared_ptr<const RawRgbImage> thumbNail() const;

 private:
  void frameArrived(const std::shared_ptr<StreamDataBlock>& block);
  void selectionComplete();
  // The picture drawn from `drawn`, which the model then lets go of.
  void finish(std::shared_ptr<const RawRgbImage> picture, const std::shared_ptr<StreamDataBlock>& drawn);

  std::shared_ptr<ZqScene::ZqSceneInformation> mInformation;
  std::weak_ptr<SeekableStreamGroupSource> mSource;
  mutable std::mutex mLock;  // the fields below
  std::shared_ptr<StreamDataBlock> mFrame;
  std::shared_ptr<StreamsSelection> mSelection;
  bool mIsH264 = false;
  bool mDrawing = false;
  std::shared_ptr<const RawRgbImage> mThumbnail;
  ThumbnailObserver mObserver;
};

#include <shell/scenes/ZQLSceneModel.h>

#include <core/projection/NearestNeighbourProjectionConverter.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kVideoStream = "VideoStream";

std::string Text(const ZqKeyValueList& attributes, const char* key) {
  return attributes.HasKey(key) && attributes.Get(key).GetValueType() == ZqValue::ZqValueType::String
             ? attributes.Get(key).GetString()
             : std::string();
}

std::shared_ptr<RawRgbImage> BlankThumbnail() {
  auto picture =
      std::make_shared<RawRgbImage>(RawRgbImage::Size{ZQLSceneModel::kThumbnailWidth, ZQLSceneModel::kThumbnailHeight},
                                    3, ZQLSceneModel::kThumbnailWidth * 3);
  std::memset(picture->Data(), 0, picture->SizeInBytes());
  return picture;
}

// The converter of the last lens drawn through: building its table costs several times the
// decoding of the frame, and every thumbnail of a recording is drawn through the same lens. The
// frame's RGB picture is made in a buffer kept with it, and after the first of a size only where
// the table reads it.
struct ThumbnailProjection {
  std::mutex lock;  // the fields below; one thumbnail is drawn at a time
  std::shared_ptr<const CameraLens> lens;
  std::unique_ptr<NearestNeighbourProjectionConverter> converter;
  std::shared_ptr<RawRgbImage> frame;
  std::vector<uint8_t> band;

  // Never destroyed: a thumbnail job of the shared pool may still draw while the process ends.
  static ThumbnailProjection& Get() {
    static auto* const projection = new ThumbnailProjection;
    return *projection;
  }

  // Under the lock: the frame of the lens and size is drawn without building a table.
  bool Ready(const std::shared_ptr<const CameraLens>& frameLens, const YUVImage& picture) const {
    return converter && (lens == frameLens || (lens && frameLens && lens->AsList() == frameLens->AsList())) && frame &&
           frame->size.width == static_cast<int>(picture.GetWidth()) &&
           frame->size.height == static_cast<int>(picture.GetHeight());
  }

  // Under the lock.
  NearestNeighbourProjectionConverter& For(const std::shared_ptr<const CameraLens>& frameLens) {
    const bool same = converter && (lens == frameLens || (lens && frameLens && lens->AsList() == frameLens->AsList()));
    if (!same) {
      auto made = std::make_unique<NearestNeighbourProjectionConverter>(frameLens);
      made->SetPanAndZoom(0, 0, 1.5f, ZqAngle<float>());
      converter = std::move(made);
      lens = frameLens;
    }
    return *converter;
  }

  // Under the lock: the picture through the lens into the target.
  void Draw(const YUVImage& picture, const std::shared_ptr<const CameraLens>& frameLens,
            const std::shared_ptr<RawRgbImage>& target) {
    NearestNeighbourProjectionConverter& through = For(frameLens);
    const int width = static_cast<int>(picture.GetWidth());
    const int height = static_cast<int>(picture.GetHeight());
    // A table of another frame size reads other pixels: the first frame of a size is made whole.
    std::optional<NearestNeighbourProjectionConverter::SourceRegion> region = through.GetSourceRegion();
    if (!frame || frame->size.width != width || frame->size.height != height) {
      frame.reset();
      frame = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
      region.reset();
    }
    if (region && through.ReadsWholeRows()) {
      DrawInBands(picture, *region, through, *target);
      return;
    }
    if (!region) region = NearestNeighbourProjectionConverter::SourceRegion{0, 0, width, height};
    picture.RenderRgbRegion(*frame, region->column, region->row, region->width, region->height);
    through.ReprojectToRectilinearImage(frame, target);
  }

  // Each destination row from its source row, of which a band of rows at a time is made in a
  // buffer that stays in the cache, from the first column the table reads to its last; a row
  // that reads what the row above it read is a copy of it.
  void DrawInBands(const YUVImage& picture, const NearestNeighbourProjectionConverter::SourceRegion& region,
                   const NearestNeighbourProjectionConverter& through, RawRgbImage& target) {
    // A band of 16 rows of a wide region stays in the first-level cache while its rows are
    // copied out.
    constexpr int kBandRows = 16;
    const int left = region.column & ~1;
    const int bandWidth = region.column + region.width - left;
    const int bottom = region.row + region.height;
    const int rowBytes = bandWidth * 3;
    band.resize(static_cast<size_t>(rowBytes) * kBandRows);
    int bandRow = 0, bandRows = 0;
    const auto targetRowBytes = static_cast<size_t>(target.size.width) * 3;
    for (int row = 0; row < target.size.height; ++row) {
      uint8_t* const out = target.Data() + static_cast<ptrdiff_t>(row) * target.rowStride;
      if (through.RepeatsRowAbove(row)) {
        std::memcpy(out, out - target.rowStride, targetRowBytes);
        continue;
      }
      const int source = through.SourceRowOf(row);
      if (source < bandRow || source >= bandRow + bandRows) {
        bandRow = source & ~1;
        bandRows = std::min(kBandRows, bottom - bandRow);
        picture.RenderRgbRegion(band.data(), rowBytes, left, bandRow, bandWidth, bandRows);
      }
      through.ReprojectRow(row, band.data(), band.data() + static_cast<ptrdiff_t>(rowBytes) * bandRows, bandRow, left,
                           rowBytes, target);
    }
  }
};

// Every byte of it is drawn.
std::shared_ptr<RawRgbImage> NewThumbnail() {
  return std::make_shared<RawRgbImage>(
      RawRgbImage::Size{ZQLSceneModel::kThumbnailWidth, ZQLSceneModel::kThumbnailHeight}, 3,
      ZQLSceneModel::kThumbnailWidth * 3);
}

// The picture of the frame as the camera view shows it at 1.5 times zoom, straight ahead (without
// a lens: the middle of the picture, enlarged as much).
std::shared_ptr<const RawRgbImage> Draw(const std::shared_ptr<StreamDataBlock>& block) {
  const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
  const std::shared_ptr<const YUVImage> picture = video ? video->GetDataAs<YUVImage>() : nullptr;
  if (!picture) return BlankThumbnail();
  auto target = NewThumbnail();
  ThumbnailProjection& projection = ThumbnailProjection::Get();
  const std::lock_guard lock(projection.lock);
  projection.Draw(*picture, video->GetCameraLens(), target);
  return target;
}

// The picture of a decoded frame when its lens's table is built and no other thumbnail is being
// drawn (a draw of a fraction of the decoding); otherwise none.
std::shared_ptr<const RawRgbImage> DrawIfQuick(const std::shared_ptr<StreamDataBlock>& block) {
  const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
  const std::shared_ptr<const YUVImage> picture = video ? video->GetDataAs<YUVImage>() : nullptr;
  if (!picture) return nullptr;
  ThumbnailProjection& projection = ThumbnailProjection::Get();
  const std::unique_lock lock(projection.lock, std::try_to_lock);
  if (!lock.owns_lock() || !projection.Ready(video->GetCameraLens(), *picture)) return nullptr;
  auto target = NewThumbnail();
  projection.Draw(*picture, video->GetCameraLens(), target);
  return target;
}

}  // namespace

ZQLSceneModel::ZQLSceneModel(const std::shared_ptr<SeekableStreamGroupSource>& source,
                             std::shared_ptr<ZqScene::ZqSceneInformation> information)
    : mInformation(std::move(information)), mSource(source) {}

ZQLSceneModel::~ZQLSceneModel() { cancelThumbnailLoading(); }

bool ZQLSceneModel::needsCapturing() const { return isLoaded() && mInformation->scene->IsEmpty(); }

void ZQLSceneModel::loadThumbnail(ThumbnailObserver observer) {
  const auto source = mSource.lock();
  if (!source) return;
  const std::set<StreamIdentifier> videos = source->GetIdentifiersForStreamsOfType(kVideoStream);
  if (videos.empty()) {
    const std::string product = Text(source->GetStreamGroupSourceAttributes(), "ProductID");
    std::shared_ptr<const RawRgbImage> picture;
    try {
      picture = ZqImageUtil::RGBA2RGB(
          ZqImageUtil::DecodeFileToRaw(product == "Merrow" ? "merrowRecPreview" : "no-video", false));
    } catch (const std::exception& error) {
      ZqPrintWarning("ZQLSceneModel: no placeholder picture: %s", error.what());
      picture = BlankThumbnail();
    }
    {
      const std::lock_guard lock(mLock);
      mThumbnail = picture;
    }
    if (observer) observer(shared_from_this());
    return;
  }
  const auto stream = source->GetBlockInputStreamWithIdentifier(*videos.begin());
  const bool h264 = stream && Text(stream->GetBlockInputStreamAttributes(), "VideoFormat") == "H264";
  // A scene stored up to its recording's end may reach past the end the recording gives when
  // opened again: its picture is taken from what the recording holds of it.
  const ZqTimestamp from = std::max(mInformation->sceneStartTime, source->GetStartPosition());
  const ZqTimestamp to = std::min(mInformation->sceneEndTime, source->GetEndPosition());
  auto selection = source->NewSelection(videos, from, to);
  // One frame; of H.264 the first that decodes on its own, within 30 blocks, each handed on as it
  // is read so that the read ends at that frame.
  selection->SetMaxBlockCount(h264 ? 30 : 1);
  if (h264) selection->SetHandsBlocksAsRead();
  {
    const std::lock_guard lock(mLock);
    if (mSelection) mSelection->Cancel();
    mSelection = selection;
    mIsH264 = h264;
    mFrame.reset();
    mDrawing = false;
    mObserver = std::move(observer);
  }
  const std::weak_ptr<ZQLSceneModel> weak = weak_from_this();
  selection->ProcessBlocksAsync(
      [weak](std::shared_ptr<StreamDataBlock> block) {
        if (const auto self = weak.lock()) self->frameArrived(block);
      },
      [weak] {
        if (const auto self = weak.lock()) self->selectionComplete();
      });
}

void ZQLSceneModel::cancelThumbnailLoading() {
  std::shared_ptr<StreamsSelection> selection;
  {
    const std::lock_guard lock(mLock);
    selection = std::move(mSelection);
    mObserver = nullptr;
  }
  if (selection) selection->Cancel();
}

std::shared_ptr<const RawRgbImage> ZQLSceneModel::thumbNail() const {
  const std::lock_guard lock(mLock);
  return mThumbnail;
}

void ZQLSceneModel::frameArrived(const std::shared_ptr<StreamDataBlock>& block) {
  if (!block) return;
  std::shared_ptr<StreamsSelection> done;
  {
    const std::lock_guard lock(mLock);
    // Drawn already or drawing: a later frame of the read is not kept.
    if (mDrawing) return;
    if (!mIsH264) {
      mFrame = block;
      return;
    }
    if (mFrame) return;
    // Decoded once; the picture is kept in the block for the drawing.
    const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
    if (!video || !video->GetDataAs<YUVImage>()) return;
    mFrame = block;
    done = mSelection;
  }
  // The frame is there: the rest of the read is not needed, and a cancelled read does not end.
  if (done) done->Cancel();
  selectionComplete();
}

void ZQLSceneModel::selectionComplete() {
  std::shared_ptr<StreamDataBlock> frame;
  bool h264 = false;
  {
    const std::lock_guard lock(mLock);
    if (mDrawing) return;
    frame = mFrame;
    mDrawing = frame != nullptr;
    h264 = mIsH264;
  }
  if (!frame) {
    ZqPrintWarning("ZQLSceneModel::selectionComplete JPEG frame is nil, yet selectionComplete was called.");
    return;
  }
  // A decoded H.264 frame whose table is built is drawn here, on the reading thread, without a
  // hand-off to the pool; a JPEG frame would be decoded by the drawing, and is not.
  if (h264) {
    std::shared_ptr<const RawRgbImage> picture;
    try {
      picture = DrawIfQuick(frame);
    } catch (const std::exception& error) {
      ZqPrintWarning("ZQLSceneModel: the thumbnail cannot be drawn: %s", error.what());
      return;
    }
    if (picture) {
      finish(std::move(picture), frame);
      return;
    }
  }
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self = shared_from_this(), frame] {
            try {
              self->finish(Draw(frame), frame);
            } catch (const std::exception& error) {
              ZqPrintWarning("ZQLSceneModel: the thumbnail cannot be drawn: %s", error.what());
            }
          },
          "Scene thumbnail");
}

void ZQLSceneModel::finish(std::shared_ptr<const RawRgbImage> picture, const std::shared_ptr<StreamDataBlock>& drawn) {
  ThumbnailObserver observer;
  {
    const std::lock_guard lock(mLock);
    mThumbnail = std::move(picture);
    observer = std::move(mObserver);
    mSelection.reset();
    // The frame's planes go with the drawing job (a thumbnail loaded anew keeps its own frame);
    // a later frame of the read is not kept.
    if (mFrame == drawn) mFrame.reset();
  }
  if (observer) observer(shared_from_this());
}

/*
 * Turns camera frames and stereo sound into a movie and, once that is closed, writes a JSON
 * description and a JPEG thumbnail beside it. The public entry points take data on the caller's
 * thread and queue steps; encoding, drawing and closing happen in those steps on one work queue,
 * and the code relies on the steps running in the order they were posted. With beams in the signal
 * path the sound sets the movie's clock and frames follow it, otherwise the frames' own times do.
 * Start time, end time and latest time are shared between the steps, and the latest time is also
 * set as frames arrive.
 */
#include <core/export/session/VideoExporterHelper.h>

#include <core/export/session/OpenGlProjectionConverter.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/projection/ImageProjectionConverter.h>
#include <core/projection/NearestNeighbourProjectionConverter.h>
#include <core/signalpath/SignalPath.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <vector>

namespace {

// A frame may lag the latest known time by up to one second before FrameStep drops it.
constexpr long long kMaxDelayNanoseconds = 1000000000LL;
// The largest value stands for "no time yet", so the first real time is smaller and replaces it in
// a plain minimum test. FinishStep compares with it to learn whether any data arrived.
constexpr long long kNoTime = std::numeric_limits<long long>::max();

// The target sight: a blue ring with a soft shadow, crossed by four black bars from the middle
// of each edge, on transparency. RGBA, rows top to bottom, centred on pixel (46, 46).
const std::vector<uint8_t>& Marker() {
  // Built once, on first use, and then shared by each frame that is drawn.
  static const std::vector<uint8_t> marker = [] {
    constexpr int size = VideoExporterHelper::kMarkerSize;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const float dx = static_cast<float>(x - 46);
        const float dy = static_cast<float>(y - 46);
        const float radius = std::sqrt(dx * dx + dy * dy);
        uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
        // Bars are five pixels wide, since whole offsets from -2 to 2 pass the test, and 17 long.
        // Rows 0 to 16 lie 46 to 30 pixels from the centre, so a bar crosses the ring at 33 to 40
        // and is drawn over it.
        const bool vertical = std::abs(dx) < 3.0f && (y < 17 || y >= size - 17);
        const bool horizontal = std::abs(dy) < 3.0f && (x < 17 || x >= size - 17);
        if (vertical || horizontal) {
          pixel[3] = 255;  // black bar
          continue;
        }
        const bool nearBar =
            (std::abs(dx) < 4.0f && (y < 18 || y >= size - 18)) || (std::abs(dy) < 4.0f && (x < 18 || x >= size - 18));
        if (radius >= 33.0f && radius <= 40.0f) {
          pixel[0] = 27;
          pixel[1] = 183;
          pixel[2] = 255;
          pixel[3] = 255;
        } else {
          // Shadow fades linearly over four pixels on both sides of the ring. At radius 31 the
          // distance is 2, so alpha is 190 * 0.5 = 95. The colour bytes stay zero, which makes the
          // shadow black.
          const float distance = radius < 33.0f ? 33.0f - radius : radius - 40.0f;
          if (distance < 4.0f) pixel[3] = static_cast<uint8_t>(190.0f * (1.0f - distance / 4.0f));
          // A faint edge one pixel around the bars; the maximum keeps a darker ring shadow where
          // the two overlap.
          if (nearBar) pixel[3] = std::max<uint8_t>(pixel[3], 25);
        }
      }
    }
    return pixels;
  }();
  return marker;
}

// Used when the caller gives the constructor no converter factory.
std::unique_ptr<ImageProjectionConverter> DefaultConverter(std::shared_ptr<const CameraLens> lens) {
  return std::make_unique<OpenGlProjectionConverter>(std::move(lens));
}

}  // namespace

VideoExporterHelper::VideoExporterHelper(const std::filesystem::path& file, Session& /*session*/,
                                         std::shared_ptr<SignalPath> signalPath, ConverterFactory converters)
    : mSignalPath(std::move(signalPath)),
      mStartTime(kNoTime),
      mLatestTime(kNoTime),
      mWorkQueue(ZqThreadPoolSingleton::GetInstance()
                     .GetThreadPool(ZqThreadPoolType::Internal)
                     .CreateQueue("VideoExporter", 1)),
      mConverters(converters ? std::move(converters) : ConverterFactory(DefaultConverter)),
      mFilePath(file) {
  // Whether the movie gets a sound track is settled here, from the beams present at construction,
  // because the encoder is created with a fixed sound mode. No signal path means no sound.
  mWithSound = mSignalPath && mSignalPath->BeamCount() > 0;
  mEncoder =
      VideoEncoder::CreateVideoEncoder(mFilePath.string(), mWithSound ? VideoEncoder::Stereo : VideoEncoder::NoSound);
  mEncoder->Initialize(kWidth, kHeight, VideoEncoder::TopRowFirst, true);
}

// Finish comes first, so the movie is closed while the encoder, the converter and the first frame
// still exist. The queue is released before the signal path and the encoder, because its steps use
// both.
VideoExporterHelper::~VideoExporterHelper() {
  Finish();
  ZqPrintMessage("VideoExporterHelper::~VideoExporterHelper()");
  mLens.reset();
  // The converter's OpenGL context goes on the queue that drew with it, not on the caller's
  // thread, where another context may be current.
  try {
    auto released = mWorkQueue->EmplaceWork([this] { mConverter.reset(); });
    if (released.valid()) released.wait();
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: %s", error.what());
  }
  // Does nothing after the queued release has run; it covers the case where that step could not be
  // queued.
  mConverter.reset();
  mFirstFrame.reset();
  mWorkQueue.reset();
  mSignalPath.reset();
  mEncoder.reset();
}

// A failure to queue is logged and the step is lost, so one refused frame or sound block does not
// throw into the thread that delivers data.
void VideoExporterHelper::Post(std::function<void()> step) {
  try {
    mWorkQueue->EmplaceWork(std::move(step));
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: a step could not be queued: %s", error.what());
  }
}

// Raises the stop flag before queueing the last step, so new frames and sound are turned away
// while those already queued still go into the movie. It blocks until the closing step is done. A
// second call, such as the destructor's, finds the movie closed and changes nothing.
void VideoExporterHelper::Finish() {
  mStopped = true;
  try {
    auto done = mWorkQueue->EmplaceWork([this] { FinishStep(); });
    if (done.valid()) done.wait();
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: the movie could not be finished: %s", error.what());
  }
}

// Waits for an empty step, which comes after the steps posted before it. Unlike Finish it leaves
// the exporter open for more data, and an error from queueing reaches the caller.
void VideoExporterHelper::Drain() {
  auto done = mWorkQueue->EmplaceWork([] {});
  if (done.valid()) done.wait();
}

void VideoExporterHelper::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (mStopped || !block) return;
  // Set on arrival rather than in the step, so that a queued frame can later see how far newer
  // frames have run ahead of it.
  mLatestTime = block->GetSampleTimestamp().GetNanoSeconds();
  // Read now and carried along with the frame, so the choice between sound clock and frame clock
  // reflects the beams at arrival and not at the time the step runs.
  const bool beams = mSignalPath && mSignalPath->BeamCount() > 0;
  Post([this, block = std::move(block), beams] { FrameStep(block, beams); });
}

// Copies both channels, because the step runs later and the caller's buffers need only last for
// this call. Null pointers and empty blocks are ignored.
void VideoExporterHelper::AddStereoSoundData(const float* left, const float* right, long long count, ZqTimestamp time) {
  if (mStopped || count <= 0 || left == nullptr || right == nullptr) return;
  auto leftCopy = std::make_shared<std::vector<float>>(left, left + count);
  auto rightCopy = std::make_shared<std::vector<float>>(right, right + count);
  Post([this, time, leftCopy = std::move(leftCopy), rightCopy = std::move(rightCopy)] {
    SoundStep(time, leftCopy, rightCopy);
  });
}

void VideoExporterHelper::FrameStep(const std::shared_ptr<StreamDataBlock>& block, bool beams) {
  // Data taken before the finish reaches the movie; the finish's step comes after it.
  if (mClosed) return;
  const long long time = block->GetSampleTimestamp().GetNanoSeconds();
  // With a latest time of 5.0 s, a frame from 3.5 s is 1.5 s behind and is dropped, while one from
  // 4.0 s is exactly at the limit and is kept. This lets the queue catch up by skipping the costly
  // reprojection.
  const long long behind = mLatestTime.load() - time;
  if (behind > kMaxDelayNanoseconds) {
    ZqPrintWarning("VideoExporterHelper: Queue saturated, duration = %.2f seconds, dropping video frame",
                   static_cast<double>(behind) / 1e9);
    return;
  }
  // Frames that go on to wait for sound also count towards the start; dropped ones do not.
  if (time < mStartTime) mStartTime = time;
  // Without beams the frames move the end time, which doubles as the movie's clock below. With
  // beams only SoundStep moves it.
  if (!beams && time > mEndTime) mEndTime = time;
  if (beams && !mSoundArrived) {
    // The movie's clock is the sound: the newest frame waits for the first sound.
    mWaitingFrames.assign(1, block);
    return;
  }
  EncodeFrame(block, ZqTimestamp(mEndTime.load()));
}

// Decodes one frame, reprojects it to the movie's size, draws the beam marker and hands it to the
// encoder. Blocks that are not video are ignored. The given stamp is the wanted movie time and is
// moved later if the previous frame already reached it.
void VideoExporterHelper::EncodeFrame(const std::shared_ptr<StreamDataBlock>& block, ZqTimestamp stamp) {
  const auto video = std::dynamic_pointer_cast<VideoDataBlock>(block);
  if (!video) return;
  // A converter belongs to one lens, so a changed lens needs a new one. If the factory throws, the
  // converter stays null, this frame is skipped further down and the next frame tries again.
  if (!mConverter || video->GetCameraLens() != mLens) {
    mLens = video->GetCameraLens();
    mConverter.reset();
    try {
      mConverter = mConverters(mLens);
    } catch (const std::exception& error) {
      ZqPrintError("VideoExporterHelper: no projection converter: %s", error.what());
    }
    // A new converter knows nothing of the current pan and zoom, so they must be set before its
    // first use.
    mViewChanged = true;
  }
  // Takes the focal point of the first beam's main controllable, in camera coordinates. If any
  // link of the chain is missing, the point from an earlier frame stays in use.
  if (mSignalPath && mSignalPath->BeamCount() > 0 && mLens) {
    const auto beams = mSignalPath->GetBeams();
    if (!beams.empty() && beams.begin()->second) {
      if (const auto controller = beams.begin()->second->GetSpatialController()) {
        if (const auto controllable = controller->GetMainControllable()) {
          mBeamPoint = mLens->ArrayToCamera(controllable->GetFocalPoint());
        }
      }
    }
  }
  std::shared_ptr<const RawRgbImage> decoded;
  try {
    decoded = video->GetDataAs<RawRgbImage>();
  } catch (const std::exception&) {
  }
  if (!decoded) {
    ZqPrintError("VideoExporterHelper: Decode failed: Invalid frame");
    return;
  }
  auto frame = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, 4, kWidth * 4);
  if (!mConverter) return;
  if (mViewChanged) {
    mConverter->SetPanAndZoom(mPanX, mPanY, mZoom, ZqAngle<float>());
    mViewChanged = false;
  }
  try {
    mConverter->ReprojectToRectilinearImage(decoded, frame);
  } catch (const std::exception& error) {
    // Without OpenGL the frames are reprojected on the processor.
    if (!mLens) throw;
    ZqPrintWarning("VideoExporterHelper: reprojection failed (%s); using the nearest-neighbour converter",
                   error.what());
    // The replacement stays in place for later frames, until the lens changes. It needs the pan
    // and zoom again, and then repeats the conversion that failed.
    mConverter = std::make_unique<NearestNeighbourProjectionConverter>(mLens);
    mConverter->SetPanAndZoom(mPanX, mPanY, mZoom, ZqAngle<float>());
    mConverter->ReprojectToRectilinearImage(decoded, frame);
  }
  // A depth of zero cannot be projected, so no marker is drawn. Drawing comes after the
  // reprojection because the marker is placed in pixels of the finished picture.
  if (mBeamPoint.z != 0.0f) {
    RenderBeamGfx(frame.get(), mBeamPoint, mLens ? mLens->GetImageProjectionDistance() : 1.0f);
  }
  // The movie's clock is the sound. A frame that comes before the next sound block (the sound held
  // off on a busy machine) would share the previous frame's time, and the encoder drops such a
  // frame: it follows the previous one by the camera's own spacing.
  long long movieTime = stamp.GetNanoSeconds();
  const long long cameraTime = block->GetSampleTimestamp().GetNanoSeconds();
  // If the last frame was stamped 2000 ms, the sound clock still says 2000 ms and the camera times
  // are 33 ms apart, this frame gets 2033 ms. The minimum of one nanosecond keeps stamps rising
  // even when camera times repeat or go back.
  if (mLastFrameStamp && movieTime <= *mLastFrameStamp) {
    movieTime = *mLastFrameStamp + std::max(1LL, cameraTime - mLastFrameTime);
  }
  // Stored before the encoder is called, so a frame it refuses still uses up its time.
  mLastFrameStamp = movieTime;
  mLastFrameTime = cameraTime;
  try {
    mEncoder->AddVideoFrame(ZqTimestamp(movieTime), frame);
    ++mFrameCount;
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: the frame was not encoded: %s", error.what());
  }
  // Keeps the decoded picture, without marker, pan or zoom, as the source of the thumbnail.
  if (!mFirstFrame) mFirstFrame = decoded;
}

// Moves the movie's clock, encodes the sound in pieces and releases the frame that waited for it.
// The stamp is the latest sound time so far, so a block with an earlier time does not take the
// clock back.
void VideoExporterHelper::SoundStep(ZqTimestamp time, const std::shared_ptr<std::vector<float>>& left,
                                    const std::shared_ptr<std::vector<float>>& right) {
  if (mClosed) return;
  const long long nanoseconds = time.GetNanoSeconds();
  if (nanoseconds < mStartTime) mStartTime = nanoseconds;
  if (nanoseconds > mEndTime) mEndTime = nanoseconds;
  const ZqTimestamp stamp(mEndTime.load());
  try {
    // The encoder takes blocks of at most its frame size.
    const std::size_t count = std::min(left->size(), right->size());
    for (std::size_t offset = 0; offset < count; offset += VideoEncoder::kAudioFrameSize) {
      const std::size_t length = std::min<std::size_t>(VideoEncoder::kAudioFrameSize, count - offset);
      // Each piece is stamped by its distance from the block's start. At 48000 samples per second,
      // for example, an offset of 1024 samples adds about 21.3 ms.
      const ZqTimestamp chunk = stamp.TimestampOffsetByNanoseconds(
          static_cast<long long>(static_cast<double>(offset) * 1e9 / VideoEncoder::kSoundSampleRateHz));
      mEncoder->AddStereoSoundData(chunk, left->data() + offset, right->data() + offset, length);
    }
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: the sound was not encoded: %s", error.what());
  }
  // Frames are now measured against the sound clock when FrameStep looks for a backlog, until the
  // next frame arrives.
  mLatestTime = mEndTime.load();
  if (!mSoundArrived) {
    mSoundArrived = true;
    std::vector<std::shared_ptr<StreamDataBlock>> waiting;
    // Emptying the member first means the waiting frame is encoded once and its block is released
    // when this step ends.
    waiting.swap(mWaitingFrames);
    for (const auto& block : waiting) EncodeFrame(block, stamp);
  }
}

// Draws the marker centred on the projected point. With distance 1, the point (0.5, 0.25, 2) has
// scale 0.5 and lands at (0.25, 0.125); in a picture 1000 pixels wide that is 125 pixels right of
// the centre and 62.5 above it.
void VideoExporterHelper::RenderBeamGfx(RawRgbImage* image, const ZqPoint3<float>& point, float projectionDistance) {
  if (image == nullptr || point.z == 0.0f || image->pixelSize < 3) return;
  // Where the line from the camera through the point meets the plane z = d.
  const float scale = projectionDistance / point.z;
  // Written as a negated test so that NaN is refused too, along with points behind the camera,
  // whose scale is negative.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return;
  const float x = point.x * scale;
  const float y = point.y * scale;
  const int width = image->size.width;
  const int height = image->size.height;
  const int size = kMarkerSize;
  const int left = static_cast<int>((static_cast<float>(width - size)) * 0.5f + 0.5f + x * width * 0.5f);
  // Height is scaled by the width as well, so one unit covers the same number of pixels both ways.
  // The minus sign is there because rows count downwards.
  const int top = static_cast<int>((static_cast<float>(height - size)) * 0.5f + 0.5f - y * width * 0.5f);
  const std::vector<uint8_t>& marker = Marker();
  uint8_t* data = image->Data();
  // Starts inside the picture when the marker hangs over its edge: with top at -10 the first ten
  // marker rows are skipped.
  for (int row = std::max(0, -top); row < size && top + row < height; ++row) {
    for (int column = std::max(0, -left); column < size && left + column < width; ++column) {
      const uint8_t* source = &marker[(static_cast<std::size_t>(row) * size + column) * 4];
      const float alpha = source[3] / 255.0f;
      if (alpha <= 0.0f) continue;
      uint8_t* target = data + static_cast<std::size_t>(top + row) * image->rowStride +
                        static_cast<std::size_t>(left + column) * image->pixelSize;
      for (int channel = 0; channel < 3; ++channel) {
        // Mixes marker and picture by alpha, with 0.5 added for rounding. Shadow of alpha 95 over
        // a white value of 255 gives 160. A fourth channel, if there is one, is left alone.
        target[channel] = static_cast<uint8_t>(source[channel] * alpha + 0.5f + target[channel] * (1.0f - alpha));
      }
    }
  }
}

// Setting the closed flag first makes any later frame or sound step return at once, even if
// closing the encoder fails. Side files are written only for a movie that closed without an error.
void VideoExporterHelper::FinishStep() {
  if (mClosed) return;
  mClosed = true;
  try {
    mEncoder->Close();
  } catch (const std::exception& error) {
    ZqPrintError("VideoExporterHelper: the movie could not be closed: %s", error.what());
    return;
  }
  if (mStartTime.load() == kNoTime) {
    // Nothing reached the movie: there is no start to name side files after.
    ZqPrintWarning("No thumbnail created, because no videoframe has been sent to video exporter");
    return;
  }
  WriteSideFiles();
}

void VideoExporterHelper::WriteSideFiles() {
  const ZqTimestamp start(mStartTime.load());
  std::string name = start.ToIso8601(0);
  // Colons are not allowed in file names on some systems. A time of 10:20:30Z ends up as
  // 102030-UTC.mp4.
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  if (!name.empty() && name.back() == 'Z') name.pop_back();
  name += "-UTC.mp4";
  // Two levels up from the movie: for a/b/movie.mp4 the side folder is created in a.
  const std::filesystem::path sideFolder = mFilePath.parent_path().parent_path() / kSideFolder;
  std::error_code error;
  std::filesystem::create_directories(sideFolder, error);
  if (error) {
    ZqPrintError("VideoExporterHelper: no side folder %s: %s", sideFolder.c_str(), error.message().c_str());
    return;
  }
  const std::filesystem::path unique =
      ZqFileSystemUtils::CreateUniquePostFixIfFileExists(sideFolder / name, "_metav1.json");
  name = ZqFileSystemUtils::GetCleanPath(unique.filename()).string();

  // The length is the span between the earliest and latest times seen: 10.0 s to 72.5 s gives
  // 62.5.
  const ZqKeyValueList metadata{{"filename", name},
                                {"lengthInSeconds", static_cast<double>(mEndTime.load() - mStartTime.load()) / 1e9}};
  {
    ZqOfstream file(sideFolder / (name + "_metav1.json"), std::ios::binary);
    file << ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).ToJson(metadata);
    if (!file) ZqPrintError("VideoExporterHelper: the metadata of %s was not written completely", name.c_str());
  }
  if (!mFirstFrame || !mConverter) {
    ZqPrintWarning("No thumbnail created, because no videoframe has been sent to video exporter");
    return;
  }
  try {
    // Replaces the movie's view with a fixed one for the thumbnail. That is possible here because
    // the movie is closed and no more frames will be converted.
    mConverter->SetPanAndZoom(0.0f, 0.0f, 2.0f, ZqAngle<float>());
    // Three bytes for each of 640 pixels make the row length of 1920.
    auto thumbnail = std::make_shared<RawRgbImage>(RawRgbImage::Size{640, 480}, 3, 1920);
    mConverter->ReprojectToRectilinearImage(mFirstFrame, thumbnail);
    const std::shared_ptr<JpegImage> jpeg = ZqImageUtil::EncodeRawDataToJpeg(thumbnail, 1.0f);
    ZqOfstream file(sideFolder / (name + "_thumb.jpeg"), std::ios::binary);
    file.write(static_cast<const char*>(jpeg->data->Data()), static_cast<std::streamsize>(jpeg->data->Size()));
  } catch (const std::exception& exception) {
    ZqPrintError("VideoExporterHelper: no thumbnail: %s", exception.what());
  }
}

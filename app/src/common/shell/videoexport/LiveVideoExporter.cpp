#include <shell/videoexport/LiveVideoExporter.h>

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/SimplifiedPlotLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>
#include <core/visualization/spectrum/SplTextGenerator.h>

#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct FormatSize {
  int width;
  int height;
  int scaleFactor;
};

// Both widths are multiples of 32, as the offscreen context needs for its read-back.
FormatSize SizeOf(ZqExportMpeg4Options::VideoOutputFormat format) {
  if (format == ZqExportMpeg4Options::Video1080p) return {1920, 1080, 2};
  return {1280, 720, 1};
}

// The rate the audio engine's output runs at; before the listening graph has set it, the rate
// the source's sound is processed at.
double ListeningSampleRate(const AudioEngine* audio, const StreamGroupSource* source) {
  if (audio != nullptr) {
    try {
      return audio->GetSampleRate();
    } catch (const std::runtime_error&) {
      // No rate yet.
    }
  }
  if (source != nullptr && source->GetAudioEndpointProcessingSamplerate() == StreamGroupSource::OmniAudioRate) {
    return 48000.0;
  }
  return LiveVideoExporter::kSampleRateHz;
}

ZqScopedConnection ConnectToCameraViewStateChanged(CameraView& view, std::function<void(std::string)> function) {
  return ZqScopedConnection::Create(view.stateChangedSignal.connect(std::move(function)));
}

}  // namespace

LiveVideoExporter::LiveVideoExporter(std::shared_ptr<Session> session, ZqEngine* engine, CameraView* cameraView,
                                     ZqExportMpeg4Options::VideoOutputFormat format,
                                     std::shared_ptr<FFTValueTransformer> fftValues,
                                     std::shared_ptr<SoundLevelEstimator> soundLevel)
    : mSession(std::move(session)),
      mEngine(engine),
      mWorkQueue(ZqThreadPoolSingleton::GetInstance()
                     .GetThreadPool(ZqThreadPoolType::Internal)
                     .CreateQueue("EncoderTasks", 1)),
      mSourceCameraView(cameraView),
      mOutputFormat(format),
      mFFTValueTransformer(std::move(fftValues)),
      mSoundLevelEstimator(std::move(soundLevel)) {
  if (mEngine != nullptr) {
    if (StorageModule* storage = FindModule<StorageModule>(*mEngine))
      mStorageLocations = storage->GetStorageLocations();
  }
  if (mSession) {
    mSignalPath = mSession->GetSessionResource<SignalPathSessionResource>();
    const std::shared_ptr<PlottingResource> plotting = mSession->GetSessionResource<PlottingResource>();
    if (plotting) mSoundVisualization = plotting->GetSoundVisualization();
  }
}

LiveVideoExporter::~LiveVideoExporter() {
  // A started export is completed as its Stop would complete it.
  try {
    Stop();
  } catch (const std::exception& error) {
    ZqPrintError("LiveVideoExporter: %s", error.what());
  }
  Disconnect();
  // Queued frames use the picture and the encoder; the picture goes on the queue's thread.
  try {
    RunOnQueue([this] { DestroyView(); });
  } catch (const std::exception& error) {
    ZqPrintError("LiveVideoExporter: %s", error.what());
  }
  mWorkQueue.reset();
  mEncoder.reset();
}

void LiveVideoExporter::SetVideoSize(int width, int height) {
  mVideoWidth = width;
  mVideoHeight = height;
}

std::filesystem::path LiveVideoExporter::GetMoviePath() const {
  std::lock_guard<std::mutex> lock(mPathMutex);
  if (mFileName.empty()) return {};
  return std::filesystem::path(mFolder) / mFileName;
}

void LiveVideoExporter::Start() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  const std::optional<StoragePartition> partition =
      mStorageLocations
          ? mStorageLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Recording)
          : std::nullopt;
  if (!partition) {
    throw ZqException(ZqErrorKind::Unavailable, "There are no disks available for recording");
  }
  {
    std::lock_guard<std::mutex> pathLock(mPathMutex);
    mFolder = partition->path;
    mFileName = StorageLocationManager::CreateFileName("", kWritingSuffix);
  }
  AudioEngine* audio = mEngine != nullptr ? FindModule<AudioEngine>(*mEngine) : nullptr;
  const std::shared_ptr<StreamGroupSource> source = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
  // The picture is drawn on the queue's threads: a thread where the window's OpenGL context is
  // current (the main thread) cannot make the offscreen context current.
  RunOnQueue([this] { InitView(); });
  const double sampleRateHz = ListeningSampleRate(audio, source.get());
  mEncoder = VideoEncoder::CreateVideoEncoder(GetMoviePath().string(), VideoEncoder::Stereo, sampleRateHz);
  // The pictures are turned upright before they are handed on.
  mEncoder->Initialize(mVideoWidth, mVideoHeight, VideoEncoder::TopRowFirst, true);
  mClock = SoundClock(sampleRateHz, ZqTimestamp::Now());
  mSoundBlocks = std::make_unique<SoundBlocks>(sampleRateHz, VideoEncoder::kAudioFrameSize);

  if (audio != nullptr) {
    mConnections.push_back(audio->ConnectToStereoOutputSamples(
        [this](const float* left, const float* right, long long count, ZqTimestamp timestamp) {
          AddStereoSoundData(left, right, count, timestamp);
        }));
  }
  mVideoGroup = source ? source->GetMainVideoInputStreamGroup() : nullptr;
  if (mVideoGroup) {
    // The export view shows the camera before the first picture lets frames be drawn.
    mExportCameraView->ConnectTo(mVideoGroup, source->GetUniqueIdentifier());
    if (const std::shared_ptr<BlockInputStream> stream =
            mVideoGroup->GetFirstBlockInputStreamOfType(kVideoStreamType)) {
      stream->AddConsumer(*this, BlockInputStream::Lossy);
    }
  } else {
    mRunning = true;
  }
  mStarted = true;
}

void LiveVideoExporter::Stop() {
  std::lock_guard<std::mutex> lock(mStartStopMutex);
  if (!mStarted || mStopped) return;
  mStopped = true;
  // The sound stops first, so the queue can drain. A block still being delivered while the
  // connections go has finished here, and one that comes later does nothing.
  Disconnect();
  Post([this] { mSoundBlocks->Flush(SoundToEncoder()); });
  DrainQueue();
  if (mEncoder) mEncoder->Close();
  RunOnQueue([this] { DestroyView(); });
  const std::filesystem::path written = GetMoviePath();
  std::string finished = mFileName.substr(0, mFileName.size() - 2);
  std::filesystem::rename(written, std::filesystem::path(mFolder) / finished);
  {
    std::lock_guard<std::mutex> pathLock(mPathMutex);
    mFileName = std::move(finished);
  }
  if (StorageModule* storage = mEngine != nullptr ? FindModule<StorageModule>(*mEngine) : nullptr) {
    if (const std::shared_ptr<RecordingArchive> archive = storage->GetRecordingArchive()) {
      archive->TriggerIndexUpdate([] {});
    }
  }
}

void LiveVideoExporter::InitView() {
  const std::shared_ptr<SignalPath> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  {
    const std::lock_guard<std::mutex> lock(mDeliveryMutex);
    mGraph = graph;
  }
  const FormatSize size = SizeOf(mOutputFormat);
  mVideoWidth = size.width;
  mVideoHeight = size.height;
  mExportCameraView = std::make_shared<CameraView>();
  if (mSourceCameraView != nullptr) {
    // The movie takes over the user's layout whenever the user's view reports a change.
    // The state is read where the user's view reports it and applied between two frames.
    mConnections.push_back(ConnectToCameraViewStateChanged(*mSourceCameraView, [this](const std::string&) {
      const std::lock_guard<std::mutex> lock(mDeliveryMutex);
      if (mDeliveriesClosed) return;
      Post([this, state = std::shared_ptr<const ZqVideoLayoutState>(mSourceCameraView->GetState())] {
        if (mExportCameraView) mExportCameraView->SetState(state);
      });
    }));
  }
  mOffscreenContext = std::make_shared<OffscreenOpenGlContext>(mVideoWidth, mVideoHeight);
  mOffscreenContext->SetScaleFactor(size.scaleFactor);
  if (mSoundVisualization) {
    mPlottingControllerLayer = std::make_shared<PlottingControllerLayer>(*mExportCameraView, mSoundVisualization,
                                                                         PlottingControllerLayer::Colours{},
                                                                         PlottingControllerLayer::Colours{});
    // A movie holds the picture, the map, the beams and the time stamp, not the window's controls.
    mPlottingControllerLayer->SetControlsShown(false);
  }
  mOffscreenContext->SetContent(mExportCameraView.get());
  const uint32_t product = ZqEngine::GetMainModule().GetProductId();
  if (mPlottingControllerLayer) {
    if (product == 0) {
      mPlotLayer = std::make_unique<IntensityPlotLayer>(*mExportCameraView, *mPlottingControllerLayer,
                                                        IntensityPlotLayer::Colours{}, IntensityPlotLayer::Colours{});
    } else {
      mPlotLayer = std::make_unique<SimplifiedPlotLayer>(*mExportCameraView, *mPlottingControllerLayer);
    }
    mOffscreenContext->PushLayer(mPlotLayer.get());
  }
  mBeamControlLayer = std::make_shared<BeamControlLayer>(*mExportCameraView);
  // The movie shows the beams the user aims in the window: the export view's lens, which it
  // gets when it connects to the camera, leaves them where they are.
  mBeamControlLayer->SetResetsBeamsOnLensChange(false);
  if (product == 0) {
    // The level text beside a single beam follows the spectra, the omni level and the weighting.
    mSplTextGenerator = std::make_unique<SplTextGenerator>();
    if (mSoundVisualization) {
      mSplTextGenerator->SetWeighting(mSoundVisualization->GetSoundWeighting());
      mConnections.push_back(
          mSoundVisualization->ConnectToSoundWeightingChanged([this](const ZqWeightings::SoundWeighting& weighting) {
            const std::lock_guard<std::mutex> lock(mDeliveryMutex);
            if (mDeliveriesClosed) return;
            mSplTextGenerator->SetWeighting(weighting);
            UpdateBeamText();
          }));
    }
    if (mFFTValueTransformer) {
      mConnections.push_back(ZqScopedConnection::Create(mFFTValueTransformer->ConnectToFFTValueSetUpdated(
          [this](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
            const std::lock_guard<std::mutex> lock(mDeliveryMutex);
            if (mDeliveriesClosed) return;
            mSplTextGenerator->SetFFTValueSet(std::move(set));
            UpdateBeamText();
          })));
    }
    if (mSoundLevelEstimator) {
      mConnections.push_back(mSoundLevelEstimator->ConnectValueUpdateSignal([this](float level) {
        const std::lock_guard<std::mutex> lock(mDeliveryMutex);
        if (mDeliveriesClosed) return;
        mSplTextGenerator->SetOmniValue(level);
        UpdateBeamText();
      }));
    }
  }
  mOffscreenContext->PushLayer(mBeamControlLayer.get());
  if (product == 0 && mPlottingControllerLayer) mOffscreenContext->PushLayer(mPlottingControllerLayer.get());
  if (graph) mBeamControlLayer->InitializeBeamControlLayerController(graph);
}

std::map<std::string, std::string> LiveVideoExporter::GetBeamExtraText() const {
  const std::lock_guard<std::mutex> lock(mDeliveryMutex);
  return mBeamControlLayer && !mDeliveriesClosed ? mBeamControlLayer->GetBeamExtraText()
                                                 : std::map<std::string, std::string>();
}

void LiveVideoExporter::UpdateBeamText() {
  const std::shared_ptr<SignalPath> graph = mGraph.lock();
  if (!graph || !mBeamControlLayer || !mSplTextGenerator || graph->BeamCount() != 1) return;
  try {
    mBeamControlLayer->SetBeamExtraText(
        {{graph->GetBeams().begin()->second->Key(), mSplTextGenerator->GenerateText()}});
  } catch (const std::exception& error) {
    ZqPrintError("LiveVideoExporter: no level text: %s", error.what());
  }
}

void LiveVideoExporter::DestroyView() {
  if (mPlottingControllerLayer) mPlottingControllerLayer->TakeDown();
  // The context takes its contents' GL objects down while they still exist.
  mOffscreenContext.reset();
  mBeamControlLayer.reset();
  mPlotLayer.reset();
  mPlottingControllerLayer.reset();
  mExportCameraView.reset();
  mLastPicture.reset();
}

void LiveVideoExporter::DataReady(std::shared_ptr<StreamDataBlock> block) {
  // The export view shows the picture through its own connection: a picture here only tells
  // that the camera delivers.
  if (block && dynamic_cast<const VideoDataBlock*>(block.get()) != nullptr) {
    mCameraDelivers = true;
    mRunning = true;
  }
}

void LiveVideoExporter::AddStereoSoundData(const float* left, const float* right, long long count,
                                           ZqTimestamp /*timestamp*/) {
  if (!mRunning || count <= 0) return;
  // Held while the block is queued, so Stop never closes the encoder under it.
  const std::lock_guard<std::mutex> lock(mDeliveryMutex);
  if (mDeliveriesClosed) return;
  const SoundClock::Block block = mClock.Next(count);
  const ZqTimestamp time = block.time;
  if (block.frame && mCameraDelivers) {
    ++mFramesDue;
    Post([this, time] { RenderVideoFrame(time); });
  }
  Post([this, time, leftCopy = std::vector<float>(left, left + count),
        rightCopy = std::vector<float>(right, right + count)] { AddSoundToMovie(time, leftCopy, rightCopy); });
}

LiveVideoExporter::SoundBlocks::Emit LiveVideoExporter::SoundToEncoder() {
  return [this](ZqTimestamp time, const float* left, const float* right, unsigned long count) {
    mEncoder->AddStereoSoundData(time, left, right, count);
  };
}

void LiveVideoExporter::AddSoundToMovie(ZqTimestamp time, const std::vector<float>& left,
                                        const std::vector<float>& right) {
  mSoundBlocks->Add(time, left.data(), right.data(), static_cast<unsigned long>(left.size()), SoundToEncoder());
}

void LiveVideoExporter::SoundBlocks::Add(ZqTimestamp time, const float* left, const float* right, unsigned long count,
                                         const Emit& emit) {
  if (mLeft.empty()) mTime = time;
  mLeft.insert(mLeft.end(), left, left + count);
  mRight.insert(mRight.end(), right, right + count);
  size_t offset = 0;
  while (mLeft.size() - offset >= mSize) {
    emit(mTime, mLeft.data() + offset, mRight.data() + offset, mSize);
    offset += mSize;
    mTime += static_cast<double>(mSize) / mSampleRateHz;
  }
  mLeft.erase(mLeft.begin(), mLeft.begin() + static_cast<std::ptrdiff_t>(offset));
  mRight.erase(mRight.begin(), mRight.begin() + static_cast<std::ptrdiff_t>(offset));
}

void LiveVideoExporter::SoundBlocks::Flush(const Emit& emit) {
  if (mLeft.empty()) return;
  emit(mTime, mLeft.data(), mRight.data(), static_cast<unsigned long>(mLeft.size()));
  mLeft.clear();
  mRight.clear();
}

LiveVideoExporter::SoundClock::Block LiveVideoExporter::SoundClock::Next(long long count) {
  Block block{mTime, false};
  if (mSamplesSinceLastFrame >= 0.0) {
    block.frame = true;
    mSamplesSinceLastFrame -= mSampleRateHz / kFramesPerSecond;
  }
  mSamplesSinceLastFrame += static_cast<double>(count);
  mTime += static_cast<double>(count) / mSampleRateHz;
  return block;
}

void LiveVideoExporter::RenderVideoFrame(ZqTimestamp time) {
  // With a later frame due the drawing is behind: this frame repeats the last picture.
  const bool behind = --mFramesDue > 0;
  if (!behind || !mLastPicture) {
    mBeamControlLayer->SetBottomRightFooterText(time.GetFormattedString(1, true, true));
    mOffscreenContext->RequestRedraw();
    std::shared_ptr<RawRgbImage> picture = mOffscreenContext->ReadPixelBuffer(3);
    // The read-back has its bottom row first.
    ZqImageUtil::FlipYAxis(*picture);
    mLastPicture = std::move(picture);
  }
  // The encoder reads a picture where it is: a repeated frame shares it.
  mEncoder->AddVideoFrame(time, mLastPicture);
  ++mFrameCount;
}

void LiveVideoExporter::Post(std::function<void()> task) {
  // A failed task is logged once (the encoder keeps failing the same way); the movie goes on.
  mWorkQueue->EmplaceWork([this, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      if (!mTaskFailed.exchange(true)) ZqPrintError("LiveVideoExporter: %s", error.what());
    }
  });
}

void LiveVideoExporter::CloseDeliveries() {
  const std::lock_guard<std::mutex> lock(mDeliveryMutex);
  mDeliveriesClosed = true;
}

void LiveVideoExporter::Disconnect() {
  CloseDeliveries();
  mConnections.clear();
  if (mVideoGroup) {
    if (const std::shared_ptr<BlockInputStream> stream =
            mVideoGroup->GetFirstBlockInputStreamOfType(kVideoStreamType)) {
      stream->RemoveConsumer(*this);
    }
    mVideoGroup.reset();
  }
}

void LiveVideoExporter::RunOnQueue(const std::function<void()>& work) {
  std::future<void> done = mWorkQueue->EmplaceWork(work);
  if (done.valid()) done.get();
}

void LiveVideoExporter::DrainQueue() {
  // The queue is serial: once this item ran, every earlier one has.
  std::future<void> done = mWorkQueue->EmplaceWork([] {});
  if (done.valid()) done.wait();
}

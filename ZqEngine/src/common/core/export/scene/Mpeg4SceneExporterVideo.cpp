// The movie mode: the camera picture with the sound map, the beams and the time footer drawn
// off screen once per 1764 rendered samples and written with the beams' stereo mix through the
// video encoder; also the view objects every rendering shares.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/SimplifiedPlotLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/RawRgbImagePool.h>
#include <zqf/image/RecyclingPool.h>
#include <zqf/image/YUVImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/platform/ZqPlatform.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// Zero also stands for an engine without a main module. Zero selects the intensity plot, the
// visible controller layer and the level display; other ids select the simplified plot.
uint32_t ProductId() {
  const ProductMainModule* main = ZqEngine::FindMainModule();
  return main != nullptr ? main->GetProductId() : 0;
}

// The video streams of the source in group order: array groups only until one of them has
// given a video stream, the other groups always.
std::vector<std::shared_ptr<BlockInputStream>> VideoStreams(const StreamGroupSource& source) {
  // The resulting order matters, because the movie's video source option is an index into it. An
  // array group with two streams, a second array group with one and another group with one give
  // three streams: the second array is passed over.
  std::vector<std::shared_ptr<BlockInputStream>> streams;
  bool arrayVideo = false;
  for (const auto& group : source.GetInputStreamGroups()) {
    const bool array = group->GetType() == "MicrophoneArray";
    if (array && arrayVideo) continue;
    const auto video = group->GetBlockInputStreamsOfType("VideoStream");
    streams.insert(streams.end(), video.begin(), video.end());
    // An array group without video leaves the flag as it is, so a later array group can still
    // supply the picture.
    arrayVideo = arrayVideo || (array && !video.empty());
  }
  return streams;
}

}  // namespace

// Builds the view objects; the caller must have created the signal path first, and for drawing the
// sound visualization too, since both are handed to layers here. Without drawing there are no GL
// contexts, plot layers or picture buffers, only the camera view and the beam layer.
void Mpeg4SceneExporter::InitView(ZqExportMpeg4Options::VideoOutputFormat format,
                                  ZqExportMpeg4Options::BeamIndicatorInVideo indicator, bool drawing) {
  // Formats other than Video1080p give 1280 x 720.
  const bool large = format == ZqExportMpeg4Options::Video1080p;
  SetVideoSize(large ? 1920 : 1280, large ? 1080 : 720);
  mCameraView = std::make_shared<CameraView>();
  // Lets the first frame that carries a lens set it again in DataReady().
  mCameraLensSet = false;
  if (drawing) {
    mContext = std::make_shared<OffscreenOpenGlContext>(mVideoWidth, mVideoHeight);
    // Doubles the scale for 1080p, so that drawn elements do not shrink beside the larger picture.
    mContext->SetScaleFactor(large ? 2 : 1);
    mPlottingControllerLayer = std::make_shared<PlottingControllerLayer>(
        *mCameraView, mSoundVisualization, PlottingControllerLayer::Colours{}, PlottingControllerLayer::Colours{});
    mPlottingControllerLayer->SetIsSceneExporting(true);
    // A movie holds the picture, the map, the beams and the time stamp, not the controls.
    mPlottingControllerLayer->SetControlsShown(false);
    mContext->SetContent(mCameraView.get());
  }
  mBeamControlLayer = std::make_shared<BeamControlLayer>(*mCameraView);
  // The beams stand where the scene aims them, whichever camera the movie shows.
  mBeamControlLayer->SetResetsBeamsOnLensChange(false);
  if (drawing) {
    // The order of the pushes is the order of the layers, with the plot pushed before the beams.
    // With a non-zero product id the controller layer still serves the plot but is not pushed
    // itself.
    if (ProductId() != 0) {
      mPlotLayer = std::make_unique<SimplifiedPlotLayer>(*mCameraView, *mPlottingControllerLayer);
      mContext->PushLayer(mPlotLayer.get());
      mContext->PushLayer(mBeamControlLayer.get());
    } else {
      mPlotLayer = std::make_unique<IntensityPlotLayer>(*mCameraView, *mPlottingControllerLayer,
                                                        IntensityPlotLayer::Colours{}, IntensityPlotLayer::Colours{});
      mContext->PushLayer(mPlotLayer.get());
      mContext->PushLayer(mBeamControlLayer.get());
      mContext->PushLayer(mPlottingControllerLayer.get());
    }
  }
  mBeamControlLayer->InitializeBeamControlLayerController(mSignalPath);
  mBeamControlLayer->SetBeamDisplayEnabled(indicator == ZqExportMpeg4Options::ShowBeamIndicator);
  mCameraView->GetPrimaryCameraImagePlane()->SetExporting(true);
  // Goes with RenderVideoFrame(), which hands the plane the frame for each movie picture itself.
  mCameraView->GetPrimaryCameraImagePlane()->SetManualPushEnabled(true);
  if (drawing) {
    // The inset takes 30 percent of the width at a 4:3 shape: 384 x 288 in a 1280 movie, 576 x 432
    // in a 1920 one. Rounding keeps the inexact 0.3 from costing a pixel.
    const int width = static_cast<int>(std::lround(mVideoWidth * 0.3));
    mInsetView = std::make_shared<CameraView>();
    mInsetContext = std::make_shared<OffscreenOpenGlContext>(width, static_cast<int>(0.75 * width));
    mInsetContext->SetContent(mInsetView.get());
    // The pictures are read back as the renderbuffers hold them, four bytes per pixel, which
    // Mesa copies without converting, and made the movie's 4:2:0 pictures in one pass; those wait
    // for the encoder in half the bytes of RGB frames. The pools keep enough for those between
    // the read-back and an encoder that keeps up.
    mReadBack = std::make_shared<RawRgbImage>(RawRgbImage::Size{mVideoWidth, mVideoHeight}, 4, 4 * mVideoWidth);
    // Four bytes per pixel like the main picture, so that EncodeDrawnFrame() can copy the inset in
    // row by row.
    mInsetImage =
        std::make_shared<RawRgbImage>(RawRgbImage::Size{mInsetContext->GetViewWidth(), mInsetContext->GetViewHeight()},
                                      4, 4 * mInsetContext->GetViewWidth());
    // The two colour planes are halved in both directions, hence a quarter of the luma each: 1280
    // x 720 gives 921600 + 2 * 230400 = 1382400 bytes, against 2764800 for RGB.
    const auto luma = static_cast<unsigned long>(mVideoWidth) * static_cast<unsigned long>(mVideoHeight);
    mPicturePool = std::make_unique<RecyclingPool<PicturePlanes>>(
        [luma] {
          return std::make_unique<PicturePlanes>(PicturePlanes{
              ZqHeapDataBlock::Create(luma), ZqHeapDataBlock::Create(luma / 4), ZqHeapDataBlock::Create(luma / 4)});
        },
        8);
    // Serves the preview only; the encoder's pictures come from the plane pool above.
    mFramePool = std::make_unique<RawRgbImagePool>(RawRgbImage::Size{mVideoWidth, mVideoHeight}, 3, 3 * mVideoWidth, 2);
  }
  // Stays false until a secondary camera is connected, so the inset context exists but is not
  // drawn.
  mInsetVideo = false;
}

// After the contexts the order runs from user to used: the plot layer was built on references to
// the controller layer and the camera view, so it goes before both. Resetting an empty pointer
// does nothing, which allows a call after a partial set-up.
void Mpeg4SceneExporter::DestroyView() {
  if (mPlottingControllerLayer) mPlottingControllerLayer->TakeDown();
  // The contexts take their contents' GL objects down while those still exist.
  mContext.reset();
  mInsetContext.reset();
  mBeamControlLayer.reset();
  mPlotLayer.reset();
  mPlottingControllerLayer.reset();
  mCameraView.reset();
  mInsetView.reset();
  mPicturePool.reset();
  mFramePool.reset();
  mReadBack.reset();
  mInsetImage.reset();
}

// Works in two stages. A failure while setting up is cleaned away by FinishVideoExport() and
// rethrown; a failure while rendering is only recorded in the exporter's state, and the method
// returns normally. Both ways end in FinishVideoExport(), which closes the encoder and decides
// whether the movie stays.
void Mpeg4SceneExporter::DoVideoExport(std::shared_ptr<ZqScene> scene, ZqExportMpeg4Options options,
                                       ProgressCallback progress) {
  const std::string movie = mBasePath + ".mp4";
  mUtc = options.timeInUtc == 1;
  mMainView = true;
  mCurrentProgress = std::move(progress);
  if (!OutputFolderExists(movie)) return;
  Report(0.0, "Preparing scene...");
  mScene = std::move(scene);
  const ZqScene& theScene = *mScene;
  const ZqTimestamp start = mSceneStart;

  try {
    mTerminatingNode = std::make_shared<DetachedTerminatingNode>();
    mSignalPath = std::make_shared<DetachedSignalPath>(mEndpoint.get(), true, true, std::nullopt);
    mSoundVisualization = std::make_shared<ZqSoundVisualization>(true, ZqSoundVisualization::ResolutionModeHigh);
    mSignalPath->SetupGraph(mSynchronizer, *mTerminatingNode);
    // Comes after the signal path and the sound visualization are created, because the view's
    // layers receive both.
    InitView(options.videoOutputFormat, options.beamIndicator, true);

    // The recordings the path plays: the source of the layout's one entry publishes the video.
    std::vector<std::shared_ptr<StreamGroupSource>> played;
    if (StreamDataSynchronizer* synchronizer = mSignalPath->GetDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) played.push_back(synced.source);
    }
    std::shared_ptr<const ZqVideoLayoutState> layout;
    if (theScene.Has(ZqVideoLayoutState::kTypeName)) {
      layout = std::dynamic_pointer_cast<const ZqVideoLayoutState>(theScene.Get(ZqVideoLayoutState::kTypeName, start));
    }
    // Only a layout with exactly one entry connects a camera; otherwise no stream is attached and
    // the movie goes on without a camera picture.
    if (layout && layout->GetVideoSources().size() == 1) {
      const ZqVideoLayoutState::VideoSource& entry = layout->GetVideoSources().front();
      std::shared_ptr<StreamGroupSource> source;
      for (const auto& candidate : played) {
        if (candidate->GetUniqueIdentifier() == entry.uniqueIdentifier) source = candidate;
      }
      // With a single recording played, it stands in for the layout's entry even when the
      // identifiers differ.
      if (!source && played.size() == 1) source = played.front();
      if (source) {
        for (const auto& configuration : source->GetArrayConfigurations()) {
          // Applies the exporter's own microphone monitor setting to each array of the recording
          // before rendering begins.
          if (const auto monitor = configuration->GetManagingMicrophoneMonitor()) {
            monitor->SetActive(mMicrophoneMonitor);
          }
        }
        mVideoStreams = VideoStreams(*source);
        std::shared_ptr<BlockInputStream> main;
        // Zero means the stream that the layout names; other values pick from the collected list.
        if (options.videoSource == 0) {
          main = source->GetBlockInputStreamWithIdentifier(StreamIdentifier{entry.streamGroupIndex, entry.streamIndex});
        } else {
          // The option indexes the list directly, so 1 is the second stream. Values outside 1 to 4
          // fall back to index 0, the first stream.
          const size_t index =
              options.videoSource >= 1 && options.videoSource <= 4 ? static_cast<size_t>(options.videoSource) : 0;
          // Keeps UpdateForTime() from applying later layout changes, which describe the scene's
          // own camera.
          mMainView = false;
          // Also catches an empty list: with two streams, option 1 is accepted and option 2
          // throws.
          if (index >= mVideoStreams.size()) throw std::runtime_error(kVideoSourceOutOfBounds);
          main = mVideoStreams[index];
        }
        if (main) {
          mMainVideoStream = main->GetStreamIdentifier();
          // Done before this exporter becomes a consumer, so that the fetched frame stands at the
          // front of the queue, ahead of those delivered during rendering.
          FetchFirstFrame(*source, mMainVideoStream);
          // Each video stream gets the consumer and DataReady() sorts out the main one.
          // FinishVideoExport() unregisters through the same list, so it must not change in
          // between.
          for (const auto& stream : mVideoStreams) stream->AddConsumer(*this, BlockInputStream::Direct);
          mCameraView->ConnectTo(source->GetMainVideoInputStreamGroup(), source->GetUniqueIdentifier());
          mCameraView->GetPrimaryCameraImagePlane()->SetCameraLens(main->GetCameraLens());
          // The secondary camera is inset only beside the layout's own camera, not beside one
          // picked by the option.
          if (options.videoSource == 0) {
            const auto secondary = source->GetSecondaryVideoInputStreamGroup();
            if (!secondary.empty()) {
              mInsetView->ConnectTo(secondary.front(), source->GetUniqueIdentifier());
              mInsetVideo = true;
            }
          }
        }
      }
    }
    if (layout) {
      mCameraView->SetState(layout);
      LogHumanReadableStateChange(start, layout->ToString());
    }

    // Collected now and applied later, because the sound map has to be set up with a recording
    // before it takes states.
    StateSet plotterStates;
    std::string plottedSource;
    for (const std::shared_ptr<ZqSceneSource>& source : theScene.GetSourcesForTime(start)) {
      if (source->Has(ZqBeamColorState::kTypeName)) {
        if (auto colours =
                std::dynamic_pointer_cast<const ZqBeamColorState>(source->Get(ZqBeamColorState::kTypeName, start))) {
          mBeamControlLayer->SetState(colours);
          LogHumanReadableStateChange(start, colours->ToString());
        }
      }
      const std::string sourceId = source->SourceIdentifier().streamGroupSourceIdentifier;
      for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(start)) {
        StateSet states;
        for (const std::string& key : track->GetAllStateKeys()) {
          // Takes a state only if its type matches the key it was asked for, the same rule
          // StateAt() applies during rendering.
          if (auto state = track->Get(key, start); state && state->GetStateType() == key) states.insert(state);
        }
        CreateBeamForTrack(track->GetTrackId(), sourceId, states);
        LogHumanReadableStateChange(start, kAddedAudioTrack);
        for (const auto& state : states) LogHumanReadableStateChange(start, state->ToString());
      }
      // The results are assigned only after the loop has succeeded, so an exception leaves the
      // states and the id of an earlier source in place. With several sources the last one that
      // succeeds wins.
      try {
        StateSet states;
        for (const std::string& type :
             {ZqSoundVisualization::kPlotterStateType, ZqSoundVisualization::kFrequencyAndWeightingStateType,
              ZqSoundVisualization::kDynamicAndViewStateType}) {
          if (source->Has(type)) {
            if (auto state = source->Get(type, start); state && state->GetStateType() == type) states.insert(state);
          }
        }
        plotterStates = states;
        plottedSource = sourceId;
      } catch (const std::exception&) {
        // The sound map keeps its own settings.
      }
    }
    try {
      for (const auto& candidate : played) {
        // The wildcard "*" is accepted only when one recording is played, since it could not tell
        // two apart.
        if (candidate->GetUniqueIdentifier() == plottedSource || (plottedSource == "*" && played.size() == 1)) {
          mSoundVisualization->SetupSoundVisualization(candidate, *mEndpoint, candidate->GetArrayGroup());
          break;
        }
      }
    } catch (const std::exception& error) {
      // The sound map is optional: the failure is logged and the movie is made without it.
      ZqPrintWarning("Mpeg4SceneExporter: no sound map in the movie: %s", error.what());
    }

    // The level display reads the first beam, so it needs at least one to exist.
    if (mSignalPath->BeamCount() > 0 && ProductId() == 0) ConnectLevelDisplay();

    if (mSoundVisualization->IsSetup()) {
      try {
        // Comes after the level display is connected, so that weighting changes caused by these
        // states reach its callbacks.
        mSoundVisualization->SetStates(plotterStates);
        for (const auto& state : plotterStates) LogHumanReadableStateChange(start, state->ToString());
      } catch (const std::exception& error) {
        ZqPrintWarning("Mpeg4SceneExporter: the sound map's states: %s", error.what());
      }
    }
    if (theScene.Has(ZqTemperatureState::kTypeName)) {
      if (auto temperature =
              std::dynamic_pointer_cast<const ZqTemperatureState>(theScene.Get(ZqTemperatureState::kTypeName, start))) {
        ApplyTemperature(temperature->GetTemperature(), start, temperature->ToString());
      }
    }
    if (theScene.Has("ZqSpatialProcessingGraphState")) {
      try {
        mSignalPath->SetStates({theScene.Get("ZqSpatialProcessingGraphState", start)});
      } catch (const std::exception&) {
        // The graph keeps its own settings.
      }
    }

    mSampleCounter = 0;
    mFrameAccumulator = kFrameRateSamples;
    mAudioClock.reset();
    mPendingUpdate.reset();
    // Assumes silence until a played recording shows an audio or array audio stream, so without a
    // recording the movie gets no sound track.
    mNoAudio = true;
    for (const auto& source : played) {
      if (!source->GetIdentifiersForStreamsOfType("ArrayAudio").empty() ||
          !source->GetIdentifiersForStreamsOfType("Audio").empty()) {
        mNoAudio = false;
      }
    }
    const VideoEncoder::AudioMode audio = mNoAudio ? VideoEncoder::NoSound : VideoEncoder::Stereo;
    // A factory, when set, replaces the standard encoder; it gets the same path and audio mode.
    std::shared_ptr<VideoEncoder> encoder =
        mEncoderFactory ? mEncoderFactory(movie, audio) : VideoEncoder::CreateVideoEncoder(movie, audio);
    // GL hands pixels back from the bottom row up; the same order is named again when each picture
    // is converted.
    encoder->Initialize(mVideoWidth, mVideoHeight, VideoEncoder::BottomRowFirst, false);
    {
      // The encoder is published under the lock and only once initialized, so code that takes the
      // lock never finds one half set up.
      std::lock_guard<std::mutex> lock(mStateMutex);
      mEncoder = std::move(encoder);
    }
    // The states in force at the start were applied above, so updates begin with changes after it.
    mLastStateUpdate = start;
    if (!mNoAudio) {
      // Connected after the encoder is in place, because the samples delivered here lead to calls
      // on it.
      mConnections.push_back(mTerminatingNode->ConnectToStereoOutputSamples(
          [this](const float* left, const float* right, long long count, ZqTimestamp time) {
            RenderedSamplesReady(left, right, count, time);
          }));
    }
  } catch (const std::exception& error) {
    FinishVideoExport(movie, error.what());
    throw;
  }

  try {
    // Renders the whole range before it returns; samples, video blocks and ticks come back into
    // this object meanwhile.
    mEndpoint->RunEndpoint(*mSignalPath, *mTerminatingNode, mSceneStart, RenderEnd(),
                           [this](double fraction) { EndpointTick(fraction); });
    EndpointTick(1.0);
    // A picture is read back only when the next one begins, so the last one is still waiting here.
    // Without this call it would be lost, along with the sound held back behind it.
    if (!IsCanceled()) EncodeDrawnFrame();
  } catch (const std::exception& error) {
    ZqPrintError("Mpeg4SceneExporter :: failed to run endpoint for export: %s", error.what());
    // Recorded instead of rethrown: FinishVideoExport() sees it through IsFailed() and deletes the
    // movie.
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFailed = true;
    mFailureText = error.what();
  }
  // The empty text means no new failure; one recorded just above remains in force.
  FinishVideoExport(movie, std::string());
}

// Ends the export in a fixed order: stop the video deliveries, take the rendering down, close the
// encoder, then keep or delete the file. A non-empty failure text marks the export as failed
// before anything else happens.
void Mpeg4SceneExporter::FinishVideoExport(const std::string& movie, const std::string& failure) {
  if (!failure.empty()) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFailed = true;
    mFailureText = failure;
  }
  for (const auto& stream : mVideoStreams) stream->RemoveConsumer(*this);
  mVideoStreams.clear();
  NoteRenderedSkips();
  TearDownRendering();
  const bool failed = IsFailed();
  // A failure outranks a cancel, so an export that did both is reported as failed.
  const bool canceled = !failed && IsCanceled();
  Report(0.975, failed ? "Failed..." : canceled ? "Cancelling..." : "Finishing...");
  std::shared_ptr<VideoEncoder> encoder;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // Moved out under the lock but closed outside it. The handler below takes the same
    // non-recursive mutex, so holding it across Close() would deadlock on an error.
    encoder = std::move(mEncoder);
  }
  if (encoder) {
    try {
      encoder->Close();
    } catch (const std::exception& error) {
      ZqPrintError("Mpeg4SceneExporter: the movie could not be completed: %s", error.what());
      // The movie of a cancelled export is deleted anyway, so trouble in closing it does not turn
      // the cancel into a failure.
      if (!canceled) {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mFailed = true;
        mFailureText = error.what();
      }
    }
  }
  mFrameQueue.clear();
  mDrawnFrame.reset();
  mHeldSound.clear();
  mScene.reset();
  // Asked again, because closing the encoder may have failed since the first look.
  const bool failedNow = IsFailed();
  if (failedNow || canceled) {
    ZqFileSystemUtils::DeleteFile(movie);
    // Removes the neighbouring .tmp file too, so that no partial output stays behind.
    ZqFileSystemUtils::DeleteFile(movie + ".tmp");
  } else {
    NoteWritten(movie);
  }
  Report(1.0, failedNow ? "Failed" : canceled ? "Cancelled" : "Done");
  mCurrentProgress = nullptr;
}

// Puts one decoded picture into the queue ahead of rendering, so that the first movie frame has
// something to show. A source that cannot seek is left alone, and an error costs only this early
// picture.
void Mpeg4SceneExporter::FetchFirstFrame(StreamGroupSource& source, StreamIdentifier stream) {
  auto* seekable = dynamic_cast<SeekableStreamGroupSource*>(&source);
  if (seekable == nullptr || !seekable->IsSeekable()) return;
  try {
    // Looks at most 2 seconds ahead: a scene of 0.5 seconds is searched to its end, one of 10
    // seconds only to second 2.
    const ZqTimestamp until = std::min(mSceneStart + 2.0, mSceneEnd);
    std::shared_ptr<StreamsSelection> selection = seekable->NewSelection({stream}, mSceneStart, until);
    bool taken = false;
    selection->ProcessBlocks([&](std::shared_ptr<StreamDataBlock> block) {
      // Blocks may still arrive after the cancel below; the flag keeps them out of the queue.
      if (taken || !block) return;
      const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
      std::shared_ptr<const RawRgbImage> image = video ? video->GetDataAs<RawRgbImage>() : nullptr;
      if (!image) return;
      mFrameQueue.emplace_back(GetReliableTimestamp(block->GetSampleTimestamp()),
                               std::const_pointer_cast<RawRgbImage>(image));
      taken = true;
      selection->Cancel();
    });
    mVideoReady = true;
  } catch (const std::exception& error) {
    ZqPrintWarning("Mpeg4SceneExporter: no first frame: %s", error.what());
  }
}

// Feeds the level text from two sides: the first beam's samples run through the FFT effect and the
// transformer into the text generator, and the sound level estimator supplies the omni value. Each
// new value refreshes the text on the beam. At least one beam must exist, since the first is
// dereferenced unchecked.
void Mpeg4SceneExporter::ConnectLevelDisplay() {
  mFFTCalculatorEffect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000LL), 0.6, SampleDataProcessorOptions::Ignore);
  mFFTValueTransformer = std::make_shared<FFTValueTransformer>();
  // Captures the transformer itself rather than this object, so the connection keeps its target
  // alive.
  mConnections.push_back(ZqScopedConnection::Create(mFFTCalculatorEffect->mOutputDataSignal.connect(
      [transformer = mFFTValueTransformer](const FFTCalculatorEffect::OutputData& data) {
        transformer->AddFFTData(data);
      })));
  mSignalPath->GetBeams().begin()->second->GetOutputEffectNode()->PrependAudioEffect(mFFTCalculatorEffect);
  // Sets the starting value by hand, because the connection below reports only later changes.
  mSplTextGenerator.SetWeighting(mSoundVisualization->GetSoundWeighting());
  mSoundLevelEstimator = std::make_shared<SoundLevelEstimator>(true);
  mConnections.push_back(mSoundVisualization->ConnectToSoundPowerAverageChanged(
      [estimator = mSoundLevelEstimator](const ZqWeightings::SoundPowerAverage& average) {
        estimator->SetSoundPowerAveraging(average);
      }));
  // Both sides must use the same weighting, or the text would set two differently weighted levels
  // next to each other.
  mConnections.push_back(
      mSoundVisualization->ConnectToSoundWeightingChanged([this](const ZqWeightings::SoundWeighting& weighting) {
        if (mSoundLevelEstimator) mSoundLevelEstimator->SetSoundWeighting(weighting);
        mSplTextGenerator.SetWeighting(weighting);
        RefreshBeamLevelText();
      }));
  // Brings the estimator to the current settings, as its connections deliver only changes. An
  // error here is logged, and the connections below are still made, so the beam's own level keeps
  // working.
  try {
    mSoundLevelEstimator->SetSoundPowerAveraging(mSoundVisualization->GetSoundPowerAverage());
    mSoundLevelEstimator->SetSoundWeighting(mSoundVisualization->GetSoundWeighting());
    if (const auto source = mSoundVisualization->GetSelectedStreamGroupSource()) {
      mSoundLevelEstimator->SetupSoundLevel(source, source->GetArrayGroup());
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("Mpeg4SceneExporter: no sound level in the movie: %s", error.what());
  }
  mConnections.push_back(ZqScopedConnection::Create(
      mFFTValueTransformer->ConnectToFFTValueSetUpdated([this](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
        mSplTextGenerator.SetFFTValueSet(std::move(set));
        RefreshBeamLevelText();
      })));
  mConnections.push_back(mSoundLevelEstimator->ConnectValueUpdateSignal([this](float value) {
    mSplTextGenerator.SetOmniValue(value);
    RefreshBeamLevelText();
  }));
}

// Receives the blocks of each attached video stream during rendering, but queues only images of
// the main one. RenderVideoFrame() takes them from the queue.
void Mpeg4SceneExporter::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!block || IsCanceled()) return;
  if (block->GetStreamIdentifier() != mMainVideoStream) return;
  const ZqTimestamp time = GetReliableTimestamp(block->GetSampleTimestamp());
  const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
  std::shared_ptr<const RawRgbImage> image = video ? video->GetDataAs<RawRgbImage>() : nullptr;
  if (!image) {
    ZqPrintWarning("Dropping videoframe during scene export, reason: Invalid frame");
    return;
  }
  // The lens is taken from the first frame that has one and then left alone; it replaces the
  // stream's lens set during preparation.
  if (!mCameraLensSet && video->GetCameraLens()) {
    mCameraView->GetPrimaryCameraImagePlane()->SetCameraLens(video->GetCameraLens());
    mCameraLensSet = true;
  }
  mFrameQueue.emplace_back(time, std::const_pointer_cast<RawRgbImage>(image));
  mVideoReady = true;
}

// Draws the picture for frameTime and leaves it in the renderer; the next call or the end of the
// export reads it back. Frames older than frameTime are dropped while a newer one waits: with
// frames at 0.00, 0.04 and 0.08 and a frameTime of 0.05, the one at 0.08 is drawn. The last frame
// is never dropped.
void Mpeg4SceneExporter::RenderVideoFrame(ZqTimestamp frameTime, ZqTimestamp sourceTime) {
  // The previous frame has been drawn while the sound since was rendered: it is read first, so
  // that the renderer is free for this one.
  EncodeDrawnFrame();
  while (mFrameQueue.size() >= 2 && mFrameQueue.front().first < frameTime) mFrameQueue.pop_front();
  // The footer shows the time within the source, while the encoder gets frameTime; the two are
  // passed separately for that reason.
  mBeamControlLayer->SetBottomRightFooterText(mUtc ? sourceTime.GetFormattedString(1, false, false) + " UTC"
                                                   : sourceTime.GetFormattedString(1, true, true));
  // The frame stays in the queue, so a camera slower than the movie has its picture repeated. With
  // an empty queue the plane is given nothing new.
  if (!mFrameQueue.empty()) mCameraView->GetPrimaryCameraImagePlane()->GiveFrameForDrawing(mFrameQueue.front().second);
  mContext->RequestRedraw();
  // Starts the drawing without reading the result, so that sound can be rendered in the meantime.
  mContext->RenderAhead();
  if (mInsetVideo && mInsetContext) {
    mInsetContext->RequestRedraw();
    mInsetContext->RenderAhead();
  }
  // Marks a picture as pending; from here AddSound() holds sound back until that picture is
  // encoded.
  mDrawnFrame = frameTime;
}

// Reads the pending picture back, adds the inset, and passes picture and held sound to the
// encoder. Without a pending picture it does nothing, which makes the call before the very first
// frame harmless.
void Mpeg4SceneExporter::EncodeDrawnFrame() {
  if (!mDrawnFrame) return;
  const ZqTimestamp frameTime = *mDrawnFrame;
  // Cleared before the work, so that an exception below cannot lead to the same picture being
  // encoded twice.
  mDrawnFrame.reset();
  const std::shared_ptr<RawRgbImage>& picture = mReadBack;
  mContext->ReadRenderedPixelsInto(picture);
  if (mInsetVideo && mInsetContext) {
    const std::shared_ptr<RawRgbImage>& inset = mInsetImage;
    mInsetContext->ReadRenderedPixelsInto(inset);
    const int insetWidth = inset->size.width;
    const int rowBytes = insetWidth * 4;
    // Leaves a margin of 30 pixels on the right: a 384 wide inset in a 1280 movie starts at column
    // 866. Rows run from the bottom up, so adding 30 to the row lifts the inset off the lower
    // edge.
    const int left = picture->size.width - insetWidth - 30;
    for (int row = 0; row < inset->size.height && row + 30 < picture->size.height; ++row) {
      std::memcpy(picture->Data() + static_cast<size_t>(row + 30) * picture->rowStride + static_cast<size_t>(left) * 4,
                  inset->Data() + static_cast<size_t>(row) * inset->rowStride, static_cast<size_t>(rowBytes));
    }
  }
  // The picture holds its planes, which go back to the pool with it.
  const std::shared_ptr<PicturePlanes> planes = mPicturePool->Take();
  VideoEncoder::ConvertFrame(*picture, VideoEncoder::BottomRowFirst, *planes->y, *planes->u, *planes->v);
  // Uses the aliasing form of shared_ptr: each plane points at its own block but shares ownership
  // of the whole set, so the set is released only when the last of the three is let go.
  const auto plane = [&planes](const std::shared_ptr<ZqHeapDataBlock>& block) {
    return std::shared_ptr<const ZqDataBlock>(planes, block.get());
  };
  // Takes the held blocks out in one step, leaving the member empty for the sound that follows the
  // next picture.
  std::vector<HeldSound> held;
  held.swap(mHeldSound);
  // The picture goes in before the held sound, because that sound was rendered after the picture
  // was drawn; the encoder thus sees both in the order of rendering.
  mEncoder->AddVideoPicture(frameTime, YUVImage::Create(plane(planes->y), plane(planes->u), plane(planes->v),
                                                        mVideoWidth, mVideoHeight, YUVImage::YUV_420));
  // The conversion to RGB is made only when there is a preview to show it.
  if (HasPreview()) {
    std::shared_ptr<RawRgbImage> image = mFramePool->Take();
    ZqOpenCVUtils::RgbaToRgbInto(*picture, *image);
    PreviewCurrentFrame(std::move(image));
  }
  for (const HeldSound& block : held) {
    mEncoder->AddStereoSoundData(block.time, block.left.data(), block.right.data(),
                                 static_cast<unsigned long>(block.left.size()));
  }
  UpdateProgress(frameTime);
}

// Keeps sound behind the picture it follows: with no picture pending it goes straight to the
// encoder, otherwise it waits for EncodeDrawnFrame().
void Mpeg4SceneExporter::AddSound(ZqTimestamp time, const float* left, const float* right, unsigned long count) {
  if (!mDrawnFrame) {
    mEncoder->AddStereoSoundData(time, left, right, count);
    return;
  }
  // Copies the samples, since they are used only after this call has returned and the caller's
  // buffers may have been filled anew by then.
  mHeldSound.push_back(
      HeldSound{time, std::vector<float>(left, left + count), std::vector<float>(right, right + count)});
}

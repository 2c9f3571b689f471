#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLCocoaObjCCallback.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLVideoController.h>

#include <core/features/SampleDataProcessor.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/spectrum/FFTCalculatorEffect.h>
#include <core/visualization/spectrum/FFTValueTransformer.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <map>

ZQLCocoaControlViewController::ZQLCocoaControlViewController() = default;

ZQLCocoaControlViewController::~ZQLCocoaControlViewController() = default;

void ZQLCocoaControlViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  mSelectedSource = "SourceNone";
  mUserEnvironment = mSession->GetSessionResource<UserEnvironment>();
  mSignalPath = mSession->GetSessionResource<SignalPathSessionResource>();
  mFileResource = mSession->GetSessionResource<FileSessionResource>();
  mSoundLevelEstimator.reset();
  mPostProcessingQueue = ZqThreadPoolSingleton::GetInstance()
                             .GetThreadPool(ZqThreadPoolType::Internal)
                             .CreateQueue("Post processing queue", 1);
  mFFTCalculatorEffect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  mFFTValueTransformer = std::make_shared<FFTValueTransformer>();
  mScopedConnections.push_back(ZqScopedConnection::Create(mFFTCalculatorEffect->mOutputDataSignal.connect(
      [transformer = mFFTValueTransformer](const FFTCalculatorEffect::OutputData& data) {
        transformer->AddFFTData(data);
      })));
  // It computes nothing until it is put into a beam's output effects.
  mFFTCalculatorEffect->SetEnabled(true);
  if (videoController) {
    videoController->setSession(mSession, mEngine);
  }
  mSoundLevelEstimator = std::make_shared<SoundLevelEstimator>(false);

  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  if (const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath->GetSignalPath()) {
    mMutingStatusConnection = graph->ConnectToSpeechMutingStatus([weak](bool muted) {
      if (const auto self = weak.lock()) self->SpeechMutingChanged(muted);
    });
  }
  mScopedConnections.push_back(ZqScopedConnection::Create(
      mUserEnvironment->GetEnvironmentValuesChangedSignal().connect(ZQLCocoaObjCCallback<void(ZqKeyValueList)>(
          "environmentValuesChanged:", shared_from_this(), &ZQLCocoaControlViewController::environmentValuesChanged))));
  ReadEnvironment();
  if (frameDelayCheckBox != nullptr) {
    frameDelayCheckBox->setToggleChangedBlock([weak] {
      if (const auto self = weak.lock()) self->frameDelayChanged();
    });
  }
  if (plottingSegmentedControl != nullptr) {
    plottingSegmentedControl->setEnabled(false);
  }
  if (videoController && videoController->mainView()) {
    videoController->mainView()->GetCameraView()->ResetUI();
  }
}

void ZQLCocoaControlViewController::ReadEnvironment() {
  try {
    mLastTemperature = mUserEnvironment->GetEnvironmentValue(kTemperatureKey).GetDouble();
  } catch (const std::exception&) {
    // The change signal brings the value in.
    mUserEnvironment->SetEnvironmentValue(kTemperatureKey, ZqValue(kDefaultTemperature));
  }
  try {
    mLastHeight = mUserEnvironment->GetEnvironmentValue(kDistanceKey).GetDouble();
  } catch (const std::exception&) {
    mUserEnvironment->SetEnvironmentValue(kDistanceKey, ZqValue(kDefaultDistance));
    mLastHeight = kDefaultDistance;
  }
  try {
    const bool delay = mUserEnvironment->GetEnvironmentValue(kFrameDelayKey).GetBoolean();
    if (frameDelayCheckBox != nullptr) frameDelayCheckBox->setSelected(delay);
    if (videoController && videoController->mainView()) {
      videoController->mainView()->GetCameraView()->SetShouldCalculateFrameDelay(delay);
    }
  } catch (const std::exception&) {
    // Both stay as they are.
  }
}

void ZQLCocoaControlViewController::environmentValuesChanged(const ZqKeyValueList& values) {
  try {
    if (values.HasKey(kTemperatureKey)) mLastTemperature = values.Get(kTemperatureKey).GetDouble();
    if (values.HasKey(kDistanceKey)) mLastHeight = values.Get(kDistanceKey).GetDouble();
  } catch (const std::exception& error) {
    ZqPrintWarning("ZQLCocoaControlViewController: environment value of the wrong kind: %s", error.what());
  }
}

void ZQLCocoaControlViewController::frameDelayChanged() {
  if (frameDelayCheckBox == nullptr || !mUserEnvironment) {
    return;
  }
  const bool delay = frameDelayCheckBox->selected();
  mUserEnvironment->SetEnvironmentValue(kFrameDelayKey, ZqValue(delay));
  if (videoController && videoController->mainView()) {
    videoController->mainView()->GetCameraView()->SetShouldCalculateFrameDelay(delay);
  }
}

void ZQLCocoaControlViewController::SpeechMutingChanged(bool muted) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, muted] {
    const auto self = weak.lock();
    if (self && self->privacyView != nullptr) self->privacyView->setBannerShown(muted);
  });
}

void ZQLCocoaControlViewController::showSource(const std::shared_ptr<StreamGroupSource>& source) {
  if (!source || !videoController) {
    return;
  }
  mSelectedSource = "com.brellix.session.LiveSessionResource";
  std::shared_ptr<InputStreamGroup> group;
  try {
    group = source->GetMainVideoInputStreamGroup();
  } catch (const std::exception& error) {
    ZqPrintWarning("No main video group of %s: %s", source->GetUniqueIdentifier().c_str(), error.what());
  }
  if (!group) {
    // A source without any input stream group has no group to show.
    const auto groups = source->GetInputStreamGroups();
    if (!groups.empty()) group = groups.front();
  }
  if (group) {
    videoController->connectMainVideoGroup(group, source->GetUniqueIdentifier());
  }
  std::map<std::string, std::shared_ptr<InputStreamGroup>> secondary;
  for (const auto& video : source->GetSecondaryVideoInputStreamGroup()) {
    secondary[source->GetUniqueIdentifier()] = video;
  }
  videoController->connectAuxillaryVideoGroups(secondary);
  if (plottingSegmentedControl != nullptr) {
    const bool array = group && group->GetType() == "MicrophoneArray";
    if (!array) plottingSegmentedControl->setSelected(false, 0);
    plottingSegmentedControl->setEnabled(array);
  }
}

void ZQLCocoaControlViewController::willClearSession() {
  mStreamIdentifiers.clear();
  mScopedConnections.clear();
  mPlaystate = "Playing";
  ++mCurrentPostProcessingCounter;
  // A pass that runs now leaves the queue before the session goes.
  if (mPostProcessingQueue) {
    auto drained = mPostProcessingQueue->EmplaceWork([] {});
    if (drained.valid()) drained.wait();
  }
  if (mSoundLevelEstimator) {
    mSoundLevelEstimator->TeardownSoundLevel();
  }
}

void ZQLCocoaControlViewController::clearSession() {
  if (videoController) {
    videoController->clearSession();
  }
  mFFTCalculatorEffect.reset();
  mSoundLevelEstimator.reset();
  mFileResource.reset();
  mMutingStatusConnection = ZqScopedConnection();
  mSignalPath.reset();
  mUserEnvironment.reset();
  mPostProcessingQueue.reset();
  mEngine = nullptr;
  mSession.reset();
}

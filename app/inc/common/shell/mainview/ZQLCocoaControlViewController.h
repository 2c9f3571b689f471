#pragma once

#include <shell/glue/ZQLSubController.h>

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

class FFTCalculatorEffect;
class ZQLAudioStackController;
class ZQLBeamformerListController;
class ZqBeam;
class ZqSoundVisualization;
class FFTValueTransformer;
class FileSessionResource;
class SignalPathSessionResource;
class SoundLevelEstimator;
class StreamGroupSource;
class UserEnvironment;
class ZQLPrivacyBanner;
class ZQLSegmentedControl;
class ZQLToggleControl;
class ZQLVideoController;
class ZqKeyValueList;

// The controller of the main acoustic-camera view: the camera picture of the selected source,
// shown by its video controller, and the panels around it. It binds to the session it is given
// (the environment values, the spectrum calculator and its value transformer, the overall sound
// level, the speech-muting banner) and lets go of it in order: willClearSession stops the work,
// clearSession drops the objects. Main thread; engine signals it connects to fire on engine
// threads and move their view work to the main thread.
class ZQLCocoaControlViewController : public ZQLSubController,
                                      public std::enable_shared_from_this<ZQLCocoaControlViewController> {
 public:
  static constexpr const char* kTemperatureKey = "OutsideTemperatureDuringRecording";
  static constexpr const char* kDistanceKey = "TargetDistanceFromArray";
  static constexpr const char* kFrameDelayKey = "TargetDistanceIsUsedForDelayingVideoFrame";
  static constexpr double kDefaultTemperature = 20.0;
  static constexpr double kDefaultDistance = 4.0;

  ZQLCocoaControlViewController();
  ~ZQLCocoaControlViewController() override;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;

  // The signal path selected another source ("selectedsource": the resource's key or
  // "SourceNone"; "streamGroupSourceIdentifier": the source watched, "*" when absent). With a
  // source: its video in the main picture and the thumbnails, the beams aimed at the target
  // distance, the sound map shown; without: the picture reset and the sound map hidden. Main
  // thread.
  void selectedSourceChanged(const ZqKeyValueList& selection);
  // The source's main video group (or, without one, its first group) in the main picture, its
  // secondary video groups as thumbnails, the sound-map switch enabled for a microphone array.
  void showSource(const std::shared_ptr<StreamGroupSource>& source);
  // The user environment changed (any thread): the last temperature and distance follow.
  void environmentValuesChanged(const ZqKeyValueList& values);
  // The frame-delay switch was pressed.
  void frameDelayChanged();

  double lastTemperature() const { return mLastTemperature; }
  double lastHeight() const { return mLastHeight; }
  const std::string& selectedSource() const { return mSelectedSource; }
  const std::shared_ptr<FFTCalculatorEffect>& fftCalculatorEffect() const { return mFFTCalculatorEffect; }
  const std::shared_ptr<FFTValueTransformer>& fftValueTransformer() const { return mFFTValueTransformer; }
  const std::shared_ptr<SoundLevelEstimator>& soundLevelEstimator() const { return mSoundLevelEstimator; }

  // Outlets.
  std::shared_ptr<ZQLVideoController> videoController;
  ZQLToggleControl* frameDelayCheckBox = nullptr;
  ZQLSegmentedControl* plottingSegmentedControl = nullptr;
  ZQLPrivacyBanner* privacyView = nullptr;
  std::shared_ptr<ZQLAudioStackController> audioStackController;
  std::shared_ptr<ZQLBeamformerListController> beamformerListController;

 private:
  void ReadEnvironment();
  void SpeechMutingChanged(bool muted);
  // Every beam aimed at (0, 0, the target distance), its band 1000-5000 Hz.
  void AimBeams();
  // The beam's output equaliser passes lowHz to highHz.
  static void SetBand(ZqBeam& beam, double lowHz, double highHz);
  // The sound map's band (any thread): the one listening beam's band follows it.
  void FrequencySelectionChanged(float lowHz, float highHz);
  void WatchSource(const std::string& identifier);

  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<UserEnvironment> mUserEnvironment;
  std::shared_ptr<ZqSoundVisualization> mSoundVisualization;
  std::shared_ptr<FileSessionResource> mFileResource;
  ZqEngine* mEngine = nullptr;
  ZqScopedConnection mLimitationPolygonConnection;
  ZqScopedConnection mMutingStatusConnection;
  std::shared_ptr<SoundLevelEstimator> mSoundLevelEstimator;
  std::atomic<double> mLastTemperature{kDefaultTemperature};
  std::atomic<double> mLastHeight{kDefaultDistance};
  ZqTimestamp mSelectionStart;
  ZqTimestamp mSelectionEnd;
  std::string mPlaystate = "Playing";
  std::string mSelectedSource = "SourceNone";
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mPostProcessingQueue;
  std::atomic<int64_t> mCurrentPostProcessingCounter{0};
  std::set<StreamIdentifier> mStreamIdentifiers;
  std::list<ZqScopedConnection> mScopedConnections;
  std::list<ZqScopedConnection> mBeamAddRemoveConnections;
  std::weak_ptr<ZqBeam> mLastSelectedBeam;
  std::shared_ptr<FFTCalculatorEffect> mFFTCalculatorEffect;
  std::shared_ptr<FFTValueTransformer> mFFTValueTransformer;
};

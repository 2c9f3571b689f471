#pragma once

#include <shell/glue/ZQLSubController.h>
#include <shell/mainview/ZQLBeamLevelTexts.h>

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FFTCalculatorEffect;
class OfflineAudioEndpoint;
class ParametricEqualizerConfig;
class RawRgbImage;
class SpectrogramController;
class SplTextGenerator;
class StreamsSelection;
class ZQLPlotterController;
class ZQLSensorViewController;
class ZQLSpectrumPlotController;
class ZQLViewPreferencesController;
class ZQLSavePanelHost;
class ZQLPopoverView;
class ZQLSliderView;
class ZQLTextFieldView;
class ZQLMenuItemView;
class ZQLSegmentedControlView;
class ZQLSnapshotView;
class ZQLAudioStackController;
class ZQLHideableView;
class ZQLBeamformerListController;
class ZqBeam;
class ZqSoundVisualization;
class FFTValueTransformer;
class FileSessionResource;
class SignalPathSessionResource;
class SoundLevelEstimator;
class StreamGroupSource;
class CameraView;
class UserEnvironment;
class ZQLPrivacyBanner;
class ZQLSegmentSelector;
class ZQLToggleControl;
class ZQLVideoController;
class ZqKeyValueList;
class ZqTimer;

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
  // The message after an export, with the file it went to.
  static constexpr const char* kExportDone = "Export done";
  // The message of a camera image export while no source is shown.
  static constexpr const char* kNoPictureForExport = "No picture for export";
  static constexpr const char* kNoPictureForExportText =
      "There is no camera picture to export. Please show a live array or a recording first.";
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
  // secondary video groups as thumbnails, the sound-map switch enabled for a microphone array
  // whose camera is not an end-fire one. Whether the group shown is a microphone array's.
  bool showSource(const std::shared_ptr<StreamGroupSource>& source);
  // The main picture's camera looks along the array's axis: its lens points along y and the
  // array steers vertically. False without a lens.
  bool isFendralEndfireCam() const;
  // The map's method changed (0 off, 1 delay-and-sum, 2 narrowband, 3 to 5 deconvolution; any
  // thread). On the main thread: with a map the spectrum shows band centres in narrowband, whose
  // band narrows to 1/1.05 to 1.05 times its geometric centre, and the sound-map switch and the
  // band panel show; without one the switch is off and the panel hidden.
  void plottingSourceChanged(int mode);
  // The main camera view changed (any thread): a paused recording is post-processed anew, its
  // map too unless a beam moved (beamMoved).
  void updateCameraView(bool beamMoved);
  // The main picture's lens (any thread): the listening stack measures the beams' distances
  // from it.
  void updateCameraLens();
  // The user environment changed (any thread): the last temperature and distance follow.
  void environmentValuesChanged(const ZqKeyValueList& values);
  // The frame-delay switch was pressed.
  void frameDelayChanged();

  // The beam whose output the spectrum is computed from (any thread; none stops the spectrum):
  // the calculator moves to the front of its output effects, the spectrum and the mapped band
  // follow its equaliser, the distance slider its focal point.
  void selectBeamForFFTs(const std::shared_ptr<ZqBeam>& beam);
  std::shared_ptr<ZqBeam> lastSelectedBeam() const { return mLastSelectedBeam.lock(); }
  // The first beam listens to lowHz to highHz; in the narrowband map to their geometric mean.
  void fftFrequenciesSelected(float lowHz, float highHz);
  // Whether a source of the selected source resource has a microphone array.
  bool currentSourceHasBeamformer() const;

  // Plotting settings, followed from the sound visualisation and the user environment.
  // The map's time averaging (0 impulse, 1 fast, 2 slow, 3 sum; firing thread): the spectrum's
  // window and overlap, its pause, the summing mode's jump to the selection start. Throws
  // ZqException "Unable to return weighting time for current value" above 3, changing nothing.
  void plottingModeChanged(int average);
  // The map's weighting (0 A, 1 B, 2 C, 3 none, 4 Pa; firing thread); the controls follow on the
  // main thread.
  void weightingChanged(int weighting);
  // The equaliser of the spectrum's beam (firing thread): the spectrum, the spectrogram and the
  // mapped band follow it.
  void parametricEqConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config);
  // The sound-map button: map off when it shows delay-and-sum, delay-and-sum otherwise.
  void plottingToggled();
  void setPlotButtonEnabled(bool enabled);
  // The level texts beside the beams' markers: the one plain beam's from the spectrum, each
  // beam's own and its noise point's when there are more points, as they are now. Any thread.
  void updateBeamLayer();
  void updateBeamLayer(const ZQLBeamLevelTexts& levels);
  // The distance slider moved to metres, and the beam with it.
  void updateDistanceSlider(double metres);
  // Fills the view preferences from the camera view and shows them over the main picture.
  void preferencesClicked();

  // Temperature, speed of sound and focus distance (main thread).
  void tempSliderChanged();
  void tempLabelChanged();
  // The three texts from the sliders, then a post-processing request.
  void updateLabels();
  // Metres at the distance slider's position: 0.5 at its minimum to 100 at its maximum,
  // growing exponentially with the position.
  double getDistanceSliderValue() const;
  // Moves the slider to a distance, without further effect.
  void setDistanceSliderValue(double metres);
  // With exactly one beam, its focal points move to the slider's distance from the camera;
  // the distance is stored in the environment in any case.
  void distanceSliderChangedForFirstBeam();
  void distanceLabelChangedForFirstBeam();
  // The point at distance metres from the camera on the ray through the current focal point;
  // the focal point itself without a lens or a direction.
  ZqPoint3<float> getNewFocalPointWithDistance(float metres, const ZqPoint3<float>& focalPoint) const;

  // Band view and weighting controls, and their menu twins (main thread).
  void viewModeControlChanged();
  void weightingControlChanged();
  void fftMenuClick();
  void thirdOctaveMenuClick();
  void octaveMenuClick();
  void noweightMenuClick();
  void aweightMenuClick();
  void cweightMenuClick();
  void paMenuClick();

  // Camera-view actions (main thread).
  void resetCameraViewPanZoom();
  void rotateClockwise();
  void rotateCounterClockwise();
  // The main picture with its map and beams read back without the window's controls, 4 bytes
  // per pixel, rows bottom-up; none without a main view.
  std::shared_ptr<RawRgbImage> getCameraViewSnapshot();
  // The marked time range; a paused recording is post-processed for it.
  void setSelectedArea(ZqTimestamp start, ZqTimestamp end);
  void showSpectogramButtonClicked();

  // Exports (main thread). The local time for file names, minutes resolution:
  // "2024-01-051345" for 5 January 2024, 13:45:10. Throws ZqException "could not convert
  // calendar time to local time".
  static std::string getFilenameFriendlyTimeString();
  static std::string filenameFriendlyTimeString(const std::tm& localTime);
  // The unit of the CSV header: "dBA", "dBB", "dBC", "dB", "Pa"; throws ZqException
  // "Unknown weighting" for any other type.
  static std::string weightingUnit(int weighting);
  // How many spectra a paused position's pass may compute over a range of rangeNs with a
  // spectrum interval of intervalNs: its calculator's window of 0.95 of the interval fits so often
  // (with a pull of slack at the end), at least once.
  static size_t expectedFftValueSets(int64_t rangeNs, int64_t intervalNs);
  // The CSV text of the rows in the weighting's unit, dated with the UTC time given.
  static std::string csvText(const std::vector<std::pair<float, float>>& rows, int weighting,
                             const std::string& utcDate);
  void exportFreqDataPushed();
  // Writes the CSV file of the rows taken by the last request; a failure goes to the user.
  void doCSVFFTExport(const std::string& path);
  void exportFFTImage();
  void exportCameraImage();

  // Post-processing of a paused recording (main thread): cancels a running pass and, for a
  // paused recording or the summing mode, schedules one 100 ms from now; of a burst of requests
  // only the last leads to a pass. keepMap: spectrum and level only.
  void checkAndResetPostProcessing(bool keepMap);
  void updatePostProcessing(bool keepMap) { checkAndResetPostProcessing(keepMap); }
  // One pass on the calling thread (the post-processing queue's): over the marked range with
  // useSelection, else over a window ending at the playback position; the map only with
  // computeMap. Throws "No Source opened", "Only one source supported", "The source is not
  // castable to SeekableStreamGroupSource" and the engine's errors. A pass of a request that a
  // newer one or the session's end has replaced since (postProcessingCounter() no longer
  // `generation`) cancels itself as it starts.
  void calculatePostProcessing(bool useSelection, bool computeMap, int64_t generation);
  // The main picture becomes the camera's frame nearest to the playback position, searched in a
  // window of 2 s (H.264) or 0.5 s (other formats) around it, kept inside the recording.
  // Post-processing queue. Throws the errors of the source lookup and of the stream's attributes
  // ("VideoFormat") and selection. With a generation, the search of a request that a newer one or
  // the session's end has replaced (postProcessingCounter() no longer `generation`) is cancelled,
  // and the session's end cancels one that runs.
  void lookupClosestImageToCursorAndReplaceInCameraView(std::optional<int64_t> generation = std::nullopt);
  // One pulse sensor's value at the playback position, averaged over the sensor's averaging time
  // up to it (from the recording's start at most), shown in the sensor view: its input shows the
  // placeholder while the blocks are read. The averager is a new one with the sensor's settings
  // of the recording ("SensorKeys" of its sensor stream); nothing happens at the recording's
  // start or for a sensor without settings. Post-processing queue. Throws the errors of the
  // group's "ArraySerial", the stream's attributes and the selection.
  void calculateSensorPostProcessing(const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
                                     const std::shared_ptr<StreamGroupSource>& source);
  void setDisablePostprocessing(bool disable);
  bool disablePostprocessing() const { return mDisablePostprocessing; }
  // The playback state of the recording ("Playing", "Not playing").
  void setPlaystate(const std::string& state);
  int64_t postProcessingCounter() const { return mCurrentPostProcessingCounter; }
  // How many passes started, and how many ran to their end and delivered.
  int64_t startedPasses() const { return mStartedPasses; }
  int64_t deliveredPasses() const { return mDeliveredPasses; }
  // Whether a request has asked the running pass to stop; false without one. Any thread.
  bool postProcessingCancelRequested() const;

  double lastTemperature() const { return mLastTemperature; }
  double lastHeight() const { return mLastHeight; }
  const std::string& selectedSource() const { return mSelectedSource; }
  const std::shared_ptr<FFTCalculatorEffect>& fftCalculatorEffect() const { return mFFTCalculatorEffect; }
  const std::shared_ptr<FFTValueTransformer>& fftValueTransformer() const { return mFFTValueTransformer; }
  const std::shared_ptr<SoundLevelEstimator>& soundLevelEstimator() const { return mSoundLevelEstimator; }
  const std::shared_ptr<SpectrogramController>& spectrogramController() const { return mSpectrogramController; }
  // The band and plotting-distance panel, made at the first call; its band slider is enabled
  // while post-processing is allowed.
  std::shared_ptr<ZQLPlotterController> plotterController();

  // Outlets.
  std::shared_ptr<ZQLVideoController> videoController;
  ZQLToggleControl* frameDelayCheckBox = nullptr;
  ZQLSegmentSelector* plottingSegmentedControl = nullptr;
  // The band and distance panel: shown while the map is on.
  ZQLHideableView* plottingControlPanel = nullptr;
  ZQLPrivacyBanner* privacyView = nullptr;
  std::shared_ptr<ZQLAudioStackController> audioStackController;
  std::shared_ptr<ZQLBeamformerListController> beamformerListController;
  ZQLSliderView* temperatureSlider = nullptr;
  ZQLTextFieldView* temperatureLabel = nullptr;
  ZQLTextFieldView* soundSpeedLabel = nullptr;
  ZQLSliderView* distanceSlider = nullptr;
  ZQLTextFieldView* distanceLabel = nullptr;
  ZQLSegmentedControlView* viewModeSegmentedControl = nullptr;
  ZQLMenuItemView* fftMenuItem = nullptr;
  ZQLMenuItemView* thirdOctaveMenuItem = nullptr;
  ZQLMenuItemView* octaveMenuItem = nullptr;
  ZQLSegmentedControlView* weightingSegmentedControl = nullptr;
  ZQLMenuItemView* noweightMenuItem = nullptr;
  ZQLMenuItemView* aweightMenuItem = nullptr;
  ZQLMenuItemView* cweightMenuItem = nullptr;
  ZQLMenuItemView* paMenuItem = nullptr;
  ZQLSegmentedControlView* showSpectrogramButton = nullptr;
  std::shared_ptr<ZQLSpectrumPlotController> spectrumPlotController;
  // The listening beam's spectrum, fed the same value sets.
  std::shared_ptr<ZQLSpectrumPlotController> listeningSpectrumPlotController;
  std::shared_ptr<ZQLSensorViewController> sensorViewController;
  std::shared_ptr<ZQLViewPreferencesController> viewPreferencesController;
  ZQLPopoverView* viewPreferencesPopover = nullptr;
  // The save panels of the exports and a grab of the spectrum plot.
  ZQLSavePanelHost* savePanelHost = nullptr;
  ZQLSnapshotView* spectrumPlotView = nullptr;

 private:
  // updateBeamLayer from these texts, under mBeamLayerMutex.
  void updateBeamLayerLocked(const ZQLBeamLevelTexts& levels);
  void ReadEnvironment();
  void SpeechMutingChanged(bool muted);
  // Every beam aimed at (0, 0, the target distance), its band 1000-5000 Hz.
  void AimBeams();
  // The beam's output equaliser passes lowHz to highHz.
  static void SetBand(ZqBeam& beam, double lowHz, double highHz);
  // The sound map's band (any thread): the one listening beam's band follows it.
  void FrequencySelectionChanged(float lowHz, float highHz);
  void WatchSource(const std::string& identifier);
  // The main picture is restricted to the source's limitation polygon: its current one at once
  // (the attribute "LimitationPolygon", else the default), each new one when it changes.
  void WatchLimitationPolygon(StreamGroupSource& source);
  void ApplyEnvironmentToSources(double temperature);
  void SelectWeightingMenuItem(int segment);
  void ShowUserMessage(const std::string& title, const std::string& text);
  void RunPostProcessing(int64_t generation, bool useSelection, bool keepMap);
  void PostProgress(double fraction, const std::string& text, bool computeMap);
  CameraView* MainCameraView() const;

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
  ZqTimestamp mSelectionStart;  // with mSelectionEnd, guarded by mPassMutex
  ZqTimestamp mSelectionEnd;
  std::string mPlaystate = "Playing";          // written under mPassMutex
  std::string mSelectedSource = "SourceNone";  // written under mPassMutex
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mPostProcessingQueue;
  std::atomic<int64_t> mCurrentPostProcessingCounter{0};
  std::set<StreamIdentifier> mStreamIdentifiers;
  std::list<ZqScopedConnection> mScopedConnections;
  std::list<ZqScopedConnection> mBeamAddRemoveConnections;
  std::weak_ptr<ZqBeam> mLastSelectedBeam;
  std::list<ZqScopedConnection> mBeamParameterConnections;
  std::shared_ptr<FFTCalculatorEffect> mFFTCalculatorEffect;
  std::shared_ptr<FFTValueTransformer> mFFTValueTransformer;
  // Both read by the meters' threads as the session changes.
  std::atomic<std::shared_ptr<SplTextGenerator>> mSplTextGenerator;
  std::atomic<std::shared_ptr<ZQLBeamLevelTexts>> mBeamLevelTexts;
  std::shared_ptr<SpectrogramController> mSpectrogramController;
  std::vector<std::pair<float, float>> mExportSnapshot;
  std::atomic<bool> mDisablePostprocessing{false};
  std::shared_ptr<ZQLPlotterController> mPlotterController;
  std::atomic<int64_t> mStartedPasses{0};
  std::atomic<int64_t> mDeliveredPasses{0};
  mutable std::mutex mPassMutex;
  // Held while the markers' level texts are read and handed to the beam layer, and while the
  // main view's spectrum gives the generator a new frame.
  std::mutex mBeamLayerMutex;
  std::weak_ptr<OfflineAudioEndpoint> mCurrentDetachedEndpoint;  // guarded by mPassMutex
  std::weak_ptr<StreamsSelection> mCurrentImageSelection;        // guarded by mPassMutex
  std::unique_ptr<ZqTimer> mPostProcessingTimer;
};

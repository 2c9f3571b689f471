#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ArrayGroup;
class AudioEndpoint;
class IntensityPlot;
class IntensityPlotter;
class ParametricEqualizerConfig;
class ParametricEqualizerEffect;
class StreamGroupSource;
class ZqSceneState;

// The owner of the sound map of one view. It keeps the view's map settings (mode, frequency
// selection, weighting, power average, eraser point, plotting quad, dynamic range per mode,
// contour and mean-reference flags), creates the plotter of the selected mode while set up on a
// source, hands every setting to it and re-emits each finished plot as plot ready. Its private
// equaliser configuration holds the frequency selection (high-pass and low-pass cut-offs), and
// the equaliser's response curve is the plotter's frequency envelope.
//
// Threads: construction, set-up, tear-down, the setters and the scene-state operations run on
// the thread that owns the view, never concurrently, except SetPlottingQuad, which a movie
// export's drawing calls on its own thread too. Plot ready and beamformer-configuration changed
// are emitted on the plotter's thread (its calculation thread, or the data-delivering thread
// when blocking); every other signal on the calling thread, so the frequency-and-weighting state
// may be made on an export's thread: the settings it holds (frequency selection, weighting,
// power average, eraser point) are kept under the settings lock and their getters may be called
// on any thread. The curve lock guards only the response curve, which the plotter reads on its
// own thread.
//
// Errors are std::runtime_error with the texts documented per operation; an error while a
// plotter is created leaves the controller without plotter and without its connections.
class ZqSoundVisualization : public std::enable_shared_from_this<ZqSoundVisualization> {
 public:
  enum VisualizationMode : int32_t {
    VisualizationModeOff = 0,
    VisualizationModeBroadbandDelayAndSum = 1,
    VisualizationModeNarrowbandCapon = 2,
    VisualizationModeNarrowbandDamas = 3,
    VisualizationModeNarrowbandClean = 4,
    VisualizationModeNarrowbandCleanSc = 5,
  };

  enum ResolutionMode : int32_t {
    ResolutionModeAutomatic = 0,
    ResolutionModeHigh = 1,
    ResolutionModeLow = 2,
  };

  // The dynamic-range settings of one mode; only stored and handed on, the views interpret them.
  struct SoundDynamicControl {
    VisualizationMode mode = VisualizationModeOff;
    bool automaticFromTop = true;
    double dynamic = 3.0;  // dB
    double lowerdynamicThresholdIndB = 0.0;
    double manualStart = -1.0;  // -1 while not set
    double manualEnd = -1.0;    // -1 while not set

    bool operator==(const SoundDynamicControl&) const = default;
  };

  // What a plotter is made with, decided each time one is created.
  struct ResolutionDecision {
    bool highResolution = false;
    // BroadbandDelayAndSumPlotter::PlottingMode: 0, 1 or 2.
    int32_t broadbandPlottingMode = 0;
  };

  using PlotReadySignature = void(std::shared_ptr<const IntensityPlot>, bool);

  // Every plotter works on windows of this length.
  static const ZqTimeInterval kPlotInterval;

  static const std::string kPlotterStateType;                // "ZqSoundVisualizationPlotterState"
  static const std::string kFrequencyAndWeightingStateType;  // "ZqSoundVisualizationFrequencyAndWeightingState"
  static const std::string kDynamicAndViewStateType;         // "ZqSoundVisualizationDynamicAndViewState"

  // blocking: the plotter computes on the thread that delivers the data (offline work) rather
  // than on its own thread. The resolution is fixed for the controller's life.
  ZqSoundVisualization(bool blocking, ResolutionMode resolution);
  // Takes the current plotter off its arrays first.
  virtual ~ZqSoundVisualization();
  ZqSoundVisualization(const ZqSoundVisualization&) = delete;
  ZqSoundVisualization& operator=(const ZqSoundVisualization&) = delete;

  // Binds the controller to a source: sample rate from the endpoint, a new equaliser
  // configuration (355 Hz to 2840 Hz) and effect, the plotter of the current mode, then the
  // mode-changed signal. Throws std::runtime_error "Sound visualization already initiated" when
  // set up (nothing changes); errors of the endpoint and the plotter pass through, the
  // controller staying set up without plotter.
  void SetupSoundVisualization(std::shared_ptr<StreamGroupSource> source, AudioEndpoint& endpoint,
                               std::shared_ptr<const ArrayGroup> arrayGroup);
  // Drops the plotter, the source and the effect; the equaliser configuration and its response
  // curve stay. Does nothing when not set up.
  void TeardownSoundVisualization();
  bool IsSetup() const { return mSetup; }

  // Makes the plotter of the current mode when set up and none exists (a mode without plotter
  // leaves none), wires it and hands it every setting.
  void CreatePlotter();
  // Disconnects the plotter, takes it off its arrays and releases it.
  void DestroyPlotter();

  // Setters: see each; a call that reaches the plotter is skipped when there is none.
  // Equal mode: nothing. Else rebuilds the plotter and emits.
  void SetVisualizationMode(VisualizationMode mode);
  // Ignored before the first set-up. Sets the equaliser's high-pass then low-pass cut-off, emits
  // the values read back, then hands the given values to the plotter.
  void SetFrequencySelection(float lowerHz, float upperHz);
  // Equal value: nothing.
  void SetSoundWeighting(ZqWeightings::SoundWeighting weighting);
  void SetSoundPowerAverage(ZqWeightings::SoundPowerAverage average);
  // Both equal: nothing. The broadband plotter gets the point (active) or is reset.
  void SetEraserPoint(bool active, ZqPoint2<float> point);
  // Always stores, hands on and emits.
  void SetPlottingQuad(ZqQuad3<float> quad);
  // Copies the whole record into the current mode's entry and emits the stored entry.
  void SetPlotDynamicSettingsIndB(const SoundDynamicControl& control);
  void SetContoursOn(bool on);
  void SetUseMeanAsReference(bool useMean);
  // Passed to the plotter only; lost when the plotter is rebuilt.
  void SetPlotSize(int width, int height);

  const VisualizationMode& GetVisualizationMode() const { return mVisualizationMode; }
  // The equaliser's (high-pass, low-pass) cut-offs as last set; (-1, -1) before the first set-up.
  std::pair<float, float> GetFrequencySelection() const;
  ZqWeightings::SoundWeighting GetSoundWeighting() const;
  ZqWeightings::SoundPowerAverage GetSoundPowerAverage() const;
  std::pair<bool, ZqPoint2<float>> GetEraserPoint() const;
  // The plotter's quad. Throws std::runtime_error without plotter.
  ZqQuad3<float> GetPlottingQuad() const;
  // The current mode's entry. Throws std::out_of_range for a mode without one.
  const SoundDynamicControl& GetPlotDynamicSettingsIndB() const;
  bool GetContoursOn() const { return mContoursOn; }
  bool GetUseMeanAsReference() const { return mUseMeanAsReference; }
  std::shared_ptr<StreamGroupSource> GetSelectedStreamGroupSource() const { return mSource; }
  // 0 without plotter.
  float GetMinimumTimeRequiredForOnePlotInSeconds();

  // Forwarded to the plotter; each throws std::runtime_error without one.
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const;
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration);
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const;

  ZqScopedConnection ConnectToPlotReady(std::function<PlotReadySignature> slot);
  ZqScopedConnection ConnectToVisualizationModeChanged(std::function<void(const VisualizationMode&)> slot);
  ZqScopedConnection ConnectToFrequencySelectionChanged(std::function<void(std::pair<float, float>)> slot);
  ZqScopedConnection ConnectToSoundWeightingChanged(std::function<void(const ZqWeightings::SoundWeighting&)> slot);
  ZqScopedConnection ConnectToSoundPowerAverageChanged(
      std::function<void(const ZqWeightings::SoundPowerAverage&)> slot);
  ZqScopedConnection ConnectToEraserPointChanged(std::function<void(bool, ZqPoint2<float>)> slot);
  ZqScopedConnection ConnectToPlottingQuadChanged(std::function<void(ZqQuad3<float>)> slot);
  ZqScopedConnection ConnectToPlotDynamicSettingsChanged(std::function<void(const SoundDynamicControl&)> slot);
  ZqScopedConnection ConnectToContoursOnChanged(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToUseMeanAsReferenceChanged(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> slot);
  // Emits the state-changed signal with the state-type name.
  void PublishStateChange(std::string stateType);
  // The type name of the scene state that a setting change affected, on the changing thread.
  ZqScopedConnection ConnectToStateChanged(std::function<void(std::string)> slot);

  // The slot of the own configuration's changed signal: recomputes the response curve and gives
  // the plotter the envelope. Throws std::runtime_error for another configuration.
  void EqConfigChanged(std::shared_ptr<ParametricEqualizerConfig> config);
  // The linear equaliser gain at a frequency, interpolated on the response curve; 1 while the
  // curve has fewer than two points. Any thread.
  float EqualizerWeightForFrequency(float frequencyInHz);

  // The three state-type names.
  std::set<std::string> GetStateTypes() const;
  // A new state of the current settings. Throws std::runtime_error "Unknown state: <name>".
  std::shared_ptr<const ZqSceneState> GetState(const std::string& stateType) const;
  // Applies the states of the three types (plotter states first) and skips the others. An error
  // leaves the states applied before it in place.
  void SetStates(std::set<std::shared_ptr<const ZqSceneState>> states);
  void CopyStatesFrom(std::shared_ptr<const ZqSoundVisualization> other);

 protected:
  // The plotter of a mode, or empty for a mode without one (see CreateIntensityPlotter).
  virtual std::shared_ptr<IntensityPlotter> MakePlotter(VisualizationMode mode, const ResolutionDecision& resolution);
  // The configuration named, else the usage's default, for the selected source's arrays.
  virtual std::shared_ptr<const BeamformingConfiguration> LookUpBeamformingConfiguration(
      const std::string& name, BeamformingConfiguration::ConfigMainUsage usage);
  ResolutionDecision DecideResolution() const;

 private:
  void ApplyPlotterState(VisualizationMode mode, BeamformingConfiguration::ConfigMainUsage usage,
                         const std::string& name);
  void ApplyFrequencyAndWeighting(float lowerHz, float upperHz, ZqWeightings::SoundWeighting weighting,
                                  ZqWeightings::SoundPowerAverage average, bool eraserActive,
                                  ZqPoint2<float> eraserPoint, ZqQuad3<float> quad);
  void ApplyDynamicAndView(const std::map<VisualizationMode, SoundDynamicControl>& dynamics, bool contours,
                           bool meanAsReference);
  void StorePlotterEraser();
  // Reads the equaliser's cut-offs back into the stored frequency selection.
  void StoreFrequencySelection();
  ZqQuad3<float> PlottingQuad() const;

  double mSampleRateHz = -1.0;
  const bool mBlocking;
  const ResolutionMode mResolution;
  VisualizationMode mVisualizationMode = VisualizationModeOff;
  bool mSetup = false;
  std::shared_ptr<StreamGroupSource> mSource;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  // mPlotter is changed on the window's thread under mQuadMutex; mPlottingQuad is kept under it.
  mutable std::mutex mQuadMutex;
  std::shared_ptr<IntensityPlotter> mPlotter;
  std::list<ZqScopedConnection> mPlotterConnections;
  ZqQuad3<float> mPlottingQuad;
  // Written on the window's thread under mSettingsMutex, read under it on other threads.
  mutable std::mutex mSettingsMutex;
  std::pair<float, float> mFrequencySelection{-1.0f, -1.0f};
  ZqWeightings::SoundWeighting mSoundWeighting = ZqWeightings::NoWeighting;
  ZqWeightings::SoundPowerAverage mSoundPowerAverage = ZqWeightings::Fast;
  bool mEraserActive = false;
  ZqPoint2<float> mEraserPoint;
  std::map<VisualizationMode, SoundDynamicControl> mDynamicSettings;
  bool mContoursOn = false;
  bool mUseMeanAsReference = false;
  std::mutex mCurveMutex;
  std::vector<float> mCurveFrequencies;
  std::vector<float> mCurveGains;
  std::shared_ptr<ParametricEqualizerEffect> mEqualizerEffect;
  std::shared_ptr<ParametricEqualizerConfig> mEqualizerConfig;
  ZqScopedConnection mEqualizerConnection;
  std::list<ZqScopedConnection> mStatePublishingConnections;

  ZqSignal<PlotReadySignature> mPlotReady;
  ZqSignal<void(const VisualizationMode&)> mVisualizationModeChanged;
  ZqSignal<void(std::pair<float, float>)> mFrequencySelectionChanged;
  ZqSignal<void(const ZqWeightings::SoundWeighting&)> mSoundWeightingChanged;
  ZqSignal<void(const ZqWeightings::SoundPowerAverage&)> mSoundPowerAverageChanged;
  ZqSignal<void(bool, ZqPoint2<float>)> mEraserPointChanged;
  ZqSignal<void(ZqQuad3<float>)> mPlottingQuadChanged;
  ZqSignal<void(const SoundDynamicControl&)> mPlotDynamicSettingsChanged;
  ZqSignal<void(bool)> mContoursOnChanged;
  ZqSignal<void(bool)> mUseMeanAsReferenceChanged;
  ZqSignal<void(std::string)> mStateChanged;
  ZqSignal<void()> mBeamformerConfigurationChanged;
};

#pragma once

#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/controls/ZQLValidatedTextAlertController.h>
#include <shell/listening/ZQLFilterProvider.h>

#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/output/OutputEffectNode.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class EqFilter;
class ParametricEqualizerConfig;
class ParametricEqualizerEffect;
class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QSlider;
class QStackedWidget;
class QToolButton;
class ZQLEqCutoffFilterController;
class ZQLParametricEqualizerFilterController;
class ZQLParametricEqualizerView;
class ZqBeam;
class ZqSpatialProcessingGraph;

// The "Sound tuning" panel of the listening stack: the parametric equaliser of one listening beam
// (its output node's ParametricEqualizerConfig, so every change is heard at once). It draws
// nothing itself: one filter controller per filter puts a handle in the equaliser view, and the
// panel hands the view the response of the configuration (computed on a private equaliser effect
// outside the audio path) and the filters' summed asymptote, and answers the view's requests to
// add filters. The preset popup lists the factory and user presets of the signal path's audio
// endpoint and shows which one the configuration equals; the action menu deletes, saves, imports,
// exports and clears user presets. The mode popup chooses what the beam does to its sound: 0 off,
// 1 the equaliser, 2 noise suppression with a strength slider; the engine holds the mode (the
// configuration's switch and the output node's noise-suppression settings) and the panel follows
// their signals. Whether the panel is open is kept in the user default "ParametricEQExpanded".
//
// Main thread. The configuration's, the filters' and the output node's signals may fire on any
// thread; their handlers move the work to the main thread (at once when already there).
class ZQLParametricEqualizerController : public ZQLDisclosureViewController,
                                         public ZQLValidatedTextAlertDelegate,
                                         public ZQLFilterProvider {
  Q_OBJECT

 public:
  using PresetManager = ParametricEqualizerPresetManager;
  using PresetIdentifier = ParametricEqualizerPresetManager::PresetIdentifier;
  using AsymptoticFunction = std::function<double(double, int64_t)>;

  static constexpr const char* kExpandedKey = "ParametricEQExpanded";
  static constexpr const char* kDefaultPreset = "No filter";
  static constexpr int kResponsePoints = 256;
  static constexpr int kModeOff = 0;
  static constexpr int kModeEqualizer = 1;
  static constexpr int kModeNoiseSuppression = 2;
  // The tips of the mode items: the equaliser is the band filter of the bar under the picture.
  static constexpr const char* kOffTip = "No equaliser: switches \"Band Filter\" off";
  static constexpr const char* kEqualizerTip =
      "The equaliser filters the beam to the sound map's band: switches \"Band Filter\" on";
  static constexpr int kNoiseSuppressionSliderStart = 87;

  // Builds the panel (the one-time set-up): unbound, editable, open exactly when the user
  // default says so.
  explicit ZQLParametricEqualizerController(QWidget* parent = nullptr);
  ~ZQLParametricEqualizerController() override;

  // Binding. The beam must have an output node. Always starts with reset().
  void setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath, std::shared_ptr<ZqBeam> beam,
                     std::string defaultPreset);
  void setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath, std::shared_ptr<ZqBeam> beam);
  // Unbinds: no handles, no connections, no presets, empty curve, preset controls hidden. The
  // beam stays, so noise suppression still reaches it.
  void reset();
  std::shared_ptr<ParametricEqualizerConfig> eqConfig() const { return mEqConfig; }
  const std::shared_ptr<ZqBeam>& beam() const { return mBeam; }
  const std::string& defaultPreset() const { return mDefaultPreset; }
  // The extension of preset files (with or without its dot); ".zqeqpresets" unless set.
  void setPresetFileExtension(std::string extension);
  std::string presetFileExtension() const;

  // Adds an enabled filter at the frequency (shelves +3 dB, peak +3 dB and Q 1) and selects its
  // handle when its controller is made at once.
  void addLowshelfAtFrequency(double frequencyHz) override;
  void addHighshelfAtFrequency(double frequencyHz) override;
  void addPeakAtFrequency(double frequencyHz) override;

  // One controller per passband filter. Throws ZqException (Unsupported) "-[ZQLParametricEqualizerController
  // addFilter:]: Unknown filter type <type>" for a type other than the shelves and the peak.
  void addFilter(const std::shared_ptr<EqFilter>& filter);
  void removeFilter(const std::shared_ptr<EqFilter>& filter);
  // Recomputes the curve and the handles, then presents the mode and the presets.
  void update();

  // The summed asymptote of the enabled filters; 0 without a configuration.
  double asymtoticGainValueForFrequency(double frequencyHz, int64_t side) const;
  static double asymtoticGainValueForFilter(const EqFilter& filter, double frequencyHz, int64_t side);
  const AsymptoticFunction& asymptoticResponseFunction() const { return mAsymptoticResponseFunction; }
  const std::pair<std::vector<float>, std::vector<float>>& responseCurve() const { return mResponseCurve; }

  bool editable() const { return mEditable; }
  void setEditable(bool editable);

  // Presets.
  void populatePresetMenu();
  void clearPresetMenu();
  void clearUserSelectedPreset();
  void selectPreset(const PresetIdentifier& preset);
  void systemPresetSelected(const std::string& name);
  void userPresetSelected(const std::string& name);
  void selectDefaultSystemPreset();
  void showEq();
  void hideEq();
  void deletePresetAction();
  void saveAsPresetAction();
  void savePresetAction();
  void importPresetAction();
  void exportPresetAction();
  void exportAllPresetAction();
  void clearUserPresetsAction();
  void displayOverwriteWarningWithPresetName(const std::string& name);
  void importPresetsFromUrlList(const QStringList& paths, const std::shared_ptr<PresetManager>& presetManager);
  void exportPresetsToFile(const std::set<std::string>& names);
  // Writes the presets to the file and reports success or failure in an alert.
  void exportPresetsToPath(const std::set<std::string>& names, const QString& path);
  const PresetIdentifier& lastUserSelectedPreset() const { return mLastUserSelectedPreset; }
  const PresetIdentifier& lastNonUnsavedPreset() const { return mLastNonUnsavedPreset; }
  const std::optional<PresetIdentifier>& activePresetMenuItem() const { return mActivePresetMenuItem; }
  // The identifiers that have an item in the preset popup, in menu order.
  std::vector<PresetIdentifier> presetMenuIdentifiers() const;
  static bool isMarker(const PresetIdentifier& preset);

  // The save-as sheet.
  bool isTextInputValid(const QString& text) override;
  void alertDidLoad(ZQLValidatedTextAlertController& alert) override;
  ZQLValidatedTextAlertController* textInputController() const { return mTextInputController.data(); }
  // What the sheet's end does with its result (1 OK, 0 Cancel).
  void saveAsSheetEnded(int result);

  // Modes and noise suppression.
  int getCurrentMode() const;
  void setMode(int mode);
  void eqModeChanged();
  void updateFromMode(int mode);
  void updatePresetsMenu();
  bool isNoiseSuppressionEnabled() const;
  void setNoiseSuppressionEnabled(bool enabled);
  void noiseSuppressionSliderChanged();
  void setNoiseSuppressionTextFieldTo(long value);
  void showNoiseSuppression();
  void hideNoiseSuppression();
  void showNoiseSuppressionSlider();
  void hideNoiseSuppressionSlider();
  void eqEnabledChanged(bool enabled);
  void noiseSuppressionConfigChanged(OutputEffectNode::NoiseSuppressionConfig settings);
  // Whether the mode popup offers noise suppression: wherever the bound beam's output runs it.
  bool offersNoiseSuppression() const;

  // The views.
  ZQLParametricEqualizerView* equalizerView() const { return mEqualizerView; }
  QWidget* noiseSuppressionView() const { return mNoiseSuppressionView; }
  // The page shown under the header: the equaliser view, or the noise-suppression view in mode 2.
  QWidget* shownView() const;
  QComboBox* eqModePopop() const { return mEqModePopop; }
  QComboBox* presetPopop() const { return mPresetPopop; }
  QToolButton* presetActionControl() const { return mPresetActionControl; }
  QSlider* noiseSuppressionSlider() const { return mNoiseSuppressionSlider; }
  QLabel* noiseSuppressionTextField() const { return mNoiseSuppressionTextField; }
  QAction* presetActionDeleteMenuItem() const { return mPresetActionDeleteMenuItem; }
  QAction* presetActionSaveAsMenuItem() const { return mPresetActionSaveAsMenuItem; }
  QAction* presetActionImportMenuItem() const { return mPresetActionImportMenuItem; }
  QAction* presetActionExportMenuItem() const { return mPresetActionExportMenuItem; }
  QAction* presetActionExportAllMenuItem() const { return mPresetActionExportAllMenuItem; }
  QAction* presetClearPresetsMenuItem() const { return mPresetClearPresetsMenuItem; }
  // The sheet or alert shown last (while it is open), and the last file panel.
  QMessageBox* currentAlert() const;
  QFileDialog* currentFilePanel() const;

  const std::shared_ptr<ZQLEqCutoffFilterController>& highpassController() const { return mHighpassController; }
  const std::shared_ptr<ZQLEqCutoffFilterController>& lowpassController() const { return mLowpassController; }
  std::shared_ptr<ZQLParametricEqualizerFilterController> controllerForFilter(
      const std::shared_ptr<EqFilter>& filter) const;
  size_t passbandFilterControllerCount() const { return mPassbandFilterControllers.size(); }

 protected:
  void disclosureStateChanged(bool closed) override;

 private:
  void updateSignalPath();
  void eqFilterAdded(std::shared_ptr<EqFilter> filter);
  void eqFilterRemoved(std::shared_ptr<EqFilter> filter);
  void eqFilterChanged();
  void triggerUpdate();
  void SelectPresetItem(const std::optional<PresetIdentifier>& preset);
  void AddPresetItem(const PresetIdentifier& preset);
  void PresetItemActivated(int index);
  std::shared_ptr<OutputEffectNode> OutputNode() const;
  QWidget* SheetWindow();
  QMessageBox* Alert(const QString& message, const QString& informative, const QStringList& buttons);
  void SetModeItems(bool withNoiseSuppression);
  void SelectModeItem(int mode);
  void SetPresetControlsShown(bool popup, bool actions);

  std::shared_ptr<ParametricEqualizerConfig> mEqConfig;
  std::shared_ptr<PresetManager> mPresetManager;
  std::shared_ptr<ZqSpatialProcessingGraph> mSignalPath;
  std::shared_ptr<ZqBeam> mBeam;
  std::shared_ptr<ZQLEqCutoffFilterController> mHighpassController;
  std::shared_ptr<ZQLEqCutoffFilterController> mLowpassController;
  std::shared_ptr<ParametricEqualizerEffect> mResponsePlotEffect;
  double mSampleRateHz = 0.0;
  std::list<ZqScopedConnection> mEqConfigSignalConnections;
  std::unordered_map<const EqFilter*, ZqScopedConnection> mEqFilterChangeSignalConnections;
  std::map<std::shared_ptr<EqFilter>, std::shared_ptr<ZQLParametricEqualizerFilterController>>
      mPassbandFilterControllers;
  std::pair<std::vector<float>, std::vector<float>> mResponseCurve;
  AsymptoticFunction mAsymptoticResponseFunction;
  PresetIdentifier mLastUserSelectedPreset{PresetManager::UserPreset, "*"};
  PresetIdentifier mLastNonUnsavedPreset{PresetManager::UserPreset, ""};
  std::optional<PresetIdentifier> mActivePresetMenuItem;
  std::string mDefaultPreset = kDefaultPreset;
  std::string mPresetFileExtension = ".zqeqpresets";
  bool mPresetIsBeingLoaded = false;
  bool mEditable = false;
  bool mShowingEq = false;
  // An update is queued on the main thread.
  std::atomic<bool> mUpdatePending{false};

  ZQLParametricEqualizerView* mEqualizerView = nullptr;
  QWidget* mNoiseSuppressionView = nullptr;
  QStackedWidget* mPages = nullptr;
  QComboBox* mEqModePopop = nullptr;
  QComboBox* mPresetPopop = nullptr;
  QToolButton* mPresetActionControl = nullptr;
  QMenu* mPresetActionMenu = nullptr;
  QSlider* mNoiseSuppressionSlider = nullptr;
  QLabel* mNoiseSuppressionTextField = nullptr;
  QAction* mPresetActionDeleteMenuItem = nullptr;
  QAction* mPresetActionSaveAsMenuItem = nullptr;
  QAction* mPresetActionImportMenuItem = nullptr;
  QAction* mPresetActionExportMenuItem = nullptr;
  QAction* mPresetActionExportAllMenuItem = nullptr;
  QAction* mPresetClearPresetsMenuItem = nullptr;
  QPointer<ZQLValidatedTextAlertController> mTextInputController;
  QPointer<QMessageBox> mCurrentAlert;
  QPointer<QFileDialog> mCurrentFilePanel;
};

#include <shell/listening/ZQLParametricEqualizerController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLParametricEqualizerFilterController.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/listening/ZQLParametricEqualizerView.h>
#include <shell/listening/ZQLUserDefaults.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kPresetTypeRole = Qt::UserRole + 1;
constexpr int kViewHeight = 170;

std::string TrimmedExtension(const std::string& extension) {
  size_t first = 0;
  size_t last = extension.size();
  while (first < last && extension[first] == '.') ++first;
  while (last > first && extension[last - 1] == '.') --last;
  return extension.substr(first, last - first);
}

std::string Printf(const char* format, auto... arguments) {
  const int size = std::snprintf(nullptr, 0, format, arguments...);
  std::string text(static_cast<size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, arguments...);
  text.resize(static_cast<size_t>(std::max(size, 0)));
  return text;
}

}  // namespace

ZQLParametricEqualizerController::ZQLParametricEqualizerController(QWidget* parent)
    : ZQLDisclosureViewController(parent) {
  setObjectName("ZQLParametricEqualizerController");
  // The header: the mode popup, the preset popup and the preset action menu.
  auto* header = new QWidget();
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 2, 0);
  headerLayout->setSpacing(3);
  mEqModePopop = new QComboBox(header);
  mEqModePopop->setObjectName("eqModePopop");
  mPresetPopop = new QComboBox(header);
  mPresetPopop->setObjectName("presetPopop");
  mPresetPopop->setPlaceholderText("Custom");
  // The header shares the panel's width with the title: the popups give way.
  mEqModePopop->setFixedWidth(84);
  mPresetPopop->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  mPresetPopop->setMinimumWidth(110);
  mPresetActionControl = new QToolButton(header);
  mPresetActionControl->setObjectName("presetActionControl");
  mPresetActionControl->setText(QString::fromUtf8("\u2699"));
  mPresetActionControl->setPopupMode(QToolButton::InstantPopup);
  for (QWidget* control : std::initializer_list<QWidget*>{mEqModePopop, mPresetPopop, mPresetActionControl}) {
    QFont font = control->font();
    font.setPointSizeF(9);
    control->setFont(font);
    control->setFixedHeight(kHeaderHeight - 2);
  }
  headerLayout->addWidget(mEqModePopop);
  headerLayout->addWidget(mPresetPopop, 1);
  headerLayout->addWidget(mPresetActionControl);
  setDisclosureHeaderView(header);

  // Under the header: the equaliser view, or the noise-suppression view.
  auto* content = new QWidget();
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  mPages = new QStackedWidget(content);
  mEqualizerView = new ZQLParametricEqualizerView();
  mEqualizerView->setMinimumHeight(kViewHeight);
  mPages->addWidget(mEqualizerView);
  mNoiseSuppressionView = new QWidget();
  mNoiseSuppressionView->setObjectName("noiseSuppressionView");
  auto* suppressionLayout = new QHBoxLayout(mNoiseSuppressionView);
  suppressionLayout->setContentsMargins(8, 4, 8, 4);
  suppressionLayout->addWidget(new QLabel("Strength", mNoiseSuppressionView));
  mNoiseSuppressionSlider = new QSlider(Qt::Horizontal, mNoiseSuppressionView);
  mNoiseSuppressionSlider->setObjectName("noiseSuppressionSlider");
  mNoiseSuppressionTextField = new QLabel(mNoiseSuppressionView);
  mNoiseSuppressionTextField->setObjectName("noiseSuppressionTextField");
  mNoiseSuppressionTextField->setMinimumWidth(40);
  suppressionLayout->addWidget(mNoiseSuppressionSlider, 1);
  suppressionLayout->addWidget(mNoiseSuppressionTextField);
  mPages->addWidget(mNoiseSuppressionView);
  contentLayout->addWidget(mPages);
  setDisclosedView(content);

  // The mode popup and the noise-suppression slider.
  SetModeItems(true);
  connect(mEqModePopop, QOverload<int>::of(&QComboBox::activated), this, [this](int) { eqModeChanged(); });
  mNoiseSuppressionSlider->setRange(0, 100);
  mNoiseSuppressionSlider->setValue(kNoiseSuppressionSliderStart);
  mNoiseSuppressionSlider->setTracking(true);
  setNoiseSuppressionTextFieldTo(mNoiseSuppressionSlider->value());
  connect(mNoiseSuppressionSlider, &QSlider::valueChanged, this, [this](int) { noiseSuppressionSliderChanged(); });
  const bool suppression = mEqModePopop->currentIndex() == kModeNoiseSuppression;
  mNoiseSuppressionSlider->setVisible(suppression);
  mNoiseSuppressionTextField->setVisible(suppression);

  clearPresetMenu();
  clearUserSelectedPreset();
  connect(mPresetPopop, QOverload<int>::of(&QComboBox::activated), this,
          [this](int index) { PresetItemActivated(index); });

  // The preset action menu, every item off until a configuration is shown.
  mPresetActionMenu = new QMenu(mPresetActionControl);
  mPresetActionMenu->setObjectName("presetActionMenu");
  const auto item = [this](const char* title, void (ZQLParametricEqualizerController::*action)()) {
    QAction* menuItem = mPresetActionMenu->addAction(QString::fromUtf8(title));
    menuItem->setEnabled(false);
    connect(menuItem, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return menuItem;
  };
  mPresetActionDeleteMenuItem = item("Delete filter preset", &ZQLParametricEqualizerController::deletePresetAction);
  mPresetActionSaveAsMenuItem = item("Save filter preset\u2026", &ZQLParametricEqualizerController::saveAsPresetAction);
  mPresetActionMenu->addSeparator();
  mPresetActionImportMenuItem = item("Import filter presets", &ZQLParametricEqualizerController::importPresetAction);
  mPresetActionExportMenuItem = item("Export filter preset", &ZQLParametricEqualizerController::exportPresetAction);
  mPresetActionExportAllMenuItem =
      item("Export all filter presets", &ZQLParametricEqualizerController::exportAllPresetAction);
  mPresetActionMenu->addSeparator();
  mPresetClearPresetsMenuItem =
      item("Clear all user presets", &ZQLParametricEqualizerController::clearUserPresetsAction);
  mPresetActionControl->setMenu(mPresetActionMenu);

  setEditable(true);
  setTitle("Sound tuning");
  if (ZQLUserDefaults::boolForKey(kExpandedKey) == disclosureIsClosed()) toggleDisclosure();
  update();
}

ZQLParametricEqualizerController::~ZQLParametricEqualizerController() {
  reset();
  // The sheet refers to this panel as its delegate.
  if (!mTextInputController.isNull()) mTextInputController->setDelegate(nullptr);
}

void ZQLParametricEqualizerController::setPresetFileExtension(std::string extension) {
  mPresetFileExtension = std::move(extension);
}

std::string ZQLParametricEqualizerController::presetFileExtension() const {
  return TrimmedExtension(mPresetFileExtension);
}

// Binding.

void ZQLParametricEqualizerController::setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath,
                                                     std::shared_ptr<ZqBeam> beam) {
  setSignalPath(std::move(signalPath), std::move(beam), kDefaultPreset);
}

void ZQLParametricEqualizerController::setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath,
                                                     std::shared_ptr<ZqBeam> beam, std::string defaultPreset) {
  reset();
  mDefaultPreset = std::move(defaultPreset);
  mSignalPath = std::move(signalPath);
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  mEqConfig = node ? node->GetParametricEqualizerConfig() : nullptr;
  mBeam = std::move(beam);
  if (!mSignalPath || !mEqConfig) {
    update();
    return;
  }
  updateSignalPath();
}

void ZQLParametricEqualizerController::updateSignalPath() {
  AudioEndpoint* endpoint = mSignalPath->GetAudioEndpoint();
  mPresetManager = endpoint != nullptr ? endpoint->GetParametricEqualizerPresetManager() : nullptr;
  std::set<PresetIdentifier> matching;
  if (mPresetManager) matching = mPresetManager->GetPresetsMatchingConfig(mEqConfig, false);
  if (!matching.empty()) {
    mLastUserSelectedPreset = *matching.begin();
  } else {
    clearUserSelectedPreset();
  }
  populatePresetMenu();

  mSampleRateHz = endpoint != nullptr ? endpoint->GetSampleRate() : 0.0;
  mResponsePlotEffect = std::make_shared<ParametricEqualizerEffect>(
      endpoint != nullptr ? endpoint->GetAudioEffectFactory() : nullptr, mSampleRateHz);
  mResponsePlotEffect->SetConfig(mEqConfig);

  const QPointer<ZQLParametricEqualizerController> weak(this);
  mAsymptoticResponseFunction = [weak](double frequencyHz, int64_t side) {
    return weak.isNull() ? 0.0 : weak->asymtoticGainValueForFrequency(frequencyHz, side);
  };
  const auto cutoff = [&](std::shared_ptr<EqCutoffFilter> filter) {
    auto controller = ZQLEqCutoffFilterController::create(mEqualizerView, mEqConfig, filter);
    controller->setAsymptoticResponseFunction(mAsymptoticResponseFunction);
    mEqualizerView->addHandle(controller->primaryHandle());
    mEqFilterChangeSignalConnections[filter.get()] =
        ZqScopedConnection::Create(filter->ConnectToFilterChangedSignal([weak](const EqFilter&) {
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
            if (!weak.isNull()) weak->eqFilterChanged();
          });
        }));
    return controller;
  };
  mHighpassController = cutoff(mEqConfig->GetHighpassFilter());
  mLowpassController = cutoff(mEqConfig->GetLowpassFilter());
  for (const std::shared_ptr<EqFilter>& filter : mEqConfig->GetPassbandFilters()) addFilter(filter);

  mEqConfigSignalConnections.push_back(mEqConfig->ConnectToFilterAddedSignal([weak](std::shared_ptr<EqFilter> filter) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, filter] {
      if (!weak.isNull()) weak->eqFilterAdded(filter);
    });
  }));
  mEqConfigSignalConnections.push_back(
      mEqConfig->ConnectToFilterRemovedSignal([weak](std::shared_ptr<EqFilter> filter) {
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, filter] {
          if (!weak.isNull()) weak->eqFilterRemoved(filter);
        });
      }));

  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  SetModeItems(offersNoiseSuppression());
  if (mEqConfig->IsEnabled()) {
    SelectModeItem(kModeEqualizer);
  } else if (node) {
    SelectModeItem(node->GetNoiseSuppressionConfig().enabled ? kModeNoiseSuppression : kModeOff);
  }
  mEqConfigSignalConnections.push_back(mEqConfig->ConnectToEqEnabledChangedSignal([weak](bool enabled) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, enabled] {
      if (!weak.isNull()) weak->eqEnabledChanged(enabled);
    });
  }));
  if (node) {
    mEqConfigSignalConnections.push_back(
        node->ConnectToNoiseSuppressionChangedSignal([weak](OutputEffectNode::NoiseSuppressionConfig settings) {
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, settings] {
            if (!weak.isNull()) weak->noiseSuppressionConfigChanged(settings);
          });
        }));
  }
  mEqualizerView->setAsymptoticResponseFunction(mAsymptoticResponseFunction);
  mEqualizerView->setFilterProvider(this);
  update();
  if (!isMarker(mLastUserSelectedPreset)) selectPreset(mLastUserSelectedPreset);
}

void ZQLParametricEqualizerController::reset() {
  mHighpassController.reset();
  mLowpassController.reset();
  mPassbandFilterControllers.clear();
  mEqConfigSignalConnections.clear();
  mEqFilterChangeSignalConnections.clear();
  mLastNonUnsavedPreset.name.clear();
  mResponsePlotEffect.reset();
  mEqConfig.reset();
  mSignalPath.reset();
  mPresetManager.reset();
  if (mEqualizerView != nullptr) {
    mEqualizerView->setFilterProvider(nullptr);
    mEqualizerView->setAsymptoticResponseFunction(nullptr);
  }
  clearPresetMenu();
  update();
}

std::shared_ptr<OutputEffectNode> ZQLParametricEqualizerController::OutputNode() const {
  return mBeam ? mBeam->GetOutputEffectNode() : nullptr;
}

// Filters.

void ZQLParametricEqualizerController::addLowshelfAtFrequency(double frequencyHz) {
  auto filter = std::make_shared<EqLowShelfFilter>(frequencyHz);
  filter->SetGain(3.0);
  if (!mEqConfig) return;
  mEqConfig->AddPassbandFilter(filter);
  if (const auto controller = controllerForFilter(filter)) mEqualizerView->selectHandle(controller->primaryHandle());
}

void ZQLParametricEqualizerController::addHighshelfAtFrequency(double frequencyHz) {
  auto filter = std::make_shared<EqHighShelfFilter>(frequencyHz);
  filter->SetGain(3.0);
  if (!mEqConfig) return;
  mEqConfig->AddPassbandFilter(filter);
  if (const auto controller = controllerForFilter(filter)) mEqualizerView->selectHandle(controller->primaryHandle());
}

void ZQLParametricEqualizerController::addPeakAtFrequency(double frequencyHz) {
  auto filter = std::make_shared<EqPeakFilter>(frequencyHz);
  filter->SetGain(3.0);
  filter->SetQ(1.0);
  if (!mEqConfig) return;
  mEqConfig->AddPassbandFilter(filter);
  if (const auto controller = controllerForFilter(filter)) mEqualizerView->selectHandle(controller->primaryHandle());
}

std::shared_ptr<ZQLParametricEqualizerFilterController> ZQLParametricEqualizerController::controllerForFilter(
    const std::shared_ptr<EqFilter>& filter) const {
  const auto found = mPassbandFilterControllers.find(filter);
  return found != mPassbandFilterControllers.end() ? found->second : nullptr;
}

void ZQLParametricEqualizerController::addFilter(const std::shared_ptr<EqFilter>& filter) {
  if (!filter || !mEqConfig) return;
  const QPointer<ZQLParametricEqualizerController> weak(this);
  mEqFilterChangeSignalConnections[filter.get()] =
      ZqScopedConnection::Create(filter->ConnectToFilterChangedSignal([weak](const EqFilter&) {
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
          if (!weak.isNull()) weak->eqFilterChanged();
        });
      }));
  const std::string type = filter->GetFilterType();
  std::shared_ptr<ZQLParametricEqualizerFilterController> controller;
  if (type == "EqHighShelfFilter" || type == "EqLowShelfFilter") {
    controller =
        ZQLEqShelfFilterController::create(mEqualizerView, mEqConfig, std::dynamic_pointer_cast<EqGainFilter>(filter));
  } else if (type == "EqPeakFilter") {
    controller =
        ZQLEqPeakFilterController::create(mEqualizerView, mEqConfig, std::dynamic_pointer_cast<EqPeakFilter>(filter));
  } else {
    mEqFilterChangeSignalConnections.erase(filter.get());
    throw ZqException(ZqErrorKind::Unsupported,
                      "-[ZQLParametricEqualizerController addFilter:]: Unknown filter type " + type);
  }
  mPassbandFilterControllers[filter] = controller;
  controller->setAsymptoticResponseFunction(mAsymptoticResponseFunction);
  mEqualizerView->addHandle(controller->primaryHandle());
  if (!mEditable && controller->primaryHandle() != nullptr) controller->primaryHandle()->setHidden(true);
  update();
}

void ZQLParametricEqualizerController::removeFilter(const std::shared_ptr<EqFilter>& filter) {
  mEqFilterChangeSignalConnections.erase(filter.get());
  mPassbandFilterControllers.erase(filter);
  update();
}

void ZQLParametricEqualizerController::eqFilterAdded(std::shared_ptr<EqFilter> filter) {
  // A configuration swapped or reset while the signal travelled here is not ours any more.
  if (!mEqConfig) return;
  const auto filters = mEqConfig->GetPassbandFilters();
  if (std::find(filters.begin(), filters.end(), filter) == filters.end()) return;
  if (controllerForFilter(filter)) return;
  try {
    addFilter(filter);
  } catch (const std::exception& error) {
    ZqPrintError("%s", error.what());
  }
}

void ZQLParametricEqualizerController::eqFilterRemoved(std::shared_ptr<EqFilter> filter) { removeFilter(filter); }

void ZQLParametricEqualizerController::eqFilterChanged() { triggerUpdate(); }

void ZQLParametricEqualizerController::triggerUpdate() {
  // A drag changes a filter's frequency and then its gain, each with its own signal: the changes
  // that arrive before the event loop turns cost one update.
  if (mUpdatePending.exchange(true)) return;
  const QPointer<ZQLParametricEqualizerController> weak(this);
  ZQLCocoaDispatch::dispatchAsync([weak] {
    if (weak.isNull()) return;
    weak->mUpdatePending = false;
    weak->update();
  });
}

void ZQLParametricEqualizerController::update() {
  const int mode = getCurrentMode();
  if (mResponsePlotEffect && mode == kModeEqualizer) {
    mResponseCurve = mResponsePlotEffect->CalculateNormalizedFrequencyResponseCurve(kResponsePoints, true);
    for (float& frequency : mResponseCurve.first) frequency = static_cast<float>(frequency * mSampleRateHz);
  } else {
    mResponseCurve.first.clear();
    mResponseCurve.second.clear();
  }
  mEqualizerView->setResponseCurve(mResponseCurve.second, mResponseCurve.first);
  const auto cutoff = [&](const std::shared_ptr<ZQLEqCutoffFilterController>& controller) {
    if (!controller) return;
    controller->asymptoticFunctionChanged();
    if (mEqConfig && controller->primaryHandle() != nullptr) {
      controller->primaryHandle()->setFilterEnabled(controller->filter()->IsEnabled() && mode == kModeEqualizer);
    }
  };
  cutoff(mHighpassController);
  for (const auto& [filter, controller] : mPassbandFilterControllers) {
    controller->asymptoticFunctionChanged();
    if (controller->primaryHandle() != nullptr) {
      controller->primaryHandle()->setFilterEnabled(filter->IsEnabled() && mode == kModeEqualizer);
    }
  }
  cutoff(mLowpassController);
  mEqualizerView->filtersWasUpdated();
  updatePresetsMenu();
}

double ZQLParametricEqualizerController::asymtoticGainValueForFilter(const EqFilter& filter, double frequencyHz,
                                                                     int64_t side) {
  const double anchor = filter.GetAnchorFrequency();
  const bool below = frequencyHz < anchor || (!(frequencyHz > anchor) && side != 0);
  if (below) {
    return filter.GetLowFrequencyAsymptoteDbOffset() +
           filter.GetLowFrequencyAsymptoteSlopeInDbPerDecade() * (std::log10(anchor) - std::log10(frequencyHz));
  }
  return filter.GetHighFrequencyAsymptoteDbOffset() +
         filter.GetHighFrequencyAsymptoteSlopeInDbPerDecade() * (std::log10(frequencyHz) - std::log10(anchor));
}

double ZQLParametricEqualizerController::asymtoticGainValueForFrequency(double frequencyHz, int64_t side) const {
  if (!mEqConfig) return 0.0;
  double gain = 0.0;
  if (const auto highpass = mEqConfig->GetHighpassFilter(); highpass->IsEnabled()) {
    gain += asymtoticGainValueForFilter(*highpass, frequencyHz, side);
  }
  for (const std::shared_ptr<EqFilter>& filter : mEqConfig->GetPassbandFilters()) {
    if (filter->IsEnabled()) gain += asymtoticGainValueForFilter(*filter, frequencyHz, side);
  }
  if (const auto lowpass = mEqConfig->GetLowpassFilter(); lowpass->IsEnabled()) {
    gain += asymtoticGainValueForFilter(*lowpass, frequencyHz, side);
  }
  return gain;
}

void ZQLParametricEqualizerController::setEditable(bool editable) {
  mEditable = editable;
  mPresetPopop->setEnabled(editable);
  mPresetActionControl->setEnabled(editable);
  mEqualizerView->setEditable(editable);
  mEqModePopop->setEnabled(editable);
  mNoiseSuppressionSlider->setEnabled(editable);
  if (editable) return;
  for (const auto& controller : {mHighpassController, mLowpassController}) {
    if (!controller) continue;
    controller->closePopover();
    if (controller->primaryHandle() != nullptr) controller->primaryHandle()->setSelected(false);
  }
  for (const auto& [filter, controller] : mPassbandFilterControllers) {
    if (controller->primaryHandle() != nullptr) controller->primaryHandle()->setSelected(false);
    controller->closePopover();
  }
}

void ZQLParametricEqualizerController::disclosureStateChanged(bool closed) {
  mPresetActionControl->setVisible(!closed && getCurrentMode() == kModeEqualizer);
  ZQLUserDefaults::setBoolForKey(kExpandedKey, !closed);
}

// Presets.

bool ZQLParametricEqualizerController::isMarker(const PresetIdentifier& preset) {
  return preset.type == PresetManager::UserPreset && preset.name == "*";
}

void ZQLParametricEqualizerController::clearUserSelectedPreset() {
  mLastUserSelectedPreset = {PresetManager::UserPreset, "*"};
}

void ZQLParametricEqualizerController::AddPresetItem(const PresetIdentifier& preset) {
  mPresetPopop->addItem(QString::fromStdString(preset.name));
  mPresetPopop->setItemData(mPresetPopop->count() - 1, static_cast<int>(preset.type), kPresetTypeRole);
}

void ZQLParametricEqualizerController::populatePresetMenu() {
  if (!mPresetManager) return;
  for (const std::string& name : mPresetManager->GetPresetNames(PresetManager::SystemPreset)) {
    AddPresetItem({PresetManager::SystemPreset, name});
  }
  const std::set<std::string> user = mPresetManager->GetPresetNames(PresetManager::UserPreset);
  if (!user.empty()) {
    mPresetPopop->insertSeparator(mPresetPopop->count());
    for (const std::string& name : user) AddPresetItem({PresetManager::UserPreset, name});
  }
}

void ZQLParametricEqualizerController::clearPresetMenu() {
  const QSignalBlocker blocker(mPresetPopop);
  mPresetPopop->clear();
}

std::vector<ZQLParametricEqualizerController::PresetIdentifier>
ZQLParametricEqualizerController::presetMenuIdentifiers() const {
  std::vector<PresetIdentifier> identifiers;
  for (int i = 0; i < mPresetPopop->count(); ++i) {
    const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
    if (!type.isValid()) continue;
    identifiers.push_back(
        {static_cast<PresetManager::PresetType>(type.toInt()), mPresetPopop->itemText(i).toStdString()});
  }
  return identifiers;
}

void ZQLParametricEqualizerController::SelectPresetItem(const std::optional<PresetIdentifier>& preset) {
  const QSignalBlocker blocker(mPresetPopop);
  if (preset) {
    for (int i = 0; i < mPresetPopop->count(); ++i) {
      const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
      if (type.isValid() && type.toInt() == static_cast<int>(preset->type) &&
          mPresetPopop->itemText(i).toStdString() == preset->name) {
        mPresetPopop->setCurrentIndex(i);
        return;
      }
    }
  }
  mPresetPopop->setCurrentIndex(-1);
}

void ZQLParametricEqualizerController::PresetItemActivated(int index) {
  const QVariant type = mPresetPopop->itemData(index, kPresetTypeRole);
  if (!type.isValid()) return;
  const std::string name = mPresetPopop->itemText(index).toStdString();
  if (type.toInt() == PresetManager::SystemPreset) {
    systemPresetSelected(name);
  } else {
    userPresetSelected(name);
  }
}

void ZQLParametricEqualizerController::systemPresetSelected(const std::string& name) {
  selectPreset({PresetManager::SystemPreset, name});
}

void ZQLParametricEqualizerController::userPresetSelected(const std::string& name) {
  selectPreset({PresetManager::UserPreset, name});
}

void ZQLParametricEqualizerController::selectPreset(const PresetIdentifier& preset) {
  mLastUserSelectedPreset = preset;
  mLastNonUnsavedPreset = preset;
  mActivePresetMenuItem = preset;
  SelectPresetItem(mActivePresetMenuItem);
  if (mPresetManager && mEqConfig) {
    mPresetIsBeingLoaded = true;
    try {
      mEqConfig->Copy(mPresetManager->GetEqualizerConfigForPreset(preset));
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    mPresetIsBeingLoaded = false;
  }
  updatePresetsMenu();
}

void ZQLParametricEqualizerController::selectDefaultSystemPreset() {
  if (!mPresetManager) return;
  const std::set<std::string> names = mPresetManager->GetPresetNames(PresetManager::SystemPreset);
  if (names.empty()) return;
  selectPreset({PresetManager::SystemPreset, names.count(mDefaultPreset) != 0 ? mDefaultPreset : *names.begin()});
}

void ZQLParametricEqualizerController::SetPresetControlsShown(bool popup, bool actions) {
  mPresetPopop->setVisible(popup);
  mPresetActionControl->setVisible(actions);
}

void ZQLParametricEqualizerController::showEq() {
  mShowingEq = true;
  SelectModeItem(kModeEqualizer);
  SetPresetControlsShown(true, !disclosureIsClosed());
  if (mPresetIsBeingLoaded) return;
  mPresetPopop->setEnabled(mEditable);
  mEqModePopop->setEnabled(mEditable);
  if (!mPresetManager || !mEqConfig) return;
  const bool anyUser = !mPresetManager->GetPresetNames(PresetManager::UserPreset).empty();
  const std::set<PresetIdentifier> matching = mPresetManager->GetPresetsMatchingConfig(mEqConfig, false);
  if (!matching.empty()) {
    mLastUserSelectedPreset = *matching.begin();
    mActivePresetMenuItem = mLastUserSelectedPreset;
    const bool user = mLastUserSelectedPreset.type == PresetManager::UserPreset;
    mPresetActionDeleteMenuItem->setEnabled(user);
    mPresetActionSaveAsMenuItem->setEnabled(false);
    mPresetActionImportMenuItem->setEnabled(true);
    mPresetActionExportMenuItem->setEnabled(user);
    mPresetActionExportAllMenuItem->setEnabled(anyUser);
    mPresetClearPresetsMenuItem->setEnabled(anyUser);
    SelectPresetItem(mActivePresetMenuItem);
  } else {
    mPresetActionDeleteMenuItem->setEnabled(mLastUserSelectedPreset.type == PresetManager::UserPreset &&
                                            !isMarker(mLastUserSelectedPreset));
    mPresetActionSaveAsMenuItem->setEnabled(true);
    mPresetActionImportMenuItem->setEnabled(true);
    mPresetActionExportMenuItem->setEnabled(false);
    mPresetActionExportAllMenuItem->setEnabled(false);
    mPresetClearPresetsMenuItem->setEnabled(anyUser);
    clearUserSelectedPreset();
    SelectPresetItem(std::nullopt);
  }
}

void ZQLParametricEqualizerController::hideEq() {
  mShowingEq = false;
  SetPresetControlsShown(false, false);
}

QMessageBox* ZQLParametricEqualizerController::currentAlert() const { return mCurrentAlert.data(); }

QFileDialog* ZQLParametricEqualizerController::currentFilePanel() const { return mCurrentFilePanel.data(); }

QWidget* ZQLParametricEqualizerController::SheetWindow() {
  QWidget* top = window();
  return top != nullptr ? top : this;
}

QMessageBox* ZQLParametricEqualizerController::Alert(const QString& message, const QString& informative,
                                                     const QStringList& buttons) {
  auto* alert = new QMessageBox(SheetWindow());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setText(message);
  alert->setInformativeText(informative);
  if (buttons.isEmpty()) {
    alert->addButton(QMessageBox::Ok);
  }
  for (int i = 0; i < buttons.size(); ++i) {
    alert->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
  }
  mCurrentAlert = alert;
  return alert;
}

void ZQLParametricEqualizerController::deletePresetAction() {
  if (mLastUserSelectedPreset.type != PresetManager::UserPreset) {
    ZqPrintError("%s received delete action for system preset.",
                 "-[ZQLParametricEqualizerController deletePresetAction:]");
    return;
  }
  if (!mPresetManager) return;
  try {
    mPresetManager->DeleteUserPreset(mLastUserSelectedPreset.name);
  } catch (const std::exception& error) {
    // The marker names no preset: the selection was edited away already.
    ZqPrintError("%s", error.what());
    return;
  }
  for (int i = 0; i < mPresetPopop->count(); ++i) {
    const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
    if (type.isValid() && type.toInt() == PresetManager::UserPreset &&
        mPresetPopop->itemText(i).toStdString() == mLastUserSelectedPreset.name) {
      const QSignalBlocker blocker(mPresetPopop);
      mPresetPopop->removeItem(i);
      break;
    }
  }
  mLastNonUnsavedPreset.name.clear();
  clearUserSelectedPreset();
  SelectPresetItem(std::nullopt);
  updatePresetsMenu();
}

void ZQLParametricEqualizerController::saveAsPresetAction() {
  if (!mTextInputController.isNull()) mTextInputController->deleteLater();
  mTextInputController = new ZQLValidatedTextAlertController(SheetWindow());
  mTextInputController->setAttribute(Qt::WA_DeleteOnClose);
  mTextInputController->setDelegate(this);
  connect(mTextInputController, &QDialog::finished, this, [this](int result) { saveAsSheetEnded(result); });
  mTextInputController->beginSheet(SheetWindow());
}

void ZQLParametricEqualizerController::alertDidLoad(ZQLValidatedTextAlertController& alert) {
  if (mLastNonUnsavedPreset.type == PresetManager::UserPreset && !mLastNonUnsavedPreset.name.empty()) {
    alert.textField()->setText(QString::fromStdString(mLastNonUnsavedPreset.name));
    alert.titleLabel()->setText("Save EQ user filter preset");
    alert.descriptionLabel()->setText("Enter filter preset name");
    alert.okButton()->setText("Save");
    alert.cancelButton()->setText("Cancel");
    return;
  }
  std::string proposal = "User filter";
  const std::set<std::string> user =
      mPresetManager ? mPresetManager->GetPresetNames(PresetManager::UserPreset) : std::set<std::string>{};
  for (int n = 1; user.count(proposal) != 0; ++n) proposal = "User filter " + std::to_string(n);
  alert.textField()->setText(QString::fromStdString(proposal));
  alert.titleLabel()->setText("Create new EQ user filter preset");
  alert.descriptionLabel()->setText("Enter filter preset name");
  alert.okButton()->setText("Create");
  alert.cancelButton()->setText("Cancel");
}

bool ZQLParametricEqualizerController::isTextInputValid(const QString& text) {
  QString message;
  if (text.isEmpty()) {
    message = "Name can't be empty";
  } else if (text.startsWith('.')) {
    message = "Name can't begin with \".\"";
  } else if (text.contains(':') || text.contains('/')) {
    message = "Name can't contain \":\" or \"/\"";
  }
  if (!mTextInputController.isNull() && mTextInputController->errorLabel() != nullptr) {
    mTextInputController->errorLabel()->setText(message);
  }
  return message.isEmpty();
}

void ZQLParametricEqualizerController::saveAsSheetEnded(int result) {
  if (result != 1 || mTextInputController.isNull() || !mPresetManager || !mEqConfig) return;
  ZqPrintMessage("NSModalResponseOK");
  const std::string name = mTextInputController->textField()->text().toStdString();
  if (mPresetManager->GetPresetNames(PresetManager::UserPreset).count(name) != 0) {
    displayOverwriteWarningWithPresetName(name);
    return;
  }
  mActivePresetMenuItem.reset();
  clearPresetMenu();
  try {
    mPresetManager->StoreEqualizerConfigAsUserPreset(name, mEqConfig);
  } catch (const std::exception& error) {
    ZqPrintError("%s", error.what());
  }
  populatePresetMenu();
  selectPreset({PresetManager::UserPreset, name});
}

void ZQLParametricEqualizerController::savePresetAction() {
  displayOverwriteWarningWithPresetName(mLastUserSelectedPreset.name);
}

void ZQLParametricEqualizerController::displayOverwriteWarningWithPresetName(const std::string& name) {
  QMessageBox* alert =
      Alert(QString::fromStdString(Printf("Overwrite existing user filter preset \"%s\"?", name.c_str())),
            "You can't undo this action.", {"Overwrite", "Cancel"});
  QAbstractButton* overwrite = alert->buttons().value(0);
  connect(alert, &QMessageBox::buttonClicked, this, [this, name, overwrite](QAbstractButton* button) {
    if (button != overwrite || !mPresetManager || !mEqConfig) return;
    try {
      mPresetManager->DeleteUserPreset(name);
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    try {
      mPresetManager->StoreEqualizerConfigAsUserPreset(name, mEqConfig);
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    populatePresetMenu();
    selectPreset({PresetManager::UserPreset, name});
  });
  alert->open();
}

void ZQLParametricEqualizerController::importPresetAction() {
  auto* panel = new QFileDialog(SheetWindow(), "Import EQ user filter preset(s).");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setNameFilter(QString("EQ presets (*.%1)").arg(QString::fromStdString(presetFileExtension())));
  panel->setLabelText(QFileDialog::LookIn, "Import EQ user filter preset(s).");
  mCurrentFilePanel = panel;
  connect(panel, &QFileDialog::filesSelected, this,
          [this](const QStringList& files) { importPresetsFromUrlList(files, mPresetManager); });
  panel->open();
}

void ZQLParametricEqualizerController::importPresetsFromUrlList(const QStringList& paths,
                                                                const std::shared_ptr<PresetManager>& presetManager) {
  if (!presetManager) return;
  auto importData = std::make_shared<PresetManager::PresetImportData>();
  std::set<std::string> invalid;
  std::set<std::string> wrongVersion;
  for (const QString& path : paths) {
    const std::string file = path.toStdString();
    try {
      auto stream = std::make_shared<ZqFileIoStream>(file, ZqStream::Read);
      presetManager->ParseImportStreamForNewOrNonMatchingPresets(stream, importData);
    } catch (const EqPresetWrongVersionException&) {
      wrongVersion.insert(file);
    } catch (const std::exception&) {
      invalid.insert(file);
    }
  }
  std::string invalidList;
  for (const std::string& file : invalid) invalidList += file + "\n";
  std::string versionList;
  for (const std::string& file : wrongVersion) versionList += file + "\n";
  std::string nameList;
  for (const auto& [name, config] : importData->newPresets) {
    if (!nameList.empty()) nameList += ", ";
    nameList += "\"" + name + "\"";
  }
  const size_t count = importData->newPresets.size();
  QMessageBox* alert = nullptr;
  if (count > 0) {
    const std::string message =
        Printf("Import %lu new %s?", static_cast<unsigned long>(count), count == 1 ? "preset" : "presets");
    const std::string informative = Printf(
        "These presets will be imported: %s%s%s", nameList.c_str(),
        invalidList.empty() ? "" : Printf("\n\nInvalid files: %s", invalidList.c_str()).c_str(),
        versionList.empty() ? ""
                            : Printf("\n\nFiles with unrecognized version format: %s", versionList.c_str()).c_str());
    alert = Alert(QString::fromStdString(message), QString::fromStdString(informative), {"Import", "Cancel"});
  } else {
    const std::string informative = Printf(
        "%s%s", invalidList.empty() ? "" : Printf("Invalid files: %s\n\n", invalidList.c_str()).c_str(),
        versionList.empty() ? ""
                            : Printf("Files with unrecognized version format: %s\n\n", versionList.c_str()).c_str());
    alert = Alert("No presets to import", QString::fromStdString(informative), {});
  }
  QAbstractButton* first = alert->buttons().value(0);
  connect(alert, &QMessageBox::buttonClicked, this, [this, first, importData, presetManager](QAbstractButton* button) {
    if (button != first) return;
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    try {
      presetManager->StoreImportData(importData);
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    if (mSignalPath) {
      populatePresetMenu();
      if (isMarker(mLastUserSelectedPreset)) {
        SelectPresetItem(std::nullopt);
      } else {
        selectPreset(mLastUserSelectedPreset);
      }
    }
  });
  alert->open();
}

void ZQLParametricEqualizerController::exportPresetAction() { exportPresetsToFile({mLastUserSelectedPreset.name}); }

void ZQLParametricEqualizerController::exportAllPresetAction() {
  if (!mPresetManager) return;
  exportPresetsToFile(mPresetManager->GetPresetNames(PresetManager::UserPreset));
}

void ZQLParametricEqualizerController::exportPresetsToFile(const std::set<std::string>& names) {
  auto* panel = new QFileDialog(SheetWindow(), QString::fromUtf8("Export EQ filter user preset(s) to\u2026"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  const QString extension = QString::fromStdString(presetFileExtension());
  panel->setNameFilter(QString("EQ presets (*.%1)").arg(extension));
  panel->setDefaultSuffix(extension);
  if (!names.empty()) panel->selectFile(QString::fromStdString(*names.begin()));
  mCurrentFilePanel = panel;
  connect(panel, &QFileDialog::fileSelected, this,
          [this, names](const QString& path) { exportPresetsToPath(names, path); });
  panel->open();
}

void ZQLParametricEqualizerController::exportPresetsToPath(const std::set<std::string>& names, const QString& path) {
  try {
    if (!mPresetManager) {
      throw ZqException(ZqErrorKind::Unavailable, "No equaliser presets are bound");
    }
    auto stream = std::make_shared<ZqFileIoStream>(path.toStdString(), ZqStream::WriteTruncate);
    mPresetManager->ExportUserPresets(stream, names);
    stream->Close();
  } catch (const std::exception& error) {
    QMessageBox* alert = Alert("Failed to export EQ filter user preset(s)", QString::fromUtf8(error.what()), {"Ok"});
    alert->setWindowModality(Qt::ApplicationModal);
    alert->open();
    return;
  }
  const bool several = names.size() >= 2;
  QMessageBox* alert =
      Alert(QString::fromStdString(Printf("%s sucessfully exported", several ? "Presets" : "Preset")),
            QString::fromStdString(Printf("%lu %s exported to %s", static_cast<unsigned long>(names.size()),
                                          several ? "presets were" : "preset was", path.toStdString().c_str())),
            {});
  alert->open();
}

void ZQLParametricEqualizerController::clearUserPresetsAction() {
  QMessageBox* alert =
      Alert("Are you sure you want to clear all user presets?", "You can't undo this action.", {"Clear", "Cancel"});
  QAbstractButton* clear = alert->buttons().value(0);
  connect(alert, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
    if (button != clear || !mPresetManager) return;
    for (const std::string& name : mPresetManager->GetPresetNames(PresetManager::UserPreset)) {
      if (name == mLastUserSelectedPreset.name) clearUserSelectedPreset();
      try {
        mPresetManager->DeleteUserPreset(name);
      } catch (const std::exception&) {
        // Skipped: the next one follows.
      }
    }
    mLastNonUnsavedPreset.name.clear();
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    populatePresetMenu();
    updatePresetsMenu();
    if (isMarker(mLastUserSelectedPreset)) {
      SelectPresetItem(std::nullopt);
    } else {
      selectPreset(mLastUserSelectedPreset);
    }
  });
  alert->open();
}

// Modes and noise suppression.

bool ZQLParametricEqualizerController::offersNoiseSuppression() const {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  return node && node->HasNoiseSuppression();
}

void ZQLParametricEqualizerController::SetModeItems(bool withNoiseSuppression) {
  const QSignalBlocker blocker(mEqModePopop);
  if (mEqModePopop->count() == 0) {
    mEqModePopop->addItem("Off");
    mEqModePopop->addItem("Equalizer");
  }
  if (withNoiseSuppression && mEqModePopop->count() == 2) mEqModePopop->addItem("Noise suppression");
  if (!withNoiseSuppression && mEqModePopop->count() == 3) mEqModePopop->removeItem(kModeNoiseSuppression);
}

void ZQLParametricEqualizerController::SelectModeItem(int mode) {
  const QSignalBlocker blocker(mEqModePopop);
  // Without the noise-suppression item, suppression switched on elsewhere shows as off.
  mEqModePopop->setCurrentIndex(mode < mEqModePopop->count() ? mode : kModeOff);
}

int ZQLParametricEqualizerController::getCurrentMode() const {
  if (mEqConfig && mEqConfig->IsEnabled()) return kModeEqualizer;
  if (isNoiseSuppressionEnabled()) return kModeNoiseSuppression;
  return kModeOff;
}

bool ZQLParametricEqualizerController::isNoiseSuppressionEnabled() const {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  return node && node->GetNoiseSuppressionConfig().enabled;
}

void ZQLParametricEqualizerController::setNoiseSuppressionEnabled(bool enabled) {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  if (!node) return;
  OutputEffectNode::NoiseSuppressionConfig settings = node->GetNoiseSuppressionConfig();
  settings.enabled = enabled;
  node->SetNoiseSuppressionConfig(settings);
}

void ZQLParametricEqualizerController::setMode(int mode) {
  if (!mEqConfig) {
    setNoiseSuppressionEnabled(mode == kModeNoiseSuppression);
  } else if (mode >= kModeOff && mode <= kModeNoiseSuppression) {
    setNoiseSuppressionEnabled(mode == kModeNoiseSuppression);
    mEqConfig->SetEnabled(mode == kModeEqualizer);
  }
  updateFromMode(mode);
}

void ZQLParametricEqualizerController::eqModeChanged() { setMode(mEqModePopop->currentIndex()); }

void ZQLParametricEqualizerController::updateFromMode(int mode) {
  if (mode == kModeNoiseSuppression) {
    hideEq();
    showNoiseSuppression();
    SelectModeItem(kModeNoiseSuppression);
  } else if (mode == kModeEqualizer) {
    hideNoiseSuppression();
    showEq();
    mEqualizerView->setEditable(mEditable);
    SelectModeItem(kModeEqualizer);
  } else if (mode == kModeOff) {
    hideEq();
    hideNoiseSuppression();
    mEqualizerView->setEditable(false);
    SelectModeItem(kModeOff);
  }
  update();
}

void ZQLParametricEqualizerController::updatePresetsMenu() {
  if (!mEqConfig) {
    mPresetPopop->setEnabled(false);
    for (QAction* item : {mPresetActionDeleteMenuItem, mPresetActionSaveAsMenuItem, mPresetActionImportMenuItem,
                          mPresetActionExportMenuItem, mPresetActionExportAllMenuItem}) {
      item->setEnabled(false);
    }
    SetPresetControlsShown(false, false);
    return;
  }
  switch (getCurrentMode()) {
    case kModeOff:
      hideEq();
      hideNoiseSuppression();
      mEqualizerView->setEditable(false);
      break;
    case kModeEqualizer:
      hideNoiseSuppression();
      showEq();
      if (mEqualizerView->editable() != mEditable) mEqualizerView->setEditable(mEditable);
      break;
    default:
      hideEq();
      showNoiseSuppression();
      break;
  }
}

void ZQLParametricEqualizerController::setNoiseSuppressionTextFieldTo(long value) {
  mNoiseSuppressionTextField->setText(QString::fromStdString(Printf("%ld%%", value)));
}

void ZQLParametricEqualizerController::showNoiseSuppression() {
  mPages->setCurrentWidget(mNoiseSuppressionView);
  SelectModeItem(kModeNoiseSuppression);
  if (const std::shared_ptr<OutputEffectNode> node = OutputNode()) {
    const QSignalBlocker blocker(mNoiseSuppressionSlider);
    mNoiseSuppressionSlider->setValue(static_cast<int>(std::lround(node->GetNoiseSuppressionConfig().amount * 100.0)));
    setNoiseSuppressionTextFieldTo(mNoiseSuppressionSlider->value());
  }
  showNoiseSuppressionSlider();
}

void ZQLParametricEqualizerController::hideNoiseSuppression() {
  hideNoiseSuppressionSlider();
  mPages->setCurrentWidget(mEqualizerView);
}

void ZQLParametricEqualizerController::showNoiseSuppressionSlider() {
  mNoiseSuppressionSlider->setVisible(true);
  mNoiseSuppressionTextField->setVisible(true);
}

void ZQLParametricEqualizerController::hideNoiseSuppressionSlider() {
  mNoiseSuppressionSlider->setVisible(false);
  mNoiseSuppressionTextField->setVisible(false);
}

QWidget* ZQLParametricEqualizerController::shownView() const { return mPages->currentWidget(); }

void ZQLParametricEqualizerController::noiseSuppressionSliderChanged() {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  if (!node) return;
  const double strength = mNoiseSuppressionSlider->value() * 0.01;
  if (strength < 0.0) throw ZqException(ZqErrorKind::InvalidInput, "Value is less than lower bound.");
  if (strength > 1.0) throw ZqException(ZqErrorKind::InvalidInput, "Value is greater upper bound.");
  OutputEffectNode::NoiseSuppressionConfig settings;
  settings.enabled = mEqModePopop->currentIndex() == kModeNoiseSuppression;
  settings.amount = static_cast<float>(strength);
  settings.highpassEnabled = false;
  settings.highpassCutoff = 0.0f;
  node->SetNoiseSuppressionConfig(settings);
}

void ZQLParametricEqualizerController::eqEnabledChanged(bool enabled) {
  updateFromMode(enabled ? kModeEqualizer : isNoiseSuppressionEnabled() ? kModeNoiseSuppression : kModeOff);
}

void ZQLParametricEqualizerController::noiseSuppressionConfigChanged(
    OutputEffectNode::NoiseSuppressionConfig settings) {
  if (!mBeam) return;
  {
    const QSignalBlocker blocker(mNoiseSuppressionSlider);
    mNoiseSuppressionSlider->setValue(static_cast<int>(std::lround(settings.amount * 100.0)));
  }
  setNoiseSuppressionTextFieldTo(mNoiseSuppressionSlider->value());
  int mode = kModeOff;
  if (settings.enabled) {
    mode = kModeNoiseSuppression;
  } else if (mEqConfig) {
    mode = mEqConfig->IsEnabled() ? kModeEqualizer : kModeOff;
  }
  updateFromMode(mode);
}

/*
 * Shows and edits the equaliser and the noise suppression of a beam's output in a collapsible
 * panel. Binding a signal path first resets the panel, then creates a controller and a handle for
 * each filter and connects the configuration's signals. The user's edits are written to the
 * configuration or the output node, and the view follows from the signals that come back over the
 * main queue, not from the edit alone. Everything drawn is refreshed in one update, which takes
 * the mode from the configuration and the node instead of the popup. Changes made by code block
 * the widgets' signals, so that they are not written back.
 */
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

// Low enough that the spectrum plot under it keeps a usable height in the default window.
constexpr int kViewHeight = 140;

// Removes dots at both ends and keeps those inside: "..a.b." gives "a.b". For a string of dots
// alone the two ends meet and the result is empty.
std::string TrimmedExtension(const std::string& extension) {
  size_t first = 0;
  size_t last = extension.size();
  while (first < last && extension[first] == '.') ++first;
  while (last > first && extension[last - 1] == '.') --last;
  return extension.substr(first, last - first);
}

}  // namespace

// Builds the header, the two pages and the action menu, and leaves the panel unbound. The final
// update touches the popups, the pages and the menu items, so it has to come after all of them
// exist.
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
  // Qt shows this text while no preset is selected.
  mPresetPopop->setPlaceholderText("Custom");
  // The header shares the panel's width with the title: the popups give way.
  mEqModePopop->setFixedWidth(84);
  // With the Ignored policy a long preset name does not widen the panel. The popup takes the space
  // that is left, down to its minimum width.
  mPresetPopop->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  mPresetPopop->setMinimumWidth(76);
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
  // The activated signal comes only from a choice by the user, not from an index set in code.
  connect(mEqModePopop, QOverload<int>::of(&QComboBox::activated), this, [this](int) { eqModeChanged(); });
  mNoiseSuppressionSlider->setRange(0, 100);
  // Set before the slot is connected, so the start value is not sent to an output node. The label
  // therefore has to be written by hand below.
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
  // Adds an item that starts disabled and calls the given method of this panel.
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
  // One value says expanded and the other says closed, so equal values mean that they disagree.
  // Stored as expanded and currently closed is true on both sides, and the panel is toggled.
  if (ZQLUserDefaults::boolForKey(kExpandedKey) == disclosureIsClosed()) toggleDisclosure();
  update();
}

ZQLParametricEqualizerController::~ZQLParametricEqualizerController() {
  // The child widgets still exist here, because Qt deletes them after this body, so reset can
  // safely update them.
  reset();
  // The sheet refers to this panel as its delegate.
  if (!mTextInputController.isNull()) mTextInputController->setDelegate(nullptr);
}

void ZQLParametricEqualizerController::setPresetFileExtension(std::string extension) {
  mPresetFileExtension = std::move(extension);
}

// The extension is stored as it was given and trimmed when it is read, so ".abc" and "abc" give
// the same result.
std::string ZQLParametricEqualizerController::presetFileExtension() const {
  return TrimmedExtension(mPresetFileExtension);
}

// Binding.

void ZQLParametricEqualizerController::setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath,
                                                     std::shared_ptr<ZqBeam> beam) {
  setSignalPath(std::move(signalPath), std::move(beam), kDefaultPreset);
}

// Binds the panel to a beam, or leaves it unbound if the path, the beam's output node or its
// configuration is missing. Every call drops the previous binding first, so it also serves to
// switch from one beam to another.
void ZQLParametricEqualizerController::setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath,
                                                     std::shared_ptr<ZqBeam> beam, std::string defaultPreset) {
  // Must come before the assignments, because it clears the path and the configuration.
  reset();
  mDefaultPreset = std::move(defaultPreset);
  mSignalPath = std::move(signalPath);
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  mEqConfig = node ? node->GetParametricEqualizerConfig() : nullptr;
  // Moved only now, since the output node above is still read from the parameter. The beam is
  // replaced even by null, which reset alone does not do.
  mBeam = std::move(beam);
  if (!mSignalPath || !mEqConfig) {
    update();
    return;
  }
  updateSignalPath();
}

// Needs a path and a configuration, which setSignalPath has checked. The existing filters are
// added first and the signals for later ones connected after that. The endpoint may be missing;
// then there are no presets to match and the sample rate is 0.
void ZQLParametricEqualizerController::updateSignalPath() {
  AudioEndpoint* endpoint = mSignalPath->GetAudioEndpoint();
  mPresetManager = endpoint != nullptr ? endpoint->GetParametricEqualizerPresetManager() : nullptr;
  std::set<PresetIdentifier> matching;
  if (mPresetManager) matching = mPresetManager->GetPresetsMatchingConfig(mEqConfig, false);
  if (!matching.empty()) {
    // Several presets can match the configuration. The set is ordered, so the lowest identifier is
    // chosen.
    mLastUserSelectedPreset = *matching.begin();
  } else {
    clearUserSelectedPreset();
  }
  populatePresetMenu();

  mSampleRateHz = endpoint != nullptr ? endpoint->GetSampleRate() : 0.0;
  // This effect serves the drawn curve: it shares the configuration, and update asks it for the
  // response.
  mResponsePlotEffect = std::make_shared<ParametricEqualizerEffect>(
      endpoint != nullptr ? endpoint->GetAudioEffectFactory() : nullptr, mSampleRateHz);
  mResponsePlotEffect->SetConfig(mEqConfig);

  const QPointer<ZQLParametricEqualizerController> weak(this);
  // The function is handed to the view and to the filter controllers, so it tests whether the
  // panel still exists and otherwise answers 0 dB.
  mAsymptoticResponseFunction = [weak](double frequencyHz, int64_t side) {
    return weak.isNull() ? 0.0 : weak->asymtoticGainValueForFrequency(frequencyHz, side);
  };
  // The highpass and the lowpass get the same treatment: a controller, a handle in the view and a
  // connection to the filter's changes. They are kept in members of their own, so
  // controllerForFilter does not find them.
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

  // From here on, filters that are added report themselves by signal. Those that existed before
  // were added in the loop above.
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
  // The items come before the selection, because an index without an item would be shown as off.
  SetModeItems(offersNoiseSuppression());
  // The equaliser is asked first, in the same order as in getCurrentMode.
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
  // Done last, so that whatever the preset changes in the configuration finds the controllers and
  // the connections in place.
  if (!isMarker(mLastUserSelectedPreset)) selectPreset(mLastUserSelectedPreset);
}

// Undoes a binding: drops the controllers, the connections and the configuration, and leaves the
// panel with an empty curve and no presets. Work already queued by a signal finds no configuration
// and adds nothing. The beam is kept; setSignalPath replaces it.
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
    // The view must not keep this panel as its provider, since reset also runs from the
    // destructor.
    mEqualizerView->setFilterProvider(nullptr);
    mEqualizerView->setAsymptoticResponseFunction(nullptr);
  }
  clearPresetMenu();
  update();
}

// Asks the beam anew on each call and is null without one, so callers test the result.
std::shared_ptr<OutputEffectNode> ZQLParametricEqualizerController::OutputNode() const {
  return mBeam ? mBeam->GetOutputEffectNode() : nullptr;
}

// Filters.

void ZQLParametricEqualizerController::addLowshelfAtFrequency(double frequencyHz) {
  auto filter = std::make_shared<EqLowShelfFilter>(frequencyHz);
  // The gain is set before the filter joins the configuration, so the panel is not yet listening
  // and this causes no update.
  filter->SetGain(3.0);
  if (!mEqConfig) return;
  mEqConfig->AddPassbandFilter(filter);
  // The controller is created by eqFilterAdded, which the added signal triggers. If that has
  // already run, the new handle is selected. If it is still queued, the lookup gives null and the
  // selection is left out.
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
  // The new peak starts with a gain of 3 dB and a Q of 1, both set before it joins the
  // configuration.
  filter->SetGain(3.0);
  filter->SetQ(1.0);
  if (!mEqConfig) return;
  mEqConfig->AddPassbandFilter(filter);
  if (const auto controller = controllerForFilter(filter)) mEqualizerView->selectHandle(controller->primaryHandle());
}

// Finds the controller of a passband filter or null. It uses find, because the index operator
// would insert an empty entry, and update dereferences every controller in the map.
std::shared_ptr<ZQLParametricEqualizerFilterController> ZQLParametricEqualizerController::controllerForFilter(
    const std::shared_ptr<EqFilter>& filter) const {
  const auto found = mPassbandFilterControllers.find(filter);
  return found != mPassbandFilterControllers.end() ? found->second : nullptr;
}

// Creates the controller that fits the filter's type, stores it and puts its handle into the view.
// Throws for an unknown type: eqFilterAdded logs that, while a call from updateSignalPath passes
// it on to the caller.
void ZQLParametricEqualizerController::addFilter(const std::shared_ptr<EqFilter>& filter) {
  if (!filter || !mEqConfig) return;
  const QPointer<ZQLParametricEqualizerController> weak(this);
  // Keyed by the filter's address, so removeFilter can end this one connection. Assigning to an
  // existing key replaces the older connection.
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
    // The connection was made before the type was known, so it is taken back before the exception
    // leaves.
    mEqFilterChangeSignalConnections.erase(filter.get());
    throw ZqException(ZqErrorKind::Unsupported,
                      "-[ZQLParametricEqualizerController addFilter:]: Unknown filter type " + type);
  }
  mPassbandFilterControllers[filter] = controller;
  controller->setAsymptoticResponseFunction(mAsymptoticResponseFunction);
  mEqualizerView->addHandle(controller->primaryHandle());
  // A filter that arrives while editing is off gets its controller, but its handle stays hidden.
  if (!mEditable && controller->primaryHandle() != nullptr) controller->primaryHandle()->setHidden(true);
  update();
}

// Erasing by key does nothing for a filter that is not there, so a late or repeated signal needs
// no test.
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
  // The filter may have been added already, by updateSignalPath or by an earlier signal. A second
  // controller would leave two handles for it.
  if (controllerForFilter(filter)) return;
  // This runs from the main queue, and an exception must not escape into Qt's event loop.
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
  // Always queued, even on the main thread. Calling update directly would leave nothing to gather
  // the changes that follow.
  ZQLCocoaDispatch::dispatchAsync([weak] {
    if (weak.isNull()) return;
    // Cleared before the update, so a change that arrives while it runs queues another one and is
    // not lost.
    weak->mUpdatePending = false;
    weak->update();
  });
}

// Recalculates the curve, refreshes the handles and shows the page of the current mode. Works
// without a binding too: the curve is then empty and the preset controls are switched off.
void ZQLParametricEqualizerController::update() {
  const int mode = getCurrentMode();
  if (mResponsePlotEffect && mode == kModeEqualizer) {
    mResponseCurve = mResponsePlotEffect->CalculateNormalizedFrequencyResponseCurve(kResponsePoints, true);
    // The curve's frequencies are fractions of the sample rate. At 48000 Hz a value of 0.25
    // becomes 12000 Hz.
    for (float& frequency : mResponseCurve.first) frequency = static_cast<float>(frequency * mSampleRateHz);
  } else {
    mResponseCurve.first.clear();
    mResponseCurve.second.clear();
  }
  mEqualizerView->setResponseCurve(mResponseCurve.second, mResponseCurve.first);
  const auto cutoff = [&](const std::shared_ptr<ZQLEqCutoffFilterController>& controller) {
    if (!controller) return;
    // Told to every controller, not only to that of the changed filter, because the asymptotic
    // gain is a sum over all enabled filters and one change moves it for the others.
    controller->asymptoticFunctionChanged();
    if (mEqConfig && controller->primaryHandle() != nullptr) {
      // A handle appears enabled only if its filter is enabled and the equaliser is the active
      // mode.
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
  // Must not lead back to update, which ends with this call.
  updatePresetsMenu();
}

// Approximates a filter by two straight lines over the logarithm of the frequency, which meet at
// the anchor. With an anchor of 1000 Hz, a low offset of 0 dB and a low slope of -12 dB per
// decade, 100 Hz lies one decade below and gives -12 dB. Frequencies must be above zero.
double ZQLParametricEqualizerController::asymtoticGainValueForFilter(const EqFilter& filter, double frequencyHz,
                                                                     int64_t side) {
  const double anchor = filter.GetAnchorFrequency();
  // Exactly at the anchor the side decides: any value but 0 takes the line below it, and 0 takes
  // the line above.
  const bool below = frequencyHz < anchor || (!(frequencyHz > anchor) && side != 0);
  if (below) {
    return filter.GetLowFrequencyAsymptoteDbOffset() +
           filter.GetLowFrequencyAsymptoteSlopeInDbPerDecade() * (std::log10(anchor) - std::log10(frequencyHz));
  }
  return filter.GetHighFrequencyAsymptoteDbOffset() +
         filter.GetHighFrequencyAsymptoteSlopeInDbPerDecade() * (std::log10(frequencyHz) - std::log10(anchor));
}

// Adds the decibels of the enabled filters, as gains in series multiply: +3 dB and -2 dB give +1
// dB. Disabled filters add nothing, and without a configuration the result is 0 dB.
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

// Switching editing off also closes the open popovers and clears the selection, so no filter can
// still be edited through them. Switching it on only enables the controls.
void ZQLParametricEqualizerController::setEditable(bool editable) {
  mEditable = editable;
  mPresetPopop->setEnabled(editable);
  mPresetActionControl->setEnabled(editable);
  mEqualizerView->setEditable(editable);
  mEqModePopop->setEnabled(editable);
  mNoiseSuppressionSlider->setEnabled(editable);
  if (editable) return;
  for (const auto& controller : {mHighpassController, mLowpassController}) {
    // The cutoff controllers are null until a path is bound, and the constructor already calls
    // this method.
    if (!controller) continue;
    controller->closePopover();
    if (controller->primaryHandle() != nullptr) controller->primaryHandle()->setSelected(false);
  }
  for (const auto& [filter, controller] : mPassbandFilterControllers) {
    if (controller->primaryHandle() != nullptr) controller->primaryHandle()->setSelected(false);
    controller->closePopover();
  }
}

// The action button shows only in an open panel in equaliser mode. The stored value is the inverse
// of the argument, and the constructor reads it back.
void ZQLParametricEqualizerController::disclosureStateChanged(bool closed) {
  mPresetActionControl->setVisible(!closed && getCurrentMode() == kModeEqualizer);
  ZQLUserDefaults::setBoolForKey(kExpandedKey, !closed);
}

// Modes and noise suppression.

bool ZQLParametricEqualizerController::offersNoiseSuppression() const {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  return node && node->HasNoiseSuppression();
}

// Can be called again at any time: the item counts decide what is missing or too much. The items
// have to be added in the order Off, Equalizer, Noise suppression, because their positions are
// used as the mode constants.
void ZQLParametricEqualizerController::SetModeItems(bool withNoiseSuppression) {
  // Adding the first item and removing the selected one both change the current index, which must
  // not pass for a choice.
  const QSignalBlocker blocker(mEqModePopop);
  if (mEqModePopop->count() == 0) {
    // The equaliser is what "Band Filter" switches: the items say so where they are chosen.
    mEqModePopop->addItem("Off");
    mEqModePopop->setItemData(kModeOff, kOffTip, Qt::ToolTipRole);
    mEqModePopop->addItem("Equalizer");
    mEqModePopop->setItemData(kModeEqualizer, kEqualizerTip, Qt::ToolTipRole);
  }
  if (withNoiseSuppression && mEqModePopop->count() == 2) mEqModePopop->addItem("Noise suppression");
  if (!withNoiseSuppression && mEqModePopop->count() == 3) mEqModePopop->removeItem(kModeNoiseSuppression);
}

void ZQLParametricEqualizerController::SelectModeItem(int mode) {
  const QSignalBlocker blocker(mEqModePopop);
  // Without the noise-suppression item, suppression switched on elsewhere shows as off.
  mEqModePopop->setCurrentIndex(mode < mEqModePopop->count() ? mode : kModeOff);
}

// Derived from the configuration and the node, so it is right even while the popup still shows an
// older choice. If both are enabled, the equaliser wins.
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
  // Reads the settings, changes the one flag and writes them back, so the strength survives
  // switching off and on.
  OutputEffectNode::NoiseSuppressionConfig settings = node->GetNoiseSuppressionConfig();
  settings.enabled = enabled;
  node->SetNoiseSuppressionConfig(settings);
}

// Writes the chosen mode to the node and the configuration and then shows it. With a
// configuration, a number outside the three modes writes nothing and only causes an update.
void ZQLParametricEqualizerController::setMode(int mode) {
  if (!mEqConfig) {
    setNoiseSuppressionEnabled(mode == kModeNoiseSuppression);
  } else if (mode >= kModeOff && mode <= kModeNoiseSuppression) {
    // Written before the equaliser. On a change from equaliser to suppression, the signal that the
    // equaliser is off then finds the suppression already on, and the panel does not pass through
    // the off state.
    setNoiseSuppressionEnabled(mode == kModeNoiseSuppression);
    mEqConfig->SetEnabled(mode == kModeEqualizer);
  }
  updateFromMode(mode);
}

void ZQLParametricEqualizerController::eqModeChanged() { setMode(mEqModePopop->currentIndex()); }

// Shows a mode without setting it. SelectModeItem and showNoiseSuppression block the widgets'
// signals, so the handlers of the configuration's signals can call this without starting a loop.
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
  // Before a binding and after a reset there is nothing to save, import or export, so these items
  // are disabled and the preset controls hidden.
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
      // Set only when it differs, since this runs at the end of every update.
      if (mEqualizerView->editable() != mEditable) mEqualizerView->setEditable(mEditable);
      break;
    // getCurrentMode has three results, so this is noise suppression.
    default:
      hideEq();
      showNoiseSuppression();
      break;
  }
}

void ZQLParametricEqualizerController::setNoiseSuppressionTextFieldTo(long value) {
  mNoiseSuppressionTextField->setText(QString::asprintf("%ld%%", value));
}

void ZQLParametricEqualizerController::showNoiseSuppression() {
  mPages->setCurrentWidget(mNoiseSuppressionView);
  SelectModeItem(kModeNoiseSuppression);
  if (const std::shared_ptr<OutputEffectNode> node = OutputNode()) {
    const QSignalBlocker blocker(mNoiseSuppressionSlider);
    // Rounded, because the strength is stored as a float: 0.29 comes back as about 28.999999
    // percent, which a plain cast would turn into 28.
    mNoiseSuppressionSlider->setValue(static_cast<int>(std::lround(node->GetNoiseSuppressionConfig().amount * 100.0)));
    setNoiseSuppressionTextFieldTo(mNoiseSuppressionSlider->value());
  }
  showNoiseSuppressionSlider();
}

void ZQLParametricEqualizerController::hideNoiseSuppression() {
  hideNoiseSuppressionSlider();
  // The equaliser page is also the page of the off mode, where it is shown without being editable.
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

// Sends the slider's percentage to the node as a fraction, so 35 becomes 0.35. The label is not
// written here; it follows when the node reports the change to noiseSuppressionConfigChanged.
void ZQLParametricEqualizerController::noiseSuppressionSliderChanged() {
  const std::shared_ptr<OutputEffectNode> node = OutputNode();
  if (!node) return;
  const double strength = mNoiseSuppressionSlider->value() * 0.01;
  // The slider's range of 0 to 100 keeps the strength between 0 and 1. The two tests fail loudly
  // if that range and this factor ever stop matching.
  if (strength < 0.0) throw ZqException(ZqErrorKind::InvalidInput, "Value is less than lower bound.");
  if (strength > 1.0) throw ZqException(ZqErrorKind::InvalidInput, "Value is greater upper bound.");
  OutputEffectNode::NoiseSuppressionConfig settings;
  // Taken from the popup, so moving the slider in another mode does not switch the suppression on.
  settings.enabled = mEqModePopop->currentIndex() == kModeNoiseSuppression;
  settings.amount = static_cast<float>(strength);
  settings.highpassEnabled = false;
  settings.highpassCutoff = 0.0f;
  node->SetNoiseSuppressionConfig(settings);
}

// The equaliser going off does not mean that everything is off, so the suppression is asked before
// the panel shows the off state.
void ZQLParametricEqualizerController::eqEnabledChanged(bool enabled) {
  updateFromMode(enabled ? kModeEqualizer : isNoiseSuppressionEnabled() ? kModeNoiseSuppression : kModeOff);
}

// Takes over a change of the node, whether it came from this panel or from elsewhere, and writes
// nothing back.
void ZQLParametricEqualizerController::noiseSuppressionConfigChanged(
    OutputEffectNode::NoiseSuppressionConfig settings) {
  if (!mBeam) return;
  {
    // Without the blocker the new value would go through noiseSuppressionSliderChanged back to the
    // node, rounded to whole percent.
    const QSignalBlocker blocker(mNoiseSuppressionSlider);
    mNoiseSuppressionSlider->setValue(static_cast<int>(std::lround(settings.amount * 100.0)));
  }
  setNoiseSuppressionTextFieldTo(mNoiseSuppressionSlider->value());
  int mode = kModeOff;
  // The suppression is asked first here. If both are enabled for a moment, as between the two
  // writes in setMode, the update at the end still follows getCurrentMode and keeps the
  // equaliser's page.
  if (settings.enabled) {
    mode = kModeNoiseSuppression;
  } else if (mEqConfig) {
    mode = mEqConfig->IsEnabled() ? kModeEqualizer : kModeOff;
  }
  updateFromMode(mode);
}

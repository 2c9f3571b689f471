/*
 * Runs the listening spectrum: a collapsible panel with a plot view that shows the incoming
 * spectrum and, when an equaliser response is known, a second curve weighted by it. Incoming sets
 * are stored under a mutex and announced with a generation number, and the main-thread update
 * takes the latest one and rebuilds the curves. Hovering with Shift or Ctrl tries out a filter
 * directly in the tracked equaliser, and a click can keep it. The controller must be owned by a
 * shared_ptr before awakeFromNib, because the view's callbacks reach it through a weak pointer.
 */
#include <shell/listening/ZQLListeningSpectrumPlotController.h>

#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/listening/ZQLUserDefaults.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

constexpr const char* kIdleMessage = "Hold shift for bandpass, ctrl for peakfilter.";

}  // namespace

// Shared by the view's callbacks: the flags last seen, the equaliser as it was before the first
// temporary change, and the peak filter being tried.
struct ZQLListeningSpectrumPlotController::AuditionState {
  uint64_t lastFlags = 0;
  // Null means no temporary change is in force. Hover fills it before its first edit, and Commit
  // does nothing without it.
  std::shared_ptr<ParametricEqualizerConfig> restorePoint;
  // Set from the first Ctrl hover until the filter is committed or undone.
  std::shared_ptr<EqPeakFilter> peak;
};

// Widgets are left to awakeFromNib, since weak_from_this yields an empty pointer while no
// shared_ptr owns the object yet.
ZQLListeningSpectrumPlotController::ZQLListeningSpectrumPlotController() {
  mCurveRenderingMode = Line;
  mWeigthingMode = NoWeighting;
}

ZQLListeningSpectrumPlotController::~ZQLListeningSpectrumPlotController() {
  // A panel with a parent is destroyed by that parent through Qt's object tree, so it is deleted
  // here only while it has none.
  if (mPanel && mPanel->parent() == nullptr) delete mPanel.data();
}

void ZQLListeningSpectrumPlotController::awakeFromNib() {
  // A second call would build another panel and replace the one in use.
  if (mAwake) return;
  mAwake = true;
  mPanel = new ZQLDisclosureViewController();
  mPanel->setObjectName("listeningSpectrumPanel");
  auto* view = new ZQLSpectrumPlotView();
  view->setObjectName("listeningSpectrumPlotView");
  mPanel->setDisclosedView(view);
  plotView = view;
  mCurveRenderingMode = Line;
  // Must follow the assignment of plotView, or the new plot box would not be handed to the view.
  setWeightingMode(NoWeighting);

  const auto state = std::make_shared<AuditionState>();
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  // Callbacks lock the weak pointer for the length of a call. Holding a strong pointer instead
  // would let the view's callbacks keep the controller alive; once it is gone they do nothing.
  const auto self = [weak] { return std::static_pointer_cast<ZQLListeningSpectrumPlotController>(weak.lock()); };
  view->setFrequencyShiftHoverCallback([self, state](uint64_t flags, double frequency, double value) {
    if (const auto controller = self()) controller->Hover(*state, flags, frequency, value);
  });
  view->setFrequencyClickedCallback([self, state](std::shared_ptr<ZQLPlotCurve>, double, double) {
    if (const auto controller = self()) controller->Commit(*state);
  });
  view->setMouseEnteredCallback([self] {
    const auto controller = self();
    if (controller && controller->plotView) controller->plotView->setMessage(kIdleMessage);
  });
  view->setMouseExitedCallback([self] {
    const auto controller = self();
    if (controller && controller->plotView) controller->plotView->setMessage("");
  });

  // The panel is also the context object, so the connection ends with it.
  QObject::connect(mPanel, &ZQLDisclosureViewController::stateChanged, mPanel,
                   [self](ZQLDisclosureViewController*, bool closed) {
                     if (const auto controller = self()) controller->disclosureStateChanged(closed);
                   });
  // A stored true opens the panel, a stored false (or none) closes it; closed, it gives its whole
  // height back (setExpanded brings it back).
  const bool expanded = ZQLUserDefaults::boolForKey(kExpandedKey, false);
  // Equal values mean the panel is in the wrong state: wanted open but closed, or wanted closed
  // but open. Visibility is set separately afterwards because no toggle happens when the state
  // already matches.
  if (expanded == mPanel->disclosureIsClosed()) mPanel->toggleDisclosure();
  mPanel->setVisible(expanded);
  mPanel->setTitle("Frequency spectrum");
}

// Shows the panel before opening it, since closing hides the panel as a whole. Hiding on close is
// left to disclosureStateChanged.
void ZQLListeningSpectrumPlotController::setExpanded(bool expanded) {
  if (!mPanel) return;
  if (expanded) mPanel->setVisible(true);
  if (expanded == mPanel->disclosureIsClosed()) mPanel->toggleDisclosure();
}

bool ZQLListeningSpectrumPlotController::expanded() const { return mPanel && !mPanel->disclosureIsClosed(); }

// Saves the state for the next awakeFromNib and hides or shows both plot and panel to match.
void ZQLListeningSpectrumPlotController::disclosureStateChanged(bool closed) {
  ZQLUserDefaults::setBoolForKey(kExpandedKey, !closed);
  if (plotView) plotView->setHidden(closed);
  if (mPanel) mPanel->setVisible(!closed);
}

// Accepts NoWeighting alone and throws before changing anything else. Each call installs a fresh
// plot box, so a range the user had dragged goes back to the default.
void ZQLListeningSpectrumPlotController::setWeightingMode(uint64_t mode) {
  if (mode != NoWeighting) throw std::runtime_error("Unsupported weigting for ZQLListeningSpectrumPlotController");
  auto box = std::make_shared<ZQLDecibelFrequencyPlotBox>();
  box->setValueRange(-40.0, 40.0);
  // The visible window spans 80 and the drag limits 200, so from its starting place it can move by
  // 60 either way.
  box->setDragMinValue(-100.0);
  box->setDragMaxValue(100.0);
  mPlotBox = box;
  if (plotView) plotView->setPlotBox(box);
  mWeigthingMode = mode;
}

void ZQLListeningSpectrumPlotController::setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config,
                                                            AudioEndpoint* endpoint) {
  // Dropped first, so that a failure below leaves no effect from an earlier endpoint;
  // eqConfigChanged then keeps the response empty.
  mResponsePlotEffect.reset();
  if (endpoint != nullptr && config) {
    try {
      auto effect =
          std::make_shared<ParametricEqualizerEffect>(endpoint->GetAudioEffectFactory(), endpoint->GetSampleRate());
      effect->SetConfig(config);
      mResponsePlotEffect = std::move(effect);
    } catch (const std::exception& error) {
      // Without a running endpoint there is no rate to compute the response at.
      ZqPrintWarning("The listening spectrum shows no equaliser response: %s", error.what());
    }
  }
  // The config is moved only here, after the effect has received it.
  ZQLSpectrumPlotController::setEqConfigToTrack(std::move(config), endpoint);
}

// Recomputes the response curve for the current settings. It starts out empty and stays so if the
// equaliser is disabled or the calculation throws, in which case just the plain spectrum is
// plotted. Redeliver follows in these cases too.
void ZQLListeningSpectrumPlotController::eqConfigChanged(std::shared_ptr<const ParametricEqualizerConfig> config) {
  mResponseCurve = {};
  if (mResponsePlotEffect && config && config->IsEnabled() && mAudioEndpoint != nullptr) {
    try {
      mResponseCurve = mResponsePlotEffect->CalculateNormalizedFrequencyResponseCurve(256, false);
      const auto rate = static_cast<float>(mAudioEndpoint->GetSampleRate());
      // The curve's frequencies come as fractions of the sample rate: 0.25 at 48000 becomes 12000
      // Hz.
      for (float& frequency : mResponseCurve.first) frequency *= rate;
    } catch (const std::exception& error) {
      ZqPrintWarning("The listening spectrum shows no equaliser response: %s", error.what());
      mResponseCurve = {};
    }
  }
  Redeliver();
}

void ZQLListeningSpectrumPlotController::frequencyPlotDataUpdated(std::shared_ptr<const ValueSet> set) {
  uint64_t generation = 0;
  {
    // Set and generation are handled under one lock so the number posted belongs to the set
    // stored. A newer set replaces one still waiting, and posting happens after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mLatestValueMutex);
    mLatestValueSet = std::move(set);
    generation = mGeneration;
  }
  PostUpdate(generation);
}

void ZQLListeningSpectrumPlotController::UpdateOnMainThread(uint64_t generation) {
  const std::shared_ptr<const ValueSet> set = TakeLatest(generation);
  // With no set to take, the curves already shown stay as they are.
  if (!set || !plotView) return;
  auto plain = std::make_shared<ZQLFFTPlotCurve>(set, mWeigthingMode);
  plotView->clearPlots();
  plotView->appendPlot(plain);
  plain->renderingMode = mCurveRenderingMode;
  plain->frequencyMode = mCurveFrequencyMode;
  if (mResponseCurve.first.empty()) return;
  auto weighted = std::make_shared<ZQLEqWeigthedFFTPlotCurve>(set, mResponseCurve);
  // A colour that is not set stays unset, so the plain curve gains no fill or stroke that the
  // weighted one lacks.
  const auto shadow = [](const std::optional<ZQLColor>& color) {
    return color ? std::optional<ZQLColor>(color->Darken(0.65)) : std::nullopt;
  };
  plain->highligtedFillColor = shadow(weighted->highligtedFillColor);
  plain->fillColor = shadow(weighted->fillColor);
  plain->strokeColor = shadow(weighted->strokeColor);
  weighted->renderingMode = mCurveRenderingMode;
  weighted->frequencyMode = mCurveFrequencyMode;
  plotView->appendPlot(std::move(weighted));
}

// Applies the temporary filter for the keys held, editing the tracked equaliser itself. The
// restore point is cloned before the first edit, so releasing the keys brings back the earlier
// settings. Shift is tested first and wins when Ctrl is held as well.
void ZQLListeningSpectrumPlotController::Hover(AuditionState& state, uint64_t flags, double frequency, double value) {
  const std::shared_ptr<ParametricEqualizerConfig> eq = mEqConfig;
  if (!eq) return;
  const double min = mPlotBox ? mPlotBox->minValue() : -40.0;
  const double max = mPlotBox ? mPlotBox->maxValue() : 40.0;
  // Height of the pointer in the value range: with -40 to 40, the value 0 gives 0.5.
  const double t = (value - min) / (max - min);
  if (flags != state.lastFlags) {
    // A change of keys undoes the temporary change, keeping the restore point.
    if (state.restorePoint) eq->Copy(state.restorePoint);
    state.peak.reset();
  }
  std::string message;
  if ((flags & ZQLSpectrumPlotView::kShift) != 0) {
    if (!state.restorePoint) state.restorePoint = eq->Clone();
    // The setup runs once per key change; further mouse moves just shift the cutoffs. The passband
    // filters removed here are still in the restore point.
    if (flags != state.lastFlags) {
      eq->RemoveAllPassbandFilters();
      eq->SetEnabled(true);
      eq->GetHighpassFilter()->SetEnabled(true);
      eq->GetLowpassFilter()->SetEnabled(true);
      eq->GetHighpassFilter()->SetCascadingFactor(24);
      eq->GetLowpassFilter()->SetCascadingFactor(24);
    }
    // The cutoffs lie a factor of width either side of the pointer. At mid height width is 1.75,
    // so 1000 Hz gives about 571 to 1750 Hz; at the bottom both cutoffs meet at the pointer.
    const double width = 1.0 + 1.5 * t;
    eq->GetHighpassFilter()->SetCutoffFrequency(static_cast<float>(frequency / width));
    eq->GetLowpassFilter()->SetCutoffFrequency(static_cast<float>(frequency * width));
    message = "Move mouse up/down and sideways to change bandwidth and frequency. Cmd click to save.";
  } else if ((flags & ZQLSpectrumPlotView::kControl) != 0) {
    if (!state.restorePoint) state.restorePoint = eq->Clone();
    if (!state.peak) {
      auto peak = std::make_shared<EqPeakFilter>(frequency);
      peak->SetGain(3.0);
      peak->SetQ(1.0);
      state.peak = peak;
      eq->AddPassbandFilter(peak);
      // The highest Q of the range makes the narrowest peak.
      peak->SetQ(peak->GetQRange().second);
    }
    const auto [gmin, gmax] = state.peak->GetGainRange();
    // Mid height means no gain. If the range were -12 to 12, t = 0.75 would already give 12, and
    // higher positions are held there by the clamp.
    state.peak->SetGain(std::clamp((gmax - gmin) * (2.0 * t - 1.0), gmin, gmax));
    state.peak->SetAnchorFrequency(frequency);
    message = "Temporary peakfilter, click to add it to the equalizer. Hold alt to snap to peak.";
  } else {
    // With neither key held the old settings return and the restore point is dropped, so the next
    // audition clones the equaliser as it is then.
    if (state.restorePoint) {
      eq->Copy(state.restorePoint);
      state.restorePoint.reset();
    }
    state.peak.reset();
    message = kIdleMessage;
  }
  if (plotView) plotView->setMessage(message);
  // Stored last, because the comparisons above need the flags of the previous event.
  state.lastFlags = flags;
}

// Keeps the temporary change by making the current equaliser the new restore point, so the undo in
// Hover returns to the settings with the filter in them. A peak needs just a click; the band
// filter needs Shift and Cmd held.
void ZQLListeningSpectrumPlotController::Commit(AuditionState& state) {
  const std::shared_ptr<ParametricEqualizerConfig> eq = mEqConfig;
  if (!eq || !state.restorePoint) return;
  const uint64_t flags = plotView ? plotView->lastEventFlags() : 0;
  if (state.peak) {
    state.restorePoint = eq->Clone();
    char text[96];
    std::snprintf(text, sizeof text, "Added peakfilter at %.1fHz to equalizer", state.peak->GetAnchorFrequency());
    if (plotView) plotView->setMessage(text);
    // Letting go of the saved peak makes the next Ctrl hover add a new one instead of moving this
    // one.
    state.peak.reset();
  } else if ((flags & ZQLSpectrumPlotView::kShift) != 0 && (flags & ZQLSpectrumPlotView::kCommand) != 0) {
    state.restorePoint = eq->Clone();
    if (plotView) plotView->setMessage("Saved band filter to equalizer");
  }
}

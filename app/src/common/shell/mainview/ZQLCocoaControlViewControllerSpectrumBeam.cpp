// The beam whose output the main view's spectrum is computed from, and the band of the first
// beam.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLVideoController.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/camera/lens/CameraLens.h>

#include <cmath>

namespace {

constexpr double kDistanceToleranceMetres = 0.001;

// The vantage distance of the beam's main focal point from the camera; none without a lens.
std::optional<float> BeamDistance(const CameraView* camera, const ZqBeam& beam) {
  // A null camera gives a null lens, so callers can pass the result of MainCameraView() unchecked.
  const std::shared_ptr<const CameraLens> lens = camera ? camera->GetCameraLens() : nullptr;
  const std::shared_ptr<SpatialController> controller = beam.GetSpatialController();
  // The main controllable is dereferenced below, so a controller without one counts as having no
  // distance.
  if (!lens || !controller || !controller->HasMainControllable()) {
    return std::nullopt;
  }
  return lens->GetVantageDistance(controller->GetMainControllable()->GetFocalPoint());
}

}  // namespace

// Moves the one mFFTCalculatorEffect from the last selected beam's output node to the new beam's,
// and ties the equalizer and distance slider to the new beam. A null beam only detaches: the
// connections go, the effect is removed and mLastSelectedBeam ends up empty.
void ZQLCocoaControlViewController::selectBeamForFFTs(const std::shared_ptr<ZqBeam>& beam) {
  // Drops the previous beam's equalizer and focal point connections together, so that beam can no
  // longer move the slider.
  mBeamParameterConnections.clear();
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  const std::shared_ptr<OutputEffectNode> output = beam ? beam->GetOutputEffectNode() : nullptr;
  const std::shared_ptr<ParametricEqualizerConfig> equalizer =
      output ? output->GetParametricEqualizerConfig() : nullptr;
  if (equalizer) {
    mBeamParameterConnections.push_back(
        equalizer->ConnectToConfigChangedSignal([weak](std::shared_ptr<ParametricEqualizerConfig> config) {
          if (const auto self = weak.lock()) self->parametricEqConfigChanged(config);
        }));
    // Takes up the present settings at once instead of waiting for the first change.
    parametricEqConfigChanged(equalizer);
  }
  // Removal comes before the prepend below. If the same beam is selected again, the reverse order
  // would add the effect and then take it away from the node that should keep it.
  if (const std::shared_ptr<ZqBeam> last = mLastSelectedBeam.lock()) {
    const std::shared_ptr<OutputEffectNode> previous = last->IsGraphUp() ? last->GetOutputEffectNode() : nullptr;
    if (previous && mFFTCalculatorEffect) previous->RemoveAudioEffect(mFFTCalculatorEffect);
  }
  if (beam) {
    if (output && mFFTCalculatorEffect) output->PrependAudioEffect(mFFTCalculatorEffect);
    // The block holds the beam strongly, so it is still there when the main queue gets to it; the
    // controller is held weakly and may be gone by then.
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, beam] {
      const auto self = weak.lock();
      if (!self || self->distanceSlider == nullptr) return;
      if (const auto distance = BeamDistance(self->MainCameraView(), *beam)) {
        self->setDistanceSliderValue(*distance);
        self->distanceSliderChangedForFirstBeam();
      }
    });
    if (const std::shared_ptr<SpatialController> controller = beam->GetSpatialController()) {
      // A strong pointer in the slot could keep the beam alive through the signal of its own
      // spatial controller.
      const std::weak_ptr<ZqBeam> weakBeam = beam;
      mBeamParameterConnections.push_back(
          ZqScopedConnection::Create(controller->mFocalPointMoved.connect([weak, weakBeam](SpatialController*) {
            const auto self = weak.lock();
            const auto moved = weakBeam.lock();
            if (!self || !moved || self->distanceSlider == nullptr) return;
            const auto distance = BeamDistance(self->MainCameraView(), *moved);
            // Less than a millimetre leaves the slider alone.
            if (distance && std::abs(self->getDistanceSliderValue() - *distance) > kDistanceToleranceMetres) {
              // The distance is copied as it was when the signal came. The controller is locked
              // again inside the block, as it may go away before the block runs.
              const double metres = *distance;
              ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, metres] {
                if (const auto again = weak.lock()) again->updateDistanceSlider(metres);
              });
            }
          })));
    }
  }
  mLastSelectedBeam = beam;
}

// Puts the low bound on the highpass and the high bound on the lowpass of the first beam's
// equalizer. Both bounds must be above zero for the logarithms in the narrowband case.
void ZQLCocoaControlViewController::fftFrequenciesSelected(float lowHz, float highHz) {
  if (mSoundVisualization &&
      mSoundVisualization->GetVisualizationMode() == ZqSoundVisualization::VisualizationModeNarrowbandCapon) {
    // The band shrinks to its geometric mean, rounded to whole hertz: 1000 and 4000 Hz average to
    // about 3.301 in log10, so both cutoffs become 2000 Hz.
    const float mean = (std::log10(lowHz) + std::log10(highHz)) / 2.0f;
    const float centre = std::round(static_cast<float>(std::pow(10.0, static_cast<double>(mean))));
    lowHz = centre;
    highHz = centre;
  }
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  // The count check protects the dereference of begin() below.
  if (!graph || graph->BeamCount() == 0) {
    return;
  }
  const std::shared_ptr<OutputEffectNode> output = graph->GetBeams().begin()->second->GetOutputEffectNode();
  const std::shared_ptr<ParametricEqualizerConfig> equalizer =
      output ? output->GetParametricEqualizerConfig() : nullptr;
  if (!equalizer) {
    return;
  }
  // Each filter may be absent on its own; the other still gets its cutoff.
  if (const auto highpass = equalizer->GetHighpassFilter()) highpass->SetCutoffFrequency(lowHz);
  if (const auto lowpass = equalizer->GetLowpassFilter()) lowpass->SetCutoffFrequency(highHz);
}

// One synced source with a microphone array group is enough. Without a signal path, a selection or
// a synchronizer the answer is false.
bool ZQLCocoaControlViewController::currentSourceHasBeamformer() const {
  const std::shared_ptr<SourceSelection> selected = mSignalPath ? mSignalPath->GetSelectedResource() : nullptr;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selected ? selected->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    return false;
  }
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    if (synced.source && synced.source->HasInputStreamGroupOfType("MicrophoneArray")) return true;
  }
  return false;
}

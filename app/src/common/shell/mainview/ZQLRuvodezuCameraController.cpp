/*
 * Prepares the main view for a session: it runs the base class setup, adds the sensor controller,
 * gives the sound map its starting modes and keeps the preset button bar in step with the
 * session's main source. A signal connection made during setup re-evaluates the bar on the main
 * queue whenever the source changes.
 */
#include <shell/mainview/ZQLRuvodezuCameraController.h>

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/panels/ZQLPastCrashCheck.h>

#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/platform/ZqPlatform.h>

void ZQLRuvodezuCameraController::initiateControllersWithSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  // With a session already held the call changes nothing: no second sub controller, no second
  // connection, no reset of the map's modes.
  if (this->session()) {
    return;
  }
  ZQLProductController::initiateControllersWithSession(session, engine);
  if (sensorController) {
    addSubController(sensorController);
  }
  // The sound map starts broadband, fast and A-weighted.
  const std::shared_ptr<ZqSoundVisualization> map =
      session->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  map->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  map->SetSoundPowerAverage(ZqWeightings::Fast);
  map->SetSoundWeighting(ZqWeightings::AWeighting);
  const std::weak_ptr<ZQLRuvodezuCameraController> weak = weak_from_this();
  mSourceChangedConnection = session->GetSessionResource<SignalPathSessionResource>()->ConnectToMainSourceChangedSignal(
      [weak](std::shared_ptr<StreamGroupSource>) {
        // Handler and queued block both hold only the weak pointer, so neither keeps the
        // controller alive, and a block that runs after its end does nothing.
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
          if (const auto self = weak.lock()) self->updatePresetButtonBarVisibility();
        });
      });
  updatePresetButtonBarVisibility();
  if (ZqPlatform::GetInstance()->ServerProcessAlreadyPresent()) {
    if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
      host->showAlertSheet(kLiveUseDisabled, kLiveUseDisabledText, "Ok");
    }
  }
  zqf::InvestigatePastCrashes();
}

void ZQLRuvodezuCameraController::updatePresetButtonBarVisibility() {
  if (presetButtonBar == nullptr) {
    return;
  }
  // Starts at false, so a missing session, a thrown exception, a null resource and a null source
  // all end in a hidden bar.
  bool selected = false;
  if (const std::shared_ptr<Session> held = session()) {
    try {
      const auto signalPath = held->GetSessionResource<SignalPathSessionResource>();
      selected = signalPath && signalPath->GetMainStreamGroupSource() != nullptr;
    } catch (const std::exception&) {
      // No signal path resource: no source.
    }
  }
  presetButtonBar->setHidden(!selected);
}

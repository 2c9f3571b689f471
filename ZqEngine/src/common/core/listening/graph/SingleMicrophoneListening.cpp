#include <core/listening/graph/SingleMicrophoneListening.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <stdexcept>
#include <utility>

SingleMicrophoneListening::SingleMicrophoneListening(AudioEndpoint* endpoint, SpatialController* controller)
    : ZqProcessingBeam(kNodeName, {{kSourceName, [this](unsigned long long frame) { return PullData(frame); }}},
                       {{kSinkName, false}}, endpoint, controller, 1, nullptr) {}

SingleMicrophoneListening::~SingleMicrophoneListening() = default;

std::shared_ptr<const ProcessingBlock> SingleMicrophoneListening::PullData(unsigned long long frame) {
  const auto beamformer = mSuperBeamformer;
  if (!beamformer) {
    return nullptr;
  }
  return beamformer->GetProcessingSource("")->PullData(frame);
}

void SingleMicrophoneListening::RequireSuperBeamformer(const char* signature) const {
  if (!mSuperBeamformer) {
    throw std::runtime_error(std::string(signature) + " The beamformerGraph is not setup");
  }
}

void SingleMicrophoneListening::SetupBeamGraph() {
  mSuperBeamformer = CreateSuperBeamformer(false, SuperBeamformer::Synchronized, BeamformerType::Focused);
  switch (mSelection.GetMode()) {
    case SingleMicrophoneListeningState::Automatic:
      SelectMicrophoneAndArrayAutomatic();
      break;
    case SingleMicrophoneListeningState::Manual:
      ApplyManualSelection();
      SignalStateChanged(SingleMicrophoneListeningState::kTypeName);
      break;
    default:
      throw std::runtime_error(std::string(kSetupSignature) + ": unknown element selection mode");
  }
}

void SingleMicrophoneListening::TerminateBeamGraph() {
  if (mSuperBeamformer) {
    const auto beamformer = std::move(mSuperBeamformer);
    mSuperBeamformer.reset();
    beamformer->Terminate();
  }
}

void SingleMicrophoneListening::ApplyManualSelection() {
  const auto& source = GetSyncedSource().source;
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations());
  ArrayDescription::MicrophoneElement element;
  element.name = ArrayDescription::MicrophoneName(mSelection.GetMicrophoneName());
  element.position = mSelection.GetMicrophonePosition();
  element.index = 0;
  element.enabled = true;
  mSuperBeamformer->SetBeamformingConfiguration(BeamformingConfiguration::CreateSoloConfig(
      source->GetArrayGroup(), vectors, element, mSelection.GetArrayGroupIndex()));
}

void SingleMicrophoneListening::SelectMicrophoneAndArray(const ArrayDescription::MicrophoneElement& element,
                                                         int arrayGroupIndex) {
  if (!IsGraphUp() || !mSuperBeamformer) {
    throw std::runtime_error(std::string(kSelectSignature) + ": Graph was not up.");
  }
  const auto group = GetSyncedSource().source->GetArrayGroup();
  const int arrayCount = group ? static_cast<int>(group->GetNumberOfArrayGroupElements()) : 0;
  if (!mSelection.SelectManual(element.name.GetText(), element.position, arrayGroupIndex, arrayCount)) {
    return;
  }
  ApplyManualSelection();
  SignalStateChanged(SingleMicrophoneListeningState::kTypeName);
}

void SingleMicrophoneListening::SelectMicrophoneAndArrayAutomatic() {
  if (!mSuperBeamformer) {
    throw std::runtime_error(std::string(kSelectSignature) + ": Graph was not up.");
  }
  mSelection.SelectAutomatic();
  const auto& source = GetSyncedSource().source;
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations());
  mSuperBeamformer->SetBeamformingConfiguration(
      BeamformingConfiguration::CreateAutomaticSoloConfig(source->GetArrayGroup(), vectors));
  SignalStateChanged(SingleMicrophoneListeningState::kTypeName);
}

void SingleMicrophoneListening::SetSoundSpeed(double speedMetresPerSecond) {
  RequireSuperBeamformer(kSetSoundSpeedSignature);
  mSuperBeamformer->SetSoundSpeed(speedMetresPerSecond);
}

ZqScopedConnection SingleMicrophoneListening::ConnectToBeamformerConfigurationChanged(
    std::function<void()> callback) const {
  RequireSuperBeamformer(kConnectSignature);
  return mSuperBeamformer->ConnectToBeamformerConfigurationChanged(std::move(callback));
}

std::shared_ptr<const BeamformingConfiguration> SingleMicrophoneListening::GetCurrentBeamformingConfiguration() const {
  RequireSuperBeamformer(kGetConfigurationSignature);
  return mSuperBeamformer->GetCurrentBeamformingConfiguration();
}

void SingleMicrophoneListening::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>) {
  throw std::runtime_error(std::string(kSetConfigurationSignature) + ": Operation is not supported.");
}

std::shared_ptr<ZqSceneState> SingleMicrophoneListening::GetState(const std::string& stateType) const {
  if (stateType == SingleMicrophoneListeningState::kTypeName) {
    return mSelection.GetState();
  }
  return ZqProcessingBeam::GetState(stateType);
}

std::set<std::string> SingleMicrophoneListening::GetStateTypes() const {
  return {SingleMicrophoneListeningState::kTypeName};
}

void SingleMicrophoneListening::SetState(std::shared_ptr<const ZqSceneState> state) {
  if (!state || state->GetStateType() != SingleMicrophoneListeningState::kTypeName) {
    return;
  }
  const auto& selection = state->As<SingleMicrophoneListeningState>();
  switch (selection.GetMode()) {
    case SingleMicrophoneListeningState::Manual: {
      ArrayDescription::MicrophoneElement element;
      element.name = ArrayDescription::MicrophoneName(selection.GetMicrophoneName());
      element.position = selection.GetMicrophonePosition();
      element.index = 0;
      element.enabled = true;
      SelectMicrophoneAndArray(element, selection.GetArrayGroupIndex());
      break;
    }
    case SingleMicrophoneListeningState::Automatic:
      SelectMicrophoneAndArrayAutomatic();
      break;
    default:
      throw std::runtime_error(std::string(kSetStateSignature) +
                               ": unknown element selection mode found in state object");
  }
}

#pragma once

#include <core/listening/graph/SingleMicrophoneSelection.h>
#include <core/listening/graph/ZqProcessingBeam.h>

#include <zqf/array/description/ArrayDescription.h>

#include <memory>
#include <set>
#include <string>

class ProcessingBlock;

// Plays one microphone of the array group: a super beamformer on a solo configuration, either
// automatic (each array its first usable microphone) or for a microphone chosen by element and
// array index. The choice is the scene state "SingleMicrophoneListeningState"; it outlives
// tear-down, so a new set-up listens to the same microphone again. Nothing is steered.
//
// Node "SingleMicrophoneListening", source "Single microphone listening source", sink "single
// microphone" (one source, never connected). Every applied choice raises the state-changed
// signal once, on the caller's thread, after the super beamformer has the new configuration.
// Errors are std::runtime_error with the operation's signature (see the constants). No lock: the
// owning beam serialises the calls with set-up and tear-down.
class SingleMicrophoneListening : public ZqProcessingBeam {
 public:
  static constexpr const char* kNodeName = "SingleMicrophoneListening";
  static constexpr const char* kSourceName = "Single microphone listening source";
  static constexpr const char* kSinkName = "single microphone";
  static constexpr const char* kSelectSignature =
      "void SingleMicrophoneListening::SelectMicrophoneAndArray(const ArrayDescription::MicrophoneElement &, int)";
  static constexpr const char* kSetupSignature = "virtual void SingleMicrophoneListening::SetupBeamGraph()";
  static constexpr const char* kSetStateSignature =
      "virtual void SingleMicrophoneListening::SetState(std::shared_ptr<const ZqSceneState>)";
  static constexpr const char* kSetSoundSpeedSignature =
      "virtual void SingleMicrophoneListening::SetSoundSpeed(double)";
  static constexpr const char* kConnectSignature =
      "virtual ZqScopedConnection "
      "SingleMicrophoneListening::ConnectToBeamformerConfigurationChanged(std::function<void "
      "()>) const";
  static constexpr const char* kGetConfigurationSignature =
      "virtual std::shared_ptr<const BeamformingConfiguration> "
      "SingleMicrophoneListening::GetCurrentBeamformingConfiguration() const";
  static constexpr const char* kSetConfigurationSignature =
      "virtual void SingleMicrophoneListening::SetBeamformingConfiguration(std::shared_ptr<const "
      "BeamformingConfiguration>)";

  // endpoint and controller are not owned and outlive the beam.
  SingleMicrophoneListening(AudioEndpoint* endpoint, SpatialController* controller);
  ~SingleMicrophoneListening() override;

  // The super beamformer's block for the frame, unchanged; empty while down.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame);

  // Listens to the element (by its position; the name serves the state) in the array at
  // arrayGroupIndex, which becomes 0 outside 1 .. count - 1. The same name and index as the
  // manual choice in force change nothing. Throws "<kSelectSignature>: Graph was not up." while
  // down, and the configuration's and super beamformer's errors.
  void SelectMicrophoneAndArray(const ArrayDescription::MicrophoneElement& element, int arrayGroupIndex);
  // Each array plays its own first usable microphone. Needs the super beamformer: throws
  // "<kSelectSignature>: Graph was not up." before set-up has made it.
  void SelectMicrophoneAndArrayAutomatic();

  const SingleMicrophoneSelection& GetSelection() const { return mSelection; }
  std::shared_ptr<SuperBeamformer> GetSuperBeamformer() const { return mSuperBeamformer; }

  // Up: forwarded to the super beamformer. Down: "<signature> The beamformerGraph is not setup".
  void SetSoundSpeed(double speedMetresPerSecond) override;
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const override;
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override;
  // Always throws "<kSetConfigurationSignature>: Operation is not supported.".
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) override;

  // "SingleMicrophoneListeningState" only.
  std::shared_ptr<ZqSceneState> GetState(const std::string& stateType) const override;
  std::set<std::string> GetStateTypes() const override;
  // Applies a single-microphone state (manual: an element of its name and position, enabled);
  // ignores other types. Throws "<kSetStateSignature>: unknown element selection mode found in
  // state object" for a mode other than automatic or manual.
  void SetState(std::shared_ptr<const ZqSceneState> state) override;

 protected:
  // Creates the super beamformer and applies the selection in force.
  void SetupBeamGraph() override;
  // Terminates and releases the super beamformer; the selection stays.
  void TerminateBeamGraph() override;

 private:
  // Builds and applies the manual solo configuration of the remembered selection.
  void ApplyManualSelection();
  void RequireSuperBeamformer(const char* signature) const;

  std::shared_ptr<SuperBeamformer> mSuperBeamformer;
  SingleMicrophoneSelection mSelection;
};
